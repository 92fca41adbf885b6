// A small HTTP server on 127.0.0.1 that records every request it reads, for the cases where the
// point is how many requests the reader sends. The test answers each request itself, with bytes of
// its own or by handing it on to another local server (the stream server) and relaying that
// server's answer, cut off after a number of bytes as a dropped connection would be.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace asf::testing {

struct SeenRequest {
    std::string target;  // "/path?query"
    bool play = false;   // the streaming protocol's play request rather than a describe
};

struct Reply {
    std::string bytes;   // the whole answer, head and body, when relay_port is 0
    int relay_port = 0;  // else 127.0.0.1:<relay_port> answers the same request ...
    size_t relay_bytes = std::numeric_limits<size_t>::max();  // ... and this much of it is passed on
    std::string relay_target;  // what the relayed request asks for instead of its own target
};

// "HTTP/1.0 <status>" with a content type and length, and `body`.
Reply Answer(int status, const std::string& content_type, const std::string& body);

// A playlist in the XML form with one entry for each of `references`, as servers hand them out.
std::string Asx(const std::vector<std::string>& references);

class CountingServer {
public:
    // Called on the server's thread for each request, in the order they came.
    using Handler = std::function<Reply(const SeenRequest&)>;

    // Listens on a free port at once and answers one connection at a time on a thread of its own:
    // the reader sends its requests one after another. Throws when it cannot listen.
    explicit CountingServer(Handler handler);
    // Ends the connection being served and the thread.
    ~CountingServer();
    CountingServer(const CountingServer&) = delete;
    CountingServer& operator=(const CountingServer&) = delete;

    int Port() const { return port_; }
    std::string Url(const std::string& target) const;
    // The requests read so far. Any thread.
    std::vector<SeenRequest> Seen() const;

private:
    void Serve();
    void Answer(int client);
    void Relay(int client, const std::string& head, const Reply& reply);
    // The connection being served, shut down by the destructor to end a blocked write.
    void SetActive(int client, int upstream);

    Handler handler_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};  // written by the destructor to end the serving thread's waits
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<SeenRequest> seen_;
    int active_client_ = -1;
    int active_upstream_ = -1;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace asf::testing
