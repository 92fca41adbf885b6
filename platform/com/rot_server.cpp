/*
 * Publishes names as Unix-domain listening sockets and answers "describe" requests on them from a
 * single thread. Calling threads change the mutex-guarded shared state and then write an eventfd;
 * the loop wakes, copies the changes and goes back to poll. A request travels from accept through
 * reading to the callback, whose answer comes back through the shared reply map and is written by
 * the loop. Sockets are non-blocking, and every connection phase has a deadline. A descriptor that
 * the loop may be polling is closed by the loop itself, or by shutdown after the thread has been
 * joined.
 */
#include "platform/com/rot_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com/rot_paths.h"

namespace com::rot {
namespace {

using Clock = std::chrono::steady_clock;

// A published socket and the identity of its file. Device and inode are recorded because the path
// alone cannot tell our file from one that later replaced it.
struct Listener {
    int fd = -1;
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
};

// Whether something accepts connections at `path` right now.
bool Answers(const std::string& path) {
    SocketAddress address(path);
    if (!address.Ok()) return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int rc = connect(fd, address.Get(), address.Size());
    // EAGAIN means the listener's backlog is full, so an owner is still there. A file whose
    // process is gone refuses the connection and counts as dead.
    bool answers = rc == 0 || errno == EAGAIN || errno == EINPROGRESS;
    close(fd);
    return answers;
}

// Reads errno, so it must run before any cleanup call that could overwrite it.
std::string Failure(const char* what, const std::string& path) {
    return std::string("cannot ") + what + " " + path + ": " + std::strerror(errno);
}

// Binds under a hidden temporary name and renames into place once listening: a lister that
// finds the file before it accepts connections would take it for a dead entry and remove it.
int ListenAt(const std::string& dir, Listener& listener, std::string* error) {
    // Process id plus counter keeps temporary names apart between processes and between threads of
    // this one.
    static std::atomic<unsigned> counter{0};
    std::string temp = dir + "/.new-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    SocketAddress address(temp);
    if (!address.Ok()) return *error = Failure("reach", temp), -1;
    if (Answers(listener.path)) return *error = "another process publishes " + listener.path, -1;

    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return *error = Failure("open a socket for", listener.path), -1;
    // A dead process with the same id may have left this name behind, and bind fails on an
    // existing file.
    unlink(temp.c_str());
    struct stat st {};
    const char* failed = nullptr;
    // The order matters: the mode is narrowed before listen, so nobody can connect earlier, and
    // rename replaces a dead entry's file in one step. The chain stops at the first failure with
    // errno still describing it.
    if (bind(fd, address.Get(), address.Size()) != 0) failed = "bind";
    else if (chmod(temp.c_str(), 0600) != 0) failed = "protect";
    else if (listen(fd, 16) != 0) failed = "listen on";
    else if (rename(temp.c_str(), listener.path.c_str()) != 0) failed = "publish";
    else if (stat(listener.path.c_str(), &st) != 0) failed = "check";
    if (failed) {
        *error = Failure(failed, listener.path);
        unlink(temp.c_str());
        close(fd);
        return -1;
    }
    listener.dev = st.st_dev;
    listener.ino = st.st_ino;
    return listener.fd = fd;
}

// Removes the file only while it is still the one we made, never a successor's.
void UnlinkIfOurs(const Listener& listener) {
    struct stat st {};
    if (stat(listener.path.c_str(), &st) == 0 && st.st_dev == listener.dev &&
        st.st_ino == listener.ino)
        unlink(listener.path.c_str());
}

// The kernel reports the peer's credentials, so the client cannot state its own. A failed query
// counts as another user.
bool SameUser(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == geteuid();
}

// Clamped at zero because poll takes a negative timeout as waiting forever. A deadline passed 5 ms
// ago gives 0, not -5.
int MillisecondsUntil(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<int64_t>(0, left.count()));
}

}  // namespace

// State shared by callers, the loop and outstanding answers, each holding a shared_ptr, so the
// eventfd outlives the last of them. The mutex guards everything from `stopping` down; the members
// above it are constant after construction.
struct Server::Shared {
    std::mutex mutex;
    const int wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const pid_t owner = getpid();
    const DescribeRequest describe;
    bool stopping = false;
    std::thread thread;
    std::map<std::string, Listener> listeners;
    std::vector<int> closing;
    std::map<uint64_t, std::string> replies;

    explicit Shared(DescribeRequest d) : describe(std::move(d)) {}
    ~Shared() {
        if (wake_fd >= 0) close(wake_fd);
    }
    void Wake() const {
        uint64_t one = 1;
        // The result can be ignored: a non-blocking eventfd refuses the write only when its
        // counter is full, and then it is already readable.
        [[maybe_unused]] ssize_t n = write(wake_fd, &one, sizeof one);
    }
};

// The server thread's own state: only it touches the connections.
struct Server::Loop {
    struct Connection {
        enum class Phase { kRequest, kAnswer, kWrite };
        int fd = -1;
        uint64_t id = 0;
        std::string name;
        Phase phase = Phase::kRequest;
        std::string in;
        std::string out;
        size_t sent = 0;
        Clock::time_point deadline;
    };

