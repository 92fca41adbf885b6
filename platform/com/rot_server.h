// The socket side of the running-object table: one listening socket per published name in the
// user's directory, and one thread that answers requests on all of them without ever letting a
// client hold up the thread that owns the objects.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace com::rot {

// Bounds that keep a slow or hostile client from holding a connection or memory.
inline constexpr size_t kMaxRequest = 64;
inline constexpr size_t kMaxReply = 1 << 20;
inline constexpr int kRequestTimeoutMs = 1000;
inline constexpr int kAnswerTimeoutMs = 2000;
inline constexpr int kWriteTimeoutMs = 2000;
inline constexpr size_t kMaxConnections = 32;

class Server {
public:
    // Delivers a reply for one request; callable once, from any thread, also after the client
    // has gone or the server has stopped (the reply is then dropped).
    using Answer = std::function<void(std::string reply)>;
    // Called on the server thread for each "describe" request of `name`. It must not block: it
    // hands the work to the owner's thread, which calls `answer` when done.
    using DescribeRequest = std::function<void(const std::string& name, Answer answer)>;

    enum class Published { kYes, kNameTooLong, kUnavailable };
    struct PublishResult {
        Published status;
        std::string error;
    };

    explicit Server(DescribeRequest describe);
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    // Not meant to run while the process lives on: the table keeps its server until exit.
    ~Server();

    // Creates the socket for `name` in the user's directory; the server thread starts with the
    // first one. Calling thread: the table's (main) thread.
    PublishResult Publish(const std::string& name);
    // Removes the socket file at once; a request already accepted still gets an answer.
    void Unpublish(const std::string& name);
    // Stops the thread and removes every socket file. Only the process that made the server acts;
    // a forked child that reaches exit leaves its parent's entries alone.
    void Shutdown();
    // Removes every socket file at once and leaves the thread as it is: for a process that ends
    // without running its exit handlers. Any thread; only the process that made the server acts.
    void Withdraw();

private:
    struct Shared;
    struct Loop;
    std::shared_ptr<Shared> shared_;
};

}  // namespace com::rot
