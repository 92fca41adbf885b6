// The graph component's life: what activation makes and in which order, what interface casts
// answer, what deactivation gives back, the running-object table entry, stop and run with the
// binding of the picture, and the errors raised on the way.
#include <unistd.h>

#include <algorithm>

#include "platform/com/rot.h"
#include "platform/media/errors.h"
#include "tests/support/media/test_filters.h"
#include "tests/unit/platform/components/component_fixture.h"
#include "tests/unit/platform/components/recording_renderer.h"

namespace components::testing {
namespace {

using com::ComPtr;
using com::InterfaceCast;
using media::testing::MakeTestSource;

// Adds ways to swap class registry entries and to build a small playback graph. Activation creates
// its objects through the registry, so RecordCreations and UseRecordingRenderer have to be called
// before SetActive(true). The replacement factories capture this and write to created_ or log_, so
// they are usable only during the test that installed them.
class LifecycleTest : public ComponentFixture {
protected:
    // Wraps the registry's factories so that each creation is logged by class name.
    void RecordCreations() {
        for (const com::CLSID& clsid :
             {com::CLSID_CaptureGraphBuilder2, com::CLSID_FilterGraph, com::CLSID_VideoRenderer}) {
            const com::ClassRegistry::Entry* entry = registry_.Find(clsid);
            // A failed ASSERT leaves only this helper; the calling test goes on and then fails on
            // the contents of created_.
            ASSERT_TRUE(entry);
            // The lambda copies the name and the old factory, so it no longer depends on entry
            // once Register has put the new one in its place.
            registry_.Register(clsid, entry->name, [this, name = entry->name, factory = entry->factory] {
                created_.push_back(name);
                return factory();
            });
        }
    }

    // Puts the recording renderer where the Video Renderer would be.
    void UseRecordingRenderer() {
        registry_.Register(com::CLSID_VideoRenderer, "Video Renderer",
                           [this] { return ComPtr<com::IUnknown>(MakeRecordingRenderer(&log_).Get()); });
    }

    // The playback sequence up to Run: a raw test source rendered into the video window.
    ComPtr<media::IBaseFilter> AddSourceAndRenderVideo(media::testing::SourceOptions options = {
                                                           .audio = false}) {
        // The graph must be active by now, as the casts below throw otherwise. The caller receives
        // a reference to the source and has to drop it before comparing live object counts.
        auto source = MakeTestSource(options);
        EXPECT_EQ(Graph<media::IGraphBuilder>()->AddFilter(source.Get(), u"WMASFReader"), com::S_OK);
        // The component is asked for its video window first, and that object for its filter side,
        // so the sink is the renderer that activation added to the graph.
        auto sink = InterfaceCast<media::IBaseFilter>(
            InterfaceCast<media::IVideoWindow>(static_cast<com::IUnknown*>(video_)));
        // The first null leaves the pin category open and the second means no filter in between;
        // only the video media type narrows the choice of pin.
        EXPECT_EQ(Graph<media::ICaptureGraphBuilder2>()->RenderStream(nullptr, &com::MEDIATYPE_Video,
                                                                      source.Get(), nullptr, sink.Get()),
                  com::S_OK);
        return source;
    }

    bool InTable(const std::string& item) {
        ComPtr<com::IRunningObjectTable> table;
        com::GetRunningObjectTable(0, table.Put());
        ComPtr<com::IMoniker> moniker;
        com::CreateItemMoniker("!", item, moniker.Put());
        // Compared with S_OK exactly, because a missing entry is answered with S_FALSE, which is
        // not a failure code.
        return table->IsRunning(moniker.Get()) == com::S_OK;
    }

