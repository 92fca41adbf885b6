#include "tests/support/stream_server.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "tests/support/http_get.h"
#include "tests/support/process.h"

namespace asf::testing {
namespace {

// A log or a file from the local server comes at once; this bounds a server that hangs.
constexpr std::chrono::seconds kGetLimit{60};

}  // namespace

StreamServer::StreamServer(int port, const char* clips) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(ZAV_SOURCE_DIR) + "/tools/stream-server",
                                     "--port", std::to_string(port), "--clip-seconds", "3"};
    // The clips the cases play are encoded before the server listens, not in a first Load's time
    // limit. The server's complaints go where the test's own do.
    if (*clips) argv.insert(argv.end(), {"--clips", clips});
    pid_ = test_support::Spawn(argv, out[1], -1, STDERR_FILENO);
    close(out[1]);
    std::string line = test_support::ReadLine(out[0], test_support::Deadline(std::chrono::seconds(60)));
    close(out[0]);
    size_t colon = line.rfind(':');
    if (line.find("listening on 127.0.0.1:") != 0 || colon == std::string::npos)
        throw std::runtime_error("the stream server did not start: " + line);
    port_ = std::atoi(line.c_str() + colon + 1);
}

void StreamServer::Kill() {
    test_support::Kill(pid_);
    pid_ = -1;
}

StreamServer::~StreamServer() {
    test_support::Stop(pid_);
}

std::string StreamServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string StreamServer::Log() const {
    return test_support::HttpGet(Url("/_log"), test_support::Deadline(kGetLimit)).value_or("");
}

bool SaveTo(const std::string& url, const std::string& path) {
    std::optional<std::string> body = test_support::HttpGet(url, test_support::Deadline(kGetLimit));
    if (!body) return false;
    std::ofstream out(path, std::ios::binary);
    out.write(body->data(), static_cast<std::streamsize>(body->size()));
    out.close();
    return out.good();
}

StreamServer& Server() {
    static auto server = std::make_unique<StreamServer>();
    return *server;
}

}  // namespace asf::testing
