/*
 * Each round times one attempt, hands the result to a single ReconnectPolicy and acts on the step
 * it returns: end the feed, fail it, or wait and go round again. The policy outlives the rounds,
 * so it judges each connection with the earlier ones behind it. Attempts report by return value,
 * and the closing End or Fail is sent from here.
 */
#include "platform/asf/reader/driver.h"

#include <chrono>

#include "platform/asf/protocol/redact.h"
#include "platform/asf/reader/log.h"

namespace asf::reader {

void RunConnections(bool live, const protocol::ReconnectLimits& limits, const std::string& url,
                    net::Canceller& canceller, DemuxFeed& feed, const Attempt& attempt) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point epoch = Clock::now();
    // Steady clock, so a change of the system time cannot distort how long a connection seems to
    // have lasted.
    auto ms = [epoch] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - epoch).count();
    };
    const std::string where = protocol::WithoutUserInfoOf(url, url);
    protocol::ReconnectPolicy policy(live, 0, limits);
    bool replay = false;
    for (bool again = false;; again = true) {
        protocol::Connection connection;
        connection.started_ms = ms();
        std::optional<Attempted> attempted = attempt(again, replay);
        if (!attempted) return;
        connection.ending = attempted->ending;
        connection.delivered = attempted->delivered;
        connection.media_ms = attempted->media_ms;
        connection.ended_ms = ms();
        // An attempt begun at 5000 ms that returns at 7500 ms is judged with exactly those two
        // times, whatever it did in between.
        protocol::Next next = policy.After(connection);
        switch (next.step) {
            case protocol::Step::kEnd:
                ZAV_READER_INFO("%s: the stream ended", where.c_str());
                return feed.End();
            case protocol::Step::kFail:
                ZAV_READER_INFO("%s: given up: %s", where.c_str(),
                                protocol::WithoutUserInfoOf(attempted->trouble.detail, url).c_str());
                return feed.Fail(attempted->trouble.hr, attempted->trouble.detail);
            case protocol::Step::kReconnect:
                break;
        }
        // Holds for the coming attempt only; the next verdict overwrites it.
        replay = next.replay;
        ZAV_READER_INFO("reconnecting in %d ms (%d attempts in a row without media)%s", next.wait_ms,
                        next.failures, replay ? ", asking for the stream again at once" : "");
        if (!canceller.SleepFor(next.wait_ms)) return;
    }
}

const char* EndingName(protocol::Ending ending) {
    switch (ending) {
        case protocol::Ending::kEndOfStream:
            return "end of stream";
        case protocol::Ending::kClosed:
            return "closed by the server";
        case protocol::Ending::kDropped:
            return "broken off";
        case protocol::Ending::kNoStream:
            return "no stream";
        case protocol::Ending::kRefused:
            return "refused";
        case protocol::Ending::kBroken:
            return "unreadable";
    }
    // Reached only by a value outside the enumerators. Without a default label, compilers can warn
    // when a new ending lacks a name.
    return "?";
}

}  // namespace asf::reader
