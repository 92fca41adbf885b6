// The renderers on real devices: the picture in an X window under a private Xvfb, laid into an
// owner window at exactly the given rectangle, following a move and resize, passing input on to
// the drain window; and the tone on a private PulseAudio server's null sink.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/support/media/graph_fixture.h"
#include "tests/support/media/test_env.h"

// After GoogleTest: Xlib's macros (None, Bool) would break its templates.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace media::testing {
namespace {

using namespace std::chrono_literals;

XvfbServer* g_x = nullptr;
PulseServer* g_pulse = nullptr;

struct Rgb {
    int r, g, b;
};

// A test client of the X server: an owner window with a blue background to lay the picture into.
class XClient {
public:
    XClient() : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        Window root = DefaultRootWindow(display_);
        owner_ = XCreateSimpleWindow(display_, root, 0, 0, 640, 480, 0, 0, 0x0000FF);
        drain_ = XCreateSimpleWindow(display_, owner_, 400, 300, 50, 50, 0, 0, 0x00FF00);
        XMapWindow(display_, owner_);
        XMapWindow(display_, drain_);
        XSync(display_, False);
    }
    ~XClient() {
        if (display_) XCloseDisplay(display_);
    }

    // The colour on screen at (x, y) of the owner window (no window manager: owner at 0,0).
    Rgb At(int x, int y) {
        XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image) return {-1, -1, -1};
        unsigned long p = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return {int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)};
    }

    // Forwarded events arrive as sent events on the drain window.
    bool WaitForSentEvent(int type, std::chrono::milliseconds limit) {
        return WaitUntil(
            [&] {
                while (XPending(display_)) {
                    XEvent e;
                    XNextEvent(display_, &e);
                    if (e.type == type && e.xany.send_event && e.xany.window == drain_) return true;
                }
                return false;
            },
            limit);
    }

    Display* display_;
    Window owner_ = 0;
    Window drain_ = 0;
};

bool IsRed(Rgb c) {
    return c.r > 180 && c.g < 80 && c.b < 80;
}
bool IsBlue(Rgb c) {
    return c.r < 40 && c.g < 40 && c.b > 200;
}

// The second half of a recording is the tone: loud enough, and at its pitch.
bool HoldsTheTone(const std::vector<int16_t>& samples) {
    if (samples.size() <= 16384) return false;
    double energy = 0;
    for (size_t i = samples.size() / 2; i < samples.size(); ++i) energy += double(samples[i]) * samples[i];
    return energy / double(samples.size() / 2) > 1e5 &&
           std::abs(DominantFrequency(samples, 44100) - 1000) < 20;
}

// The sound servers' streams, one line each: empty when no graph has its sound there.
std::string SoundServerStreams() {
    return RunCommand({"pactl", "list", "short", "sink-inputs"}, 5);
}

class DevicesTest : public RunnableGraphFixture {
protected:
    // One bound for each whole case, generous: every wait of the case is for an event (a state
    // reached, a recording that holds enough sound, a pixel, a stream gone) and takes what is left.
    Deadline deadline_{60s};

    // Whether `control`'s graph reached the running state before the case's deadline.
    bool Running(IMediaControl* control) {
        FILTER_STATE state = State_Stopped;
        return control->GetState(static_cast<int32_t>(deadline_.Left().count()), &state) == com::S_OK &&
               state == State_Running;
    }
    // The 1000 Hz tone through the default sound renderer, running.
    void PlayTheTone() {
        auto source = Add(MakeTestSource({.video = false, .encoded = true, .tone_hz = 1000}), u"Source");
        auto renderer = Add(Create<IBaseFilter>(com::CLSID_DSoundRender), u"Default Audio Render");
        ASSERT_EQ(
            builder_->RenderStream(nullptr, &com::MEDIATYPE_Audio, source.Get(), nullptr, renderer.Get()),
            com::S_OK);
        control_->Run();
        ASSERT_TRUE(Running(control_.Get()));
    }
    // The tone sounds in what `record` recorded, and the device was never lost.
    template <class Record>
    void ExpectTheToneAndNoDeviceLoss(Record record) {
        std::vector<int16_t> samples = record();
        EXPECT_TRUE(HoldsTheTone(samples))
            << samples.size() << " samples, dominant at "
            << (samples.empty() ? 0 : DominantFrequency(samples, 44100)) << " Hz";
        int32_t code;
        intptr_t p1, p2;
        EXPECT_EQ(events_->GetEvent(&code, &p1, &p2, 0), com::E_ABORT);  // no device loss
    }
    // A graph of its own with a test source's sound rendered by the default sound renderer, not yet
    // run: for cases that need graphs besides the fixture's, each with a device of its own.
    void BuildToneGraph(const SourceOptions& options, ComPtr<IGraphBuilder>* graph,
                        ComPtr<IMediaControl>* control, ComPtr<IBaseFilter>* renderer_out = nullptr) {
        *graph = Create<IGraphBuilder>(com::CLSID_FilterGraph);
        auto builder = Create<ICaptureGraphBuilder2>(com::CLSID_CaptureGraphBuilder2);
        ASSERT_EQ(builder->SetFiltergraph(graph->Get()), com::S_OK);
        auto source = MakeTestSource(options);
        auto renderer = Create<IBaseFilter>(com::CLSID_DSoundRender);
        ASSERT_EQ((*graph)->AddFilter(source.Get(), u"Source"), com::S_OK);
        ASSERT_EQ((*graph)->AddFilter(renderer.Get(), u"Default Audio Render"), com::S_OK);
        ASSERT_EQ(
            builder->RenderStream(nullptr, &com::MEDIATYPE_Audio, source.Get(), nullptr, renderer.Get()),
            com::S_OK);
        *control = com::InterfaceCast<IMediaControl>(*graph);
        if (renderer_out) *renderer_out = renderer;
    }
};

