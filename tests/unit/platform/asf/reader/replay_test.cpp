// What the reader asks a live server for when it drops the connection at the end of a pass: the
// stream again at once with a play request, no describe first, so that a looping server's next
// pass is had from its start. Counted at a server on 127.0.0.1 that relays the project's stream
// server and drops each play after a little of it, as a looping server drops its clients.
#include <gtest/gtest.h>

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
    relay.relay_bytes = 64 * 1024;  // some of the broadcast, then the connection drops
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

}  // namespace
}  // namespace asf::testing
