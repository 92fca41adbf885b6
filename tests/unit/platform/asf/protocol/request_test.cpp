// The requests sent to a streaming server, line by line, and the reading of its answer head.
#include "platform/asf/protocol/request.h"

#include <gtest/gtest.h>

#include "platform/asf/protocol/redact.h"
#include "platform/asf/protocol/response.h"

namespace {

using namespace asf::protocol;

constexpr std::array<uint8_t, 16> kRandom{0xc7, 0x7e, 0x74, 0x00, 0x73, 0x8a, 0x11, 0xd2,
                                          0x9a, 0xdd, 0x00, 0x20, 0xaf, 0x0a, 0x32, 0x78};
constexpr const char* kGuid = "{c77e7400-738a-11d2-9add-0020af0a3278}";

Location Server() {
    return ClassifyUrl("http://127.0.0.1:8080/live?x=1").Value();
}

TEST(Requests, DescribeThenPlayInOneSession) {
    Session session = MakeSession(kRandom);
    EXPECT_EQ(session.client_guid, kGuid);
    Request describe = BuildDescribeRequest(Server(), session);
    EXPECT_EQ(describe.target, "/live?x=1");
    EXPECT_EQ(describe.host, "127.0.0.1:8080");
    EXPECT_EQ(describe.headers, (std::vector<std::string>{
                                    "Accept: */*",
                                    "User-Agent: NSPlayer/7.10.0.3059",
                                    "Pragma: no-cache,rate=1.000000,stream-time=0,stream-offset=0:0,"
                                    "request-context=1,max-duration=0",
                                    std::string("Pragma: xClientGUID=") + kGuid,
                                    "Connection: Close",
                                }));

    std::vector<StreamSwitch> streams{{1, false}, {2, true}, {10, true}, {17, false}};
    Request live = BuildPlayRequest(Server(), session, streams, PlayStart{});
    EXPECT_EQ(live.headers, (std::vector<std::string>{
                                "Accept: */*",
                                "User-Agent: NSPlayer/7.10.0.3059",
                                "Pragma: no-cache,rate=1.000000,request-context=2",
                                "Pragma: xPlayStrm=1",
                                std::string("Pragma: xClientGUID=") + kGuid,
                                "Pragma: stream-switch-count=4",
                                "Pragma: stream-switch-entry=ffff:1:2 ffff:2:0 ffff:a:0 ffff:11:2",
                                "Connection: Close",
                            }));

    PlayStart seek{.live = false, .stream_time_ms = 1500, .byte_offset = (5ull << 32) + 7};
    Request on_demand = BuildPlayRequest(Server(), session, {{1, true}}, seek);
    EXPECT_EQ(
        on_demand.headers[2],
        "Pragma: no-cache,rate=1.000000,stream-time=1500,stream-offset=5:7,request-context=3,max-duration=0");
    EXPECT_EQ(on_demand.headers[5], "Pragma: stream-switch-count=1");
    EXPECT_EQ(on_demand.headers[6], "Pragma: stream-switch-entry=ffff:1:0");
}

TEST(Requests, DefaultPortAndWireForm) {
    Session session = MakeSession(kRandom);
    Request r = BuildDescribeRequest(ClassifyUrl("mmsh://example.test/a b").Value(), session);
    std::string wire = FormatRequest(r);
    EXPECT_TRUE(wire.starts_with("GET /a%20b HTTP/1.0\r\nHost: example.test:80\r\nAccept: */*\r\n")) << wire;
    EXPECT_EQ(wire.substr(wire.size() - 4), "\r\n\r\n");
    EXPECT_EQ(wire.find("\r\n\r\n"), wire.size() - 4);  // exactly one blank line, at the end
}

ResponseHead Feed(std::initializer_list<std::string_view> lines) {
    ResponseHead head;
    for (auto line : lines) EXPECT_FALSE(FeedResponseLine(head, line).has_value()) << line;
    return head;
}

TEST(ResponseHead, ReadsTheServersTokens) {
    ResponseHead head =
        Feed({"HTTP/1.0 200 OK\r\n", "Content-Type: Application/Octet-Stream; x=1",
              "Server: Cougar/9.01.01.3814", "Pragma: no-cache", "Pragma: client-id=3327234\r\n",
              "Pragma: features=\"broadcast,playlist\"", "Content-Length: 1234", "\r\n"});
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.reason, "OK");
    EXPECT_EQ(head.content_type, "application/octet-stream");
    EXPECT_EQ(head.server, "Cougar/9.01.01.3814");
    EXPECT_EQ(head.client_id, 3327234u);
    EXPECT_TRUE(head.features_seen && head.broadcast && !head.seekable);
    EXPECT_EQ(head.content_length, 1234u);