TEST_F(DevicesTest, PictureFillsExactlyTheGivenRectangleAndFollowsIt) {
    ASSERT_TRUE(g_x->Ok());
    XClient x;
    ASSERT_TRUE(x.display_);
    auto source = Add(MakeTestSource({.audio = false, .encoded = true}), u"Source");
    auto renderer = Add(Create<IBaseFilter>(com::CLSID_VideoRenderer), u"VideoWindow1");
    ASSERT_EQ(builder_->RenderStream(nullptr, &com::MEDIATYPE_Video, source.Get(), nullptr, renderer.Get()),
              com::S_OK);
    auto window = com::InterfaceCast<IVideoWindow>(renderer);
    ASSERT_EQ(window->put_Owner(x.owner_), com::S_OK);
    ASSERT_EQ(window->SetWindowPosition(30, 40, 200, 100), com::S_OK);
    control_->Run();

    struct Probe {
        int x, y;
        bool inside;
    };
    auto matches = [&](std::initializer_list<Probe> probes) {
        for (const Probe& p : probes)
            if (p.inside ? !IsRed(x.At(p.x, p.y)) : !IsBlue(x.At(p.x, p.y))) return false;
        return true;
    };
    // Corners inside, and the pixels just beyond each edge outside: no border, no aspect bars.
    EXPECT_TRUE(WaitUntil(
        [&] {
            return matches({{30, 40, true},
                            {229, 139, true},
                            {130, 90, true},
                            {29, 90, false},
                            {230, 90, false},
                            {130, 39, false},
                            {130, 140, false}});
        },
        deadline_.Left()));
    ASSERT_EQ(window->SetWindowPosition(10, 20, 320, 240), com::S_OK);
    EXPECT_TRUE(WaitUntil(
        [&] {
            return matches(
                {{10, 20, true}, {329, 259, true}, {9, 100, false}, {330, 100, false}, {100, 260, false}});
        },
        deadline_.Left()));
    int32_t l, t, w, h;
    window->GetWindowPosition(&l, &t, &w, &h);
    EXPECT_EQ((std::array{l, t, w, h}), (std::array{10, 20, 320, 240}));

    // Smaller than the 160x120 picture: now scaled before it is converted, and still exact.
    ASSERT_EQ(window->SetWindowPosition(40, 30, 100, 50), com::S_OK);
    EXPECT_TRUE(WaitUntil(
        [&] {
            return matches({{40, 30, true},
                            {139, 79, true},
                            {39, 50, false},
                            {140, 50, false},
                            {90, 29, false},
                            {90, 80, false}});
        },
        deadline_.Left()));
}

TEST_F(DevicesTest, InputOnThePictureReachesTheDrainWindow) {
    ASSERT_TRUE(g_x->Ok());
    XClient x;
    ASSERT_TRUE(x.display_);
    auto renderer = Create<IBaseFilter>(com::CLSID_VideoRenderer);
    auto window = com::InterfaceCast<IVideoWindow>(renderer);
    ASSERT_EQ(window->put_Owner(x.owner_), com::S_OK);
    ASSERT_EQ(window->SetWindowPosition(0, 0, 200, 200), com::S_OK);
    ASSERT_EQ(window->put_MessageDrain(x.drain_), com::S_OK);
    ASSERT_EQ(window->put_Visible(true), com::S_OK);
    XSync(x.display_, False);
    RunCommand({"xdotool", "mousemove", "50", "60", "click", "1"}, 5);
    EXPECT_TRUE(x.WaitForSentEvent(ButtonPress, deadline_.Left()));
    RunCommand({"xdotool", "key", "space"}, 5);
    EXPECT_TRUE(x.WaitForSentEvent(KeyPress, deadline_.Left()));
}

