/*
 * Finds the running objects that programs of the same user have published and asks one for its
 * description. Each object is a socket in a per-user directory, its file name an encoding of the
 * item text. Listing walks that directory and deletes entries whose owner has ended. Describing
 * connects to one socket, sends a one-line request, reads until the peer closes and splits the
 * reply into status line and body, all against a single deadline.
 */
#include "platform/com/rot_client.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/com/rot_paths.h"
#include "platform/com/rot_server.h"

namespace com {
namespace {

using Clock = std::chrono::steady_clock;
using Status = RunningObjectDescription::Status;

// Closes on every way out, so no early return leaks the connection.
struct Socket {
    // Non-blocking, so that waiting happens in poll, where the deadline applies.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ~Socket() {
        if (fd >= 0) close(fd);
    }
};

// Starts a connection; 0 or the errno of the attempt.
int Connect(const Socket& s, const std::string& path) {
    // This errno is the one socket() left, so nothing that may change it belongs between creating
    // the Socket and the first Connect.
    if (s.fd < 0) return errno;
    rot::SocketAddress address(path);
    if (!address.Ok()) return errno;
    return connect(s.fd, address.Get(), address.Size()) == 0 ? 0 : errno;
}

// The process id a graph's item text ends with ("... pid 1F4"), if it has one.
std::optional<pid_t> PidOfItem(std::string_view item) {
    size_t at = item.rfind(" pid ");
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view hex = item.substr(at + 5);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
    // Digits must run to the end of the text: "1F4" gives 500, "1F4x" gives nothing. Zero is
    // refused because kill(0, ...) addresses the caller's own process group.
    if (ec != std::errc() || end != hex.data() + hex.size() || value == 0) return std::nullopt;
    return static_cast<pid_t>(value);
}

// Whether the entry's owner has ended: its process is gone, or nothing listens any more.
bool IsStale(const std::string& path, std::string_view item) {
    // Signal 0 only probes. A live process proves little, as ids are reused, so the connection
    // attempt decides then; any outcome but a refusal keeps the entry.
    if (auto pid = PidOfItem(item); pid && kill(*pid, 0) != 0 && errno == ESRCH) return true;
    Socket s;
    return Connect(s, path) == ECONNREFUSED;
}

struct Deadline {
    Clock::time_point at;
    int LeftMs() const {
        // Clamped at zero because poll takes a negative timeout as "wait forever".
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at - Clock::now());
        return static_cast<int>(std::max<int64_t>(0, left.count()));
    }
};

bool WaitFor(int fd, short events, const Deadline& deadline) {
    pollfd p{fd, events, 0};
    for (;;) {
        int rc = poll(&p, 1, deadline.LeftMs());
        // Also true for an error or hang-up on the socket; the send or recv that follows reports
        // it.
        if (rc > 0) return true;
        if (rc == 0 || errno != EINTR) return false;
    }
}

RunningObjectDescription Failure(std::string error) {
    return {Status::kError, {}, std::move(error)};
}

// A full backlog refuses with EAGAIN instead of queueing us; try again until the deadline.
int ConnectWithin(const Socket& s, const std::string& path, const Deadline& deadline) {
    for (;;) {
        int error = Connect(s, path);
        if (error != EAGAIN || deadline.LeftMs() == 0) return error;
        // The pause ignores the time left, so the deadline can be overrun by about 20 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Sends the request and reads the whole reply; an error sentence when that fails.
std::string Exchange(const Socket& s, const Deadline& deadline, std::string* reply) {
    static constexpr char kRequest[] = "describe\n";
    // Nine bytes go out, without the terminating zero. MSG_NOSIGNAL turns a closed peer into an
    // error instead of a SIGPIPE that would end this program.
    if (!WaitFor(s.fd, POLLOUT, deadline) ||
        send(s.fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) != sizeof kRequest - 1)
        return "cannot send the request";
    char buf[16384];
    for (;;) {
        // The other program answers from its main thread, so a busy one ends up here too.
        if (!WaitFor(s.fd, POLLIN, deadline)) return "no answer in time";
        ssize_t n = recv(s.fd, buf, sizeof buf, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n < 0) return std::string("the connection failed: ") + std::strerror(errno);
        // The peer's close is the only end mark; an empty string means success.
        if (n == 0) return {};
        reply->append(buf, static_cast<size_t>(n));
        // A reply of exactly kMaxReply passes, matching the table, which limits the body to
        // kMaxReply - 3 to leave room for "OK\n".
        if (reply->size() > rot::kMaxReply) return "the answer is too large";
    }
}

RunningObjectDescription ParseReply(const std::string& reply) {
    size_t end = reply.find('\n');
    if (end == std::string::npos) return Failure("malformed answer");
    std::string_view status = std::string_view(reply).substr(0, end);
    if (status == "OK") return {Status::kDescribed, reply.substr(end + 1), {}};
    // The object is registered but offers no description, which is not an error.
    if (status == "NODESC") return {Status::kUndescribed, {}, {}};
    if (status.starts_with("ERR ")) return Failure(std::string(status.substr(4)));
    return Failure("malformed answer");
}

}  // namespace

RunningObjectList ListRunningObjects() {
    RunningObjectList list;
    std::string dir = rot::UserDirectoryPath();
    struct stat st {};
    // No directory means nothing to list, so the list is empty without an error.
    if (lstat(dir.c_str(), &st) != 0 && errno == ENOENT) return list;
    if (list.error = rot::CheckUserDirectory(dir, false); !list.error.empty()) return list;
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
    if (!d) {
        list.error = "cannot read " + dir + ": " + std::strerror(errno);
        return list;
    }
    while (dirent* e = readdir(d.get())) {
        auto item = rot::DecodeEntryName(e->d_name);
        std::string path = dir + "/" + e->d_name;
        // The socket test comes before the stale test, so that no other kind of file is ever
        // unlinked.
        if (!item || lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        if (IsStale(path, *item)) {
            unlink(path.c_str());
            continue;
        }
        list.items.push_back(std::move(*item));
    }
    // readdir gives no useful order; sorting keeps repeated listings comparable.
    std::sort(list.items.begin(), list.items.end());
    return list;
}

RunningObjectDescription DescribeRunningObject(std::string_view item, int timeout_ms) {
    // Fixed once, so connecting, sending and receiving share the one allowance rather than getting
    // timeout_ms each.
    Deadline deadline{Clock::now() + std::chrono::milliseconds(timeout_ms)};
    std::string dir = rot::UserDirectoryPath();
    std::string path = dir + "/" + rot::EncodeEntryName(item);
    // Appended, not concatenated: GCC 12 warns (wrongly) about a literal prepended to a temporary.
    std::string quoted = std::string("\"").append(item).append("\"");
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0 && errno == ENOENT) return Failure("no running object " + quoted);
    if (std::string error = rot::CheckUserDirectory(dir, false); !error.empty()) return Failure(error);
    Socket s;
    int error = ConnectWithin(s, path, deadline);
    if (error == ENOENT) return Failure("no running object " + quoted);
    // The leftover socket file stays; removing it is left to the listing.
    if (error == ECONNREFUSED) return Failure("the program that registered " + quoted + " has ended");
    if (error != 0) return Failure("cannot reach " + quoted + ": " + std::strerror(error));
    std::string reply;
    if (std::string failure = Exchange(s, deadline, &reply); !failure.empty())
        return Failure(quoted + ": " + failure);
    return ParseReply(reply);
}

}  // namespace com
