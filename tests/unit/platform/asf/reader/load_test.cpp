// Load against everything that is not a playable stream: it fails with a code that names the
// cause, within its bound, leaves the reader without pins, keeps the window pump going, and the
// same reader then loads a good stream.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/asf/errors.h"
#include "platform/asf/net/http.h"
#include "platform/asf/wait.h"
#include "tests/support/stream_server.h"
#include "tests/unit/platform/asf/reader/reader_pipeline.h"

namespace asf::testing {
namespace {

struct BadInput {
    const char* name;
    std::string url;  // a path on the server when it starts with '/'
    com::HRESULT expected;
    const char* detail;               // what the developer detail must mention
    std::string (*make)() = nullptr;  // else makes what the URL names on this machine and returns it
};

std::string Resolve(const BadInput& input) {
    if (input.make) return input.make();
    return input.url.rfind('/', 0) == 0 ? Server().Url(input.url) : input.url;
}

// Paths of this process's own: another run, maybe another user's, may make its own.
std::string OwnPath(const char* name) {
    return ::testing::TempDir() + "zav_reader_" + name + "_" + std::to_string(getpid());
}

// A named pipe with no writer: opening it for reading waits for one, for good.
std::string NamedPipe() {
    std::string path = OwnPath("pipe.asf");
    unlink(path.c_str());
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    return path;
}

std::string Socket() {
    std::string path = OwnPath("socket.asf");
    unlink(path.c_str());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    listen(fd, 1);  // kept open, so that something answers where the path leads
    return path;
}

std::atomic<int> pumped{0};
void CountPump() { ++pumped; }

class LoadFails : public ::testing::TestWithParam<BadInput> {};

TEST_P(LoadFails, WithTheCauseAndThenLoadsAGoodStream) {
    const BadInput& input = GetParam();
    ReaderPipeline playback;
    pumped = 0;
    SetWaitPump(CountPump);
    auto start = std::chrono::steady_clock::now();
    const std::string url = Resolve(input);
    com::HRESULT hr = playback.Load(url);
    auto took = std::chrono::steady_clock::now() - start;
    SetWaitPump(nullptr);
    if (input.make) unlink(url.c_str());

    EXPECT_EQ(com::FormatHresult(hr), com::FormatHresult(input.expected)) << playback.Detail();
    EXPECT_NE(playback.Detail().find(input.detail), std::string::npos) << playback.Detail();
    EXPECT_TRUE(playback.PinIds().empty());
    // Bounded: the slowest causes (a silent server, a trickle) end at the header time-out (7 s
    // with the connect); the bound leaves room for a loaded machine and fails only on a wait
    // without a limit.
    EXPECT_LT(took, std::chrono::seconds(30));
    // The window is pumped every few tens of milliseconds while Load waits; one pump per second
    // of waiting is far below that, so a loaded machine passes, and a wait that stops pumping
    // (or never starts) does not.
    const auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(took).count();
    EXPECT_GE(pumped.load(), whole_seconds) << "the window was not kept painting";

    ASSERT_EQ(playback.Load(Server().Url("/vod/audio")), com::S_OK) << playback.Detail();
    EXPECT_EQ(playback.PinIds(), std::vector<std::u16string>{u"Audio"});
}

INSTANTIATE_TEST_SUITE_P(
    Server, LoadFails,
    ::testing::Values(
        BadInput{"Empty", "", com::E_INVALIDARG, "\"\""},
        BadInput{"OtherScheme", "rtsp://127.0.0.1/D11Cam4", com::E_INVALIDARG, "rtsp"},
        BadInput{"TcpOnlyScheme", "mmst://127.0.0.1/D11Cam4", com::E_INVALIDARG, "mmst://"},
        BadInput{"UdpOnlyScheme", "mmsu://127.0.0.1/D11Cam4", com::E_INVALIDARG, "mmsu://"},
        BadInput{"NotFound", "/no/such/stream", com::E_FILE_NOT_FOUND, "HTTP 404"},
        BadInput{"Refused", "http://127.0.0.1:1/D11Cam4", com::E_CONNECTION_REFUSED, "127.0.0.1:1"},
        BadInput{"WebPage", "/bad/html", VFW_E_UNKNOWN_FILE_TYPE, "text/html"},
        BadInput{"TruncatedHeader", "/bad/truncated-header", VFW_E_INVALID_FILE_FORMAT, "truncated"},
        BadInput{"SilentServer", "/bad/stall-describe", com::E_TIMEOUT, "stream header"},
        BadInput{"Trickle", "/bad/trickle", com::E_TIMEOUT, "stream header"},
        BadInput{"RedirectLoop", "/bad/redirect-loop", INET_E_REDIRECT_FAILED, "redirect-loop"},
        BadInput{"PlaylistLoop", "/bad/playlist-loop", INET_E_REDIRECT_FAILED, "itself"},
        // A list from the network may not open files here, even ASF ones.
        BadInput{"PlaylistToLocalFile", "/playlist.asx?entry=file://" ZAV_SOURCE_DIR "/README.md", VFW_E_INVALID_FILE_FORMAT, "no entry"},
        BadInput{"MissingFile", "file:///nonexistent/dir/clip.asf", com::E_FILE_NOT_FOUND, "clip.asf"},
        BadInput{"NotAnAsfFile", "file://" ZAV_SOURCE_DIR "/README.md", VFW_E_UNKNOWN_FILE_TYPE, "README.md"},
        // What a path names besides a file is refused for what it is, without waiting on it.
        BadInput{"NamedPipe", "", VFW_E_UNKNOWN_FILE_TYPE, "named pipe", NamedPipe},
        BadInput{"Directory", "file://" ZAV_SOURCE_DIR, VFW_E_UNKNOWN_FILE_TYPE, "directory"},
        BadInput{"EndlessDevice", "file:///dev/zero", VFW_E_UNKNOWN_FILE_TYPE, "device"},
        BadInput{"Socket", "", VFW_E_UNKNOWN_FILE_TYPE, "socket", Socket}),
    [](const auto& info) { return std::string(info.param.name); });

// A Load of `url` that must fail: its detail, then what it wrote on stderr. The detail still
// names the host, so that the user can tell which server failed.
std::vector<std::string> FailedLoadTexts(const std::string& url) {
    ReaderPipeline playback;
    ::testing::internal::CaptureStderr();
    com::HRESULT hr = playback.Load(url);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(com::FAILED(hr));
    EXPECT_NE(playback.Detail().find("127.0.0.1"), std::string::npos) << playback.Detail();
    return {playback.Detail(), log};
}

TEST(Load, KeepsTheUserInformationOfAUrlOutOfItsDetailAndTheLog) {
    std::string authority = "zuser:zsecret@127.0.0.1:" + std::to_string(Server().Port());
    for (const std::string& url : std::vector<std::string>{
             "http://" + authority + "/no/such/stream", "http://" + authority + "/bad/html",
             "http://zuser:zsecret@127.0.0.1:1/D11Cam4",
             "http://" + authority + "/redirect/no/such/stream"}) {
        SCOPED_TRACE(url);
        const std::vector<std::string> texts = FailedLoadTexts(url);
        EXPECT_NE(texts[1].find("127.0.0.1"), std::string::npos) << texts[1];
        for (const std::string& text : texts) {
            EXPECT_EQ(text.find("zsecret"), std::string::npos) << text;
            EXPECT_EQ(text.find("zuser"), std::string::npos) << text;
        }
    }
}

// A password may hold what ends a URL in free text (a blank, a quote, an angle bracket), and the
// reader takes all of it into the user information; none of it reaches the detail, the failure
// line on stderr or the reader's log, whichever way the open fails.
TEST(Load, KeepsPasswordsWithBlanksQuotesAndBracketsOutOfItsDetailAndTheLog) {
    const std::string port = std::to_string(Server().Port());
    gst_debug_set_threshold_for_name("zavreader", GST_LEVEL_LOG);
    for (std::string_view password : {"zp w", "zp<w", "zp>w", "zp\"w", "zp'w"}) {
        for (std::string_view scheme : {"http", "mms"}) {
            const std::string authority =
                std::string(scheme) + "://zbob:" + std::string(password) + "@127.0.0.1";
            for (const std::string& url : {authority + ":" + port + "/no/such/stream",
                                           authority + ":" + port + "/redirect/no/such/stream",
                                           authority + ":1/D11Cam4", authority + ":99999/D11Cam4"}) {
                SCOPED_TRACE(url);
                for (const std::string& text : FailedLoadTexts(url)) {
                    EXPECT_EQ(text.find("zp"), std::string::npos) << text;
                    EXPECT_EQ(text.find("zbob"), std::string::npos) << text;
                    EXPECT_EQ(text.find("w@"), std::string::npos) << text;
                }
            }
        }
    }
    gst_debug_unset_threshold_for_name("zavreader");
}

TEST(Load, OfALocalFilePlaysItThroughTheDemuxer) {
    // The server's plain file, saved here, is a local file like any other.
    // Named for this process: another run, maybe another user's, may be saving its own copy.
    std::string path = ::testing::TempDir() + "zav_reader_clip_" + std::to_string(getpid()) + ".asf";
    ASSERT_TRUE(SaveTo(Server().Url("/file/av.asf"), path));
    ReaderPipeline playback;
    ASSERT_EQ(playback.Load(path), com::S_OK) << playback.Detail();
    playback.Run();
    EXPECT_TRUE(playback.WaitFor([](const Seen& s) { return s.ended || s.error != 0; }, 20000));
    EXPECT_EQ(playback.Observed().error, 0) << playback.Observed().error_detail;
    EXPECT_GT(playback.Observed().yellow_frames, 25);
    EXPECT_NEAR(playback.Observed().ToneHz(), 440.0, 25.0);
    std::remove(path.c_str());
}

TEST(Load, OffersTheStreamsWithTheirCodecTypes) {
    ReaderPipeline playback;
    ASSERT_EQ(playback.Load(Server().Url("/vod/av")), com::S_OK);
    auto types = playback.PinTypes();
    ASSERT_EQ(types.size(), 2u);
    EXPECT_EQ(types[0].majortype, com::MEDIATYPE_Video);
    EXPECT_EQ(types[0].subtype, media::SubtypeFromFourcc(0x32564D57));  // WMV2
    EXPECT_EQ(types[0].formattype, media::FORMAT_VideoInfo);
    EXPECT_NE(types[0].caps.find("video/x-wmv"), std::string::npos);
    EXPECT_EQ(types[1].majortype, com::MEDIATYPE_Audio);
    EXPECT_EQ(types[1].subtype, media::SubtypeFromFourcc(0x0161));  // WMA 2
    EXPECT_EQ(types[1].formattype, media::FORMAT_WaveFormatEx);
    ASSERT_GE(types[1].format.size(), 18u);
    EXPECT_EQ(types[1].format[0] | (types[1].format[1] << 8), 0x0161);
}

TEST(Load, IsRefusedASecondTime) {
    ReaderPipeline playback;
    ASSERT_EQ(playback.Load(Server().Url("/vod/audio")), com::S_OK);
    EXPECT_EQ(playback.Load(Server().Url("/vod/audio")), com::E_UNEXPECTED);
    EXPECT_EQ(playback.PinIds().size(), 1u);
}

}  // namespace
}  // namespace asf::testing