TEST_F(DevicesTest, VideoWindowCallsFailCleanlyForBadArguments) {
    ASSERT_TRUE(g_x->Ok());
    auto window = com::InterfaceCast<IVideoWindow>(Create<IBaseFilter>(com::CLSID_VideoRenderer));
    EXPECT_EQ(window->put_Owner(0x7FFFFFF0), com::E_INVALIDARG);  // no such window
    EXPECT_EQ(window->SetWindowPosition(0, 0, -1, 10), com::E_INVALIDARG);
    // An empty place (a squeezed window's video area) is a place: the window hides there.
    EXPECT_EQ(window->SetWindowPosition(8, 32, 0, 10), com::S_OK);
    int32_t left = 0, top = 0, width = 1, height = 0;
    EXPECT_EQ(window->GetWindowPosition(&left, &top, &width, &height), com::S_OK);
    EXPECT_EQ(std::vector<int32_t>({left, top, width, height}), std::vector<int32_t>({8, 32, 0, 10}));
    EXPECT_EQ(window->put_Caption(nullptr), com::E_POINTER);
    EXPECT_EQ(window->put_Caption(u"VideoWindow1"), com::S_OK);
}

TEST_F(DevicesTest, ToneReachesTheDefaultSoundDevice) {
    ASSERT_TRUE(g_pulse->Ok());
    PlayTheTone();
    ExpectTheToneAndNoDeviceLoss([&] { return g_pulse->Record(3 * 16384, deadline_.Left()); });
}

// No sound server answers: the tone goes to ALSA's default device.
TEST_F(DevicesTest, WithoutASoundServerTheToneGoesToAlsasDefaultDevice) {
    AlsaFileDevice device;
    ASSERT_TRUE(device.Ok());
    PlayTheTone();
    ExpectTheToneAndNoDeviceLoss([&] { return device.Record(3 * 16384, deadline_.Left()); });
    control_->Stop();
}

// A graph given up on its stop falls silent and lets its sound device go: a sink wedged as the stop
// began (here the picture's, before the sound's was stopped) would otherwise leave the sound playing
// on, its stream open on the sound server, under the next graph's.
TEST_F(DevicesTest, AGraphGivenUpFallsSilentAndLetsItsSoundDeviceGo) {
    ASSERT_TRUE(g_pulse->Ok());
    BusyWork wedge;
    static SinkRecord record;  // the given-up graph's sink may still count into it after the test
    auto source = Add(MakeTestSource({.tone_hz = 1000}), u"Source");
    auto sound = Add(Create<IBaseFilter>(com::CLSID_DSoundRender), u"Default Audio Render");
    auto picture = Add(MakeTestSink({.wedge_stop = &wedge}, &record), u"Picture");
    ASSERT_EQ(builder_->RenderStream(nullptr, &com::MEDIATYPE_Audio, source.Get(), nullptr, sound.Get()),
              com::S_OK);
    ASSERT_EQ(builder_->RenderStream(nullptr, &com::MEDIATYPE_Video, source.Get(), nullptr, picture.Get()),
              com::S_OK);
    control_->Run();
    ASSERT_TRUE(Running(control_.Get()));
    ASSERT_TRUE(HoldsTheTone(g_pulse->Record(3 * 16384, deadline_.Left())));
    ASSERT_NE(SoundServerStreams(), "");
    {
        HangGuard guard("Stop of a graph whose picture sink is wedged", 60s);
        EXPECT_EQ(control_->Stop(), com::S_OK);
    }
    ASSERT_TRUE(wedge.WaitStarted(0ms)) << "the stop did not wait on the wedged sink";
    // Its release runs on a thread of its own: the stream goes when that thread is done.
    EXPECT_TRUE(WaitUntil([&] { return SoundServerStreams().empty(); }, deadline_.Left()))
        << "still on the sound server: " << SoundServerStreams();
    wedge.Release();
}

