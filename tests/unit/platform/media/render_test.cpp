// Graphs that run: data reaches the sinks through the inserted decoders, run and stop repeat, and
// the pipeline's end and failures reach the event queue and the notify window.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/com/main_thread.h"
#include "tests/support/media/graph_fixture.h"
#include "tests/support/media/test_env.h"

namespace media::testing {
namespace {

using namespace std::chrono_literals;

// Between two looks of a wait: the graph's notices reach the test through the main thread's tasks.
struct RunMainThreadTasks {
    void operator()() const {
        com::RunPendingMainThreadTasks();
        std::this_thread::sleep_for(10ms);
    }
};

class RenderTest : public RunnableGraphFixture {
protected:
    void SetUp() override {
        // No sound device in these tests: no sound server, and an ALSA without devices.
        setenv("PULSE_SERVER", "unix:/nonexistent/zav-no-sound", 1);
        setenv("ALSA_CONFIG_PATH", "/dev/null", 1);
        RunnableGraphFixture::SetUp();
    }

    // Renders both streams of an encoded source into two counting sinks.
    void BuildEncodedGraph(SourceOptions options = {.encoded = true}) {
        source_ = Add(MakeTestSource(options), u"Source");
        video_sink_ = Add(MakeTestSink({}, &video_), u"VideoSink");
        audio_sink_ =
            Add(MakeTestSink({.major = com::MEDIATYPE_Audio, .caps = "audio/x-raw"}, &audio_), u"AudioSink");
        ASSERT_EQ(
            builder_->RenderStream(nullptr, &com::MEDIATYPE_Video, source_.Get(), nullptr, video_sink_.Get()),
            com::S_OK);
        ASSERT_EQ(
            builder_->RenderStream(nullptr, &com::MEDIATYPE_Audio, source_.Get(), nullptr, audio_sink_.Get()),
            com::S_OK);
    }

