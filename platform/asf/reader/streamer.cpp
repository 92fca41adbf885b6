#include "platform/asf/reader/streamer.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>

#include "platform/asf/errors.h"
#include "platform/asf/protocol/framing.h"
#include "platform/asf/protocol/packets.h"
#include "platform/asf/protocol/redact.h"
#include "platform/asf/protocol/response.h"
#include "platform/asf/reader/log.h"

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
        // Bytes that trickle in without ever making a frame keep the transport's stall limit from
        // firing; they are as good as silence. Twice that limit, so that a frame sent whole but
        // spread over a slow link is never taken for a trickle.
        if (seen_header_ &&
            Clock::now() - last_frame_ > 2 * std::chrono::milliseconds(options_.timeouts.stall_ms)) {
            starved_ = true;
            return false;
        }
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
                if (!feed_.Push(event.bytes, std::exchange(discontinuity_, false))) return Stop();
                last_frame_ = Clock::now();
                ++packets_;
                break;
            case protocol::FrameEventKind::kEnd:
                if (event.reason == 1) break;  // this entry is done; a change and a header follow
                ended_ = event.reason == 0;
                reason_ = event.reason;
                // A broadcast that breaks off with any other reason (a server shutting down writes
                // its own numbers there) is picked up again like a dropped connection.
                if (!ended_ && !opened_.live) failure_ = {VFW_E_INVALID_FILE_FORMAT, "the server ended the stream with reason " + com::FormatHresult(static_cast<HRESULT>(event.reason))};
                return false;
            case protocol::FrameEventKind::kChange:
                last_frame_ = Clock::now();
                break;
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
    // An end frame whose reason is no success.
    bool BrokenOff() const { return !ended_ && reason_ != 0; }
    uint32_t Reason() const { return reason_; }
    // Ended for bytes that made no frame (see OnBody).
    bool Starved() const { return starved_; }
    int StarvedAfterMs() const { return 2 * options_.timeouts.stall_ms; }
    // The demuxer refused the data: the reader is stopping.
    bool Stopping() const { return stopping_; }
    int Packets() const { return packets_; }
    // The packet after the last one received (packet numbers as the server counts them).
    uint64_t NextPacket() const { return next_packet_; }
    const OpenFailure& Failure() const { return failure_; }
    const protocol::ResponseHead& Head() const { return head_; }

private:
    // The play answer repeats the header; only a different layout, or a restart, makes the
    // demuxer start over with it.
    bool Stop() {
        stopping_ = true;
        return false;
    }

    bool TakeHeader(std::span<const uint8_t> bytes) {
        last_frame_ = Clock::now();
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
        if (!changed && !restart) {
            ZAV_READER_DEBUG("stream header taken: the layout the demuxer has");
            return true;
        }
        frames_.SetPacketSize(opened_.header.packet_size);
        if (changed) {
            ++counters_.layout_changes;
            feed_.LayoutChanged(opened_);
        }
        ZAV_READER_INFO("stream header taken: %s, %u bytes, packets of %u bytes; the demuxer starts over",
                        changed ? "a new layout" : "a new timeline", static_cast<unsigned>(bytes.size()),
                        opened_.header.packet_size);
        std::vector<uint8_t> header = DemuxHeader(opened_);
        if (header.empty()) return false;
        return feed_.Push(header, true) || Stop();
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
    bool ended_ = false;
    bool starved_ = false;
    bool stopping_ = false;
    uint32_t reason_ = 0;
    int packets_ = 0;
    uint64_t next_packet_ = 0;
    Clock::time_point last_frame_;  // the last header, change or data frame taken
    OpenFailure failure_;
};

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
    return "?";
}

// How a play connection ended, in the policy's terms; `why` gets the detail for the log.
protocol::Ending Classify(const PlayReceiver& receiver, const net::HttpOutcome& outcome, std::string& why) {
    if (receiver.Ended()) {
        why = "the end frame";
        return protocol::Ending::kEndOfStream;
    }
    if (receiver.Failure().hr != com::S_OK) {
        why = receiver.Failure().detail;
        return protocol::Ending::kBroken;
    }
    if (receiver.Head().status >= 400) {
        why = outcome.effective_url + ": HTTP " + std::to_string(receiver.Head().status);
        return protocol::Ending::kRefused;
    }
    if (receiver.Starved()) {
        why = "bytes but no frame for " + std::to_string(receiver.StarvedAfterMs()) + " ms";
        return protocol::Ending::kDropped;
    }
    if (receiver.BrokenOff()) {
        why = "end frame with reason " + com::FormatHresult(static_cast<HRESULT>(receiver.Reason()));
        return protocol::Ending::kDropped;
    }
    if (com::FAILED(outcome.hr)) {
        why = outcome.detail;
        return protocol::Ending::kDropped;
    }
    why = "without an end frame";
    return protocol::Ending::kClosed;
}

