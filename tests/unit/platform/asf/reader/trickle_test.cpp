// The streamer against a server on 127.0.0.1 that plays a few seconds of a live stream and then
// answers every describe of a reconnect with a playlist sent one byte every 3 s. The attempt must
// end at its deadline and the next one follow, again and again, instead of reading for minutes.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/asf/reader/streamer.h"
#include "tests/support/stream_server.h"
#include "tests/support/wait.h"

namespace asf::testing {
namespace {

using Clock = std::chrono::steady_clock;

int Listen(int& port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd, 8);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// Reads until the end of the request head, or gives up after `ms` of nothing.
std::string ReadHead(int fd, int ms) {
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) break;
        char chunk[4096];
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        head.append(chunk, static_cast<size_t>(n));
    }
    return head;
}

// The first connection is relayed to the project's stream server for `relay_ms`; every later one
// gets the trickled playlist. Stops with the test.
class TrickleServer {
public:
    TrickleServer(int upstream_port, int relay_ms) : upstream_(upstream_port), relay_ms_(relay_ms) {
        listener_ = Listen(port_);
        thread_ = std::thread([this] { Accept(); });
    }
    ~TrickleServer() {
        stop_ = true;
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        thread_.join();
        for (std::thread& t : served_) t.join();
    }
    int Port() const { return port_; }
    int Connections() const { return connections_; }

private:
    void Accept() {
        while (!stop_) {
            int client = accept(listener_, nullptr, nullptr);
            if (client < 0) return;
            int number = ++connections_;
            served_.emplace_back([this, client, number] {
                if (number == 1)
                    Relay(client);
                else
                    Trickle(client);
                close(client);
            });
        }
    }

    void Relay(int client) {
        std::string head = ReadHead(client, 5000);
        int upstream = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(upstream_));
        if (connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            send(upstream, head.data(), head.size(), MSG_NOSIGNAL);
            const auto until = Clock::now() + std::chrono::milliseconds(relay_ms_);
            char chunk[16384];
            while (!stop_ && Clock::now() < until) {
                pollfd p{upstream, POLLIN, 0};
                if (poll(&p, 1, 100) <= 0) continue;
                ssize_t n = recv(upstream, chunk, sizeof chunk, 0);
                if (n <= 0 || send(client, chunk, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
            }
        }
        close(upstream);
    }

    void Trickle(int client) {
        ReadHead(client, 5000);
        std::string answer = "HTTP/1.0 200 OK\r\nContent-Type: video/x-ms-asf\r\n\r\n";
        send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
        const std::string list =
            "[Reference]\r\nRef1=http://127.0.0.1:" + std::to_string(upstream_) + "/D11Cam4\r\n";
        for (char c : list) {
            if (send(client, &c, 1, MSG_NOSIGNAL) != 1) return;
            // One byte every 3 s, slept in steps so that the test ends soon; a closed client ends it.
            for (int i = 0; i < 30 && !stop_; ++i) {
                pollfd p{client, POLLIN, 0};
                if (poll(&p, 1, 100) > 0) {
                    char c2;
                    if (recv(client, &c2, 1, MSG_DONTWAIT) <= 0) return;
                }
            }
            if (stop_) return;
        }
    }

    int upstream_;
    int relay_ms_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
    std::vector<std::thread> served_;
};

class CountingFeed final : public reader::DemuxFeed {
public:
    bool Push(std::span<const uint8_t> bytes, bool) override {
        bytes_ += bytes.size();
        return true;
    }
    void LayoutChanged(const reader::OpenedStream&) override {}
    void End() override { ended_ = true; }
    void Fail(com::HRESULT hr, const std::string&) override { failed_ = hr; }
    std::atomic<uint64_t> bytes_{0};
    std::atomic<bool> ended_{false};
    std::atomic<com::HRESULT> failed_{com::S_OK};
};

TEST(Trickle, AReconnectsTrickledDescribeEndsAtTheAttemptsDeadline) {
    reader::OpenedStream opened;
    reader::OpenFailure failure;
    net::Canceller canceller;
    ASSERT_EQ(reader::Open(Server().Url("/D11Cam4"), {}, canceller, opened, failure), com::S_OK)
        << failure.detail;
    ASSERT_TRUE(opened.live);
    TrickleServer trickle(Server().Port(), 2000);
    opened.location =
        protocol::ClassifyUrl("http://127.0.0.1:" + std::to_string(trickle.Port()) + "/D11Cam4").Value();

    // Without the deadline only the header limit would bound the describe; set far off here so
    // that the deadline alone ends each attempt.
    reader::StreamOptions options;
    options.open.timeouts.header_ms = 600000;
    options.attempt_deadline_ms = 3000;
    CountingFeed feed;
    reader::StreamCounters counters;
    std::thread streaming([&] { reader::Stream(opened, options, canceller, feed, counters); });

    // The relayed play, then three reconnect attempts, each trickled: with each attempt's
    // playlist taking 3 minutes, only the deadline gets the fourth connection in.
    bool followed = test_support::WaitUntil(
        [&] { return trickle.Connections() >= 4 || feed.ended_ || feed.failed_ != com::S_OK; },
        std::chrono::seconds(40));
    canceller.Cancel();
    streaming.join();
    EXPECT_TRUE(followed) << trickle.Connections() << " connections";
    EXPECT_GT(feed.bytes_, 0u) << "the relayed first connection brought nothing";
    EXPECT_FALSE(feed.ended_) << "a live stream was given up";
    EXPECT_EQ(feed.failed_, com::S_OK);
    EXPECT_GE(counters.reconnects, 3);
}

}  // namespace
}  // namespace asf::testing
