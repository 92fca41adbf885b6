// The Video Renderer on an X server without shared memory, as a remote display is: the RENDER sink
// cannot get ready there, and the renderer falls back to X images behind the software scalers,
// whose picture still fills exactly the given rectangle, larger and smaller than the picture.
#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <thread>

#include "platform/media/gst/filter_base.h"
#include "platform/media/gst/xrender_sink.h"
#include "tests/support/media/graph_fixture.h"
#include "tests/support/media/test_env.h"

// After GoogleTest: Xlib's macros (None, Bool) would break its templates.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace media::testing {
namespace {

using namespace std::chrono_literals;

XvfbServer* g_x = nullptr;


using FallbackTest = RunnableGraphFixture;

TEST_F(FallbackTest, WithoutSharedMemoryThePictureStillFillsTheRectangle) {
    ASSERT_TRUE(g_x->Ok());
    gst::EnsureInitialized();
    EXPECT_FALSE(gst::HasXRender());
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    Window owner = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 640, 480, 0, 0, 0x0000FF);
    XMapWindow(display, owner);
    XSync(display, False);
    // Red inside, the owner's blue just beyond each edge.
    auto fills = [&](int left, int top, int width, int height) {
        XImage* image = XGetImage(display, owner, 0, 0, 640, 480, AllPlanes, ZPixmap);
        if (!image) return false;
        auto channel = [&](int x, int y, int shift) { return int((XGetPixel(image, x, y) >> shift) & 0xFF); };
        auto red = [&](int x, int y) {
            return channel(x, y, 16) > 180 && channel(x, y, 8) < 80 && channel(x, y, 0) < 80;
        };
        auto blue = [&](int x, int y) {
            return channel(x, y, 16) < 40 && channel(x, y, 8) < 40 && channel(x, y, 0) > 200;
        };
        const int right = left + width - 1, bottom = top + height - 1, mid_x = left + width / 2,
                  mid_y = top + height / 2;
        bool ok = red(left, top) && red(right, bottom) && red(left, bottom) && red(right, top) &&
                  blue(left - 1, mid_y) && blue(right + 1, mid_y) && blue(mid_x, top - 1) &&
                  blue(mid_x, bottom + 1);
        XDestroyImage(image);
        return ok;
    };

    auto source = Add(MakeTestSource({.audio = false, .encoded = true}), u"Source");
    auto renderer = Add(Create<IBaseFilter>(com::CLSID_VideoRenderer), u"VideoWindow1");
    ASSERT_EQ(builder_->RenderStream(nullptr, &com::MEDIATYPE_Video, source.Get(), nullptr, renderer.Get()),
              com::S_OK);
    auto window = com::InterfaceCast<IVideoWindow>(renderer);
    ASSERT_EQ(window->put_Owner(owner), com::S_OK);
    ASSERT_EQ(window->SetWindowPosition(30, 40, 300, 200), com::S_OK);
    control_->Run();
    EXPECT_TRUE(WaitUntil([&] { return fills(30, 40, 300, 200); }));
    ASSERT_EQ(window->SetWindowPosition(40, 30, 100, 50), com::S_OK);  // smaller than the picture
    EXPECT_TRUE(WaitUntil([&] { return fills(40, 30, 100, 50); }));
    XCloseDisplay(display);
}

}  // namespace
}  // namespace media::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    media::testing::XvfbServer x({"-extension", "MIT-SHM"});
    media::testing::g_x = &x;
    return RUN_ALL_TESTS();
}
