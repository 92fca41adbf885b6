#include "platform/asf/reader/streamer.h"

#include <chrono>
#include <algorithm>
#include <fstream>
#include <set>

#include "platform/asf/errors.h"
#include "platform/asf/protocol/framing.h"
#include "platform/asf/protocol/response.h"

namespace asf::reader {
namespace {

using Clock = std::chrono::steady_clock;

// Reads one play answer: frames in, padded packets out.
class PlayReceiver final : public net::HttpReceiver {
public:
    // `restart`: the demuxer starts over at this answer's header, whatever its layout.
    PlayReceiver(OpenedStream& opened, const OpenOptions& options, DemuxFeed& feed, StreamCounters& counters,
                 bool discontinuity, bool restart)
        : opened_(opened),
          options_(options),
          feed_(feed),
          counters_(counters),
          discontinuity_(discontinuity),
          restart_(restart) {
        frames_.SetPacketSize(opened.header.packet_size);
    }

    void OnHeadLine(std::string_view line) override { protocol::FeedResponseLine(head_, line); }

    bool OnBody(std::span<const uint8_t> bytes) override {
        if (head_.status >= 400) return false;
        frames_.Push(bytes);
        for (;;) {
            protocol::FrameEvent event = frames_.Next();
            switch (event.kind) {
            case protocol::FrameEventKind::kNeedMore:
                return true;
            case protocol::FrameEventKind::kHeader:
                if (!TakeHeader(event.bytes)) return false;
                break;
            case protocol::FrameEventKind::kData:
                next_packet_ = std::max<uint64_t>(next_packet_, uint64_t{event.location} + 1);
                if (!feed_.Push(event.bytes, std::exchange(discontinuity_, false))) return false;
                if (!delivering_) first_data_ = Clock::now();
                delivering_ = true;
                break;
            case protocol::FrameEventKind::kEnd:
                if (event.reason == 1) break;  // this entry is done; a change and a header follow
                ended_ = event.reason == 0;
                // A broadcast that breaks off with any other reason (a server shutting down writes
                // its own numbers there) is picked up again like a dropped connection.
                if (!ended_ && !opened_.live) failure_ = {VFW_E_INVALID_FILE_FORMAT, "the server ended the stream with reason " + com::FormatHresult(static_cast<HRESULT>(event.reason))};
                return false;
            case protocol::FrameEventKind::kChange:
            case protocol::FrameEventKind::kSkipped:
                break;
            case protocol::FrameEventKind::kError:
                failure_ = {VFW_E_INVALID_FILE_FORMAT, event.error.Text()};
                return false;
            }
        }
    }

    bool HasHeader() const override { return seen_header_; }

    bool Ended() const { return ended_; }
    // The packet after the last one received (packet numbers as the server counts them).
    uint64_t NextPacket() const { return next_packet_; }
    const OpenFailure& Failure() const { return failure_; }
    const protocol::ResponseHead& Head() const { return head_; }
    // How long this connection delivered data.
    Clock::duration Delivered() const { return delivering_ ? Clock::now() - first_data_ : Clock::duration{}; }

private:
    // The play answer repeats the header; only a different layout, or a restart, makes the
    // demuxer start over with it.
    bool TakeHeader(std::span<const uint8_t> bytes) {
        seen_header_ = true;
        bool restart = std::exchange(restart_, false);
        bool changed = false;
        // Usually the very header that was described: nothing to parse or select again.
        if (!std::equal(bytes.begin(), bytes.end(), opened_.header_bytes.begin(), opened_.header_bytes.end())) {
            // Only what a header decides is made anew; the connection's state stays where it is.
            OpenedStream next;
            next.kind = opened_.kind;
            next.location = opened_.location;
            OpenFailure failure;
            if (AcceptHeader({bytes.begin(), bytes.end()}, options_, next, failure) != com::S_OK) {
                failure_ = failure;
                return false;
            }
            changed = !SameLayout(opened_, next);
            if (changed || restart) {
                opened_.header_bytes = std::move(next.header_bytes);
                opened_.header = std::move(next.header);
                opened_.selection = std::move(next.selection);
            }
        }
        if (!changed && !restart) return true;
        frames_.SetPacketSize(opened_.header.packet_size);
        if (changed) {
            ++counters_.layout_changes;
            feed_.LayoutChanged(opened_);
        }
        std::vector<uint8_t> header = DemuxHeader(opened_);
        return !header.empty() && feed_.Push(header, true);
    }