    std::vector<std::string> created_;
    RendererLog log_;
};

TEST_F(LifecycleTest, ActivationMakesTheBuilderThenTheGraphAndAddsTheRenderer) {
    RecordCreations();
    graph_->SetActive(true);
    EXPECT_EQ(created_,
              (std::vector<std::string>{"Capture Graph Builder", "Filter Graph", "Video Renderer"}));
    ComPtr<media::IBaseFilter> named;
    ASSERT_EQ(Graph<media::IGraphBuilder>()->FindFilterByName(u"VideoWindow1", named.Put()), com::S_OK);
    // The filter found under the component's name must be the same object the component hands out,
    // not a second renderer.
    EXPECT_EQ(named, InterfaceCast<media::IBaseFilter>(static_cast<com::IUnknown*>(video_)));
    ComPtr<media::IGraphBuilder> bound;
    Graph<media::ICaptureGraphBuilder2>()->GetFiltergraph(bound.Put());
    // The builder has to work on the graph made beside it; otherwise RenderStream would connect
    // filters in a different graph.
    EXPECT_EQ(bound, Graph<media::IGraphBuilder>());
    graph_->SetActive(false);
}

TEST_F(LifecycleTest, InterfaceCastsAskTheBuilderFirstAndFailWhileInactive) {
    // The tag carries nothing but the interface type, which a generic lambda can't conveniently
    // take as an explicit template argument.
    auto cast_fails = [&](auto* object, auto tag) {
        using I = typename decltype(tag)::type;
        try {
            InterfaceCast<I>(static_cast<com::IUnknown*>(object));
            return false;
        } catch (const com::InterfaceCastError&) {
            return true;
        }
    };
    auto refused = [&] {
        // Joined by &&, so refused() is true only if all four casts throw; one that succeeds makes
        // it false.
        return cast_fails(graph_, std::type_identity<media::IGraphBuilder>{}) &&
               cast_fails(graph_, std::type_identity<media::ICaptureGraphBuilder2>{}) &&
               cast_fails(video_, std::type_identity<media::IVideoWindow>{}) &&
               cast_fails(video_, std::type_identity<media::IBaseFilter>{});
    };
    EXPECT_TRUE(refused());

    graph_->SetActive(true);
    auto builder = Graph<media::ICaptureGraphBuilder2>();
    auto graph = Graph<media::IGraphBuilder>();
    // Both answer IUnknown; the builder is asked first, so it is the builder's identity.
    auto identity = Graph<com::IUnknown>();
    EXPECT_EQ(identity, InterfaceCast<com::IUnknown>(builder));
    EXPECT_NE(identity, InterfaceCast<com::IUnknown>(graph));
    EXPECT_TRUE(InterfaceCast<media::IMediaControl>(static_cast<com::IUnknown*>(graph_)));  // the graph's
    EXPECT_TRUE(InterfaceCast<media::IVideoWindow>(static_cast<com::IUnknown*>(video_)));
    // The test lets go of its own references first, so that it does not keep the builder and graph
    // alive across the deactivation.
    builder = nullptr;
    graph = nullptr;
    identity = nullptr;

    graph_->SetActive(false);
    EXPECT_TRUE(refused());
}

TEST_F(LifecycleTest, DeactivationRevokesTheEntryAndReleasesEverything) {
    // Taken while the graph is inactive, so every cycle must come back to this number.
    const int64_t before = com::LiveObjects();
    std::string item;
    for (int cycle = 0; cycle < 100; ++cycle) {
        graph_->SetActive(true);
        // The text contains the graph's address, which may change with each activation, so it is
        // worked out anew in every cycle.
        item = com::GraphItemText(Graph<media::IGraphBuilder>().Get(), static_cast<uint32_t>(getpid()));
        ASSERT_TRUE(InTable(item)) << item;
        auto source = AddSourceAndRenderVideo();
        // Holding on to the source would leave at least one object too many in the count below.
        source = nullptr;
        graph_->SetActive(false);
        ASSERT_FALSE(InTable(item));
        ASSERT_EQ(com::LiveObjects(), before) << "cycle " << cycle;
    }
    EXPECT_FALSE(graph_->Active());
}

TEST_F(LifecycleTest, TheEntryNamesTheGraphPointerAndTheProcess) {
    graph_->SetActive(true);
    auto graph = Graph<media::IGraphBuilder>();
    char expected[64];
    // Spelled out by hand rather than through GraphItemText, so the format itself is pinned. The
    // pointer is padded to two hex digits per byte: with 8-byte pointers, address 0x7F12AB00 and
    // process 4660 give "FilterGraph 000000007F12AB00 pid 1234".
    std::snprintf(expected, sizeof expected, "FilterGraph %0*llX pid %X", int(2 * sizeof(void*)),
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(graph.Get())),
                  static_cast<unsigned>(getpid()));
    EXPECT_TRUE(InTable(expected)) << expected;
    // The address is already in the text, so the entry can still be looked up after the pointer is
    // gone.
    graph = nullptr;
    graph_->SetActive(false);
    EXPECT_FALSE(InTable(expected));
}

TEST_F(LifecycleTest, WithoutGraphEditNothingIsAnnounced) {
    // The fixture switches this on, so it has to be turned off before activation.
    graph_->SetGraphEdit(false);
    graph_->SetActive(true);
    EXPECT_FALSE(
        InTable(com::GraphItemText(Graph<media::IGraphBuilder>().Get(), static_cast<uint32_t>(getpid()))));
    graph_->SetActive(false);
}

TEST_F(LifecycleTest, ModesThisBuildLacksRefuseActivationClearly) {
    struct Case {
        TGraphMode graph_mode;
        TVideoMode video_mode;
        const char* names;
    } cases[] = {{TGraphMode::gmDVD, TVideoMode::vmNormal, "gmDVD"},
                 {TGraphMode::gmCapture, TVideoMode::vmVMR, "vmVMR"}};
    for (const Case& c : cases) {
        // Both modes are set for every case, so the second one goes back to gmCapture and only
        // vmVMR can be the cause of its refusal.
        graph_->SetMode(c.graph_mode);
        video_->SetMode(c.video_mode);
        try {
            graph_->SetActive(true);
            ADD_FAILURE() << c.names << " activated";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.names), std::string::npos) << e.what();
        }
        EXPECT_FALSE(graph_->Active());
        // An activation refused halfway must also give back whatever it had made; the count is
        // compared with the one taken before the form existed.
        EXPECT_EQ(com::LiveObjects(), live_before_);
    }
}

