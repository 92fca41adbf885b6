#include "tests/support/stream_server.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "platform/asf/net/http.h"
#include "tests/support/process.h"

namespace asf::testing {
namespace {

class TextReceiver final : public net::HttpReceiver {
public:
    void OnHeadLine(std::string_view) override {}
    bool OnBody(std::span<const uint8_t> bytes) override {
        text.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return true;
    }
    bool HasHeader() const override { return !text.empty(); }
    std::string text;
};

// Reads the child's first line ("listening on 127.0.0.1:PORT"), waiting at most `ms`.
std::string ReadLine(int fd, int ms) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (line.find('\n') == std::string::npos) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now()).count());
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0) break;
        char c[256];
        ssize_t n = read(fd, c, sizeof c);
        if (n <= 0) break;
        line.append(c, static_cast<size_t>(n));
    }
    return line;
}

class FileWriter final : public net::HttpReceiver {
public:
    explicit FileWriter(const std::string& path) : out(path, std::ios::binary) {}
    void OnHeadLine(std::string_view) override {}
    bool OnBody(std::span<const uint8_t> bytes) override {
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return true;
    }
    bool HasHeader() const override { return true; }
    std::ofstream out;
};

}  // namespace

StreamServer::StreamServer(int port, const char* clips) {
    std::string port_text = std::to_string(port);
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    // Made before the fork: the child of a threaded program may not allocate.
    const std::string tool = std::string(ZAV_SOURCE_DIR) + "/tools/stream-server";
    pid_ = fork();
    if (pid_ == 0) {
        // A test program killed by its time limit must not leave the server behind.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        // The clips the cases play are encoded before the server listens, not in a first Load's
        // time limit.
        if (*clips)
            execl("/usr/bin/python3", "python3", tool.c_str(), "--port", port_text.c_str(), "--clip-seconds", "3",
                  "--clips", clips, nullptr);
        else
            execl("/usr/bin/python3", "python3", tool.c_str(), "--port", port_text.c_str(), "--clip-seconds", "3",
                  nullptr);
        _exit(127);
    }
    close(out[1]);
    std::string line = ReadLine(out[0], 60000);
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
    net::Canceller canceller;
    TextReceiver receiver;
    net::Fetch({Url("/_log"), {}, false, 0, {}}, receiver, canceller);
    return receiver.text;
}

bool SaveTo(const std::string& url, const std::string& path) {
    net::Canceller canceller;
    FileWriter writer(path);
    bool fetched = net::Fetch({url, {}, false, 0, {}}, writer, canceller).hr == com::S_OK;
    writer.out.close();
    return fetched && writer.out.good();
}

StreamServer& Server() {
    static auto server = std::make_unique<StreamServer>();
    return *server;
}

}  // namespace asf::testing