    explicit Loop(std::shared_ptr<Shared> s) : shared(std::move(s)) {}

    std::shared_ptr<Shared> shared;
    std::vector<Connection> connections;
    std::vector<std::pair<int, std::string>> listeners;
    uint64_t next_id = 1;

    // One pass applies changes, polls, serves, accepts, expires and only then erases. Closing
    // merely sets fd to -1, so indices into `connections` stay matched to the poll set during the
    // pass.
    void Run() {
        while (TakeChanges()) {
            std::vector<pollfd> fds = PollSet();
            poll(fds.data(), fds.size(), Timeout());
            if (fds[0].revents) {
                // One read resets the counter however many wakes piled up; the next TakeChanges
                // picks up all their changes together.
                uint64_t count;
                [[maybe_unused]] ssize_t n = read(shared->wake_fd, &count, sizeof count);
            }
            // The poll set holds the eventfd, then listeners, then connections: with 2 listeners
            // the first connection is at index 3. Connections are served before accepting, which
            // appends entries that have no poll slot yet.
            size_t first_connection = 1 + listeners.size();
            for (size_t i = 0; i + first_connection < fds.size(); ++i)
                if (fds[first_connection + i].revents) Service(connections[i]);
            for (size_t i = 0; i < listeners.size(); ++i)
                if (fds[1 + i].revents) Accept(listeners[i].first, listeners[i].second);
            Expire();
            std::erase_if(connections, [](const Connection& c) { return c.fd < 0; });
        }
        for (Connection& c : connections) Close(c);
    }

    // Applies what other threads changed; false once the server stops.
    bool TakeChanges() {
        std::lock_guard lock(shared->mutex);
        if (shared->stopping) return false;
        // Closed here, between polls, and before the listener list is rebuilt, so a reused
        // descriptor number is never polled as the old listener.
        for (int fd : shared->closing) close(fd);
        shared->closing.clear();
        listeners.clear();
        for (const auto& [name, listener] : shared->listeners) listeners.emplace_back(listener.fd, name);
        for (auto& [id, reply] : shared->replies)
            for (Connection& c : connections)
                if (c.id == id && c.phase == Connection::Phase::kAnswer) Reply(c, std::move(reply));
        shared->replies.clear();
        return true;
    }

    std::vector<pollfd> PollSet() const {
        std::vector<pollfd> fds{{shared->wake_fd, POLLIN, 0}};
        for (const auto& listener : listeners) fds.push_back({listener.first, POLLIN, 0});
        // A connection closed while replies were applied still has its slot with fd -1, which poll
        // ignores.
        for (const Connection& c : connections)
            fds.push_back({c.fd, short(c.phase == Connection::Phase::kWrite ? POLLOUT : POLLIN), 0});
        return fds;
    }

    int Timeout() const {
        if (connections.empty()) return -1;
        auto first = connections.front().deadline;
        for (const Connection& c : connections) first = std::min(first, c.deadline);
        return MillisecondsUntil(first);
    }

    void Accept(int listen_fd, const std::string& name) {
        // Drains the backlog until accept4 fails, normally because nobody is waiting.
        for (;;) {
            int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) return;
            // Another user gets no answer at all, not even an error.
            if (!SameUser(fd) || connections.size() >= kMaxConnections) {
                close(fd);
                continue;
            }
            Connection c;
            c.fd = fd;
            c.id = next_id++;
            c.name = name;
            c.deadline = Clock::now() + std::chrono::milliseconds(kRequestTimeoutMs);
            connections.push_back(std::move(c));
        }
    }

    void Service(Connection& c) {
        switch (c.phase) {
        case Connection::Phase::kRequest: ReadRequest(c); break;
        case Connection::Phase::kAnswer: DiscardInput(c); break;
        case Connection::Phase::kWrite: Write(c); break;
        }
    }

    void ReadRequest(Connection& c) {
        char buf[kMaxRequest];
        // The space left is never zero here: 64 bytes without a newline move the connection to
        // kWrite. The deadline is not extended by partial input.
        ssize_t n = recv(c.fd, buf, kMaxRequest - c.in.size(), 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        // A client that leaves without asking has only checked that we are alive.
        if (n <= 0) return Close(c);
        c.in.append(buf, static_cast<size_t>(n));
        size_t end = c.in.find('\n');
        if (end == std::string::npos) {
            if (c.in.size() >= kMaxRequest) Reply(c, "ERR request too long\n");
            return;
        }
        std::string request = c.in.substr(0, end);
        if (!request.empty() && request.back() == '\r') request.pop_back();
        if (request != "describe") return Reply(c, "ERR unknown request\n");
        // The phase changes before the callback, and no lock is held, so an answer given at once
        // from inside the callback is also stored and delivered.
        c.phase = Connection::Phase::kAnswer;
        c.deadline = Clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
        shared->describe(c.name, MakeAnswer(c.id));
    }

    Answer MakeAnswer(uint64_t id) const {
        // Captures the shared state and an id, not the connection, which may be moved or erased
        // before the answer comes.
        return [shared = shared, id](std::string reply) {
            std::lock_guard lock(shared->mutex);
            if (shared->stopping) return;
            shared->replies[id] = std::move(reply);
            shared->Wake();
        };
    }

    // Extra input is thrown away so that poll does not keep reporting it. End of input counts as
    // the client leaving, so a client must keep its sending side open until the reply arrives.
    void DiscardInput(Connection& c) {
        char buf[256];
        ssize_t n = recv(c.fd, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) Close(c);
    }

    // Tries to send at once; what does not fit waits for POLLOUT. The deadline covers the whole
    // write, so the phases together allow about 1000 + 2000 + 2000 = 5000 ms.
    void Reply(Connection& c, std::string text) {
        c.phase = Connection::Phase::kWrite;
        c.out = std::move(text);
        c.sent = 0;
        c.deadline = Clock::now() + std::chrono::milliseconds(kWriteTimeoutMs);
        Write(c);
    }

    void Write(Connection& c) {
        ssize_t n = send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (n < 0) return Close(c);
        c.sent += static_cast<size_t>(n);
        if (c.sent == c.out.size()) Close(c);
    }

    void Expire() {
        auto now = Clock::now();
        for (Connection& c : connections) {
            if (c.fd < 0 || c.deadline > now) continue;
            switch (c.phase) {
            case Connection::Phase::kRequest: Reply(c, "ERR request timed out\n"); break;
            case Connection::Phase::kAnswer: Reply(c, "ERR the program did not answer in time\n"); break;
            case Connection::Phase::kWrite: Close(c); break;
            }
        }
    }

    static void Close(Connection& c) {
        if (c.fd >= 0) close(c.fd);
        c.fd = -1;
    }
};