TEST_F(LifecycleTest, StopAndRunDoNothingWhileInactive) {
    EXPECT_NO_THROW(graph_->Stop());
    EXPECT_FALSE(graph_->Run());
}

TEST_F(LifecycleTest, RunBindsThePictureInOrderThenRuns) {
    UseRecordingRenderer();
    graph_->SetActive(true);
    auto source = AddSourceAndRenderVideo();
    graph_->Run();
    // The expected style is the component's own plus the two child window bits, in upper-case hex
    // as the log writes it.
    const std::string style = [&] {
        char text[16];
        std::snprintf(
            text, sizeof text, "%X",
            static_cast<uint32_t>(video_->WindowStyle() | media::WS_CHILD | media::WS_CLIPSIBLINGS));
        return std::string(text);
    }();
    // The order matters as well as the values: the form owns the picture, the bounds are those
    // given in SetUp, and messages go to the video component's own window rather than the form.
    EXPECT_EQ(log_.calls, (std::vector<std::string>{
                              "put_Owner(" + std::to_string(form_->Handle()) + ")",
                              "put_WindowStyle(" + style + ")",
                              "put_WindowStyleEx(0)",
                              "SetWindowPosition(20,30,320,240)",
                              "put_Caption(VideoWindow1)",
                              "put_MessageDrain(" + std::to_string(video_->Handle()) + ")",
                          }));
    media::FILTER_STATE state;
    // A timeout of 0 means no waiting, so the graph must already be running by this point.
    Graph<media::IMediaControl>()->GetState(0, &state);
    EXPECT_EQ(state, media::State_Running);

    // Later resizes move the picture again, with the new bounds.
    log_.calls.clear();
    video_->SetBoundsRect({10, 15, 200, 100});
    // The move may come through the event loop, so the test pumps until a first call is logged; if
    // none comes, the comparison below fails.
    PumpUntil([&] { return !log_.calls.empty(); });
    EXPECT_EQ(log_.calls, (std::vector<std::string>{"SetWindowPosition(10,15,200,100)"}));

    graph_->Stop();
    Graph<media::IMediaControl>()->GetState(0, &state);
    EXPECT_EQ(state, media::State_Stopped);
    source = nullptr;
    graph_->SetActive(false);
}

TEST_F(LifecycleTest, AnUnconnectedRendererIsNotBound) {
    UseRecordingRenderer();
    graph_->SetActive(true);
    // The renderer is in the graph, but nothing was rendered into it, so there is no picture to
    // bind and Run must leave it alone.
    graph_->Run();
    EXPECT_TRUE(log_.calls.empty());
    graph_->SetActive(false);
}

