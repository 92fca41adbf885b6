// The running half of the reader: brings the opened stream's bytes to the demuxer. Stream hands
// the demuxer the stream's header, then the rest to the driver of the stream's kind (driver.h):
// play requests of the streaming protocol with their reconnects, a plain web file fetched on from
// where a broken transfer stopped, or a local file read. Runs on the reader's streaming thread;
// stops at once when its canceller fires.
#pragma once

#include <atomic>
#include <functional>
#include <span>
#include <string>

#include "platform/asf/protocol/reconnect.h"
#include "platform/asf/reader/opener.h"

namespace asf::reader {

// Where the bytes go. Called on the streaming thread.
class DemuxFeed {
public:
    virtual ~DemuxFeed() = default;
    // Bytes for the demuxer; `discontinuity` marks a gap before them. Blocks while the demuxer is
    // full; false when the reader is stopping (the streamer then returns).
    virtual bool Push(std::span<const uint8_t> bytes, bool discontinuity) = 0;
    // The server switched to another layout: `opened` holds the new header and selection; the
    // header bytes for the demuxer follow through Push.
    virtual void LayoutChanged(const OpenedStream& opened) = 0;
    // The stream ended normally (or an on-demand stream's server closed it with nothing left).
    virtual void End() = 0;
    // The stream broke; no more data comes.
    virtual void Fail(HRESULT hr, const std::string& detail) = 0;
};

struct StreamOptions {
    OpenOptions open;
    protocol::ReconnectLimits reconnect;
    // One reconnect's steps together (the describe with its redirects and playlists, then the play
    // request up to its stream header) end by this, so a trickling or silent answer costs no more.
    int attempt_deadline_ms = 10000;
    // Whether the graph plays, so that what the demuxer hands on is taken; empty: it always does.
    // A graph that never got enough to start (no whole picture) keeps whatever reaches it.
    std::function<bool()> graph_plays;
};

// The header as the demuxer should see it: only the selected streams, and, for the streaming
// protocol, no packet count, which makes the demuxer watch for a new header between packets.
// Empty when the header cannot be rewritten. Any thread.
std::vector<uint8_t> DemuxHeader(const OpenedStream& opened);

// What a streamer did, for tests and logs. Written by the streaming thread, read by any.
struct StreamCounters {
    std::atomic<int> connections{0};
    std::atomic<int> reconnects{0};  // attempts after a drop (describes or replays), found a stream or not
    std::atomic<int> layout_changes{0};
};

// Feeds `opened` into `feed` until the end, a failure or cancellation (then neither End nor Fail
// is called), counting into `counters`. Any thread; blocks it.
void Stream(OpenedStream& opened, const StreamOptions& options, net::Canceller& canceller, DemuxFeed& feed,
            StreamCounters& counters);

}  // namespace asf::reader