// The streaming protocol's side of Stream: play connections one after another, as the reconnect
// policy says, until the end, a failure or cancellation.
class FramedStreamer {
public:
    FramedStreamer(OpenedStream& opened, const StreamOptions& options, net::Canceller& canceller,
                   DemuxFeed& feed, StreamCounters& counters)
        : opened_(opened),
          options_(options),
          canceller_(canceller),
          feed_(feed),
          counters_(counters),
          where_(protocol::WithoutUserInfoOf(opened.location.url, opened.location.url)),
          policy_(opened.live, 0, options.reconnect) {}

    void Run() {
        for (bool reconnect = false;; reconnect = true) {
            std::optional<protocol::Connection> connection = Attempt(reconnect);
            if (!connection) return;
            protocol::Next next = policy_.After(*connection);
            switch (next.step) {
                case protocol::Step::kEnd:
                    ZAV_READER_INFO("%s: the stream ended", where_.c_str());
                    return feed_.End();
                case protocol::Step::kFail:
                    ZAV_READER_INFO("%s: given up: %s", where_.c_str(),
                                    protocol::WithoutUserInfoOf(last_.detail, opened_.location.url).c_str());
                    return feed_.Fail(last_.hr, last_.detail);
                case protocol::Step::kReconnect:
                    break;
            }
            ZAV_READER_INFO("reconnecting in %d ms (%d attempts in a row without media)", next.wait_ms,
                            next.failures);
            if (!canceller_.SleepFor(next.wait_ms)) return;
        }
    }

private:
    // A reconnect describes the stream again first: the server may have a new session and even a
    // new layout for us. Every step of it shares one deadline. Empty when cancelled or stopping.
    std::optional<protocol::Connection> Attempt(bool reconnect) {
        const Clock::time_point started = Clock::now();
        const Clock::time_point deadline =
            reconnect ? started + std::chrono::milliseconds(options_.attempt_deadline_ms)
                      : Clock::time_point::max();
        protocol::Connection connection;
        if (reconnect) ++counters_.reconnects;
        if (reconnect && !Redescribe(deadline)) {
            if (canceller_.Cancelled()) return std::nullopt;
            connection.ending = protocol::Ending::kNoStream;
            ZAV_READER_INFO("reconnect attempt found no stream: %s (%s)",
                            protocol::WithoutUserInfoOf(last_.detail, opened_.location.url).c_str(),
                            com::FormatHresult(last_.hr).c_str());
        } else if (!Play(reconnect, deadline, connection)) {
            return std::nullopt;
        }
        connection.started_ms = Ms(started);
        connection.ended_ms = Ms(Clock::now());
        return connection;
    }

    bool Redescribe(Clock::time_point deadline) {
        OpenedStream again;
        OpenOptions open = options_.open;
        open.session = opened_.session;
        open.deadline = deadline;
        open.follow_playlists = false;
        if (Open(opened_.location.url, open, canceller_, again, last_) != com::S_OK) return false;
        if (again.kind != SourceKind::kFramed) {
            last_ = {VFW_E_UNKNOWN_FILE_TYPE, opened_.location.url + ": the server no longer streams it"};
            return false;
        }
        opened_.session = again.session;
        return true;
    }

