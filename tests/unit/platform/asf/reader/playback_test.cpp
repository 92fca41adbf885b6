// Streams from the local server played through the reader into real decoders: the picture is the
// saturated test pattern and the sound the 440 Hz tone, whatever the way in.
#include "tests/unit/platform/asf/reader/reader_pipeline.h"

#include <gtest/gtest.h>

#include "platform/asf/reader/demux_bin.h"

#include "tests/support/stream_server.h"

namespace asf::testing {
namespace {

struct Way {
    const char* name;
    std::string path;
    bool video;
    bool audio;
};

class PlaysFrom : public ::testing::TestWithParam<Way> {};

TEST_P(PlaysFrom, DeliversPatternFramesAndToneSamples) {
    const Way& way = GetParam();
    ReaderPipeline playback;
    ASSERT_EQ(playback.Load(Server().Url(way.path)), com::S_OK) << playback.Detail();
    EXPECT_EQ(playback.PinIds().size(), static_cast<size_t>(way.video + way.audio));
    playback.Run();
    bool done = playback.WaitFor(
        [&](const Seen& s) {
            return s.error != 0 || ((!way.video || s.yellow_frames >= 10) && (!way.audio || s.audio_samples >= 44100));
        },
        20000);
    const Seen& seen = playback.Observed();
    ASSERT_TRUE(done) << "frames " << seen.video_frames << ", samples " << seen.audio_samples;
    ASSERT_EQ(seen.error, 0) << seen.error_detail;
    if (way.audio) {
        EXPECT_NEAR(seen.ToneHz(), 440.0, 25.0);
    } else {
        EXPECT_EQ(seen.audio_samples, 0);
    }
    if (!way.video) {
        EXPECT_EQ(seen.video_frames, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Server, PlaysFrom,
    ::testing::Values(Way{"Live", "/D11Cam4", true, true}, Way{"LiveAudio", "/live/audio", false, true},
                      Way{"LiveVideo", "/live/video", true, false}, Way{"OnDemand", "/vod/av", true, true},
                      Way{"OnDemandAudio", "/vod/audio", false, true}, Way{"PlainFile", "/file/av.asf", true, true},
                      Way{"Redirect", "/redirect/redirect/D11Cam4", true, true},
                      Way{"Playlist", "/playlist.asx", true, true}, Way{"ReferencePlaylist", "/playlist.ini", true, true},
                      Way{"FirstCodecGeneration", "/vod/v1", true, true},
                      // A picture that cannot be decoded gets no pin; the sound plays alone.
                      Way{"EncryptedPictureLeftOut", "/bad/encrypted-video", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace asf::testing

namespace asf::testing {
namespace {

TEST(ReaderPipeline, LiveAndOnDemandAreAskedForDifferently) {
    for (const char* path : {"/D11Cam4", "/vod/audio"}) {
        ReaderPipeline playback;
        ASSERT_EQ(playback.Load(Server().Url(path)), com::S_OK) << playback.Detail();
        playback.Run();
        playback.WaitFor([](const Seen& s) { return s.audio_samples > 0 || s.error != 0; }, 15000);
    }
    std::string log = Server().Log();
    auto play_of = [&](const std::string& path) {
        size_t at = log.rfind("\"path\": \"" + path + "\"");
        size_t end = log.find("\"client_guid\"", at);
        return at == std::string::npos ? std::string() : log.substr(at, end - at);
    };
    // A broadcast starts where it is; a file is asked for from its start.
    EXPECT_EQ(play_of("/D11Cam4").find("stream-time"), std::string::npos) << play_of("/D11Cam4");
    EXPECT_NE(play_of("/vod/audio").find("stream-time=0"), std::string::npos) << play_of("/vod/audio");
    EXPECT_NE(play_of("/vod/audio").find("\"kind\": \"play\""), std::string::npos);
    EXPECT_NE(play_of("/D11Cam4").find("\"kind\": \"play\""), std::string::npos);
}

TEST(ReaderPipeline, AnMmsUrlRollsOverToTheHttpStreamingProtocol) {
    // The query tells this load's requests apart from every other test's in the server's log.
    std::string url = "mms://127.0.0.1:" + std::to_string(Server().Port()) + "/D11Cam4?via=mms";
    ReaderPipeline playback;
    ASSERT_EQ(playback.Load(url), com::S_OK) << playback.Detail();
    EXPECT_EQ(playback.PinIds().size(), 2u);
    playback.Run();
    EXPECT_TRUE(playback.WaitFor(
        [](const Seen& s) { return s.error != 0 || (s.yellow_frames >= 10 && s.audio_samples >= 44100); },
        20000))
        << "frames " << playback.Observed().yellow_frames << ", samples "
        << playback.Observed().audio_samples;
    EXPECT_EQ(playback.Observed().error, 0) << playback.Observed().error_detail;
    EXPECT_NEAR(playback.Observed().ToneHz(), 440.0, 25.0);
    // Described, then played, as the HTTP streaming protocol's client does it, on the URL's port.
    std::string log = Server().Log();
    std::string path = "\"path\": \"/D11Cam4\", \"query\": \"via=mms\"";
    auto request_at = [&](size_t from) {
        size_t at = log.find(path, from);
        return at == std::string::npos ? std::string() : log.substr(at, log.find("\"client_guid\"", at) - at);
    };
    std::string describe = request_at(0);
    std::string play = request_at(log.find(path) + 1);
    EXPECT_NE(describe.find("\"kind\": \"describe\""), std::string::npos) << log;
    EXPECT_NE(play.find("\"kind\": \"play\""), std::string::npos) << log;
    EXPECT_NE(play.find("xPlayStrm=1"), std::string::npos) << play;
}

TEST(ReaderPipeline, AnUnconnectedPictureDoesNotHoldBackTheSound) {
    for (const char* path : {"/D11Cam4", "/vod/av"}) {
        SCOPED_TRACE(path);
        ReaderPipeline playback;
        ASSERT_EQ(playback.Load(Server().Url(path)), com::S_OK) << playback.Detail();
        playback.Run({u"Audio"});
        EXPECT_TRUE(playback.WaitFor([](const Seen& s) { return s.error != 0 || s.audio_samples >= 44100; }, 15000));
        EXPECT_EQ(playback.Observed().error, 0) << playback.Observed().error_detail;
        EXPECT_EQ(playback.Observed().video_frames, 0);
    }
}

}  // namespace
}  // namespace asf::testing

namespace asf::testing {
namespace {

// The server starts this client between key frames, as third-party servers do: the pictures before
// the next key frame would decode to garbage. None of them may reach the sink, the first picture
// is a whole one, and the sound does not wait for it. Also when the server marks every picture as
// a key frame, as one does that remuxes a file without parsing its pictures.
TEST(ReaderPipeline, JoiningBetweenKeyFramesShowsOnlyWholePicturesFromTheNextKeyFrame) {
    for (const char* path : {"/D11Cam4?join=delta", "/D11Cam4?join=delta&keys=all"}) {
        SCOPED_TRACE(path);
        ReaderPipeline playback;
        ASSERT_EQ(playback.Load(Server().Url(path)), com::S_OK) << playback.Detail();
        playback.Run();
        bool done = playback.WaitFor(
            [](const Seen& s) { return s.error != 0 || (s.video_frames >= 25 && s.audio_samples >= 44100); },
            20000);
        const Seen& seen = playback.Observed();
        ASSERT_TRUE(done) << "frames " << seen.video_frames << ", samples " << seen.audio_samples;
        ASSERT_EQ(seen.error, 0) << seen.error_detail;
        EXPECT_GT(playback.Counts().early_pictures, 0) << "the first packets held no picture to leave out";
        EXPECT_EQ(seen.yellow_frames.load(), seen.video_frames.load())
            << "pictures decoded without their key frame";
        EXPECT_NEAR(seen.ToneHz(), 440.0, 25.0);
    }
}

// A server that marks no picture as a key frame: the sound plays at once and the pictures come
// after a bounded wait instead of never.
TEST(ReaderPipeline, AStreamWithoutMarkedKeyFramesStillGetsItsPicture) {
    ReaderPipeline playback;
    ASSERT_EQ(playback.Load(Server().Url("/D11Cam4?keys=none")), com::S_OK) << playback.Detail();
    playback.Run();
    bool sound =
        playback.WaitFor([](const Seen& s) { return s.error != 0 || s.audio_samples >= 44100; }, 20000);
    ASSERT_TRUE(sound) << "no sound while the pictures wait for a key frame";
    EXPECT_EQ(playback.Observed().video_frames, 0) << "pictures passed before the wait was over";
    bool pictures =
        playback.WaitFor([](const Seen& s) { return s.error != 0 || s.yellow_frames >= 10; }, 40000);
    const Seen& seen = playback.Observed();
    ASSERT_TRUE(pictures) << "frames " << seen.video_frames;
    ASSERT_EQ(seen.error, 0) << seen.error_detail;
    EXPECT_GT(playback.Counts().early_pictures, 0);
}

// The first key frame of a join arrives ahead of its time with the sound already playing: it is
// moved to as soon as it can be shown (at the earliest where the timeline starts), never before the
// first picture it stands in for, never later than its own time, and left alone when a time is
// unknown.
TEST(ReaderPipeline, AnEarlyKeyFrameIsShownAsSoonAsItCanBe) {
    constexpr GstClockTime kMs = GST_MSECOND, kNone = GST_CLOCK_TIME_NONE, kLead = 40 * kMs;
    struct Case {
        const char* what;
        GstClockTime pts, first_left_out, start, base, now, expected;
    } cases[] = {
        {"early: due now plus the lead", 2000 * kMs, 1000 * kMs, 0, 0, 1500 * kMs, 1540 * kMs},
        {"not early: keeps its time", 1500 * kMs, 1000 * kMs, 0, 0, 1500 * kMs, kNone},
        {"never before what it stands in for", 2000 * kMs, 1000 * kMs, 0, 0, 500 * kMs, 1000 * kMs},
        {"a segment that starts later and was moved", 12000 * kMs, 10500 * kMs, 10000 * kMs, 3000 * kMs,
         4000 * kMs, 11040 * kMs},
        {"a timeline that begins after now + lead: at its start", 2000 * kMs, 1000 * kMs, 0, 5000 * kMs,
         1000 * kMs, 1000 * kMs},
        {"...though not before what it stands in for", 2000 * kMs, 1500 * kMs, 1000 * kMs, 5000 * kMs,
         1000 * kMs, 1500 * kMs},
        {"not yet playing", 2000 * kMs, 1000 * kMs, 0, 0, kNone, kNone},
        {"no time on the key frame", kNone, 1000 * kMs, 0, 0, 1500 * kMs, kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(reader::EarlyKeyFrameTime(c.pts, c.first_left_out, c.start, c.base, c.now, kLead), c.expected);
    }
}

}  // namespace
}  // namespace asf::testing
