// What the reader asks a live server for when it drops the connection at the end of a pass: the
// stream again at once with a play request, no describe first, so that a looping server's next
// pass is had from its start. Counted at a server on 127.0.0.1 that relays the project's stream
// server and drops each play after a little of it, as a looping server drops its clients.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>

#include "tests/support/stream_server.h"
#include "tests/unit/platform/asf/reader/counting_server.h"
#include "tests/unit/platform/asf/reader/reader_log.h"
#include "tests/unit/platform/asf/reader/reader_pipeline.h"

namespace asf::testing {
namespace {

struct ReplayCase {
    const char* name;
    // The answer to the first play request after the drop.
    std::function<Reply(int stream_port)> answer;
    bool then_play;  // whether the request after that one is a play (else a describe)

    friend void PrintTo(const ReplayCase& c, std::ostream* out) { *out << c.name; }
};

Reply Pass(int stream_port) {
    Reply relay;
    relay.relay_port = stream_port;
    relay.relay_bytes = 256 * 1024;  // a second or two of the broadcast, then the connection drops
    return relay;
}

class Replay : public ::testing::TestWithParam<ReplayCase> {};

TEST_P(Replay, AskedForAtOnceAfterAPassAndDescribedOnlyAfterARefusal) {
    const ReplayCase& c = GetParam();
    const int stream_port = Server().Port();
    int plays = 0;  // on the server's thread
    CountingServer server([&](const SeenRequest& request) {
        if (!request.play) {
            Reply relay;
            relay.relay_port = stream_port;
            return relay;
        }
        return ++plays == 2 ? c.answer(stream_port) : Pass(stream_port);
    });
    ReaderLog log;
    ReaderPipeline playback;
    ASSERT_EQ(playback.Load(server.Url("/D11Cam4")), com::S_OK) << playback.Detail();
    playback.Run();
    // The open's describe, its play, the replay after the drop, the request after that one, and
    // the passes that follow it still playing.
    ASSERT_TRUE(playback.WaitFor(
        [&](const Seen& s) { return s.ended || s.error != 0 || server.Seen().size() >= 6; }, 60000))
        << "requests: " << server.Seen().size() << "; the reader's log ends:\n" << log.Tail();
    EXPECT_FALSE(playback.Observed().ended);
    EXPECT_EQ(playback.Observed().error, 0) << playback.Observed().error_detail;

    const std::vector<SeenRequest> seen = server.Seen();
    EXPECT_FALSE(seen[0].play);
    EXPECT_TRUE(seen[1].play);
    EXPECT_TRUE(seen[2].play) << "the stream was described again after a pass";
    EXPECT_EQ(seen[3].play, c.then_play);
    const long samples = playback.Observed().audio_samples;
    EXPECT_TRUE(playback.WaitFor([&](const Seen& s) { return s.audio_samples > samples + 44100 / 10; }, 60000))
        << "no sound from the passes after (pictures " << playback.Observed().video_frames << ", requests "
        << server.Seen().size() << "); the reader's log ends:\n"
        << log.Tail();
}

INSTANTIATE_TEST_SUITE_P(
    Passes, Replay,
    ::testing::Values(
        ReplayCase{"ThePassPlays", Pass, true},
        // A server between passes may answer with something that is not the stream yet: no stream,
        // asked for again, rather than a broken stream given up.
        ReplayCase{"AnAnswerThatIsNotTheStreamIsAskedAgain",
                   [](int) { return Answer(200, "application/octet-stream", "not the stream yet"); }, true},
        ReplayCase{"ARefusalIsFollowedByADescribe", [](int) { return Answer(503, "text/plain", "busy"); },
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

// The demuxer's starts over in the reader's log.
size_t Restarts(const ReaderLog& log) {
    const std::string lines = log.Tail(1000);
    size_t restarts = 0;
    for (size_t at = 0; (at = lines.find("the demuxer starts over", at)) != std::string::npos; ++at)
        ++restarts;
    return restarts;
}

// The requests after the first play, once the server has seen `count` of them; the open's describe
// and that play come first.
std::vector<SeenRequest> AfterThePass(CountingServer& server, ReaderPipeline& playback, const ReaderLog& log,
                                      size_t count) {
    const bool seen = playback.WaitFor(
        [&](const Seen& s) { return s.ended || s.error != 0 || server.Seen().size() >= 2 + count; }, 60000);
    EXPECT_TRUE(seen) << "requests: " << server.Seen().size() << "; the reader's log ends:\n" << log.Tail();
    EXPECT_FALSE(playback.Observed().ended);
    EXPECT_EQ(playback.Observed().error, 0) << playback.Observed().error_detail;
    std::vector<SeenRequest> requests = server.Seen();
    requests.erase(requests.begin(), requests.begin() + std::min<size_t>(2, requests.size()));
    return requests;
}

// A server that answers every play after a pass with one packet and a close: each packet counted
// as a pass, and the stream was asked for again at once, for as long as the server went on (6
// times a second). One packet is no pass; the fast retries after the real one are a budget of ten,
// and the slow ones describe the stream first; the packets go on in the timeline they came in.
TEST(HostilePlays, OnePacketAnswersAreRetriedAFewTimesAndThenDescribedFirst) {
    const int stream_port = Server().Port();
    int plays = 0;  // on the server's thread
    CountingServer server([&](const SeenRequest& request) {
        Reply relay;
        relay.relay_port = stream_port;
        if (request.play && ++plays > 1) relay.relay_target = "/bad/one-packet";
        return request.play && plays == 1 ? Pass(stream_port) : relay;
    });
    ReaderLog log;
    ReaderPipeline playback;
    ASSERT_EQ(playback.Load(server.Url("/D11Cam4")), com::S_OK) << playback.Detail();
    playback.Run();
    std::vector<SeenRequest> after = AfterThePass(server, playback, log, 14);
    size_t replays = 0;
    while (replays < after.size() && after[replays].play) ++replays;
    EXPECT_LE(replays, 11u) << "the reader's log ends:\n" << log.Tail();
    // Each start over of the demuxer put a new stream's events into queues that a graph without a
    // picture never drains: only the answer right after the pass starts over.
    EXPECT_LE(Restarts(log), 1u) << "the reader's log ends:\n" << log.Tail();
}

// A server that keeps each connection a second with one packet in it: each counts as played, but
// no whole picture ever comes, so the graph never starts, and every start over of the demuxer
// left a new stream's events in its queues (the player grew by a MiB a minute).
TEST(HostilePlays, ConnectionsOfAGraphThatNeverStartsGoOnInOneTimeline) {
    ReaderLog log;
    ReaderPipeline playback;
    ASSERT_EQ(playback.Load(Server().Url("/bad/one-packet?hold=1000")), com::S_OK) << playback.Detail();
    playback.Run();
    ASSERT_TRUE(playback.WaitFor(
        [&](const Seen& s) { return s.error != 0 || playback.Counts().connections >= 4; }, 60000))
        << "the reader's log ends:\n" << log.Tail();
    EXPECT_EQ(playback.Observed().error, 0) << playback.Observed().error_detail;
    EXPECT_EQ(Restarts(log), 0u) << "the reader's log ends:\n" << log.Tail();
}

// Plays after a pass answered with a redirect: followed within the server that described the
// stream, not to another one (which a hostile server would aim the player at).
struct RedirectCase {
    const char* name;
    bool elsewhere;
    friend void PrintTo(const RedirectCase& c, std::ostream* out) { *out << c.name; }
};

class RedirectedPlays : public ::testing::TestWithParam<RedirectCase> {};

TEST_P(RedirectedPlays, StayWithTheServerThatDescribedTheStream) {
    const int stream_port = Server().Port();
    CountingServer elsewhere([&](const SeenRequest&) {
        Reply relay;
        relay.relay_port = stream_port;
        return relay;
    });
    const std::string moved =
        GetParam().elsewhere ? elsewhere.Url("/D11Cam4") : std::string("/moved/D11Cam4");
    int plays = 0;  // on the server's thread
    CountingServer server([&](const SeenRequest& request) {
        Reply relay;
        relay.relay_port = stream_port;
        if (request.target == "/moved/D11Cam4") {
            relay.relay_target = "/D11Cam4";
        } else if (request.play && ++plays > 1) {
            relay.relay_port = 0;
            relay.bytes = "HTTP/1.0 302 Found\r\nLocation: " + moved + "\r\nContent-Length: 0\r\n\r\n";
        } else if (request.play) {
            relay = Pass(stream_port);
        }
        return relay;
    });
    ReaderLog log;
    ReaderPipeline playback;
    ASSERT_EQ(playback.Load(server.Url("/D11Cam4")), com::S_OK) << playback.Detail();
    playback.Run();
    if (GetParam().elsewhere) {
        AfterThePass(server, playback, log, 4);
        EXPECT_TRUE(elsewhere.Seen().empty()) << "the reader's log ends:\n" << log.Tail();
        return;
    }
    ASSERT_TRUE(playback.WaitFor(
        [&](const Seen& s) {
            const std::vector<SeenRequest> seen = server.Seen();
            return s.error != 0 || std::any_of(seen.begin(), seen.end(), [](const SeenRequest& r) {
                       return r.target == "/moved/D11Cam4";
                   });
        },
        60000))
        << "the reader's log ends:\n" << log.Tail();
    const long samples = playback.Observed().audio_samples;
    EXPECT_TRUE(playback.WaitFor([&](const Seen& s) { return s.audio_samples > samples + 44100 / 10; }, 60000))
        << "no sound where the redirect led; the reader's log ends:\n" << log.Tail();
}

INSTANTIATE_TEST_SUITE_P(Redirects, RedirectedPlays,
                         ::testing::Values(RedirectCase{"ToAnotherServer", true},
                                           RedirectCase{"WithinTheServer", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace asf::testing