Server::Server(DescribeRequest describe) : shared_(std::make_shared<Shared>(std::move(describe))) {}

Server::~Server() { Shutdown(); }

Server::PublishResult Server::Publish(const std::string& name) {
    std::string dir = UserDirectoryPath();
    Listener listener;
    listener.path = dir + "/" + EncodeEntryName(name);
    // The limit is 107 - 25 = 82 bytes after escaping: a name of 30 slashes becomes 90 bytes and
    // is refused before any directory is made.
    if (EncodeEntryName(name).size() > kMaxEntryName)
        return {Published::kNameTooLong, "name too long for a socket path: " + listener.path};
    if (std::string error = PrepareUserDirectory(dir); !error.empty())
        return {Published::kUnavailable, error};
    // Rebuilt because preparing the directory may have chosen a different folder.
    listener.path = dir + "/" + EncodeEntryName(name);
    if (shared_->wake_fd < 0) return {Published::kUnavailable, "cannot make the server's event"};
    std::string error;
    if (ListenAt(dir, listener, &error) < 0) return {Published::kUnavailable, error};

    std::lock_guard lock(shared_->mutex);
    // The socket was made without the lock, so a shutdown may have finished meanwhile and would
    // not know about this listener.
    if (shared_->stopping) {
        UnlinkIfOurs(listener);
        close(listener.fd);
        return {Published::kUnavailable, "the server has stopped"};
    }
    // Reached when our earlier file for this name no longer answers, for example because it was
    // removed; a live one makes ListenAt fail.
    if (auto old = shared_->listeners.find(name); old != shared_->listeners.end())
        shared_->closing.push_back(old->second.fd);
    shared_->listeners[name] = listener;
    if (!shared_->thread.joinable())
        shared_->thread = std::thread([loop = Loop(shared_)]() mutable { loop.Run(); });
    shared_->Wake();
    return {Published::kYes, {}};
}

void Server::Unpublish(const std::string& name) {
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->listeners.find(name);
    if (it == shared_->listeners.end()) return;
    UnlinkIfOurs(it->second);
    // The server thread may be polling this descriptor; it closes it itself.
    shared_->closing.push_back(it->second.fd);
    shared_->listeners.erase(it);
    shared_->Wake();
}

void Server::Shutdown() {
    std::thread thread;
    std::map<std::string, Listener> listeners;
    std::vector<int> closing;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->owner != getpid() || shared_->stopping) return;
        shared_->stopping = true;
        shared_->Wake();
        // Thread and descriptors are taken out under the lock but joined and closed outside it,
        // since the loop needs the mutex to see `stopping`.
        thread = std::move(shared_->thread);
        listeners.swap(shared_->listeners);
        closing.swap(shared_->closing);
    }
    if (thread.joinable()) thread.join();
    for (auto& [name, listener] : listeners) {
        UnlinkIfOurs(listener);
        close(listener.fd);
    }
    for (int fd : closing) close(fd);
}

void Server::Withdraw() {
    std::lock_guard lock(shared_->mutex);
    if (shared_->owner != getpid()) return;
    // Descriptors and map stay as they are; a later Shutdown finds the files gone and only closes.
    for (const auto& [name, listener] : shared_->listeners) UnlinkIfOurs(listener);
}

}  // namespace com::rot
