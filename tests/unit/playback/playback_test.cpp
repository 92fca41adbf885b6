// The order of calls a press of "Play" and a close make on the graph component, the video window
// and the filters they create, against recording classes; and what failures leave behind. The
// parts come from a window of the tests' own, so that a change to the main window leaves them be.
#include "playback/playback.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "platform/com/apartment.h"
#include "platform/components/graph_component.h"
#include "platform/components/register.h"
#include "platform/components/video_window.h"
#include "platform/forms/application.h"
#include "platform/forms/form.h"
#include "platform/forms/form_builder.h"
#include "platform/forms/std_controls.h"
#include "platform/media/errors.h"
#include "tests/unit/playback/recording_classes.h"

namespace playback::testing {
namespace {

// The parts the main window hands playback, read from playback_form.form; a press and a close
// do what the window's handlers do. The components go before the filter references, as there.
class PlaybackForm : public forms::TForm {
public:
    // The reading can set the pointers below because their null initialisers run before this body,
    // so nothing it stores is overwritten. Inside this constructor a virtual call also already
    // reaches the PublishedFields of this class, which it would not do from a constructor of
    // TForm.
    PlaybackForm() { ReadDescription("TPlaybackForm", QStringLiteral(":/forms/playback_form.form")); }
    // The destructor body runs before the members are destroyed, so the components are gone while
    // AsfReader and AudioRenderer still hold their filters.
    ~PlaybackForm() override { DestroyComponents(); }

    components::TFilterGraph* FilterGraph1 = nullptr;
    components::TVideoWindow* VideoWindow1 = nullptr;
    forms::TEdit* edtURL = nullptr;

    void Press() { Parts().Play(); }
    void Close() { Parts().StopPlayback(); }

    // The table holds pointers to members, not addresses inside one form, so a single static copy
    // serves each PlaybackForm that a test creates.
    const std::vector<forms::PublishedField>& PublishedFields() const override {
        static const std::vector<forms::PublishedField> fields = {
            forms::Field("FilterGraph1", &PlaybackForm::FilterGraph1),
            forms::Field("VideoWindow1", &PlaybackForm::VideoWindow1),
            forms::Field("edtURL", &PlaybackForm::edtURL),
        };
        return fields;
    }

private:
    com::ComPtr<media::IBaseFilter> AsfReader;
    com::ComPtr<media::IBaseFilter> AudioRenderer;
    // A new Playback is put together for each press or close and ends with that call. What must
    // last from a press to the close, the two filter references above all, therefore lives in the
    // form.
    Playback Parts() { return {FilterGraph1, VideoWindow1, edtURL, AsfReader, AudioRenderer}; }
};

using Calls = std::vector<std::string>;

// What activating the graph component does before the press's own steps.
const Calls kActivation = {
    "create builder",
    "create graph",
    "builder.SetFiltergraph",
    "graph.SetNotifyWindow(32769)",
    "create video renderer",
    "graph.AddFilter(VideoWindow1)",
};

const Calls kPressAfterActivation = {
    "create reader",
    "graph.AddFilter(WMASFReader)",
    "create sound renderer",
    "graph.AddFilter(Default Audio Render)",
    "reader.Load(http://127.0.0.1:9/D11Cam4)",
    "builder.RenderStream(Video, WMASFReader, VideoWindow1)",
    "builder.RenderStream(Audio, WMASFReader, Default Audio Render)",
    "video renderer.put_Owner",
    "video renderer.put_WindowStyle(child)",
    "video renderer.put_WindowStyleEx",
    "video renderer.SetWindowPosition(8,32,384,260)",
    "video renderer.put_Caption(VideoWindow1)",
    "video renderer.put_MessageDrain",
    "graph.Run",
};

// The first list is taken by value, so appending to it leaves the shared constants as they were.
Calls Concat(Calls a, const Calls& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class PlaybackTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterRecordingClasses(registry_, log_);
        // Counted before the form exists, so the comparison in TearDown covers what the form and
        // its components hold as well as what a press creates.
        live_before_ = com::LiveObjects();
        form_ = std::make_unique<PlaybackForm>();
        form_->edtURL->SetText("http://127.0.0.1:9/D11Cam4");
        // Drops whatever was logged while the form was set up, so that each test's log starts with
        // its own first press or close.
        log_.calls.clear();
    }
    void TearDown() override {
        // A failing stop keeps the graph and its references alive, so a test that ended early with
        // one set would otherwise be reported as a leak too.
        log_.stop_result = com::S_OK;
        form_.reset();
        EXPECT_EQ(com::LiveObjects(), live_before_) << "objects left alive after the window went";
    }

