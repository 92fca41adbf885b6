// When a stream that stopped is fetched again, and after how long: the reader's rules for
// reconnecting, apart from the transfers they steer. The streamer tells it how each connection
// or attempt ended; it answers reconnect (after a wait), end or fail. No clock of its own: the
// caller passes the time, so every case is a row of a table.
#pragma once

#include <cstdint>
#include <deque>

namespace asf::protocol {

struct ReconnectLimits {
    // A new connection starts no sooner than this after the one before it started, however soon
    // that one was dropped; also the first wait after an attempt that brought nothing (past the
    // boundary window below).
    int quickest_ms = 500;
    // A connection has played (is progress) once it brought this much media by the stream's own
    // timestamps, or stayed up this long with media: a server that sends a packet and closes
    // would otherwise have each packet count as a pass and be asked again at once, for ever.
    int played_ms = 1000;
    // For this long after a live connection that played ended, attempts that find nothing
    // are made this often instead: a broadcast looping a clip drops its clients at the end of each
    // pass and has the next pass's header within a few tenths of a second, and every tenth spent
    // waiting is a tenth of the new pass (and its first key frame) missed.
    // Within it, the stream is asked for again without a describe (see Next::replay), until a
    // play request is refused.
    int boundary_window_ms = 1000;
    int boundary_retry_ms = 100;
    // Connections started sooner than played_ms after the one before (the retries above, and
    // those after a burst of media) are a budget of this many in any fast_period_ms; once it is
    // spent, attempts wait as if outside the boundary window. A looping broadcast needs a few at
    // each pass boundary.
    int fast_budget = 10;
    int fast_period_ms = 60000;
    // The wait after attempts that bring nothing doubles up to this. A server back from an outage
    // is found within this (plus one attempt), and one failed attempt every few seconds costs
    // nothing measurable, also for an evening.
    int ceiling_ms = 5000;
    // An on-demand stream whose server brought nothing for this long is given up, with the last
    // error. A live stream never is.
    int on_demand_outage_ms = 20000;
};

enum class Ending {
    kEndOfStream,  // the server's end frame with a success reason: the real end
    kClosed,       // the server closed the transfer without an end frame and without an error
    kDropped,      // broken off: a reset, a stall, a transport error, an end frame with an error
    kNoStream,     // the attempt found no stream: unreachable, describe failed, wrong answer
    kRefused,      // the play request was answered with an HTTP error
    kBroken,       // the stream's bytes cannot be read (framing, header)
};

struct Connection {
    Ending ending = Ending::kDropped;
    bool delivered = false;  // at least one data packet reached the demuxer
    int64_t media_ms = 0;    // the span of the stream's timestamps in what it delivered
    int64_t started_ms = 0;  // on the caller's monotonic clock
    int64_t ended_ms = 0;
};

enum class Step { kReconnect, kEnd, kFail };

struct Next {
    Step step = Step::kEnd;
    int wait_ms = 0;   // before the reconnect
    int failures = 0;  // attempts in a row that brought nothing, this one included
    // Ask for the stream again straight away, without describing it first: a live stream that was
    // playing a moment ago. A looping server hands a new client the start of its next pass only
    // in the instant its header is ready; a describe first comes a connection too late.
    bool replay = false;
};

// Whether `connection` played: it brought a second of media by the stream's timestamps, or media
// and stayed up a second (ReconnectLimits::played_ms). Pure.
bool Played(const Connection& connection, const ReconnectLimits& limits);

// One per streamed stream. Not thread-safe; used by the streaming thread alone.
class ReconnectPolicy {
public:
    // `started_ms`: when streaming began, on the same clock as the connections.
    ReconnectPolicy(bool live, int64_t started_ms, ReconnectLimits limits = {});

    // What follows the connection (or attempt) that just ended.
    Next After(const Connection& connection);

private:
    int Backoff() const;
    // Whether a connection may start `wait_ms` after the one that lasted `lasted_ms`: always when
    // that is not fast; else once more of the budget is taken at `now_ms`.
    bool MayStartAfter(int64_t lasted_ms, int64_t wait_ms, int64_t now_ms);

    bool live_;
    ReconnectLimits limits_;
    int failures_ = 0;  // attempts in a row that delivered nothing
    int slow_failures_ = 0;  // those of them past the boundary window, which set the backoff
    bool ever_played_ = false;
    int64_t last_progress_ms_;  // when the last delivering connection ended (or streaming began)
    bool refused_since_progress_ = false;  // a play request was refused since then
    std::deque<int64_t> fast_starts_;  // when the fast starts of the last fast_period_ms were granted
};

}  // namespace asf::protocol
