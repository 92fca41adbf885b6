#include "platform/asf/reader/network_opener.h"

#include <random>
#include <set>

#include "platform/asf/errors.h"
#include "platform/asf/protocol/framing.h"
#include "platform/asf/protocol/playlist.h"
#include "platform/asf/protocol/redact.h"
#include "platform/asf/protocol/response.h"
#include "platform/asf/protocol/sniff.h"
#include "platform/asf/reader/log.h"

namespace asf::reader {
namespace {

using protocol::BodyKind;

protocol::Session NewSession() {
    std::random_device random;
    std::array<uint8_t, 16> bytes{};
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return protocol::MakeSession(bytes);
}

// Reads a describe answer: the head, then the body until it knows what the body is and, for a
// stream, has its whole header.
class DescribeReceiver final : public net::HttpReceiver {
public:
    void OnHeadLine(std::string_view line) override {
        if (line.size() >= 5 && (line.substr(0, 5) == "HTTP/" || line.substr(0, 5) == "http/")) ++answers_;
        protocol::FeedResponseLine(head_, line);
    }

    bool OnBody(std::span<const uint8_t> bytes) override {
        if (head_.status >= 400) return false;
        if (kind_ == BodyKind::kFramed) return TakeFrames(bytes);
        body_.insert(body_.end(), bytes.begin(), bytes.end());
        if (kind_ == BodyKind::kNeedMore) {
            kind_ = protocol::SniffBody(body_, false);
            if (kind_ == BodyKind::kFramed) {
                std::vector<uint8_t> first = std::move(body_);
                body_.clear();
                return TakeFrames(first);
            }
        }
        return Wanting();
    }

    bool HasHeader() const override { return done_; }

    // After the transfer: the kind decided on everything that came.
    BodyKind Kind() {
        if (kind_ == BodyKind::kNeedMore) kind_ = protocol::SniffBody(body_, true);
        return kind_;
    }
    const protocol::ResponseHead& Head() const { return head_; }
    std::vector<uint8_t>& Body() { return body_; }
    std::vector<uint8_t>& Header() { return header_; }
    const std::string& FrameError() const { return frame_error_; }
    // Status lines seen: one for each answer, the redirects' included.
    int Answers() const { return answers_; }

private:
    bool TakeFrames(std::span<const uint8_t> bytes) {
        frames_.Push(bytes);
        for (;;) {
            protocol::FrameEvent event = frames_.Next();
            switch (event.kind) {
                case protocol::FrameEventKind::kNeedMore:
                    return true;
                case protocol::FrameEventKind::kHeader:
                    header_.assign(event.bytes.begin(), event.bytes.end());
                    done_ = true;
                    return false;
                case protocol::FrameEventKind::kError:
                    frame_error_ = event.error.Text();
                    return false;
                case protocol::FrameEventKind::kSkipped:
                    continue;
                default:  // data or end before any header
                    frame_error_ = "the answer ends or carries data before its stream header";
                    return false;
            }
        }
    }

    // Raw files: until the whole header is in. Playlists: until the body ends (bounded).
    bool Wanting() {
        if (kind_ == BodyKind::kRawAsf) {
            uint64_t need = protocol::ExpectedHeaderSize(body_);
            done_ = need > 0 && body_.size() >= need;
            if (done_) header_.assign(body_.begin(), body_.begin() + static_cast<ptrdiff_t>(need));
            return !done_ && (need == 0 || need <= protocol::kMaxHeaderSize);
        }
        // A playlist is whole when its body ends; until then the header limit and the attempt's
        // deadline bound it, so a list sent a byte at a time cannot hold the reader.
        if (kind_ == BodyKind::kXmlPlaylist || kind_ == BodyKind::kReferencePlaylist)
            return body_.size() < kMaxPlaylistBytes;
        return kind_ == BodyKind::kNeedMore;
    }

    protocol::ResponseHead head_;
    protocol::FrameParser frames_;
    BodyKind kind_ = BodyKind::kNeedMore;
    std::vector<uint8_t> body_;
    std::vector<uint8_t> header_;
    std::string frame_error_;
    bool done_ = false;
    int answers_ = 0;
};

HRESULT HttpStatusFailure(const protocol::ResponseHead& head, const std::string& url, OpenFailure& failure) {
    std::string detail = url + ": HTTP " + std::to_string(head.status) + " " + head.reason;
    if (head.status == 404 || head.status == 410) return FailOpen(failure, com::E_FILE_NOT_FOUND, detail);
    if (head.status == 401 || head.status == 403) return FailOpen(failure, com::E_ACCESSDENIED, detail);
    return FailOpen(failure, INET_E_DOWNLOAD_FAILURE, detail);
}

// One open's way through redirects and playlists: what it has seen and what it has spent.
struct Walk {
    const OpenOptions& options;
    net::Canceller& canceller;
    std::set<std::string> visited;
    int requests = 0;  // sent so far, redirect hops included

