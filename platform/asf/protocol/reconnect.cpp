#include "platform/asf/protocol/reconnect.h"

#include <algorithm>

namespace asf::protocol {

bool Played(const Connection& connection, const ReconnectLimits& limits) {
    return connection.delivered && (connection.media_ms >= limits.played_ms ||
                                    connection.ended_ms - connection.started_ms >= limits.played_ms);
}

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
            if (!live_ || !ever_played_) return {Step::kFail, 0, failures_};
            break;
        default:
            break;
    }
    const int64_t lasted = connection.ended_ms - connection.started_ms;
    if (Played(connection, limits_)) {
        // A second of good media is progress, however soon the server dropped us: a looping
        // broadcast drops its clients at the end of every pass.
        ever_played_ = true;
        failures_ = 0;
        slow_failures_ = 0;
        refused_since_progress_ = false;
        last_progress_ms_ = connection.ended_ms;
        int64_t wait = std::clamp<int64_t>(limits_.quickest_ms - lasted, 0, limits_.quickest_ms);
        if (!MayStartAfter(lasted, wait, connection.ended_ms)) wait = limits_.played_ms - lasted;
        return {Step::kReconnect, static_cast<int>(wait), 0, live_};
    }
    // A file whose server closes it without its end frame once nothing is left has ended.
    if (!live_ && connection.ending == Ending::kClosed) return {Step::kEnd, 0, failures_};
    ++failures_;
    if (!live_ && connection.ended_ms - last_progress_ms_ >= limits_.on_demand_outage_ms)
        return {Step::kFail, 0, failures_};
    if (connection.ending == Ending::kRefused) refused_since_progress_ = true;
    if (live_ && ever_played_ && connection.ended_ms - last_progress_ms_ < limits_.boundary_window_ms &&
        MayStartAfter(lasted, limits_.boundary_retry_ms, connection.ended_ms))
        return {Step::kReconnect, limits_.boundary_retry_ms, failures_, !refused_since_progress_};
    ++slow_failures_;
    return {Step::kReconnect, Backoff(), failures_};
}

bool ReconnectPolicy::MayStartAfter(int64_t lasted_ms, int64_t wait_ms, int64_t now_ms) {
    if (lasted_ms + wait_ms >= limits_.played_ms) return true;
    while (!fast_starts_.empty() && now_ms - fast_starts_.front() >= limits_.fast_period_ms)
        fast_starts_.pop_front();
    if (static_cast<int>(fast_starts_.size()) >= limits_.fast_budget) return false;
    fast_starts_.push_back(now_ms);
    return true;
}

int ReconnectPolicy::Backoff() const {
    int64_t ms = limits_.quickest_ms;
    for (int i = 1; i < slow_failures_ && ms < limits_.ceiling_ms; ++i) ms *= 2;
    return static_cast<int>(std::min<int64_t>(ms, limits_.ceiling_ms));
}

}  // namespace asf::protocol
