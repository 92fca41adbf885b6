/*
 * Serves HTTP on the loopback address from one thread that accepts a connection, reads one request
 * head, records it and asks the handler for a reply. The reply's bytes are sent as they are, or
 * the request goes on to another local port and the answer is copied back up to a byte limit.
 * Waits for a connection, for input and for room to send also poll a wake pipe, so one byte from
 * the destructor ends them. The mutex guards what the serving thread shares with callers: the
 * recorded requests, the sockets in use and the stopping flag.
 */
#include "tests/unit/platform/asf/reader/counting_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>

namespace asf::testing {
namespace {

constexpr size_t kMaxHead = 64 * 1024;

// Waits until `fd` is ready for `events` or the wake pipe is written; false for the latter.
bool WaitFor(int fd, short events, int wake) {
    pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
    while (poll(fds, 2, -1) < 0)
        if (errno != EINTR) return false;
    // Nothing reads the wake byte, so once written it makes every later wait return false too,
    // even when `fd` is ready.
    return (fds[1].revents & POLLIN) == 0;
}

bool SendAll(int fd, const char* data, size_t size, int wake) {
    while (size > 0) {
        if (!WaitFor(fd, POLLOUT, wake)) return false;
        // MSG_DONTWAIT keeps a large send from blocking outside poll, where the wake pipe would go
        // unnoticed. MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that
        // would end the test process.
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The request head up to its blank line; empty when the client went away or sent too much.
std::string ReadHead(int fd, int wake) {
    std::string head;
    // The size is checked before each read, so the head can pass kMaxHead by up to 4095 bytes and
    // still count if its blank line is there.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxHead) {
        if (!WaitFor(fd, POLLIN, wake)) return {};
        char buffer[4096];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return {};
        head.append(buffer, static_cast<size_t>(n));
    }
    return head.find("\r\n\r\n") == std::string::npos ? std::string() : head;
}

SeenRequest Parse(const std::string& head) {
    SeenRequest request;
    // For "GET /a?b HTTP/1.0" start is 4 and the next space is at 8, which gives "/a?b".
    size_t start = head.find(' ') + 1;
    request.target = head.substr(start, head.find(' ', start) - start);
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    request.play = lower.find("xplaystrm=1") != std::string::npos;
    return request;
}

// The caller owns the returned socket; on -1 nothing is left open.
int ConnectTo(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

}  // namespace

Reply Answer(int status, const std::string& content_type, const std::string& body) {
    Reply reply;
    reply.bytes = "HTTP/1.0 " + std::to_string(status) + " Test\r\nContent-Type: " + content_type +
                  "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return reply;
}

std::string Asx(const std::vector<std::string>& references) {
    std::string text = "<ASX version=\"3.0\">\r\n";
    for (const std::string& reference : references)
        text += "<Entry><Ref href=\"" + reference + "\"/></Entry>\r\n";
    return text + "</ASX>\r\n";
}

CountingServer::CountingServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in `address` is still 0, so bind picks a free one and getsockname writes it back.
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 64) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        pipe2(wake_, O_CLOEXEC) != 0)
        throw std::runtime_error("the counting server cannot listen");
    port_ = ntohs(address.sin_port);
    // Started last, because Serve uses the listener and the wake pipe at once.
    thread_ = std::thread([this] { Serve(); });
}

CountingServer::~CountingServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Shut down but not closed: the serving thread still uses these descriptors and closes
        // them itself.
        if (active_client_ >= 0) shutdown(active_client_, SHUT_RDWR);
        if (active_upstream_ >= 0) shutdown(active_upstream_, SHUT_RDWR);
    }
    char byte = 1;
    while (write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
    }
    // The descriptors below may be closed only once the thread no longer polls them.
    thread_.join();
    close(listener_);
    close(wake_[0]);
    close(wake_[1]);
}

std::string CountingServer::Url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + target;
}

std::vector<SeenRequest> CountingServer::Seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

void CountingServer::SetActive(int client, int upstream) {
    std::lock_guard lock(mutex_);
    active_client_ = client;
    active_upstream_ = upstream;
    // Shut down here too when the destructor came between the accept and this.
    if (stopping_ && client >= 0) shutdown(client, SHUT_RDWR);
    if (stopping_ && upstream >= 0) shutdown(upstream, SHUT_RDWR);
}

void CountingServer::Serve() {
    while (WaitFor(listener_, POLLIN, wake_[0])) {
        int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        SetActive(client, -1);
        Answer(client);
        // Cleared before the close, so that the destructor cannot shut down a descriptor number
        // that has since been reused.
        SetActive(-1, -1);
        close(client);
    }
}

void CountingServer::Answer(int client) {
    std::string head = ReadHead(client, wake_[0]);
    if (head.empty()) return;
    SeenRequest request = Parse(head);
    {
        std::lock_guard lock(mutex_);
        seen_.push_back(request);
    }
    // Called without the lock, so a handler may call Seen(), which already includes this request.
    Reply reply = handler_(request);
    if (reply.relay_port != 0) return Relay(client, head, reply);
    if (SendAll(client, reply.bytes.data(), reply.bytes.size(), wake_[0])) shutdown(client, SHUT_WR);
}

void CountingServer::Relay(int client, const std::string& head, const Reply& reply) {
    int upstream = ConnectTo(reply.relay_port);
    if (upstream < 0) return;
    SetActive(client, upstream);
    size_t left = reply.relay_bytes;
    std::string request = head;
    if (!reply.relay_target.empty()) {
        size_t start = request.find(' ') + 1;
        request.replace(start, request.find(' ', start) - start, reply.relay_target);
    }
    if (SendAll(upstream, request.data(), request.size(), wake_[0])) {
        char buffer[16384];
        while (left > 0 && WaitFor(upstream, POLLIN, wake_[0])) {
            // Never reads past the limit: with relay_bytes 20000, a first read of 16384 leaves at
            // most 3616 for the next.
            ssize_t n = recv(upstream, buffer, std::min(sizeof buffer, left), 0);
            if (n <= 0 || !SendAll(client, buffer, static_cast<size_t>(n), wake_[0])) break;
            left -= static_cast<size_t>(n);
        }
    }
    SetActive(client, -1);
    close(upstream);
}

}  // namespace asf::testing
