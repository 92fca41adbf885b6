#include "platform/asf/net/http.h"

#include <curl/curl.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "platform/asf/errors.h"
#include "platform/asf/protocol/url.h"

namespace asf::net {
namespace {

using Clock = std::chrono::steady_clock;

// How often the transfer loop looks at its own timers when nothing happens on the socket.
constexpr int kPollMs = 50;

void EnsureCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    HttpReceiver& receiver;
    Clock::time_point last_data = Clock::now();
    bool receiver_stopped = false;
    uint64_t body_bytes = 0;
    // Only with HttpRequest::same_origin_redirects: the URL of the answer being read and its
    // status, and where a redirect that was not followed pointed.
    std::optional<std::string> origin{};
    std::string hop_url{};
    long hop_status = 0;
    std::string refused_redirect{};
};

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// "scheme://host:port" of `url` (host in lower case), or empty when it is no network URL.
std::string OriginOf(std::string_view url) {
    auto location = protocol::ClassifyUrl(url);
    if (!location || location->kind != protocol::LocationKind::kNetwork) return {};
    return location->scheme + "://" + Lower(location->host) + ":" + std::to_string(location->port);
}

// False when the line is a redirect's Location that leaves the transfer's origin.
bool KeepsOrigin(Transfer& transfer, std::string_view line) {
    if (line.size() >= 5 && Lower(line.substr(0, 5)) == "http/") {
        size_t blank = line.find(' ');
        transfer.hop_status =
            blank == std::string_view::npos ? 0 : std::atol(std::string(line.substr(blank + 1)).c_str());
        return true;
    }
    constexpr std::string_view kLocation = "location:";
    if (transfer.hop_status < 300 || transfer.hop_status >= 400 || line.size() < kLocation.size() ||
        Lower(line.substr(0, kLocation.size())) != kLocation)
        return true;
    std::string_view target = line.substr(kLocation.size());
    while (!target.empty() && (target.front() == ' ' || target.front() == '\t')) target.remove_prefix(1);
    std::string next = protocol::ResolveReference(transfer.hop_url, target);
    if (OriginOf(next) != *transfer.origin) {
        transfer.refused_redirect = next;
        return false;
    }
    transfer.hop_url = next;
    return true;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) return size * count;
    if (transfer->origin && !KeepsOrigin(*transfer, line)) return 0;  // ends the transfer
    transfer->receiver.OnHeadLine(line);
    return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    size_t length = size * count;
    transfer->body_bytes += length;
    bool go_on = transfer->receiver.OnBody({reinterpret_cast<const uint8_t*>(data), length});
    // Time spent waiting for the pipeline to take the data is not the server's silence.
    transfer->last_data = Clock::now();
    if (!go_on) {
        transfer->receiver_stopped = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return length;
}

void WakeMulti(void* multi) { curl_multi_wakeup(static_cast<CURLM*>(multi)); }

void Configure(CURL* easy, const HttpRequest& request, curl_slist* headers, Transfer& transfer) {
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION,
                     request.http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeouts.connect_ms));
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // The name lookup runs on a thread of its own that cannot be interrupted; without this, ending
    // the transfer waits for it, and a name server that never answers would hold Stop and Load's
    // own bound for as long as the system's resolver keeps trying. The lookup thread is left to
    // end by itself instead.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    // Small reads keep the latency of a live stream low; the default 16 KiB is fine for files too.
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 16384L);
}

HRESULT MapCurlError(CURLcode code, CURL* easy, std::string& detail) {
    long os_errno = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
    detail += curl_easy_strerror(code);
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return com::E_HOST_UNREACHABLE;
    case CURLE_COULDNT_CONNECT:
        if (os_errno == ECONNREFUSED) return com::E_CONNECTION_REFUSED;
        return com::E_HOST_UNREACHABLE;
    case CURLE_OPERATION_TIMEDOUT:
        return com::E_TIMEOUT;
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return INET_E_REDIRECT_FAILED;
    case CURLE_ABORTED_BY_CALLBACK:
        return com::E_ABORT;
    default:
        return INET_E_DOWNLOAD_FAILURE;
    }
}

// The loop around curl_multi_perform: returns when the transfer ends, a timer runs out or the
// canceller fires.
HRESULT Drive(CURLM* multi, const HttpRequest& request, Transfer& transfer, Canceller& canceller,
              CURLcode& result, std::string& detail) {
    const Clock::time_point start = Clock::now();
    const auto header_limit = std::chrono::milliseconds(request.timeouts.header_ms);
    const auto stall_limit = std::chrono::milliseconds(request.timeouts.stall_ms);
    for (;;) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        if (CURLMsg* message = curl_multi_info_read(multi, &left); message && message->msg == CURLMSG_DONE) {
            result = message->data.result;
            return com::S_OK;
        }
        if (canceller.Cancelled()) {
            detail += "cancelled";
            return com::E_ABORT;
        }
        const Clock::time_point now = Clock::now();
        if (!transfer.receiver.HasHeader() && now > request.deadline) {
            detail += "no complete answer within the attempt's deadline";
            return com::E_TIMEOUT;
        }
        if (!transfer.receiver.HasHeader() && now - start > header_limit) {
            detail += "no complete stream header within " + std::to_string(request.timeouts.header_ms) + " ms";
            return com::E_TIMEOUT;
        }
        if (transfer.receiver.HasHeader() && now - transfer.last_data > stall_limit) {
            detail += "no data for " + std::to_string(request.timeouts.stall_ms) + " ms";
            return com::E_TIMEOUT;
        }
        curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
    }
}

}  // namespace

HttpOutcome Fetch(const HttpRequest& request, HttpReceiver& receiver, Canceller& canceller) {
    EnsureCurl();
    HttpOutcome outcome;
    outcome.detail = request.url + ": ";
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    curl_slist* headers = nullptr;
    for (const std::string& header : request.headers) headers = curl_slist_append(headers, header.c_str());
    Transfer transfer{.receiver = receiver};
    if (request.same_origin_redirects) {
        transfer.origin = OriginOf(request.url);
        transfer.hop_url = request.url;
    }
    Configure(easy, request, headers, transfer);
    curl_multi_add_handle(multi, easy);

    CURLcode result = CURLE_OK;
    if (!canceller.Register(WakeMulti, multi)) {
        outcome.hr = com::E_ABORT;
        outcome.detail += "cancelled";
    } else {
        outcome.hr = Drive(multi, request, transfer, canceller, result, outcome.detail);
        canceller.Unregister(multi);
    }
    if (outcome.hr == com::S_OK && !transfer.refused_redirect.empty()) {
        outcome.hr = INET_E_REDIRECT_FAILED;
        outcome.detail += "a redirect to another server (" + transfer.refused_redirect + ") is not followed";
    } else if (outcome.hr == com::S_OK && result != CURLE_OK && !transfer.receiver_stopped)
        outcome.hr = MapCurlError(result, easy, outcome.detail);
    else if (outcome.hr == com::S_OK)
        outcome.detail += "done";

    char* effective = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    outcome.effective_url = effective ? effective : request.url;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &outcome.status);
    outcome.stopped_by_receiver = transfer.receiver_stopped;
    outcome.body_bytes = transfer.body_bytes;

    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
    return outcome;
}

}  // namespace asf::net