    ResponseHead both = Feed({"HTTP/1.1 200 OK", "pragma: features=\"seekable,stridable\", xResetStrm=1"});
    EXPECT_TRUE(both.seekable && !both.broadcast && both.reset_stream);
}

TEST(ResponseHead, AStatusLineStartsAfresh) {
    ResponseHead head = Feed({"HTTP/1.1 302 Found", "Location: /elsewhere", "Pragma: features=\"broadcast\"",
                              "HTTP/1.0 404 Not Found"});
    EXPECT_EQ(head.status, 404);
    EXPECT_EQ(head.reason, "Not Found");
    EXPECT_TRUE(head.location.empty());
    EXPECT_FALSE(head.broadcast);
    EXPECT_FALSE(head.IsRedirect());

    ResponseHead redirect = Feed({"HTTP/1.1 307 Temporary Redirect", "Location: http://127.0.0.1/x"});
    EXPECT_TRUE(redirect.IsRedirect());
    EXPECT_EQ(redirect.location, "http://127.0.0.1/x");
}

// What the server wrote goes into error details and onto stderr: nothing in it may steer a terminal.
TEST(ResponseHead, ServerTextLosesControlCharacters) {
    ResponseHead head =
        Feed({"HTTP/1.0 404 \x1b[2J \x1b]0;spoofed title\x07 Not Found", "Content-Type: text/\x1b[31mhtml",
              "Server: \x9b"
              "2Jcougar"});
    EXPECT_EQ(head.status, 404);
    EXPECT_EQ(head.reason, "?[2J ?]0;spoofed title? Not Found");
    EXPECT_EQ(head.content_type, "text/?[31mhtml");
    EXPECT_EQ(head.server, "?2Jcougar");
    ResponseHead bad;
    auto error = FeedResponseLine(bad, "HTTP/1.0 2\x1b[2J OK");
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->Text().find('\x1b'), std::string::npos) << error->Text();
}

// A server's text of any length is kept cut: every path that shows it (the error detail, stderr,
// the log) then has a few hundred bytes to read, not the 100 KB a server chose to send.
TEST(ResponseHead, ServerTextIsKeptCut) {
    const std::string long_text(100 * 1024, 'x');
    ResponseHead head =
        Feed({"HTTP/1.0 404 " + long_text, "Content-Type: text/" + long_text, "Server: " + long_text});
    EXPECT_EQ(head.status, 404);
    for (const std::string* kept : {&head.reason, &head.content_type, &head.server}) {
        EXPECT_EQ(kept->size(), kMaxServerText + 3);
        EXPECT_EQ(kept->substr(kMaxServerText), "...");
    }
    ResponseHead bad;
    auto error = FeedResponseLine(bad, "HTTP/1.0 2" + long_text);
    ASSERT_TRUE(error.has_value());
    EXPECT_LT(error->Text().size(), kMaxServerText + 64);
}

TEST(ResponseHead, MalformedStatusLines) {
    for (std::string_view line : {"HTTP/1.0", "HTTP/1.0 abc OK", "HTTP/1.0 20 OK", "HTTP/1.0 2000 OK"}) {
        ResponseHead head;
        auto error = FeedResponseLine(head, line);
        ASSERT_TRUE(error.has_value()) << line;
        EXPECT_EQ(error->code, ErrorCode::kMalformedResponse);
    }
    ResponseHead head;
    EXPECT_FALSE(FeedResponseLine(head, "no colon here").has_value());
    EXPECT_FALSE(FeedResponseLine(head, "Content-Length: lots").has_value());
    EXPECT_FALSE(head.content_length.has_value());
}

TEST(ResponseHead, LiveOrOnDemand) {
    struct Case {
        std::initializer_list<std::string_view> lines;
        std::optional<bool> header_broadcast;
        bool live;
    } cases[] = {
        {{"Pragma: features=\"broadcast\""}, std::nullopt, true},
        {{"Pragma: features=\"seekable\""}, std::nullopt, false},
        {{"Pragma: features=\"seekable\""}, true, true},  // the header's broadcast flag wins
        {{"Pragma: features=\"broadcast\""}, false, true},
        {{}, false, false},
        {{}, std::nullopt, true},
        {{"Pragma: features=\"playlist\""}, false, false},
    };
    for (const Case& c : cases) {
        ResponseHead head = Feed(c.lines);
        EXPECT_EQ(IsLive(head, c.header_broadcast), c.live)
            << (c.lines.size() ? *c.lines.begin() : "no features") << " / "
            << c.header_broadcast.value_or(-1);
    }
}

}  // namespace
