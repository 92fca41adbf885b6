#include "platform/asf/reader/framed_driver.h"

#include <algorithm>
#include <chrono>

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
    // `restart`: the demuxer starts over at this answer's header, whatever its layout. `replay`: the
    // request was sent without a describe, so an answer that is not the stream is no stream rather
    // than a broken one.
    PlayReceiver(OpenedStream& opened, const OpenOptions& options, DemuxFeed& feed, StreamCounters& counters,
                 bool discontinuity, bool restart, bool replay)
        : opened_(opened),
          options_(options),
          feed_(feed),
          counters_(counters),
          discontinuity_(discontinuity),
          restart_(restart),
          replay_(replay) {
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
                    TakeSendTime(event.bytes);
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
                    if (!ended_ && !opened_.live)
                        failure_ = {VFW_E_INVALID_FILE_FORMAT,
                                    "the server ended the stream with reason " +
                                        com::FormatHresult(static_cast<HRESULT>(event.reason))};
                    return false;
                case protocol::FrameEventKind::kChange:
                    last_frame_ = Clock::now();
                    break;
                case protocol::FrameEventKind::kSkipped:
                    break;
                case protocol::FrameEventKind::kError:
                    if (replay_ && !seen_header_) {
                        not_a_stream_ = event.error.Text();
                        return false;
                    }
                    failure_ = {VFW_E_INVALID_FILE_FORMAT, event.error.Text()};
                    return false;
            }
        }
    }

    bool HasHeader() const override { return seen_header_; }
    // A replayed request was answered with something other than the stream: why, else empty.
    const std::string& NotAStream() const { return not_a_stream_; }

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
    // The span of the send times of the packets taken, in ms.
    int64_t MediaMs() const { return timed_ ? int64_t{last_sent_} - first_sent_ : 0; }
    // The packet after the last one received (packet numbers as the server counts them).
    uint64_t NextPacket() const { return next_packet_; }
    const OpenFailure& Failure() const { return failure_; }
    const protocol::ResponseHead& Head() const { return head_; }

