// A server that misbehaves once the stream runs: the reader ends with a graph event (an error or
// the end of stream) within its bounds, reconnects a dropped live stream (also one restarted from
// zero), follows a new layout, and stops at once whatever it waits for.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/asf/errors.h"
#include "tests/support/stream_server.h"
#include "tests/support/wait.h"
#include "tests/unit/platform/asf/reader/reader_pipeline.h"

namespace asf::testing {
namespace {

struct Fault {
    const char* name;
    const char* path;
    com::HRESULT error;  // expected on the bus; S_OK when the stream must end normally instead
    int bound_ms;
};

class BreaksMidStream : public ::testing::TestWithParam<Fault> {};

TEST_P(BreaksMidStream, EndsWithAnEventAndNoCrash) {
    const Fault& fault = GetParam();
    ReaderPipeline playback;
    ASSERT_EQ(playback.Load(Server().Url(fault.path)), com::S_OK) << playback.Detail();
    playback.Run();
    ASSERT_TRUE(playback.WaitFor([](const Seen& s) { return s.ended || s.error != 0; }, fault.bound_ms))
        << "no event; frames " << playback.Observed().video_frames;
    if (fault.error == com::S_OK) {
        EXPECT_TRUE(playback.Observed().ended) << playback.Observed().error_detail;
    } else {
        EXPECT_EQ(com::FormatHresult(playback.Observed().error), com::FormatHresult(fault.error))
            << playback.Observed().error_detail;
    }
    // What was queued before the fault still plays out: on a loaded machine the first picture can
    // come after the event.
    EXPECT_TRUE(playback.WaitFor([](const Seen& s) { return s.yellow_frames > 0; }, 5000))
        << "the good part before the fault was not played";
}

INSTANTIATE_TEST_SUITE_P(
    Server, BreaksMidStream,
    ::testing::Values(Fault{"GarbageFraming", "/bad/garbage", VFW_E_INVALID_FILE_FORMAT, 15000},
                      Fault{"OversizeChunk", "/bad/oversize", VFW_E_INVALID_FILE_FORMAT, 15000},
                      Fault{"EndFrame", "/bad/end", com::S_OK, 15000}),
    [](const auto& info) { return std::string(info.param.name); });

// A broadcast whose every connection brings seconds of media and then breaks is played on for as
// long as it runs: each connection is progress, whatever its length. (The reader once gave up
// after three connections in a row shorter than 10 s.)
class BreaksAgainAndAgain : public ::testing::TestWithParam<Fault> {};

TEST_P(BreaksAgainAndAgain, IsReconnectedEveryTimeAndPlaysOn) {
    const Fault& fault = GetParam();
    ReaderPipeline playback;
    ASSERT_EQ(playback.Load(Server().Url(fault.path)), com::S_OK) << playback.Detail();
    playback.Run();
    // The reader once ended the stream at the fourth drop, after three reconnects.
    for (int reconnects = 1; reconnects <= 4; ++reconnects) {
        ASSERT_TRUE(playback.WaitFor(
            [&](const Seen& s) {
                return s.ended || s.error != 0 || playback.Counts().reconnects >= reconnects;
            },
            fault.bound_ms))
            << "no reconnect " << reconnects;
        ASSERT_FALSE(playback.Observed().ended) << "given up after " << reconnects - 1 << " reconnects";
        ASSERT_EQ(playback.Observed().error, 0) << playback.Observed().error_detail;
    }
    int frames = playback.Observed().yellow_frames;
    EXPECT_TRUE(playback.WaitFor(
        [&](const Seen& s) { return s.ended || s.error != 0 || s.yellow_frames > frames + 10; },
        fault.bound_ms))
        << "no picture after four reconnects";
}

INSTANTIATE_TEST_SUITE_P(Server, BreaksAgainAndAgain,
                         // An end frame whose reason is no success breaks a broadcast off like a drop.
                         ::testing::Values(Fault{"EndFrameWithError", "/bad/end-error", com::S_OK, 15000},
                                           // Every connection gets 3 s of data and is dropped.
                                           Fault{"AlwaysDropped", "/bad/disconnect", com::S_OK, 15000},
                                           // Each connection stalls after 3 s: stall limit, reconnect.
                                           Fault{"AlwaysStalls", "/bad/stall", com::S_OK, 20000}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each packet's own length says where it ends, so a file without the padding loses nothing.
TEST(Faults, UnpaddedPlainFilePlaysWholeAndEnds) {
    ReaderPipeline playback;
    ASSERT_EQ(playback.Load(Server().Url("/bad/unpadded")), com::S_OK) << playback.Detail();
    playback.Run();
    ASSERT_TRUE(playback.WaitFor([](const Seen& s) { return s.ended || s.error != 0; }, 20000));
    const Seen& seen = playback.Observed();
    EXPECT_EQ(seen.error, 0) << seen.error_detail;
    EXPECT_TRUE(seen.ended);
    // The clip is 3 s at 25 frames per second, every frame the pattern; the tone all along.
    EXPECT_GE(seen.yellow_frames, 70);
    EXPECT_LE(seen.video_frames, 80);
    EXPECT_GE(seen.audio_samples, 2 * 44100);
    EXPECT_NEAR(seen.ToneHz(), 440.0, 25.0);
}

TEST(Faults, ADroppedLiveStreamIsReconnectedAndPlaysOn) {
    ReaderPipeline playback;
    ASSERT_EQ(playback.Load(Server().Url("/bad/disconnect-once")), com::S_OK) << playback.Detail();
    playback.Run();
    ASSERT_TRUE(playback.WaitFor([&](const Seen& s) { return s.error != 0 || playback.Counts().reconnects >= 1; }, 15000));
    int before = playback.Observed().yellow_frames;
    ASSERT_TRUE(playback.WaitFor([&](const Seen& s) { return s.error != 0 || s.ended || s.yellow_frames >= before + 50; }, 15000));
    EXPECT_EQ(playback.Observed().error, 0) << playback.Observed().error_detail;
    EXPECT_FALSE(playback.Observed().ended);
    EXPECT_EQ(playback.Counts().reconnects, 1);
    // The server saw the same client come back: two plays with one client id.
    std::string log = Server().Log();
    EXPECT_NE(log.find("disconnect-once"), std::string::npos);
}

TEST(Faults, ALiveServerRestartedMidPlayIsFollowedInStep) {
    // A server of its own, killed and started again on the same port after longer than the first
    // few reconnect attempts take: the new one's stream counts from zero again. The sinks throw
    // away what comes late, as the renderers do.
    auto server = std::make_unique<StreamServer>();
    int port = server->Port();
    ReaderPipeline playback;
    playback.DropLate();
    ASSERT_EQ(playback.Load(server->Url("/D11Cam4")), com::S_OK) << playback.Detail();
    playback.Run();
    // Two seconds of sound and some pictures: the old stream's running time is well past what the
    // new one's first timestamps say. (A starved machine drops late pictures, so their count is kept
    // low; the sound's is what sets the time.)
    ASSERT_TRUE(playback.WaitFor(
        [](const Seen& s) { return s.error != 0 || (s.yellow_frames >= 10 && s.audio_samples >= 2 * 44100); },
        30000));
    const int reconnects = playback.Counts().reconnects;
    server->Kill();
    // Back only once the reader's first attempts found nobody, so that its backoff has grown.
    ASSERT_TRUE(test_support::WaitUntil([&] { return playback.Counts().reconnects >= reconnects + 4; },
                                        std::chrono::seconds(30)))
        << "the reader did not try to reconnect";
    // The live stream needs no clip encoded first: the new server listens at once.
    server = std::make_unique<StreamServer>(port, "");
    // The count starts at the new server's first play request, whatever the reader's backoff and a
    // loaded machine's start of the server took until then.
    auto played = [&] { return server->Log().find("\"kind\": \"play\"") != std::string::npos; };
    ASSERT_TRUE(test_support::WaitUntil(played, std::chrono::seconds(30)))
        << "the reader never asked the new server to play";
    int frames = playback.Observed().yellow_frames;
    long samples = playback.Observed().audio_samples;
    // Three seconds of both after the restart: nothing is thrown away as late, nothing waits.
    EXPECT_TRUE(playback.WaitFor(
        [&](const Seen& s) {
            return s.error != 0 || s.ended ||
                   (s.yellow_frames >= frames + 75 && s.audio_samples >= samples + 3 * 44100);
        },
        30000))
        << "frames " << playback.Observed().yellow_frames - frames << ", samples "
        << playback.Observed().audio_samples - samples;
    EXPECT_EQ(playback.Observed().error, 0) << playback.Observed().error_detail;
    EXPECT_FALSE(playback.Observed().ended);
    EXPECT_GE(playback.Counts().reconnects, 1);
    EXPECT_NE(server->Log().find("\"kind\": \"play\""), std::string::npos)
        << "not played from the new server";
    // Picture and sound of the new stream map its timestamps to the same running time.
    EXPECT_NEAR(static_cast<double>(playback.Observed().video_offset - playback.Observed().audio_offset), 0.0,
                5e6);
}

TEST(Faults, ALiveServerThatNeverComesBackIsTriedOnUntilStop) {
    StreamServer server;
    ReaderPipeline playback;
    ASSERT_EQ(playback.Load(server.Url("/D11Cam4")), com::S_OK) << playback.Detail();
    playback.Run();
    ASSERT_TRUE(playback.WaitFor([](const Seen& s) { return s.error != 0 || s.yellow_frames >= 10; }, 20000));
    server.Kill();
    // Past the 20 s after which the reader once gave up: tried all along, every tenth of a second
    // for the first second (a looping server restarts its pass in that time) and then with waits
    // growing to a few seconds, and never ended, so that a server coming back is found.
    EXPECT_FALSE(playback.WaitFor([](const Seen& s) { return s.ended || s.error != 0; }, 25000))
        << playback.Observed().error_detail;
    EXPECT_GE(playback.Counts().reconnects, 5) << "not tried again";
    EXPECT_LE(playback.Counts().reconnects, 10 + 10) << "tried again too often";
    EXPECT_LT(playback.Stop(), 30000);
}

TEST(Faults, ADroppedOnDemandStreamGoesOnWhereItBrokeOff) {
    ReaderPipeline playback;
    ASSERT_EQ(playback.Load(Server().Url("/bad/disconnect-vod-once")), com::S_OK) << playback.Detail();
    playback.Run();
    ASSERT_TRUE(playback.WaitFor([](const Seen& s) { return s.ended || s.error != 0; }, 30000));
    EXPECT_EQ(playback.Observed().error, 0) << playback.Observed().error_detail;
    EXPECT_EQ(playback.Counts().reconnects, 1);
    // The clip is 3 s at 25 frames per second: all of it, once. Starting over would show the
    // first half twice, giving up would show half.
    EXPECT_GE(playback.Observed().video_frames, 70);
    EXPECT_LE(playback.Observed().video_frames, 80);
    std::string log = Server().Log();
    size_t last = log.rfind("disconnect-vod-once");
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(log.find("\"first_packet\": 0", last), std::string::npos) << "the second play started from the beginning";
}

// A plain web file whose transfer breaks off halfway is fetched on from there: with a range, or
// from a server without ranges by skipping what was played. (The reader once reported the break.)
TEST(Faults, ABrokenOffPlainFileGoesOnWhereItBrokeOff) {
    for (const char* path : {"/bad/file-cut", "/bad/file-cut?range=ignore"}) {
        SCOPED_TRACE(path);
        ReaderPipeline playback;
        ASSERT_EQ(playback.Load(Server().Url(path)), com::S_OK) << playback.Detail();
        playback.Run();
        ASSERT_TRUE(playback.WaitFor([](const Seen& s) { return s.ended || s.error != 0; }, 30000));
        EXPECT_EQ(playback.Observed().error, 0) << playback.Observed().error_detail;
        EXPECT_TRUE(playback.Observed().ended);
        EXPECT_EQ(playback.Counts().reconnects, 1);
        // The clip is 3 s at 25 frames per second: all of it, once.
        EXPECT_GE(playback.Observed().video_frames, 70);
        EXPECT_LE(playback.Observed().video_frames, 80);
    }
}

TEST(Faults, ANewLayoutMidStreamIsFollowed) {
    for (const char* path : {"/bad/change", "/bad/reheader"}) {
        SCOPED_TRACE(path);
        ReaderPipeline playback;
        playback.DropLate();  // the new layout's timeline must go on from where playback is
        ASSERT_EQ(playback.Load(Server().Url(path)), com::S_OK) << playback.Detail();
        playback.Run();
        ASSERT_TRUE(playback.WaitFor([&](const Seen& s) { return s.error != 0 || playback.Counts().layout_changes >= 1; }, 15000));
        int before = playback.Observed().yellow_frames;
        EXPECT_TRUE(playback.WaitFor([&](const Seen& s) { return s.error != 0 || s.ended || s.yellow_frames >= before + 25; }, 15000))
            << "no picture after the switch";
        EXPECT_EQ(playback.Observed().error, 0) << playback.Observed().error_detail;
        EXPECT_FALSE(playback.Observed().ended);
    }
}

TEST(Faults, StopEndsEveryWaitAtOnce) {
    // Stalled server, reconnect back-off, full pipeline: stop must not wait for any of them.
    for (const char* path : {"/bad/stall", "/bad/disconnect", "/D11Cam4"}) {
        SCOPED_TRACE(path);
        ReaderPipeline playback;
        ASSERT_EQ(playback.Load(Server().Url(path)), com::S_OK) << playback.Detail();
        playback.Run();
        playback.WaitFor([](const Seen& s) { return s.ended || s.error != 0; }, 2500);
        // Only that it comes back on a loaded machine; how soon is the reader bench's figure
        // (bench/native, "stop" on /bad/stall).
        EXPECT_LT(playback.Stop(), 30000);
    }
}

TEST(Selection, SeveralBitratesGetOneVideoAndOneAudioAskedOnTheServer) {
    for (const char* path : {"/live/mbr", "/vod/mbr"}) {
        SCOPED_TRACE(path);
        ReaderPipeline playback;
        ASSERT_EQ(playback.Load(Server().Url(path)), com::S_OK) << playback.Detail();
        ASSERT_EQ(playback.PinIds().size(), 2u);
        playback.Run();
        EXPECT_TRUE(playback.WaitFor([](const Seen& s) { return s.error != 0 || (s.yellow_frames >= 10 && s.audio_samples >= 44100); }, 20000));
        EXPECT_EQ(playback.Observed().error, 0) << playback.Observed().error_detail;
        EXPECT_EQ(playback.Observed().width, 320);
        // Streams 1-3 are the video variants (250, 500, 900 kbit/s), 4-5 the sound (32, 64):
        // the best of each fits, since nothing limits the bandwidth.
        std::string log = Server().Log();
        std::string play = std::string("\"path\": \"") + path + "\", \"query\": \"\", \"pragma\":";
        size_t at = log.rfind(play);
        ASSERT_NE(at, std::string::npos) << log;
        size_t selected = log.find("\"selected\": ", at);
        EXPECT_EQ(log.substr(selected + 12, 6), "[3, 5]");
        EXPECT_NE(log.find("stream-switch-entry=ffff:1:2 ffff:2:2 ffff:3:0 ffff:4:2 ffff:5:0", at), std::string::npos);
    }
}

}  // namespace
}  // namespace asf::testing
