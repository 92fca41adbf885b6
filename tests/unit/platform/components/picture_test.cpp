// The picture in a real window: a test source's colour fills exactly the video area and follows
// it when it moves and grows, input on the picture reaches the area, and the inspection tool sees
// the running graph.
#include <unistd.h>

#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <cstdlib>
#include <future>

#include "platform/com/rot.h"
#include "tests/support/media/test_env.h"
#include "tests/support/media/test_filters.h"
#include "tests/unit/platform/components/component_fixture.h"

namespace components::testing {
namespace {

using com::ComPtr;
using com::InterfaceCast;

// Counts the input events the video area receives.
class InputCounter : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress) ++presses;
        if (event->type() == QEvent::KeyPress) ++keys;
        return false;
    }
    int presses = 0;
    int keys = 0;
};

class PictureTest : public ComponentFixture {
protected:
    void Play() {
        graph_->SetActive(true);
        source_ = media::testing::MakeTestSource({.audio = false, .encoded = true, .rgb = 0xFF0000});
        Graph<media::IGraphBuilder>()->AddFilter(source_.Get(), u"WMASFReader");
        auto renderer = InterfaceCast<media::IBaseFilter>(
            InterfaceCast<media::IVideoWindow>(static_cast<com::IUnknown*>(video_)));
        ASSERT_EQ(Graph<media::ICaptureGraphBuilder2>()->RenderStream(nullptr, &com::MEDIATYPE_Video,
                                                                      source_.Get(), nullptr, renderer.Get()),
                  com::S_OK);
        graph_->Run();
    }

    void TearDown() override {
        graph_->Stop();
        source_ = nullptr;
        graph_->SetActive(false);
        ComponentFixture::TearDown();
    }

    static QRgb ScreenAt(QPoint p) {
        return QGuiApplication::primaryScreen()->grabWindow(0, p.x(), p.y(), 1, 1).toImage().pixel(0, 0);
    }
    static bool IsRed(QRgb c) { return qRed(c) > 180 && qGreen(c) < 80 && qBlue(c) < 80; }

    // Red at the area's corners and centre, not red one pixel outside each edge.
    bool PictureFillsArea() {
        QPoint o = video_->Widget()->mapToGlobal(QPoint(0, 0));
        int w = video_->Widget()->width(), h = video_->Widget()->height();
        for (QPoint p : {o, o + QPoint(w - 1, h - 1), o + QPoint(w / 2, h / 2)})
            if (!IsRed(ScreenAt(p))) return false;
        for (QPoint p :
             {o + QPoint(-1, h / 2), o + QPoint(w, h / 2), o + QPoint(w / 2, -1), o + QPoint(w / 2, h)})
            if (IsRed(ScreenAt(p))) return false;
        return true;
    }

    ComPtr<media::IBaseFilter> source_;
};

TEST_F(PictureTest, AreaIsBlackUntilAPictureIsBound) {
    QPoint centre = video_->Widget()->mapToGlobal(QPoint(160, 120));
    EXPECT_TRUE(PumpUntil([&] { return ScreenAt(centre) == qRgb(0, 0, 0); }));
    graph_->SetActive(true);
    graph_->Run();  // nothing connected: nothing bound, still black
    PumpUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(ScreenAt(centre), qRgb(0, 0, 0));
    // ...and the unconnected renderer shows no window of its own anywhere.
    std::string state = media::testing::RunCommand({"xwininfo", "-name", "Video Renderer"}, 5);
    EXPECT_NE(state.find("IsUnMapped"), std::string::npos) << state;
}

TEST_F(PictureTest, PictureFillsExactlyTheAreaAndFollowsItsResize) {
    Play();
    EXPECT_TRUE(PumpUntil([&] { return PictureFillsArea(); }));
    video_->SetBoundsRect({50, 60, 400, 300});
    EXPECT_TRUE(PumpUntil([&] { return PictureFillsArea(); }));
}

TEST_F(PictureTest, MouseAndKeyboardInputOnThePictureReachTheArea) {
    InputCounter counter;
    video_->Widget()->installEventFilter(&counter);
    Play();
    ASSERT_TRUE(PumpUntil([&] { return PictureFillsArea(); }));
    QPoint centre = video_->Widget()->mapToGlobal(QPoint(160, 120));
    auto click = std::async(std::launch::async, [&] {
        return media::testing::RunCommand(
            {"xdotool", "mousemove", std::to_string(centre.x()), std::to_string(centre.y()), "click", "1"},
            5);
    });
    EXPECT_TRUE(PumpUntil([&] { return counter.presses > 0; }));
    click.wait();
    auto key = std::async(std::launch::async, [] {
        return media::testing::RunCommand({"xdotool", "key", "space"}, 5);
    });
    EXPECT_TRUE(PumpUntil([&] { return counter.keys > 0; }));
    key.wait();
    video_->Widget()->removeEventFilter(&counter);
}

TEST_F(PictureTest, TheInspectionToolListsAndShowsTheRunningGraph) {
    const char* tool = std::getenv("ZAV_GRAPHS_TOOL");
    if (!tool) GTEST_SKIP() << "ZAV_GRAPHS_TOOL is set by CTest";
    char pid[32];
    std::snprintf(pid, sizeof pid, " pid %X", static_cast<unsigned>(getpid()));
    // The tool asks this process, which answers on its main thread: keep the loop running.
    auto run_tool = [&](std::vector<std::string> argv) {
        auto result = std::async(std::launch::async, [argv] { return media::testing::RunCommand(argv, 10); });
        PumpUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        return result.get();
    };
    auto ours = [&](const std::string& listing) {
        std::vector<std::string> items;
        size_t start = 0;
        for (size_t end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string line = listing.substr(start, end - start);
            if (line.size() > std::strlen(pid) && line.substr(line.size() - std::strlen(pid)) == pid)
                items.push_back(line);
        }
        return items;
    };

    Play();
    std::vector<std::string> items = ours(run_tool({tool}));
    ASSERT_EQ(items.size(), 1u);
    std::string shown = run_tool({tool, "show", items[0]});
    for (const char* part : {"VideoWindow1", "WMASFReader", "Video Decoder", "running"})
        EXPECT_NE(shown.find(part), std::string::npos) << part << " missing in:\n" << shown;

    graph_->Stop();
    source_ = nullptr;
    graph_->SetActive(false);
    EXPECT_TRUE(ours(run_tool({tool})).empty());
}

}  // namespace
}  // namespace components::testing