    void Press() { form_->Press(); }
    void Close() { form_->Close(); }

    // Members are destroyed in reverse order: the log and the registry are declared first so that
    // they outlive the scope that refers to the registry and the form that uses both.
    CallLog log_;
    com::ClassRegistry registry_;
    com::ScopedClassRegistry scoped_{registry_};
    int64_t live_before_ = 0;
    std::unique_ptr<PlaybackForm> form_;
};

TEST_F(PlaybackTest, FirstPressBuildsOneGraphInOrderAndRunsIt) {
    Press();
    EXPECT_EQ(log_.calls, Concat(kActivation, kPressAfterActivation));
    EXPECT_TRUE(form_->FilterGraph1->Active());
}

TEST_F(PlaybackTest, SecondPressTearsTheFirstGraphDownBeforeBuildingAnother) {
    Press();
    const size_t second = log_.calls.size();
    form_->edtURL->SetText("http://127.0.0.1:9/other");
    Press();

    // The video window's filter leaves the graph while the graph still exists. The reader and the
    // sound renderer go last, because the form holds references of its own to them.
    Calls teardown = {
        "graph.Stop",
        "graph.RemoveFilter(VideoWindow1)",
        "release video renderer",
        "graph.SetNotifyWindow(none)",
        "release builder",
        "release graph",
        "release reader",
        "release sound renderer",
    };
    Calls press = Concat(kActivation, kPressAfterActivation);
    // The load is the fifth entry of the press, index 4. After the six activation calls it stands
    // at 6 + 4 = 10, so a step added before it in kPressAfterActivation moves this index.
    press[kActivation.size() + 4] = "reader.Load(http://127.0.0.1:9/other)";
    EXPECT_EQ(log_.Since(second), Concat(teardown, press));
}

TEST_F(PlaybackTest, UrlReachesTheReaderAsUtf16Unchanged) {
    // Covers characters of two, three and four bytes in UTF-8. The last kind, the emoji, needs a
    // surrogate pair in UTF-16, and the space must arrive without being escaped.
    form_->edtURL->SetText("http://127.0.0.1:9/Kanäle/日本語/😀?q=ä b");
    Press();
    EXPECT_NE(std::find(log_.calls.begin(), log_.calls.end(),
                        "reader.Load(http://127.0.0.1:9/Kanäle/日本語/😀?q=ä b)"),
              log_.calls.end());
}

TEST_F(PlaybackTest, CloseWhileIdleDoesNothingButClose) {
    Close();
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(log_.calls.empty()) << log_.calls.front();
}

TEST_F(PlaybackTest, CloseWhilePlayingStopsAndReleasesEverything) {
    Press();
    const int64_t playing = com::LiveObjects();
    // Without this, the equality after the close would also hold if the press had created nothing.
    EXPECT_GT(playing, live_before_);
    Close();
    EXPECT_EQ(com::LiveObjects(), live_before_);
    EXPECT_FALSE(form_->FilterGraph1->Active());
}

TEST_F(PlaybackTest, ReaderThatCannotBeCreatedEndsThePressBeforeAnyCallThroughIt) {
    com::ClassRegistry without_reader;
    for (const auto& entry : registry_.Entries())
        if (entry.clsid != com::CLSID_WMAsfReader) without_reader.Register(entry.clsid, entry.name, entry.factory);
    com::ScopedClassRegistry scoped(without_reader);

    try {
        Press();
        FAIL() << "the press should have ended with an error";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  "The ASF reader could not be created: " + media::MediaErrorMessage(com::REGDB_E_CLASSNOTREG));
    }
    // Steps up to the URL ran; nothing after it, and the state so far stays until the next press.
    EXPECT_EQ(log_.calls, Concat(kActivation, {"graph.AddFilter(null)", "create sound renderer",
                                               "graph.AddFilter(Default Audio Render)"}));
    EXPECT_TRUE(form_->FilterGraph1->Active());

