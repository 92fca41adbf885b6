// The libcurl transport on its own: the codes it maps failures to, and that a cancel ends a
// transfer at once wherever it waits.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/asf/errors.h"
#include "platform/asf/net/http.h"
#include "tests/support/stream_server.h"

namespace asf::testing {
namespace {

// Records what the transport hands over: the head lines as text, the body only as a byte count.
// Both pile up when one receiver serves several fetches.
class Collect final : public net::HttpReceiver {
public:
    void OnHeadLine(std::string_view line) override { lines.emplace_back(line); }
    bool OnBody(std::span<const uint8_t> bytes) override {
        body += bytes.size();
        // False ends the transfer from the receiver's side. With stop_after at 1, the first byte
        // makes this 1 < 1, so the fetch stops as soon as data flows.
        return body < stop_after;
    }
    bool HasHeader() const override { return body > 0; }
    std::vector<std::string> lines;
    size_t body = 0;
    size_t stop_after = SIZE_MAX;
};

net::HttpRequest Get(const std::string& url, net::Timeouts timeouts = {}) {
    return net::HttpRequest{url, {"Pragma: xPlayStrm=1"}, true, 5, timeouts};
}

TEST(Transport, FollowsRedirectsAndReportsTheFinalUrl) {
    net::Canceller canceller;
    Collect receiver;
    // Data from the final address is proof enough, so the clip is not fetched whole.
    receiver.stop_after = 1;
    // The server makes the clip on first use, which takes a while on a busy machine.
    net::HttpOutcome outcome = net::Fetch(
        Get(Server().Url("/redirect/redirect/vod/audio"), {.header_ms = 60000}), receiver, canceller);
    EXPECT_EQ(outcome.hr, com::S_OK) << outcome.detail;
    EXPECT_TRUE(outcome.stopped_by_receiver);
    EXPECT_EQ(outcome.status, 200);
    EXPECT_EQ(outcome.effective_url, Server().Url("/vod/audio"));
    ASSERT_FALSE(receiver.lines.empty());
    // The first head line is the redirect's although the status is 200: answers along the way
    // reach the receiver too.
    EXPECT_NE(receiver.lines.front().find("302"), std::string::npos);
}

TEST(Transport, EndsAStalledAnswerAtTheStallLimit) {
    net::Canceller canceller;
    Collect receiver;
    net::Timeouts timeouts;
    timeouts.stall_ms = 800;
    net::HttpOutcome outcome = net::Fetch(Get(Server().Url("/bad/stall"), timeouts), receiver, canceller);
    EXPECT_EQ(outcome.hr, com::E_TIMEOUT) << outcome.detail;
    EXPECT_NE(outcome.detail.find("no data"), std::string::npos);
    // Some bytes came before the silence, so the limit that struck is the one for a stalled body,
    // not the wait for an answer.
    EXPECT_GT(receiver.body, 0u);
}

TEST(Transport, CancelEndsAWaitingTransferAtOnce) {
    net::Canceller canceller;
    Collect receiver;
    net::Timeouts patient{60000, 60000, 60000};
    // Fetch blocks this thread, so the cancel has to come from another one, 300 ms later, to find
    // the transfer waiting.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        canceller.Cancel();
    });
    auto start = std::chrono::steady_clock::now();
    net::HttpOutcome outcome = net::Fetch(Get(Server().Url("/bad/stall-describe"), patient), receiver, canceller);
    auto took = std::chrono::steady_clock::now() - start;
    stopper.join();
    EXPECT_EQ(outcome.hr, com::E_ABORT);
    EXPECT_LT(took, std::chrono::seconds(30));  // the transfer's own limits are 60 s

    // Once cancelled, nothing starts until the canceller is reset.
    EXPECT_EQ(net::Fetch(Get(Server().Url("/vod/audio")), receiver, canceller).hr, com::E_ABORT);
    // The cancelled state outlasts the fetch it ended; this clears it, so the same canceller can
    // serve again.
    canceller.Reset();
    receiver.stop_after = 1;
    EXPECT_EQ(net::Fetch(Get(Server().Url("/vod/audio")), receiver, canceller).hr, com::S_OK);
}

TEST(Transport, RefusesOtherProtocolsEvenAfterARedirect) {
    net::Canceller canceller;
    Collect receiver;
    EXPECT_EQ(net::Fetch(Get("ftp://127.0.0.1:1/x"), receiver, canceller).hr, INET_E_REDIRECT_FAILED);
    EXPECT_EQ(net::Fetch(Get("file:///etc/hostname"), receiver, canceller).hr, INET_E_REDIRECT_FAILED);
    // Both fetches share the receiver, so this one check covers them: not even the local file was
    // read.
    EXPECT_EQ(receiver.body, 0u);
}

}  // namespace
}  // namespace asf::testing
