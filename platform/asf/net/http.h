// One HTTP GET on libcurl, run on the calling (worker) thread, with every wait bounded and the
// whole transfer cancellable at once. Only http and https, also after redirects; proxies come from
// the environment as libcurl reads them. The answer goes to a receiver line by line and chunk by
// chunk; the receiver may end the transfer early (a describe stops after the stream header).
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/asf/net/cancel.h"
#include "platform/com/hresult.h"

namespace asf::net {

using com::HRESULT;

struct Timeouts {
    int connect_ms = 3000;  // TCP (and TLS) connect, per address tried
    int header_ms = 4000;   // from the start until the receiver says it has what it waits for
    int stall_ms = 4000;    // longest silence once data flows, time spent in the receiver excluded
};

struct HttpRequest {
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    bool http10 = true;  // the streaming protocol is spoken over HTTP/1.0
    int max_redirects = 5;
    Timeouts timeouts;
    // The receiver must have what it waits for by then, however the answer trickles in; shared
    // by the several transfers of one attempt (redirects, playlist entries, the play request).
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    // Redirects are followed only to the URL's own origin (scheme, host, port): one elsewhere ends
    // the transfer with INET_E_REDIRECT_FAILED. A play request goes where the stream was found,
    // not wherever its answer points, which would let a server aim the player at another host.
    bool same_origin_redirects = false;
};

// Gets the answer. Called on the transfer's thread, from inside Fetch.
class HttpReceiver {
public:
    virtual ~HttpReceiver() = default;
    // One line of the answer head, line end stripped; the lines of every redirect hop arrive in
    // order, each hop starting with its status line.
    virtual void OnHeadLine(std::string_view line) = 0;
    // Body bytes of the final answer. Return false to end the transfer here (not an error). May
    // block (e.g. while the pipeline is full): that time does not count as a stall.
    virtual bool OnBody(std::span<const uint8_t> bytes) = 0;
    // Whether the receiver has all it waited for, which ends the header time-out.
    virtual bool HasHeader() const = 0;
};

struct HttpOutcome {
    // S_OK when the body ended or the receiver ended it. Failures: E_HOST_UNREACHABLE (no such
    // host, no route), E_CONNECTION_REFUSED, E_TIMEOUT (connect, header or stall), E_ABORT
    // (cancelled), INET_E_REDIRECT_FAILED (too many redirects, one to another protocol, or with
    // same_origin_redirects one to another origin),
    // INET_E_DOWNLOAD_FAILURE (anything else on the wire).
    HRESULT hr = com::S_OK;
    long status = 0;              // the final answer's HTTP status, 0 when none came
    std::string effective_url;    // after redirects
    std::string detail;           // for logs: the URL and what went wrong
    bool stopped_by_receiver = false;
    uint64_t body_bytes = 0;
};

// Runs the transfer to its end. Never throws. Any thread; blocks it.
HttpOutcome Fetch(const HttpRequest& request, HttpReceiver& receiver, Canceller& canceller);

}  // namespace asf::net