// A sound server that did not answer in time once is not passed over for the rest of the process:
// once that attempt has ended, a later run tries it again and the tone plays there.
TEST_F(DevicesTest, ASoundServerThatTimedOutOnceIsTriedAgainLater) {
    ASSERT_TRUE(g_pulse->Ok());
    // A server that takes the connection and never answers, so that opening its sink times out.
    std::string silent =
        std::string(std::getenv("PULSE_RUNTIME_PATH") ? std::getenv("PULSE_RUNTIME_PATH") : "/tmp") +
        "/silent-" + std::to_string(getpid());
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(silent.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, silent.data(), silent.size());
    unlink(silent.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    {
        AlsaFileDevice device;  // where the sound goes meanwhile; it puts PULSE_SERVER back after
        ASSERT_TRUE(device.Ok());
        setenv("PULSE_SERVER", ("unix:" + silent).c_str(), 1);
        ComPtr<IGraphBuilder> graph;
        ComPtr<IMediaControl> control;
        ASSERT_NO_FATAL_FAILURE(BuildToneGraph({.video = false, .tone_hz = 1000}, &graph, &control));
        control->Run();  // waits out the sound server's time limit, then plays to ALSA
        EXPECT_GT(device.Record(4410, deadline_.Left()).size(), 0u);
        control->Stop();
    }
    // The server goes away: the attempt that waited on it ends.
    close(listener);
    unlink(silent.c_str());
    // Sound that does not go to the sound server goes to a device of its own, not to ALSA's default,
    // which may lead to the sound server as well.
    const std::string server = std::getenv("PULSE_SERVER");
    AlsaFileDevice elsewhere;
    ASSERT_TRUE(elsewhere.Ok());
    setenv("PULSE_SERVER", server.c_str(), 1);
    // The attempt ends on a thread of its own once it sees the connection broken: until then a run
    // still passes the server over, and its sound goes elsewhere. Each run shows where its sound
    // went; the first one that reached the sound server must play the tone there.
    bool tried_again = false;
    for (int run = 0; !tried_again && !deadline_.Passed(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ComPtr<IGraphBuilder> graph;
        ComPtr<IMediaControl> control;
        ASSERT_NO_FATAL_FAILURE(BuildToneGraph({.video = false, .tone_hz = 1000}, &graph, &control));
        const size_t played_elsewhere = elsewhere.Played();
        control->Run();
        ASSERT_TRUE(
            WaitUntil([&] { return !SoundServerStreams().empty() || elsewhere.Played() > played_elsewhere; },
                      deadline_.Left()))
            << "the sound went neither to the sound server nor elsewhere";
        tried_again = !SoundServerStreams().empty();
        if (tried_again) {
            EXPECT_TRUE(HoldsTheTone(g_pulse->Record(3 * 16384, deadline_.Left())));
        }
        control->Stop();
    }
    EXPECT_TRUE(tried_again) << "the sound server was not tried again";
}

// A graph given up on its stop leaves no picture behind: its window would otherwise cover the
// owner's area for as long as the program runs.
TEST_F(DevicesTest, AGraphGivenUpTakesItsPictureAway) {
    ASSERT_TRUE(g_x->Ok());
    XClient x;
    ASSERT_TRUE(x.display_);
    BusyWork busy;
    auto source = Add(MakeTestSource({.audio = false, .busy = &busy}), u"Source");
    auto renderer = Add(Create<IBaseFilter>(com::CLSID_VideoRenderer), u"VideoWindow1");
    ASSERT_EQ(builder_->RenderStream(nullptr, &com::MEDIATYPE_Video, source.Get(), nullptr, renderer.Get()),
              com::S_OK);
    auto window = com::InterfaceCast<IVideoWindow>(renderer);
    ASSERT_EQ(window->put_Owner(x.owner_), com::S_OK);
    ASSERT_EQ(window->SetWindowPosition(30, 40, 200, 100), com::S_OK);
    control_->Run();
    ASSERT_TRUE(busy.WaitStarted(deadline_.Left()));
    ASSERT_TRUE(WaitUntil([&] { return IsRed(x.At(130, 90)); }, deadline_.Left()));
    {
        HangGuard guard("Stop of a graph whose filter thread is busy", 60s);
        EXPECT_EQ(control_->Stop(), com::S_OK);
    }
    EXPECT_TRUE(WaitUntil([&] { return IsBlue(x.At(130, 90)); }, deadline_.Left()));
    busy.Release();
}

// A sound server that dies while the sink plays is a device loss, not a hang: GStreamer's
// PulseAudio sink can wedge its streaming thread as it reports the loss (its locks taken against the
// order of the stop's), and a stop then waited on it for ever. Whether a lost server wedges the sink
// is a race; a server that stops answering as the stop begins wedges it every time: the sink waits
// for answers that do not come. Stop gives such a graph up after the graph's teardown limit (4 s)
// and returns; a new graph then shows its picture and plays its tone, through ALSA when the wedged
// sink keeps the PulseAudio sink's shared main loop. The guards' bound is for a hang only.
TEST_F(DevicesTest, ASoundServerLostWhilePlayingIsADeviceLossNotAHang) {
    ASSERT_TRUE(g_x->Ok() && g_pulse->Ok());
    // Each doomed server points the sound environment at itself; the shared one gets it back.
    std::vector<std::pair<const char*, std::string>> saved;
    for (const char* name : {"PULSE_SERVER", "XDG_RUNTIME_DIR", "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH"})
        saved.emplace_back(name, std::getenv(name) ? std::getenv(name) : "");
    {
        SCOPED_TRACE("the server dies while the sink plays");
        PulseServer doomed;  // its own server, so the others' stays up
        ASSERT_TRUE(doomed.Ok());
        ComPtr<IGraphBuilder> graph;
        ComPtr<IMediaControl> control;
        ASSERT_NO_FATAL_FAILURE(BuildToneGraph({.video = false}, &graph, &control));
        control->Run();
        ASSERT_TRUE(Running(control.Get()));
        doomed.Kill();
        int32_t code = 0;
        intptr_t p1, p2;
        ASSERT_EQ(com::InterfaceCast<IMediaEventEx>(graph)->GetEvent(
                      &code, &p1, &p2, static_cast<int32_t>(deadline_.Left().count())),
                  com::S_OK);
        EXPECT_EQ(code, EC_DEVICE_LOST);
        HangGuard guard("Stop after the sound server died", 60s);
        EXPECT_EQ(control->Stop(), com::S_OK);
    }
    {
        SCOPED_TRACE("the server stops answering as the stop begins");
        PulseServer doomed;
        ASSERT_TRUE(doomed.Ok());
        ComPtr<IGraphBuilder> graph;
        ComPtr<IMediaControl> control;
        ComPtr<IBaseFilter> renderer;
        ASSERT_NO_FATAL_FAILURE(BuildToneGraph({.video = false}, &graph, &control, &renderer));
        control->Run();
        ASSERT_TRUE(Running(control.Get()));
        ASSERT_TRUE(WaitUntil([] { return !SoundServerStreams().empty(); }, deadline_.Left()));
        doomed.Freeze();
        {
            HangGuard guard("Stop of a graph whose sound server does not answer", 60s);
            EXPECT_EQ(control->Stop(), com::S_OK);
        }
        EXPECT_EQ(graph->RemoveFilter(renderer.Get()), VFW_E_WRONG_STATE) << "the graph was not given up";
        doomed.Kill();  // the wedged sink sees its connection break
    }
    for (const auto& [name, value] : saved) setenv(name, value.c_str(), 1);

    XClient x;
    ASSERT_TRUE(x.display_);
    auto source = Add(MakeTestSource({.encoded = true, .tone_hz = 1000}), u"Source");
    auto video = Add(Create<IBaseFilter>(com::CLSID_VideoRenderer), u"VideoWindow1");
    auto sound = Add(Create<IBaseFilter>(com::CLSID_DSoundRender), u"Default Audio Render");
    ASSERT_EQ(builder_->RenderStream(nullptr, &com::MEDIATYPE_Video, source.Get(), nullptr, video.Get()),
              com::S_OK);
    ASSERT_EQ(builder_->RenderStream(nullptr, &com::MEDIATYPE_Audio, source.Get(), nullptr, sound.Get()),
              com::S_OK);
    auto window = com::InterfaceCast<IVideoWindow>(video);
    ASSERT_EQ(window->put_Owner(x.owner_), com::S_OK);
    ASSERT_EQ(window->SetWindowPosition(30, 40, 200, 100), com::S_OK);
    control_->Run();
    EXPECT_TRUE(
        WaitUntil([&] { return IsRed(x.At(40, 50)) && IsRed(x.At(220, 130)) && IsBlue(x.At(250, 90)); },
                  deadline_.Left()));
    EXPECT_TRUE(HoldsTheTone(g_pulse->Record(3 * 16384, deadline_.Left())));
}

}  // namespace
}  // namespace media::testing

namespace {

std::atomic<int> g_result{1};

// Graphs given up in these tests keep their X connections for good; when the private X server
// ends, Xlib's handler for a lost connection would end the program with exit code 1.
[[noreturn]] int OnXConnectionLost(Display*) {
    std::_Exit(g_result);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    media::testing::XvfbServer x;
    media::testing::PulseServer pulse;
    media::testing::g_x = &x;
    media::testing::g_pulse = &pulse;
    g_result = RUN_ALL_TESTS();
    XSetIOErrorHandler(&OnXConnectionLost);
    return g_result;
}