    // One play connection from its request to its close. False when cancelled or stopping.
    bool Play(bool reconnect, Clock::time_point deadline, protocol::Connection& connection) {
        const Clock::time_point started = Clock::now();
        int number = ++counters_.connections;
        // A live stream's new connection is a new timeline (a restarted server counts from zero
        // again), so the demuxer starts over with it; a file goes on where it broke off.
        PlayReceiver receiver(opened_, options_.open, feed_, counters_, reconnect, reconnect && opened_.live);
        uint64_t offset = opened_.live ? 0 : resume_packet_ * opened_.header.packet_size;
        ZAV_READER_INFO("connection %d: play %s (%s) from byte %" G_GUINT64_FORMAT, number, where_.c_str(),
                        opened_.live ? "live" : "on demand", static_cast<guint64>(offset));
        net::HttpOutcome outcome =
            net::Fetch(BuildPlay(opened_, options_.open.timeouts, offset, deadline), receiver, canceller_);
        resume_packet_ = std::max(resume_packet_, receiver.NextPacket());
        if (canceller_.Cancelled() || receiver.Stopping()) return false;
        std::string why;
        connection.ending = Classify(receiver, outcome, why);
        connection.delivered = receiver.Packets() > 0;
        if (connection.ending == protocol::Ending::kBroken)
            last_ = receiver.Failure();
        else
            last_ = {com::FAILED(outcome.hr) ? outcome.hr : INET_E_DOWNLOAD_FAILURE, why};
        ZAV_READER_INFO("connection %d closed after %.1f s and %d packets: %s, %s", number,
                        std::chrono::duration<double>(Clock::now() - started).count(), receiver.Packets(),
                        EndingName(connection.ending),
                        protocol::WithoutUserInfoOf(why, opened_.location.url).c_str());
        return true;
    }

    int64_t Ms(Clock::time_point t) const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t - epoch_).count();
    }

    OpenedStream& opened_;
    const StreamOptions& options_;
    net::Canceller& canceller_;
    DemuxFeed& feed_;
    StreamCounters& counters_;
    const std::string where_;
    const Clock::time_point epoch_ = Clock::now();
    protocol::ReconnectPolicy policy_;
    uint64_t resume_packet_ = 0;  // on demand: where a new play request picks up
    OpenFailure last_;            // the last attempt's trouble, for giving up
};

// A plain web file: fetched again and fed unframed; its own header is replaced by ours. A
// transfer that breaks off is picked up where it broke off, with a range request (or, from a
// server that ignores ranges, by skipping what the demuxer already has).
class RawReceiver final : public net::HttpReceiver {
public:
    // `have`: the bytes of the file the demuxer has, header included; `starts` has seen all of them
    // after the header.
    RawReceiver(uint64_t have, protocol::PacketStartCheck& starts, DemuxFeed& feed)
        : have_(have), skip_(have), starts_(starts), feed_(feed) {}

