#include "platform/asf/protocol/reconnect.h"

#include <algorithm>

namespace asf::protocol {

ReconnectPolicy::ReconnectPolicy(bool live, int64_t started_ms, ReconnectLimits limits)
    : live_(live), limits_(limits), last_progress_ms_(started_ms) {}

Next ReconnectPolicy::After(const Connection& connection) {
    switch (connection.ending) {
        case Ending::kEndOfStream:
            return {Step::kEnd, 0, failures_};
        case Ending::kBroken:
            return {Step::kFail, 0, failures_};
        case Ending::kRefused:
            // A file, or a broadcast that never played, is not going to be let in by asking again; a
            // broadcast that played was refused by a server on its way down or back up.
            if (!live_ || !ever_delivered_) return {Step::kFail, 0, failures_};
            break;
        default:
            break;
    }
    if (connection.delivered) {
        // Seconds of good media are progress, however soon the server dropped us: a looping
        // broadcast drops its clients at the end of every pass.
        ever_delivered_ = true;
        failures_ = 0;
        slow_failures_ = 0;
        refused_since_progress_ = false;
        last_progress_ms_ = connection.ended_ms;
        int64_t lasted = connection.ended_ms - connection.started_ms;
        return {Step::kReconnect,
                static_cast<int>(std::clamp<int64_t>(limits_.quickest_ms - lasted, 0, limits_.quickest_ms)), 0,
                live_};
    }
    // A file whose server closes it without its end frame once nothing is left has ended.
    if (!live_ && connection.ending == Ending::kClosed) return {Step::kEnd, 0, failures_};
    ++failures_;
    if (!live_ && connection.ended_ms - last_progress_ms_ >= limits_.on_demand_outage_ms)
        return {Step::kFail, 0, failures_};
    if (connection.ending == Ending::kRefused) refused_since_progress_ = true;
    if (live_ && ever_delivered_ && connection.ended_ms - last_progress_ms_ < limits_.boundary_window_ms)
        return {Step::kReconnect, limits_.boundary_retry_ms, failures_, !refused_since_progress_};
    ++slow_failures_;
    return {Step::kReconnect, Backoff(), failures_};
}

int ReconnectPolicy::Backoff() const {
    int64_t ms = limits_.quickest_ms;
    for (int i = 1; i < slow_failures_ && ms < limits_.ceiling_ms; ++i) ms *= 2;
    return static_cast<int>(std::min<int64_t>(ms, limits_.ceiling_ms));
}

}  // namespace asf::protocol
