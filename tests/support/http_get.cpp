/*
 * Fetches one document over a fresh loopback connection. HttpGet checks the URL before it opens a
 * socket, then connects, sends the request, reads until the server closes and only then looks at
 * the status. Every wait goes through Ready with the same deadline, so the limit covers the whole
 * exchange.
 */
#include "tests/support/http_get.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace test_support {
namespace {

constexpr std::string_view kPrefix = "http://127.0.0.1:";

class Socket {
public:
    // Non-blocking, so that connect, send and recv return at once and waiting is left to Ready,
    // where the deadline holds.
    Socket() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {}
    ~Socket() {
        if (fd_ >= 0) close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Waits for `events` on `fd` within what is left of `deadline`.
bool Ready(int fd, short events, const Deadline& deadline) {
    pollfd entry{.fd = fd, .events = events, .revents = 0};
    int n;
    do {
        // The time left is asked for again on each turn, so an interrupting signal does not start
        // the full wait anew.
        n = poll(&entry, 1, static_cast<int>(deadline.Left().count()));
    } while (n < 0 && errno == EINTR);
    // An error or hang-up counts as ready too, since poll reports those unasked; the caller's next
    // socket call meets the error.
    return n > 0;
}

bool Connect(const Socket& socket, int port, const Deadline& deadline) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
    // The socket turns writable when the pending attempt ends, well or badly; SO_ERROR tells
    // which.
    if (errno != EINPROGRESS || !Ready(socket.fd(), POLLOUT, deadline)) return false;
    int error = 0;
    socklen_t length = sizeof error;
    return getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

bool SendAll(const Socket& socket, std::string_view bytes, const Deadline& deadline) {
    while (!bytes.empty()) {
        if (!Ready(socket.fd(), POLLOUT, deadline)) return false;
        // Without MSG_NOSIGNAL, a server that has closed the connection would end the test process
        // with SIGPIPE.
        ssize_t sent = send(socket.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno != EAGAIN && errno != EINTR) return false;
        if (sent > 0) bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

// Everything the server sends until it closes; nothing when the deadline passes first.
std::optional<std::string> ReceiveAll(const Socket& socket, const Deadline& deadline) {
    std::string answer;
    char buffer[64 * 1024];
    for (;;) {
        if (!Ready(socket.fd(), POLLIN, deadline)) return std::nullopt;
        ssize_t n = recv(socket.fd(), buffer, sizeof buffer, 0);
        if (n == 0) return answer;
        if (n < 0 && errno != EAGAIN && errno != EINTR) return std::nullopt;
        if (n > 0) answer.append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace

std::optional<std::string> HttpGet(const std::string& url, const Deadline& deadline) {
    if (!url.starts_with(kPrefix)) return std::nullopt;
    const char* digits = url.data() + kPrefix.size();
    int port = 0;
    auto [end, error] = std::from_chars(digits, url.data() + url.size(), port);
    if (error != std::errc() || end == digits || port <= 0 || port > 65535) return std::nullopt;
    std::string path(end, url.data() + url.size());
    if (!path.starts_with('/')) return std::nullopt;

    Socket socket;
    const std::string request =
        "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    if (socket.fd() < 0 || !Connect(socket, port, deadline) || !SendAll(socket, request, deadline))
        return std::nullopt;
    std::optional<std::string> answer = ReceiveAll(socket, deadline);
    if (!answer) return std::nullopt;
    const size_t head_end = answer->find("\r\n\r\n");
    const size_t space = answer->find(' ');
    // In "HTTP/1.0 200 OK" the space is at 8 and "200 " is compared at 9. With no space at all,
    // npos exceeds head_end and fails here too.
    if (head_end == std::string::npos || space > head_end || answer->compare(space + 1, 4, "200 ") != 0)
        return std::nullopt;
    return answer->substr(head_end + 4);
}

}  // namespace test_support