    log_.calls.clear();
    // The innermost scope decides which registry is used, so the full one goes on top of the one
    // without a reader, and the next press can succeed.
    com::ScopedClassRegistry with_reader(registry_);
    Press();
    EXPECT_EQ(log_.calls.front(), "graph.Stop");
    EXPECT_EQ(log_.calls.back(), "graph.Run");
}

TEST_F(PlaybackTest, SoundRendererThatCannotBeCreatedLeavesAudioToTheBuilder) {
    com::ClassRegistry without_sound;
    for (const auto& entry : registry_.Entries())
        if (entry.clsid != com::CLSID_DSoundRender) without_sound.Register(entry.clsid, entry.name, entry.factory);
    com::ScopedClassRegistry scoped(without_sound);

    Press();
    Calls expected = Concat(kActivation, kPressAfterActivation);
    std::erase(expected, "create sound renderer");
    std::replace(expected.begin(), expected.end(), std::string("graph.AddFilter(Default Audio Render)"),
                 std::string("graph.AddFilter(null)"));
    std::replace(expected.begin(), expected.end(),
                 std::string("builder.RenderStream(Audio, WMASFReader, Default Audio Render)"),
                 std::string("builder.RenderStream(Audio, WMASFReader, null)"));
    EXPECT_EQ(log_.calls, expected);
}

TEST_F(PlaybackTest, FailingStopLeavesTheGraphAndReferencesUntilStopWorks) {
    Press();
    log_.stop_result = media::VFW_E_WRONG_STATE;
    const size_t before = log_.calls.size();
    EXPECT_THROW(Close(), media::MediaError);
    // The stop is the only call logged: its failure ends the close before anything is removed or
    // released.
    EXPECT_EQ(log_.Since(before), Calls{"graph.Stop"});
    EXPECT_TRUE(form_->FilterGraph1->Active());

    EXPECT_THROW(Press(), media::MediaError) << "a press also starts with the failing stop";
    EXPECT_TRUE(form_->FilterGraph1->Active());

    log_.stop_result = com::S_OK;
    Close();
    EXPECT_FALSE(form_->FilterGraph1->Active());
    EXPECT_EQ(com::LiveObjects(), live_before_);
}

TEST_F(PlaybackTest, ExceptionMidwayReleasesEveryTemporary) {
    Press();
    const int64_t after_good_press = com::LiveObjects();
    Close();

    // Running the graph is the last step of a press, so the failure comes after the earlier steps
    // have taken all their temporaries.
    log_.run_result = media::VFW_E_RUNTIME_ERROR;
    EXPECT_THROW(Press(), media::MediaError);
    // The same objects as after a press that went through: the graph's and the form's, nothing
    // that a step took for itself.
    EXPECT_EQ(com::LiveObjects(), after_good_press);
    log_.run_result = com::S_OK;
}

}  // namespace
}  // namespace playback::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // GoogleTest has already removed its own flags from the arguments here. The component classes
    // must be registered before a fixture's form reads its description, and COM stays initialised
    // until the last test has released its objects.
    forms::TApplication application(argc, argv);
    components::RegisterComponentClasses(forms::FormClasses::Process());
    com::CoInitialize(nullptr);
    int result = RUN_ALL_TESTS();
    com::CoUninitialize();
    return result;
}
