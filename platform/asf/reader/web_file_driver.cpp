#include "platform/asf/reader/web_file_driver.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/asf/errors.h"
#include "platform/asf/protocol/packets.h"
#include "platform/asf/protocol/redact.h"
#include "platform/asf/protocol/response.h"
#include "platform/asf/reader/log.h"

namespace asf::reader {
namespace {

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

// One transfer of the file from byte `have` on; `starts` has seen every byte before it after the
// header. Empty when cancelled or stopping.
std::optional<Attempted> FetchRest(const OpenedStream& opened, const StreamOptions& options,
                                   net::Canceller& canceller, DemuxFeed& feed,
                                   protocol::PacketStartCheck& starts, uint64_t& have, bool again) {
    std::vector<std::string> headers{"Accept: */*"};
    if (again) headers.push_back("Range: bytes=" + std::to_string(have) + "-");
    RawReceiver receiver(have, starts, feed);
    ZAV_READER_INFO("fetching the file %s from byte %" G_GUINT64_FORMAT,
                    protocol::WithoutUserInfoOf(opened.location.url, opened.location.url).c_str(),
                    static_cast<guint64>(have));
    net::HttpOutcome outcome = net::Fetch({.url = opened.location.url,
                                           .headers = std::move(headers),
                                           .http10 = false,
                                           .timeouts = options.open.timeouts,
                                           .same_origin_redirects = true},
                                          receiver, canceller);
    if (canceller.Cancelled() || receiver.Stopping()) return std::nullopt;
    have += receiver.Fed();
    Attempted attempted;
    attempted.ending = ClassifyRaw(receiver, outcome, attempted.trouble);
    attempted.delivered = receiver.Fed() > 0;
    // Each transfer takes up where the last one stopped, so every byte it brought is new and the
    // file's end comes nearer: as good as a pass, however short.
    if (attempted.delivered) attempted.media_ms = options.reconnect.played_ms;
    ZAV_READER_INFO("file transfer ended with HTTP %ld after %" G_GUINT64_FORMAT " new bytes: %s, %s",
                    outcome.status, static_cast<guint64>(receiver.Fed()), EndingName(attempted.ending),
                    protocol::WithoutUserInfoOf(outcome.detail, opened.location.url).c_str());
    return attempted;
}

}  // namespace

void DriveWebFile(OpenedStream& opened, const StreamOptions& options, net::Canceller& canceller,
                  DemuxFeed& feed, StreamCounters& counters) {
    uint64_t have = opened.header_bytes.size();
    protocol::PacketStartCheck starts(opened.header.packet_size);
    RunConnections(false, options.reconnect, opened.location.url, canceller, feed, [&](bool again, bool) {
        if (again) ++counters.reconnects;
        return FetchRest(opened, options, canceller, feed, starts, have, again);
    });
}

}  // namespace asf::reader