    static bool SameLayout(const OpenedStream& a, const OpenedStream& b) {
        if (a.header.packet_size != b.header.packet_size || a.header.streams.size() != b.header.streams.size())
            return false;
        for (size_t i = 0; i < a.header.streams.size(); ++i) {
            const protocol::StreamInfo& x = a.header.streams[i];
            const protocol::StreamInfo& y = b.header.streams[i];
            if (x.number != y.number || x.kind != y.kind || x.caps != y.caps || x.format != y.format) return false;
        }
        return true;
    }

    OpenedStream& opened_;
    const OpenOptions& options_;
    DemuxFeed& feed_;
    StreamCounters& counters_;
    protocol::ResponseHead head_;
    protocol::FrameParser frames_;
    bool discontinuity_;
    bool restart_;
    bool seen_header_ = false;
    bool delivering_ = false;
    bool ended_ = false;
    uint64_t next_packet_ = 0;
    Clock::time_point first_data_;
    OpenFailure failure_;
};

// The wait before reconnect attempt `attempt` (1, 2, ...): doubled each time, up to a ceiling.
int Backoff(const StreamOptions& options, int attempt) {
    int ms = options.first_backoff_ms;
    for (int i = 1; i < attempt && ms < options.max_backoff_ms; ++i) ms *= 2;
    return std::min(ms, options.max_backoff_ms);
}

void StreamFramed(OpenedStream& opened, const StreamOptions& options, net::Canceller& canceller,
                  DemuxFeed& feed, StreamCounters& counters) {
    int drops = 0;     // dropped connections in a row that did not deliver for long
    int attempts = 0;  // sets the wait after a failed reconnect: it grows from the drop's
    Clock::time_point dropped_at;
    bool reconnect = false;
    uint64_t resume_packet = 0;  // on demand: where a new play request picks up
    for (;;) {
        if (reconnect) {
            // A fresh describe: the server may have a new session and even a new layout for us.
            OpenedStream again;
            OpenFailure failure;
            OpenOptions open = options.open;
            open.session = opened.session;
            ++counters.reconnects;
            if (Open(opened.location.url, open, canceller, again, failure) == com::S_OK &&
                again.kind == SourceKind::kFramed) {
                opened.session = again.session;
            } else if (canceller.Cancelled()) {
                return;
            } else {
                // A restarting server is unreachable for a while: keep trying, less and less
                // often, until the outage has lasted too long.
                if (Clock::now() - dropped_at > std::chrono::milliseconds(options.outage_ms))
                    return feed.End();
                if (!canceller.SleepFor(Backoff(options, ++attempts))) return;
                continue;
            }
        }
        ++counters.connections;
        // A live stream's new connection is a new timeline (a restarted server counts from zero
        // again), so the demuxer starts over with it; a file goes on where it broke off.
        PlayReceiver receiver(opened, options.open, feed, counters, reconnect, reconnect && opened.live);
        uint64_t offset = opened.live ? 0 : resume_packet * opened.header.packet_size;
        net::HttpOutcome outcome = net::Fetch(BuildPlay(opened, options.open.timeouts, offset), receiver, canceller);
        resume_packet = std::max(resume_packet, receiver.NextPacket());
        if (canceller.Cancelled()) return;
        if (receiver.Ended()) return feed.End();
        if (receiver.Failure().hr != com::S_OK) return feed.Fail(receiver.Failure().hr, receiver.Failure().detail);
        if (receiver.Head().status >= 400)
            return feed.Fail(INET_E_DOWNLOAD_FAILURE, outcome.effective_url + ": HTTP " + std::to_string(receiver.Head().status));
        // A file picks up where it broke off; a server that closes a file without its end frame
        // once nothing is left has simply reached the end.
        if (!opened.live && reconnect && receiver.Delivered() == Clock::duration{} && com::SUCCEEDED(outcome.hr))
            return feed.End();
        // A server that keeps dropping us after a short while is given up after a few tries.
        if (receiver.Delivered() > std::chrono::milliseconds(options.steady_ms)) drops = 0;
        if (++drops > options.max_reconnects) {
            if (!opened.live && com::FAILED(outcome.hr)) return feed.Fail(outcome.hr, outcome.detail);
            return feed.End();
        }
        dropped_at = Clock::now();
        attempts = drops;
        if (!canceller.SleepFor(Backoff(options, drops))) return;
        reconnect = true;
    }
}

// A plain web file: fetched again and fed unframed; its own header is replaced by ours.
class RawReceiver final : public net::HttpReceiver {
public:
    RawReceiver(uint64_t skip, DemuxFeed& feed) : skip_(skip), feed_(feed) {}
    void OnHeadLine(std::string_view line) override { protocol::FeedResponseLine(head_, line); }
    bool OnBody(std::span<const uint8_t> bytes) override {
        if (head_.status >= 400) return false;
        size_t drop = static_cast<size_t>(std::min<uint64_t>(skip_, bytes.size()));
        skip_ -= drop;
        started_ = true;
        return bytes.size() == drop || feed_.Push(bytes.subspan(drop), false);
    }
    bool HasHeader() const override { return started_; }
    const protocol::ResponseHead& Head() const { return head_; }

private:
    uint64_t skip_;
    DemuxFeed& feed_;
    protocol::ResponseHead head_;
    bool started_ = false;
};

void StreamRaw(OpenedStream& opened, const StreamOptions& options, net::Canceller& canceller, DemuxFeed& feed) {
    RawReceiver receiver(opened.header_bytes.size(), feed);
    net::HttpRequest request{opened.location.url, {"Accept: */*"}, false, 5, options.open.timeouts};
    net::HttpOutcome outcome = net::Fetch(request, receiver, canceller);
    if (canceller.Cancelled()) return;
    if (receiver.Head().status >= 400)
        return feed.Fail(INET_E_DOWNLOAD_FAILURE, outcome.effective_url + ": HTTP " + std::to_string(receiver.Head().status));
    if (com::FAILED(outcome.hr)) return feed.Fail(outcome.hr, outcome.detail);
    feed.End();
}

void StreamFile(OpenedStream& opened, net::Canceller& canceller, DemuxFeed& feed) {
    std::ifstream file(opened.location.file_path, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(opened.header_bytes.size()));
    std::vector<uint8_t> chunk(64 * 1024);
    while (file && !canceller.Cancelled()) {
        file.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
        size_t got = static_cast<size_t>(file.gcount());
        if (got > 0 && !feed.Push(std::span(chunk).first(got), false)) return;
    }
    if (!canceller.Cancelled()) feed.End();
}

}  // namespace

std::vector<uint8_t> DemuxHeader(const OpenedStream& opened) {
    std::set<uint16_t> keep;
    if (opened.selection.video) keep.insert(*opened.selection.video);
    if (opened.selection.audio) keep.insert(*opened.selection.audio);
    auto rewritten = protocol::RewriteHeader(opened.header_bytes, keep);
    if (!rewritten) return {};
    std::vector<uint8_t> bytes = std::move(rewritten.Value());
    if (opened.kind == SourceKind::kFramed && bytes.size() >= 30) protocol::ClearPacketCounts(bytes);
    return bytes;
}

void Stream(OpenedStream& opened, const StreamOptions& options, net::Canceller& canceller, DemuxFeed& feed,
            StreamCounters& counters) {
    std::vector<uint8_t> header = DemuxHeader(opened);
    if (header.empty()) return feed.Fail(VFW_E_INVALID_FILE_FORMAT, "the stream header cannot be rewritten");
    if (!feed.Push(header, false)) return;
    switch (opened.kind) {
    case SourceKind::kFramed:
        return StreamFramed(opened, options, canceller, feed, counters);
    case SourceKind::kRawHttp:
        return StreamRaw(opened, options, canceller, feed);
    case SourceKind::kLocalFile:
        return StreamFile(opened, canceller, feed);
    }
}

}  // namespace asf::reader
