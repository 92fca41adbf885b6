// The project's stream server as a child process on 127.0.0.1 with a free port, for the tests of
// the reader: started once per test program, stopped with SIGTERM at the end.
#pragma once

#include <string>

namespace asf::testing {

class StreamServer {
public:
    // Starts tools/stream-server and waits (bounded) until it listens. Throws on failure.
    StreamServer();
    ~StreamServer();
    StreamServer(const StreamServer&) = delete;
    StreamServer& operator=(const StreamServer&) = delete;

    int Port() const { return port_; }
    // "http://127.0.0.1:<port><path>"
    std::string Url(const std::string& path) const;
    // The server's request log as JSON text (GET /_log).
    std::string Log() const;

private:
    int pid_ = -1;
    int port_ = 0;
};

// The one server of the test program, started on first use.
StreamServer& Server();

}  // namespace asf::testing
