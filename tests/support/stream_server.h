// The project's stream server as a child process on 127.0.0.1 with a free port, for the tests of
// the reader: started once per test program, stopped with SIGTERM at the end.
#pragma once

#include <string>

namespace asf::testing {

class StreamServer {
public:
    // Starts tools/stream-server on `port` (0: a free one) and waits (bounded) until it listens,
    // with the on-demand `clips` (stream-server's --clips) encoded before; "" for none, as a live
    // stream needs none. Throws on failure.
    explicit StreamServer(int port = 0, const char* clips = "av,audio,mbr,v1");
    ~StreamServer();
    StreamServer(const StreamServer&) = delete;
    StreamServer& operator=(const StreamServer&) = delete;

    int Port() const { return port_; }
    // "http://127.0.0.1:<port><path>"
    std::string Url(const std::string& path) const;
    // The server's request log as JSON text (GET /_log); "" when the server does not answer it.
    std::string Log() const;
    // Ends the server at once, as a crash would: its connections close without an end frame.
    void Kill();

private:
    int pid_ = -1;
    int port_ = 0;
};

// The one server of the test program, started on first use.
StreamServer& Server();

// Saves the body of a GET of `url`, a document of this server (Url), to the file `path`, as a
// local copy to play; bounded in time. True on success.
bool SaveTo(const std::string& url, const std::string& path);

}  // namespace asf::testing