private:
    bool Stop() {
        stopping_ = true;
        return false;
    }

    void TakeSendTime(std::span<const uint8_t> packet) {
        std::optional<uint32_t> sent = protocol::PacketSendTime(packet);
        if (!sent) return;
        first_sent_ = timed_ ? std::min(first_sent_, *sent) : *sent;
        last_sent_ = timed_ ? std::max(last_sent_, *sent) : *sent;
        timed_ = true;
    }

    // The play answer repeats the header; only a different layout, or a restart, makes the
    // demuxer start over with it.
    bool TakeHeader(std::span<const uint8_t> bytes) {
        last_frame_ = Clock::now();
        seen_header_ = true;
        bool restart = std::exchange(restart_, false);
        bool changed = false;
        // Usually the very header that was described: nothing to parse or select again.
        if (!std::equal(bytes.begin(), bytes.end(), opened_.header_bytes.begin(),
                        opened_.header_bytes.end())) {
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
        // The stream played until a moment ago and the queues behind the demuxer still hold what
        // it had buffered: waiting for a new preroll (VLC asks for 2 s) would only stop the picture.
        if (restart) protocol::ClearPreroll(header);
        return feed_.Push(header, true) || Stop();
    }

    static bool SameLayout(const OpenedStream& a, const OpenedStream& b) {
        if (a.header.packet_size != b.header.packet_size ||
            a.header.streams.size() != b.header.streams.size())
            return false;
        for (size_t i = 0; i < a.header.streams.size(); ++i) {
            const protocol::StreamInfo& x = a.header.streams[i];
            const protocol::StreamInfo& y = b.header.streams[i];
            if (x.number != y.number || x.kind != y.kind || x.caps != y.caps || x.format != y.format)
                return false;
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
    const bool replay_;
    std::string not_a_stream_;
    bool seen_header_ = false;
    bool ended_ = false;
    bool starved_ = false;
    bool stopping_ = false;
    uint32_t reason_ = 0;
    int packets_ = 0;
    bool timed_ = false;  // a send time was read
    uint32_t first_sent_ = 0;
    uint32_t last_sent_ = 0;
    uint64_t next_packet_ = 0;
    Clock::time_point last_frame_;  // the last header, change or data frame taken
    OpenFailure failure_;
};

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
    if (!receiver.NotAStream().empty()) {
        why = "not the stream: " + receiver.NotAStream();
        return protocol::Ending::kNoStream;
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

// The session's next play request for `opened`; an on-demand stream starts `byte_offset` bytes
// into its data packets; the stream header must be in by `deadline`.
net::HttpRequest BuildPlay(OpenedStream& opened, const net::Timeouts& timeouts, uint64_t byte_offset,
                           Clock::time_point deadline) {
    protocol::PlayStart start;
    start.live = opened.live;
    start.byte_offset = byte_offset;
    protocol::Request request =
        protocol::BuildPlayRequest(opened.location, opened.session, opened.selection.switches, start);
    return {.url = opened.location.url,
            .headers = std::move(request.headers),
            .timeouts = timeouts,
            .deadline = deadline,
            .same_origin_redirects = true};
}

// Play connections one after another, as the reconnect rules say, until the end, a failure or
// cancellation.
class FramedDriver {
public:
    FramedDriver(OpenedStream& opened, const StreamOptions& options, net::Canceller& canceller,
                 DemuxFeed& feed, StreamCounters& counters)
        : opened_(opened),
          options_(options),
          canceller_(canceller),
          feed_(feed),
          counters_(counters),
          where_(protocol::WithoutUserInfoOf(opened.location.url, opened.location.url)) {}

    void Run() {
        RunConnections(opened_.live, options_.reconnect, opened_.location.url, canceller_, feed_,
                       [this](bool again, bool replay) { return Attempt(again, replay); });
    }

private:
    // A reconnect describes the stream again first (the server may have a new session and even a
    // new layout for us), unless it replays a live stream that was playing a moment ago: the play
    // answer's own header then tells. Every step shares one deadline. Empty when cancelled or
    // stopping.
    std::optional<Attempted> Attempt(bool reconnect, bool replay) {
        const Clock::time_point deadline =
            reconnect ? Clock::now() + std::chrono::milliseconds(options_.attempt_deadline_ms)
                      : Clock::time_point::max();
        if (!reconnect) return Play(false, false, deadline);
        ++counters_.reconnects;
        if (replay) return Play(true, true, deadline);
        Attempted attempted;
        if (Redescribe(deadline, attempted.trouble)) return Play(true, false, deadline);
        if (canceller_.Cancelled()) return std::nullopt;
        attempted.ending = protocol::Ending::kNoStream;
        ZAV_READER_INFO("reconnect attempt found no stream: %s (%s)",
                        protocol::WithoutUserInfoOf(attempted.trouble.detail, opened_.location.url).c_str(),
                        com::FormatHresult(attempted.trouble.hr).c_str());
        return attempted;
    }

    bool Redescribe(Clock::time_point deadline, OpenFailure& failure) {
        OpenedStream again;
        OpenOptions open = options_.open;
        open.session = opened_.session;
        open.deadline = deadline;
        open.follow_playlists = false;
        if (Open(opened_.location.url, open, canceller_, again, failure) != com::S_OK) return false;
        if (again.kind != SourceKind::kFramed) {
            FailOpen(failure, VFW_E_UNKNOWN_FILE_TYPE,
                     opened_.location.url + ": the server no longer streams it");
            return false;
        }
        opened_.session = again.session;
        return true;
    }

    // One play connection from its request to its close. Empty when cancelled or stopping.
    std::optional<Attempted> Play(bool reconnect, bool replay, Clock::time_point deadline) {
        const Clock::time_point started = Clock::now();
        int number = ++counters_.connections;
        // A live stream's new connection is a new timeline (a restarted server counts from zero
        // again), so the demuxer starts over with it; a file goes on where it broke off. Not after
        // a connection that brought media but no pass, though: each start over puts a new stream
        // and its settings into every queue behind the demuxer, which a graph that never got
        // enough to start playing keeps, and a server answering each play with a packet would
        // have them pile up without end. The packets of such connections go on in one timeline,
        // which the queues' own limits bound. Nor while the graph has not started to play, for the
        // same reason, whatever the connections brought.
        const bool restart = reconnect && opened_.live && !short_since_restart_ &&
                             (!options_.graph_plays || options_.graph_plays());
        PlayReceiver receiver(opened_, options_.open, feed_, counters_, reconnect, restart, replay);
        uint64_t offset = opened_.live ? 0 : resume_packet_ * opened_.header.packet_size;
        ZAV_READER_INFO("connection %d: play %s (%s) from byte %" G_GUINT64_FORMAT, number, where_.c_str(),
                        opened_.live ? "live" : "on demand", static_cast<guint64>(offset));
        net::HttpOutcome outcome =
            net::Fetch(BuildPlay(opened_, options_.open.timeouts, offset, deadline), receiver, canceller_);
        resume_packet_ = std::max(resume_packet_, receiver.NextPacket());
        if (canceller_.Cancelled() || receiver.Stopping()) return std::nullopt;
        std::string why;
        Attempted attempted;
        attempted.ending = Classify(receiver, outcome, why);
        attempted.delivered = receiver.Packets() > 0;
        attempted.media_ms = receiver.MediaMs();
        if (restart && receiver.HasHeader()) short_since_restart_ = false;
        const int64_t lasted_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
        if (attempted.delivered &&
            !protocol::Played({attempted.ending, true, attempted.media_ms, 0, lasted_ms}, options_.reconnect))
            short_since_restart_ = true;
        if (attempted.ending == protocol::Ending::kBroken)
            attempted.trouble = receiver.Failure();
        else
            attempted.trouble = {com::FAILED(outcome.hr) ? outcome.hr : INET_E_DOWNLOAD_FAILURE, why};
        ZAV_READER_INFO("connection %d closed after %.1f s and %d packets (%.1f s of media): %s, %s", number,
                        std::chrono::duration<double>(Clock::now() - started).count(), receiver.Packets(),
                        static_cast<double>(attempted.media_ms) / 1000.0, EndingName(attempted.ending),
                        protocol::WithoutUserInfoOf(why, opened_.location.url).c_str());
        return attempted;
    }

    OpenedStream& opened_;
    const StreamOptions& options_;
    net::Canceller& canceller_;
    DemuxFeed& feed_;
    StreamCounters& counters_;
    const std::string where_;
    uint64_t resume_packet_ = 0;        // on demand: where a new play request picks up
    bool short_since_restart_ = false;  // a connection since the demuxer started over was no pass
};

}  // namespace

void DriveFramed(OpenedStream& opened, const StreamOptions& options, net::Canceller& canceller,
                 DemuxFeed& feed, StreamCounters& counters) {
    FramedDriver(opened, options, canceller, feed, counters).Run();
}

}  // namespace asf::reader
