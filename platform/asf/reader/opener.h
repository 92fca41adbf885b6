// Opening what the user typed: a network URL (describe request, redirects, playlists followed to
// their first playable entry) or a local file, up to a parsed stream header and the streams
// chosen from it. Open hands the URL to the opener of its kind. Runs on a worker thread; every
// network wait is bounded and cancellable.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/asf/net/cancel.h"
#include "platform/asf/net/http.h"
#include "platform/asf/protocol/header.h"
#include "platform/asf/protocol/request.h"
#include "platform/asf/protocol/select.h"
#include "platform/asf/protocol/url.h"

namespace asf::reader {

using com::HRESULT;

enum class SourceKind {
    kFramed,     // the streaming protocol: describe now, play requests at run
    kRawHttp,    // a plain web server's ASF file: fetched again at run and fed as it is
    kLocalFile,  // a file on this machine
};

struct OpenedStream {
    SourceKind kind = SourceKind::kFramed;
    protocol::Location location;           // where data comes from (after redirects/playlists)
    protocol::Session session;             // framed: the client GUID and request counter
    std::vector<uint8_t> header_bytes;     // the header as received (Header Object + 50 bytes)
    protocol::AsfHeader header;
    protocol::Selection selection;
    bool live = false;
};

struct OpenFailure {
    HRESULT hr = com::S_OK;
    std::string detail;  // for logs: URL, HTTP status, what was wrong
};

// Fills `failure` and returns `hr`: each way out of an opener is one `return FailOpen(...)`.
HRESULT FailOpen(OpenFailure& failure, HRESULT hr, std::string detail);

// A playlist is a few lines of text; anything larger is not one we follow.
inline constexpr size_t kMaxPlaylistBytes = 64 * 1024;

// Tunables of one open; the defaults are what the player uses.
struct OpenOptions {
    net::Timeouts timeouts;
    int max_playlist_depth = 3;
    // A playlist names a stream and a few alternates for when it is down (the lists servers hand
    // out carry one to five); entries past these are not tried. A list of thousands would
    // otherwise have the player send a request for each to whatever hosts the list names.
    int max_playlist_entries = 8;
    // Every request of the open, redirect hops included: the describe, a few redirects and two
    // levels of short lists fit, and a list that nests itself under ever new names, or a chain of
    // lists and redirects, ends here however deep or wide it is.
    int max_requests = 16;
    // A reconnect describes the stream it already found: a playlist in that answer is no stream
    // (which the reconnect rules then treat as an attempt that found nothing), not a new walk.
    bool follow_playlists = true;
    uint32_t bandwidth = 0;  // bits per second for stream selection; 0 = the header's maximum
    // A reconnect goes on with the session it had, so the server sees the same client.
    std::optional<protocol::Session> session;
    // Every transfer of the open (describe, redirects, playlists and their entries) must have its
    // answer by then; a trickling one ends there with E_TIMEOUT.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

// Opens `text`. On success fills `out` and returns S_OK; else a failing code (E_INVALIDARG for an
// empty or unusable URL, E_FILE_NOT_FOUND for a missing file or HTTP 404/410, E_ACCESSDENIED for
// 401/403, INET_E_DOWNLOAD_FAILURE for other HTTP errors, the transport's codes, E_ABORT when
// cancelled, VFW_E_UNKNOWN_FILE_TYPE when the answer is not ASF, VFW_E_INVALID_FILE_FORMAT for a
// broken header, VFW_E_UNSUPPORTED_STREAM when nothing can be decoded, INET_E_REDIRECT_FAILED for
// redirect or playlist loops and for an open that used up its requests, VFW_E_UNKNOWN_FILE_TYPE
// for a playlist when playlists are not followed) with `failure` filled. Any thread; blocks it.
HRESULT Open(const std::string& text, const OpenOptions& options, net::Canceller& canceller,
             OpenedStream& out, OpenFailure& failure);

// Turns a parsed header into the stream choice and fills `out` (header fields and selection).
// VFW_E_INVALID_FILE_FORMAT or VFW_E_UNSUPPORTED_STREAM on failure. Any thread.
HRESULT AcceptHeader(std::vector<uint8_t> bytes, const OpenOptions& options, OpenedStream& out,
                     OpenFailure& failure);

}  // namespace asf::reader