    ComPtr<IBaseFilter> source_, video_sink_, audio_sink_;
    SinkRecord video_, audio_;
};

TEST_F(RenderTest, DecodedStreamsFlowAndRunStopRunRepeats) {
    BuildEncodedGraph();
    HRESULT hr = control_->Run();
    EXPECT_TRUE(hr == com::S_OK || hr == com::S_FALSE);  // Run does not wait for the running state
    ASSERT_TRUE(
        WaitUntil([&] { return video_.buffers > 5 && audio_.buffers > 5; }, 10s, RunMainThreadTasks{}));
    EXPECT_EQ(video_.caps.rfind("video/x-raw", 0), 0u) << video_.caps;
    EXPECT_EQ(audio_.caps.rfind("audio/x-raw", 0), 0u) << audio_.caps;
    FILTER_STATE state;
    EXPECT_EQ(control_->GetState(5000, &state), com::S_OK);
    EXPECT_EQ(state, State_Running);

    ASSERT_EQ(control_->Stop(), com::S_OK);
    EXPECT_EQ(control_->GetState(0, &state), com::S_OK);
    EXPECT_EQ(state, State_Stopped);
    const int after_stop = video_.buffers;
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(video_.buffers, after_stop);  // stopped means no more data

    control_->Run();
    EXPECT_TRUE(WaitUntil([&] { return video_.buffers > after_stop + 5; }, 10s, RunMainThreadTasks{}));
}

TEST_F(RenderTest, AnUnconnectedRendererDoesNotHoldBackTheOthers) {
    // A stream without video: the video renderer has nothing to preroll on, the sound plays.
    source_ = Add(MakeTestSource({.video = false}), u"Source");
    video_sink_ = Add(MakeTestSink({}, &video_), u"VideoSink");
    audio_sink_ =
        Add(MakeTestSink({.major = com::MEDIATYPE_Audio, .caps = "audio/x-raw"}, &audio_), u"AudioSink");
    ASSERT_EQ(
        builder_->RenderStream(nullptr, &com::MEDIATYPE_Audio, source_.Get(), nullptr, audio_sink_.Get()),
        com::S_OK);
    control_->Run();
    FILTER_STATE state;
    EXPECT_EQ(control_->GetState(10000, &state), com::S_OK);
    EXPECT_EQ(state, State_Running);
    EXPECT_TRUE(WaitUntil([&] { return audio_.buffers > 5; }, 10s, RunMainThreadTasks{}));
    EXPECT_EQ(video_.buffers, 0);
}

TEST_F(RenderTest, EndOfStreamIsQueuedAndAnnouncedOnTheMainThread) {
    int announced = 0;
    intptr_t instance = 0;
    com::WindowHandle window = com::CreateMessageWindow([&](uint32_t message, intptr_t, intptr_t lparam) {
        if (message == com::WM_APP + 1) ++announced, instance = lparam;
    });
    ASSERT_EQ(events_->SetNotifyWindow(window, com::WM_APP + 1, 42), com::S_OK);
    BuildEncodedGraph({.encoded = true, .num_buffers = 10});
    control_->Run();

    int32_t code = 0;
    intptr_t p1 = 0, p2 = 0;
    ASSERT_EQ(events_->GetEvent(&code, &p1, &p2, 10000), com::S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_TRUE(WaitUntil([&] { return announced == 1; }, 10s, RunMainThreadTasks{}));
    EXPECT_EQ(instance, 42);
    EXPECT_EQ(events_->GetEvent(&code, &p1, &p2, 0), com::E_ABORT);  // one end, one event
    events_->SetNotifyWindow(0, 0, 0);
    com::DestroyMessageWindow(window);
}

TEST_F(RenderTest, AFilterFailureBecomesAnAbortEventWithItsCode) {
    source_ = Add(MakeTestSource({.audio = false}), u"Source");
    video_sink_ = Add(MakeTestSink({.fail_on_run = com::E_ACCESSDENIED}, &video_), u"Sink");
    ASSERT_EQ(
        builder_->RenderStream(nullptr, &com::MEDIATYPE_Video, source_.Get(), nullptr, video_sink_.Get()),
        com::S_OK);
    control_->Run();
    int32_t code = 0;
    intptr_t p1 = 0, p2 = 0;
    ASSERT_EQ(events_->GetEvent(&code, &p1, &p2, 10000), com::S_OK);
    EXPECT_EQ(code, EC_ERRORABORT);
    EXPECT_EQ(p1, com::E_ACCESSDENIED);
}

TEST_F(RenderTest, WithoutASoundServerTheAudioRendererReportsTheLossAndVideoPlays) {
    source_ = Add(MakeTestSource({}), u"Source");
    video_sink_ = Add(MakeTestSink({}, &video_), u"VideoSink");
    ASSERT_EQ(
        builder_->RenderStream(nullptr, &com::MEDIATYPE_Video, source_.Get(), nullptr, video_sink_.Get()),
        com::S_OK);
    ASSERT_EQ(builder_->RenderStream(nullptr, &com::MEDIATYPE_Audio, source_.Get(), nullptr, nullptr),
              com::S_OK);
    control_->Run();
    int32_t code = 0;
    intptr_t p1 = 0, p2 = 0;
    ASSERT_EQ(events_->GetEvent(&code, &p1, &p2, 10000), com::S_OK);
    EXPECT_EQ(code, EC_DEVICE_LOST);
    EXPECT_TRUE(WaitUntil([&] { return video_.buffers > 10; }, 10s, RunMainThreadTasks{}));
}

// A filter's own thread that does not hear the stop (header work, a read blocked in the network)
// cannot hold the window: Stop gives the graph up once its teardown outlasts the graph's limit
// (4 s) and returns, the graph is never touched again, and a new graph plays. The guard's bound is
// for a hang only, far above the limit.
TEST_F(RenderTest, StopReturnsWhileAFiltersOwnThreadIsStillBusy) {
    BusyWork busy;
    source_ = Add(MakeTestSource({.audio = false, .busy = &busy}), u"Source");
    video_sink_ = Add(MakeTestSink({}, &video_), u"VideoSink");
    ASSERT_EQ(
        builder_->RenderStream(nullptr, &com::MEDIATYPE_Video, source_.Get(), nullptr, video_sink_.Get()),
        com::S_OK);
    control_->Run();
    ASSERT_TRUE(busy.WaitStarted(10000ms));
    ASSERT_TRUE(WaitUntil([&] { return video_.buffers > 5; }, 10s, RunMainThreadTasks{}));
    {
        HangGuard guard("Stop of a graph whose filter thread is busy", 60s);
        EXPECT_EQ(control_->Stop(), com::S_OK);
    }
    FILTER_STATE state;
    EXPECT_EQ(control_->GetState(0, &state), com::S_OK);
    EXPECT_EQ(state, State_Stopped);
    EXPECT_EQ(control_->Run(), VFW_E_WRONG_STATE);  // given up: its pipeline stays as it was left
    busy.Release();

    auto graph = Create<IGraphBuilder>(com::CLSID_FilterGraph);
    auto builder = Create<ICaptureGraphBuilder2>(com::CLSID_CaptureGraphBuilder2);
    ASSERT_EQ(builder->SetFiltergraph(graph.Get()), com::S_OK);
    SinkRecord next;
    auto source = MakeTestSource({.audio = false});
    auto sink = MakeTestSink({}, &next);
    ASSERT_EQ(graph->AddFilter(source.Get(), u"Source"), com::S_OK);
    ASSERT_EQ(graph->AddFilter(sink.Get(), u"VideoSink"), com::S_OK);
    ASSERT_EQ(builder->RenderStream(nullptr, &com::MEDIATYPE_Video, source.Get(), nullptr, sink.Get()),
              com::S_OK);
    auto control = com::InterfaceCast<IMediaControl>(graph);
    control->Run();
    EXPECT_TRUE(WaitUntil([&] { return next.buffers > 5; }, 10s, RunMainThreadTasks{}));
    HangGuard guard("Stop of a graph after one was given up", 60s);
    EXPECT_EQ(control->Stop(), com::S_OK);
}

}  // namespace
}  // namespace media::testing