    bool Spent() const { return requests >= options.max_requests; }
};

HRESULT Describe(const protocol::Location& location, int depth, Walk& walk, OpenedStream& out,
                 OpenFailure& failure);

// Describes the entries of the playlist at `url` (found at `depth`) in turn, up to the first that
// plays.
HRESULT TryEntries(const std::vector<std::string>& entries, const std::string& url, int depth, Walk& walk,
                   OpenedStream& out, OpenFailure& failure) {
    failure = {};
    int tried = 0;
    for (const std::string& entry : entries) {
        if (tried == walk.options.max_playlist_entries || walk.Spent()) break;
        auto location = protocol::ClassifyUrl(entry);
        // A list from the network does not get to open files on this machine.
        if (!location || location->kind == protocol::LocationKind::kLocalFile) continue;
        ++tried;
        OpenFailure attempt;
        if (Describe(location.Value(), depth + 1, walk, out, attempt) == com::S_OK) return com::S_OK;
        if (attempt.hr == com::E_ABORT) return FailOpen(failure, attempt.hr, attempt.detail);
        if (failure.hr == com::S_OK) failure = attempt;
    }
    if (failure.hr != com::S_OK) return failure.hr;
    return FailOpen(failure, VFW_E_INVALID_FILE_FORMAT,
                    url + ": the playlist has no entry that can be played");
}

HRESULT FollowPlaylist(DescribeReceiver& receiver, const std::string& url, int depth, Walk& walk,
                       OpenedStream& out, OpenFailure& failure) {
    std::string_view text(reinterpret_cast<const char*>(receiver.Body().data()), receiver.Body().size());
    auto entries = protocol::ParsePlaylist(text, url);
    if (!entries) return FailOpen(failure, VFW_E_INVALID_FILE_FORMAT, url + ": " + entries.Failure().Text());
    return TryEntries(entries.Value(), url, depth, walk, out, failure);
}

// S_OK when the walk may describe `location` next: within the depth, not seen before, with
// requests left; else the failure.
HRESULT MayDescribe(const protocol::Location& location, int depth, Walk& walk, OpenFailure& failure) {
    const std::string& url = location.url;
    if (depth > walk.options.max_playlist_depth)
        return FailOpen(failure, INET_E_REDIRECT_FAILED,
                        url + ": playlists nested more than " +
                            std::to_string(walk.options.max_playlist_depth) + " deep");
    if (!walk.visited.insert(url).second)
        return FailOpen(failure, INET_E_REDIRECT_FAILED, url + ": the playlist leads back to itself");
    if (walk.Spent())
        return FailOpen(failure, INET_E_REDIRECT_FAILED,
                        url + ": no stream found in " + std::to_string(walk.requests) + " requests");
    return com::S_OK;
}

// Sends the describe request for `location` and reads the answer into `receiver`.
net::HttpOutcome SendDescribe(const protocol::Location& location, protocol::Session& session, Walk& walk,
                              DescribeReceiver& receiver) {
    protocol::Request request = protocol::BuildDescribeRequest(location, session);
    // The hops this transfer may follow come out of the open's requests as well.
    const int redirects = std::min(5, walk.options.max_requests - walk.requests - 1);
    net::HttpRequest http{.url = location.url,
                          .headers = std::move(request.headers),
                          .max_redirects = redirects,
                          .timeouts = walk.options.timeouts,
                          .deadline = walk.options.deadline};
    net::HttpOutcome outcome = net::Fetch(http, receiver, walk.canceller);
    walk.requests += std::max(1, receiver.Answers());
    ZAV_READER_LOG("describe %s: HTTP %ld, %s",
                   protocol::WithoutUserInfoOf(outcome.effective_url, location.url).c_str(), outcome.status,
                   protocol::WithoutUserInfoOf(outcome.detail, location.url).c_str());
    return outcome;
}

// The stream header of a described stream made into `out`'s header and selection.
HRESULT AcceptStream(DescribeReceiver& receiver, const OpenOptions& options, OpenedStream& out,
                     OpenFailure& failure) {
    const std::string& url = out.location.url;
    HRESULT hr = AcceptHeader(std::move(receiver.Header()), options, out, failure);
    if (hr != com::S_OK) return hr;
    out.live =
        out.kind == SourceKind::kFramed ? protocol::IsLive(receiver.Head(), out.header.broadcast) : false;
    ZAV_READER_DEBUG("describe %s: %s, header of %u bytes, %u streams, %s",
                     protocol::WithoutUserInfoOf(url, url).c_str(),
                     out.kind == SourceKind::kFramed ? "streaming protocol" : "plain file",
                     static_cast<unsigned>(out.header_bytes.size()),
                     static_cast<unsigned>(out.header.streams.size()), out.live ? "live" : "on demand");
    return com::S_OK;
}

// What the answer to a describe carries: a framed stream, a plain file, or a playlist to follow.
HRESULT TakeAnswer(DescribeReceiver& receiver, int depth, Walk& walk, OpenedStream& out,
                   OpenFailure& failure) {
    const std::string& url = out.location.url;
    switch (receiver.Kind()) {
        case BodyKind::kFramed:
            if (!receiver.HasHeader())
                return FailOpen(failure, VFW_E_INVALID_FILE_FORMAT,
                                url + ": " +
                                    (receiver.FrameError().empty() ? "the stream header is truncated"
                                                                   : receiver.FrameError()));
            out.kind = SourceKind::kFramed;
            return AcceptStream(receiver, walk.options, out, failure);
        case BodyKind::kRawAsf:
            if (!receiver.HasHeader())
                return FailOpen(failure, VFW_E_INVALID_FILE_FORMAT, url + ": the ASF header is truncated");
            out.kind = SourceKind::kRawHttp;
            return AcceptStream(receiver, walk.options, out, failure);
        case BodyKind::kXmlPlaylist:
        case BodyKind::kReferencePlaylist:
            if (!walk.options.follow_playlists)
                return FailOpen(failure, VFW_E_UNKNOWN_FILE_TYPE, url + ": a playlist where the stream was");
            ZAV_READER_DEBUG("describe %s: a playlist of %u bytes",
                             protocol::WithoutUserInfoOf(url, url).c_str(),
                             static_cast<unsigned>(receiver.Body().size()));
            return FollowPlaylist(receiver, url, depth, walk, out, failure);
        default:
            return FailOpen(failure, VFW_E_UNKNOWN_FILE_TYPE,
                            url + ": not an ASF stream (" +
                                (receiver.Head().content_type.empty() ? "no content type"
                                                                      : receiver.Head().content_type) +
                                ")");
    }
}

HRESULT Describe(const protocol::Location& location, int depth, Walk& walk, OpenedStream& out,
                 OpenFailure& failure) {
    if (HRESULT hr = MayDescribe(location, depth, walk, failure); hr != com::S_OK) return hr;
    protocol::Session session = walk.options.session ? *walk.options.session : NewSession();
    DescribeReceiver receiver;
    net::HttpOutcome outcome = SendDescribe(location, session, walk, receiver);
    if (receiver.Head().status >= 400)
        return HttpStatusFailure(receiver.Head(), outcome.effective_url, failure);
    if (com::FAILED(outcome.hr) && !receiver.HasHeader())
        return FailOpen(failure, outcome.hr, outcome.detail);
    auto final_location = protocol::ClassifyUrl(outcome.effective_url);
    out.location = final_location ? final_location.Value() : location;
    out.session = session;
    return TakeAnswer(receiver, depth, walk, out, failure);
}

}  // namespace

HRESULT OpenNetwork(const protocol::Location& location, const OpenOptions& options, net::Canceller& canceller,
                    OpenedStream& out, OpenFailure& failure) {
    Walk walk{options, canceller, {}};
    return Describe(location, 0, walk, out, failure);
}

HRESULT OpenPlaylistEntries(const std::vector<std::string>& entries, const std::string& list_name,
                            const OpenOptions& options, net::Canceller& canceller, OpenedStream& out,
                            OpenFailure& failure) {
    // The list was read as a describe would have read it from a server.
    Walk walk{options, canceller, {}, 1};
    return TryEntries(entries, list_name, 0, walk, out, failure);
}

}  // namespace asf::reader
