#include "tests/support/stream_server.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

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