TEST_F(LifecycleTest, AFailingBindingCallRaisesItsErrorTextAndTheGraphDoesNotRun) {
    UseRecordingRenderer();
    // This is the fourth of the six binding calls, so the log should end with it: owner, style,
    // extended style, position. The caption and message drain must not follow.
    log_.fail_call = "SetWindowPosition";
    log_.fail_with = media::VFW_E_NOT_CONNECTED;
    graph_->SetActive(true);
    auto source = AddSourceAndRenderVideo();
    try {
        graph_->Run();
        ADD_FAILURE() << "no exception";
    } catch (const media::MediaError& e) {
        // The text ends with the result code in hex, so both the message lookup and the code are
        // checked.
        EXPECT_STREQ(e.what(),
                     "The operation cannot be performed because the pins are not connected. ($80040209).");
    }
    EXPECT_EQ(log_.calls.size(), 4u);  // stopped at the failing call
    media::FILTER_STATE state;
    Graph<media::IMediaControl>()->GetState(0, &state);
    // Still stopped, because binding comes before the graph is set running.
    EXPECT_EQ(state, media::State_Stopped);
    source = nullptr;
    graph_->SetActive(false);
}

TEST_F(LifecycleTest, TheHiddenWindowDrainsTheGraphsEvents) {
    graph_->SetActive(true);
    // Five buffers make the stream end by itself soon after Run.
    auto source = AddSourceAndRenderVideo({.audio = false, .num_buffers = 5});
    // Read after activation and rendering, so tasks posted by those steps do not satisfy the wait
    // below.
    const int posted_before = g_posted_tasks;
    graph_->Run();
    // The end of the stream is announced through the main thread and drained there.
    ASSERT_TRUE(PumpUntil([&] { return g_posted_tasks > posted_before; }));
    // The condition never holds, so this pumps for the full 200 ms and gives the posted task time
    // to empty the queue.
    PumpUntil([] { return false; }, std::chrono::milliseconds(200));
    int32_t code;
    intptr_t p1, p2;
    // With no timeout, E_ABORT means the queue is empty: the component has already fetched the
    // events. Had it not, the end of the stream would be returned here.
    EXPECT_EQ(Graph<media::IMediaEventEx>()->GetEvent(&code, &p1, &p2, 0), com::E_ABORT);
    EXPECT_TRUE(graph_->Active());  // nothing else happens on an event
    source = nullptr;
    graph_->SetActive(false);
}

// Watchers hear each change after it happened, the stream's end among them, in order; one that was
// removed hears nothing more.
TEST_F(LifecycleTest, WatchersHearActivationRunEventsStopAndDeactivationInOrder) {
    std::vector<std::string> heard, removed_heard;
    auto names = [](std::vector<std::string>& log) {
        return [&log](TGraphChange change, int32_t code) {
            // Indexed by the enum's value, so the order of these names must match TGraphChange.
            // Only events carry the code: gcEvent with code 7 logs "event 7", while a run logs
            // just "run".
            const char* name[] = {"activated", "run", "stopped", "deactivated", "event"};
            log.push_back(name[static_cast<int>(change)] +
                          (change == TGraphChange::gcEvent ? " " + std::to_string(code) : std::string()));
        };
    };
    graph_->AddWatcher(names(heard));
    const int removed = graph_->AddWatcher(names(removed_heard));
    graph_->SetActive(true);
    // Removed between activation and Run, so this watcher's log must stop at its first entry.
    graph_->RemoveWatcher(removed);
    auto source = AddSourceAndRenderVideo({.audio = false, .num_buffers = 5});
    graph_->Run();
    // Waits for activation, run and the end of the stream. Stopping sooner could put "stopped"
    // ahead of the event or lose the event altogether.
    ASSERT_TRUE(PumpUntil([&] { return heard.size() == 3; }));
    graph_->Stop();
    source = nullptr;
    graph_->SetActive(false);
    EXPECT_EQ(heard,
              (std::vector<std::string>{"activated", "run", "event " + std::to_string(media::EC_COMPLETE),
                                        "stopped", "deactivated"}));
    EXPECT_EQ(removed_heard, (std::vector<std::string>{"activated"}));
}

}  // namespace
}  // namespace components::testing