    void OnHeadLine(std::string_view line) override {
        protocol::FeedResponseLine(head_, line);
        constexpr std::string_view kRange = "content-range: bytes ";
        if (line.size() > kRange.size() &&
            std::equal(kRange.begin(), kRange.end(), line.begin(),
                       [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
            range_start_ = std::strtoull(std::string(line.substr(kRange.size())).c_str(), nullptr, 10);
        }
    }

    bool OnBody(std::span<const uint8_t> bytes) override {
        if (head_.status >= 400) return false;
        if (!started_ && head_.status == 206) {
            if (range_start_ != have_) {
                wrong_part_ = true;
                return false;
            }
            skip_ = 0;
        }
        started_ = true;
        size_t drop = static_cast<size_t>(std::min<uint64_t>(skip_, bytes.size()));
        skip_ -= drop;
        if (bytes.size() == drop) return true;
        if (auto error = starts_.Push(bytes.subspan(drop))) {
            broken_ = error;
            return false;
        }
        if (!feed_.Push(bytes.subspan(drop), false)) {
            stopping_ = true;
            return false;
        }
        fed_ += bytes.size() - drop;
        return true;
    }

    bool HasHeader() const override { return started_; }
    const protocol::ResponseHead& Head() const { return head_; }
    uint64_t Fed() const { return fed_; }
    bool WrongPart() const { return wrong_part_; }
    bool Stopping() const { return stopping_; }
    // The file's data broke its packet framing; nothing of the chunk that showed it was fed.
    const std::optional<protocol::Error>& Broken() const { return broken_; }

private:
    uint64_t have_;
    uint64_t skip_;
    protocol::PacketStartCheck& starts_;
    DemuxFeed& feed_;
    protocol::ResponseHead head_;
    std::optional<uint64_t> range_start_;
    uint64_t fed_ = 0;
    bool started_ = false;
    bool wrong_part_ = false;
    bool stopping_ = false;
    std::optional<protocol::Error> broken_;
};

protocol::Ending ClassifyRaw(const RawReceiver& receiver, const net::HttpOutcome& outcome,
                             OpenFailure& failure) {
    // Asked for the part after the end: the last transfer had it all.
    if (receiver.Head().status == 416) return protocol::Ending::kEndOfStream;
    if (receiver.Head().status >= 400) {
        failure = {INET_E_DOWNLOAD_FAILURE,
                   outcome.effective_url + ": HTTP " + std::to_string(receiver.Head().status)};
        return protocol::Ending::kRefused;
    }
    if (receiver.Broken()) {
        failure = {VFW_E_INVALID_FILE_FORMAT, outcome.effective_url + ": " + receiver.Broken()->Text()};
        return protocol::Ending::kBroken;
    }
    if (receiver.WrongPart()) {
        failure = {INET_E_DOWNLOAD_FAILURE,
                   outcome.effective_url + ": the server sent another part of the file than asked for"};
        return protocol::Ending::kBroken;
    }
    if (com::FAILED(outcome.hr)) {
        failure = {outcome.hr, outcome.detail};
        return protocol::Ending::kDropped;
    }
    return protocol::Ending::kEndOfStream;
}

void StreamRaw(OpenedStream& opened, const StreamOptions& options, net::Canceller& canceller, DemuxFeed& feed,
               StreamCounters& counters) {
    const Clock::time_point epoch = Clock::now();
    auto ms = [epoch] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - epoch).count();
    };
    const std::string where = protocol::WithoutUserInfoOf(opened.location.url, opened.location.url);
    protocol::ReconnectPolicy policy(false, 0, options.reconnect);
    uint64_t have = opened.header_bytes.size();
    protocol::PacketStartCheck starts(opened.header.packet_size);
    OpenFailure failure;
    for (bool again = false;; again = true) {
        protocol::Connection connection;
        connection.started_ms = ms();
        std::vector<std::string> headers{"Accept: */*"};
        if (again) {
            headers.push_back("Range: bytes=" + std::to_string(have) + "-");
            ++counters.reconnects;
        }
        RawReceiver receiver(have, starts, feed);
        ZAV_READER_INFO("fetching the file %s from byte %" G_GUINT64_FORMAT, where.c_str(),
                        static_cast<guint64>(have));
        net::HttpOutcome outcome = net::Fetch(
            {opened.location.url, std::move(headers), false, 5, options.open.timeouts}, receiver, canceller);
        if (canceller.Cancelled() || receiver.Stopping()) return;
        have += receiver.Fed();
        connection.ending = ClassifyRaw(receiver, outcome, failure);
        connection.delivered = receiver.Fed() > 0;
        connection.ended_ms = ms();
        ZAV_READER_INFO("file transfer ended with HTTP %ld after %" G_GUINT64_FORMAT " new bytes: %s, %s",
                        outcome.status, static_cast<guint64>(receiver.Fed()), EndingName(connection.ending),
                        protocol::WithoutUserInfoOf(outcome.detail, opened.location.url).c_str());
        protocol::Next next = policy.After(connection);
        if (next.step == protocol::Step::kEnd) return feed.End();
        if (next.step == protocol::Step::kFail) return feed.Fail(failure.hr, failure.detail);
        ZAV_READER_INFO("fetching the rest in %d ms", next.wait_ms);
        if (!canceller.SleepFor(next.wait_ms)) return;
    }
}

void StreamFile(OpenedStream& opened, net::Canceller& canceller, DemuxFeed& feed) {
    std::ifstream file(opened.location.file_path, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(opened.header_bytes.size()));
    protocol::PacketStartCheck starts(opened.header.packet_size);
    std::vector<uint8_t> chunk(64 * 1024);
    while (file && !canceller.Cancelled()) {
        file.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
        std::span<const uint8_t> got = std::span(chunk).first(static_cast<size_t>(file.gcount()));
        if (got.empty()) continue;
        if (auto error = starts.Push(got))
            return feed.Fail(VFW_E_INVALID_FILE_FORMAT, opened.location.file_path + ": " + error->Text());
        if (!feed.Push(got, false)) return;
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
        return FramedStreamer(opened, options, canceller, feed, counters).Run();
    case SourceKind::kRawHttp:
        return StreamRaw(opened, options, canceller, feed, counters);
    case SourceKind::kLocalFile:
        return StreamFile(opened, canceller, feed);
    }
}

}  // namespace asf::reader
