// What the stream drivers share. There is one driver per source kind (the streaming protocol, a
// plain web file, a local file), each of Driver's shape and feeding the demuxer through DemuxFeed;
// Stream picks the one of the opened kind. The two network drivers run their connections through
// RunConnections, which asks the reconnect rules what follows each one. Private to the reader.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/asf/protocol/reconnect.h"
#include "platform/asf/reader/streamer.h"

namespace asf::reader {

// Brings the data of `opened` that follows its header (which the demuxer already has) to `feed`
// until the end (End), a failure (Fail), cancellation or a stopping demuxer (neither), counting
// into `counters`. Streaming thread; blocks it.
using Driver = void (*)(OpenedStream& opened, const StreamOptions& options, net::Canceller& canceller,
                        DemuxFeed& feed, StreamCounters& counters);

// How one connection (or one attempt at one) of a network driver ended.
struct Attempted {
    protocol::Ending ending = protocol::Ending::kDropped;
    bool delivered = false;  // media reached the demuxer
    int64_t media_ms = 0;    // how much of it, by the stream's own timestamps
    OpenFailure trouble;     // what went wrong, for the log and for giving up
};

// One connection; `again` for every one after the first, `replay` when the rules say to ask for a
// live stream again at once, without describing it first (protocol::Next::replay). Empty when
// cancelled or when the demuxer is stopping: the driver then ends without a word to the feed.
using Attempt = std::function<std::optional<Attempted>(bool again, bool replay)>;

// Runs `attempt` until the reconnect rules (for a `live` stream or not, within `limits`) end the
// stream (feed.End) or give it up (feed.Fail with the last attempt's trouble), waiting between
// attempts as they say; returns as soon as `canceller` fires. `url` is the stream's, for the log,
// which shows it without its user information. Streaming thread; blocks it.
void RunConnections(bool live, const protocol::ReconnectLimits& limits, const std::string& url,
                    net::Canceller& canceller, DemuxFeed& feed, const Attempt& attempt);

// The ending as the log names it. Pure.
const char* EndingName(protocol::Ending ending);

}  // namespace asf::reader
