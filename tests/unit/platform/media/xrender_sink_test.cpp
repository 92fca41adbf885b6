// The sink that lets the X server scale the picture, on the private Xvfb of the device tests: a
// picture of four coloured quadrants fills a window of another size exactly, edges included, and
// again after the window and the render rectangle change, without a new negotiation; the
// converter in front writes into the sink's shared memory; a window destroyed under the sink costs
// the picture, not the process; no picture beyond the player's bound is taken.
#include "platform/media/gst/xrender_sink.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/videooverlay.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/gst/filter_base.h"
#include "tests/support/media/test_env.h"

// After GoogleTest: Xlib's macros (None, Bool) would break its templates.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace media::testing {
namespace {

using namespace std::chrono_literals;

struct Rgb {
    int r, g, b;
    bool Near(Rgb o, int tolerance = 12) const {
        return std::abs(r - o.r) <= tolerance && std::abs(g - o.g) <= tolerance &&
               std::abs(b - o.b) <= tolerance;
    }
};

constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255};
constexpr Rgb kBackground{128, 128, 128};
constexpr int kPictureWidth = 160, kPictureHeight = 120;

// The quadrant colour of a picture point given as a fraction of its size.
Rgb QuadrantAt(double fx, double fy) {
    if (fy < 0.5) return fx < 0.5 ? kRed : kGreen;
    return fx < 0.5 ? kBlue : kWhite;
}

// The test picture as packed RGB (3 bytes a pixel, GStreamer's stride: rows padded to 4 bytes).
std::vector<uint8_t> QuadrantsRgb() {
    const int stride = (kPictureWidth * 3 + 3) & ~3;
    std::vector<uint8_t> data(size_t(stride) * kPictureHeight);
    for (int y = 0; y < kPictureHeight; ++y)
        for (int x = 0; x < kPictureWidth; ++x) {
            Rgb c = QuadrantAt((x + 0.5) / kPictureWidth, (y + 0.5) / kPictureHeight);
            uint8_t* p = &data[size_t(y) * stride + size_t(x) * 3];
            p[0] = uint8_t(c.r);
            p[1] = uint8_t(c.g);
            p[2] = uint8_t(c.b);
        }
    return data;
}

// A window of the test's own on the X server, with a grey background, and reading it back.
class TestWindow {
public:
    TestWindow(int width, int height) : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, unsigned(width),
                                      unsigned(height), 0, 0, 0x808080);
        XMapWindow(display_, window_);
        XSync(display_, False);
    }
    ~TestWindow() {
        if (display_) XCloseDisplay(display_);
    }
    void Resize(int width, int height) {
        XResizeWindow(display_, window_, unsigned(width), unsigned(height));
        XSync(display_, False);
    }
    void Destroy() {
        XDestroyWindow(display_, window_);
        XSync(display_, False);
        window_ = 0;
    }
    // Whether the window comes to show the picture filling `width` x `height`; else the last
    // mismatch seen.
    ::testing::AssertionResult ComesToFill(int width, int height) {
        std::string mismatch;
        if (WaitUntil([&] { return (mismatch = Mismatch(width, height)).empty(); }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << mismatch;
    }
    // Every pixel of the window's border rows and columns, and points well inside each quadrant,
    // have the colour of the picture scaled to the whole window; the first mismatch, or "".
    std::string Mismatch(int width, int height) {
        XImage* image =
            XGetImage(display_, window_, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
        if (!image) return "no image";
        std::string found;
        auto check = [&](int x, int y) {
            unsigned long p = XGetPixel(image, x, y);
            Rgb got{int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)};
            Rgb want = QuadrantAt((x + 0.5) / width, (y + 0.5) / height);
            // Bilinear scaling blends the two quadrants' colours across their boundary.
            const bool at_boundary = std::abs((x + 0.5) - width / 2.0) < 2.0 * width / kPictureWidth + 1 ||
                                     std::abs((y + 0.5) - height / 2.0) < 2.0 * height / kPictureHeight + 1;
            if (found.empty() && !at_boundary && !got.Near(want))
                found = "(" + std::to_string(x) + "," + std::to_string(y) + ") is " + std::to_string(got.r) +
                        "," + std::to_string(got.g) + "," + std::to_string(got.b);
        };
        for (int x = 0; x < width; ++x) {
            check(x, 0);
            check(x, height - 1);
        }
        for (int y = 0; y < height; ++y) {
            check(0, y);
            check(width - 1, y);
        }
        for (double fx : {0.1, 0.25, 0.4, 0.6, 0.75, 0.9})
            for (double fy : {0.1, 0.25, 0.4, 0.6, 0.75, 0.9}) check(int(fx * width), int(fy * height));
        XDestroyImage(image);
        return found;
    }
    bool ShowsBackgroundOnly(int width, int height) {
        XImage* image =
            XGetImage(display_, window_, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
        if (!image) return false;
        unsigned long p = XGetPixel(image, width / 4, height / 4);
        XDestroyImage(image);
        return Rgb{int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)}.Near(kBackground);
    }

    Display* display_;
    Window window_ = 0;
};


// How the pictures reach the sink: through the converter (into the sink's shared memory), or
// straight from the source in the sink's own format (sent whole).
struct Route {
    const char* name;
    const char* launch;
    bool through_pool;
};
void PrintTo(const Route& route, std::ostream* out) {
    *out << route.name;
}

class XRenderSinkTest : public ::testing::TestWithParam<Route> {
protected:
    void SetUp() override {
        gst::EnsureInitialized();
        ASSERT_TRUE(std::getenv("DISPLAY"));
        ASSERT_TRUE(gst::HasXRender()) << "Xvfb has RENDER and shared memory";
        GError* error = nullptr;
        pipeline_ = gst_parse_launch(GetParam().launch, &error);
        ASSERT_TRUE(pipeline_) << (error ? error->message : "");
        source_ = gst_bin_get_by_name(GST_BIN(pipeline_), "src");
        sink_ = gst_bin_get_by_name(GST_BIN(pipeline_), "sink");
        ASSERT_TRUE(source_ && sink_);
        GstPad* pad = gst_element_get_static_pad(sink_, "sink");
        gst_pad_add_probe(pad,
                          GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                          &XRenderSinkTest::Count, this, nullptr);
        gst_object_unref(pad);
    }
    void TearDown() override {
        if (pipeline_) {
            gst_element_set_state(pipeline_, GST_STATE_NULL);
            gst_object_unref(pipeline_);
        }
        if (source_) gst_object_unref(source_);
        if (sink_) gst_object_unref(sink_);
    }

    static GstPadProbeReturn Count(GstPad*, GstPadProbeInfo* info, gpointer data) {
        auto* self = static_cast<XRenderSinkTest*>(data);
        if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
            GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
            ++self->buffers_;
            if (buffer->pool && std::string(G_OBJECT_TYPE_NAME(buffer->pool)) == "ZavXRenderPool")
                ++self->pooled_;
        } else if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_CAPS) {
            ++self->caps_events_;
        }
        return GST_PAD_PROBE_OK;
    }

    void Push() {
        std::vector<uint8_t> rgb = QuadrantsRgb();
        GstBuffer* buffer = nullptr;
        if (std::string(GetParam().name) == "converted") {
            buffer = gst_buffer_new_memdup(rgb.data(), rgb.size());
        } else {
            // The sink's own format on Xvfb's visual: BGRx.
            std::vector<uint8_t> bgrx(size_t(kPictureWidth) * kPictureHeight * 4);
            const int stride = (kPictureWidth * 3 + 3) & ~3;
            for (int y = 0; y < kPictureHeight; ++y)
                for (int x = 0; x < kPictureWidth; ++x) {
                    const uint8_t* in = &rgb[size_t(y) * stride + size_t(x) * 3];
                    uint8_t* out = &bgrx[(size_t(y) * kPictureWidth + size_t(x)) * 4];
                    out[0] = in[2];
                    out[1] = in[1];
                    out[2] = in[0];
                    out[3] = 0;
                }
            buffer = gst_buffer_new_memdup(bgrx.data(), bgrx.size());
        }
        GST_BUFFER_PTS(buffer) = pts_;
        GST_BUFFER_DURATION(buffer) = GST_SECOND / 25;
        pts_ += GST_SECOND / 25;
        ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(source_), buffer), GST_FLOW_OK);
    }

    void Start(Window window, int width, int height) {
        gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(sink_), window);
        gst_video_overlay_set_render_rectangle(GST_VIDEO_OVERLAY(sink_), 0, 0, width, height);
        ASSERT_NE(gst_element_set_state(pipeline_, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        Push();
        Push();
    }

    std::string BusError() {
        GstBus* bus = gst_element_get_bus(pipeline_);
        GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
        gst_object_unref(bus);
        if (!message) return "";
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        std::string text = error->message;
        g_error_free(error);
        gst_message_unref(message);
        return text;
    }

    GstElement* pipeline_ = nullptr;
    GstElement* source_ = nullptr;
    GstElement* sink_ = nullptr;
    GstClockTime pts_ = 0;
    std::atomic<int> buffers_{0}, pooled_{0}, caps_events_{0};
};

TEST_P(XRenderSinkTest, PictureFillsTheWindowExactlyBeforeAndAfterAResize) {
    TestWindow window(300, 200);
    ASSERT_TRUE(window.display_);
    Start(window.window_, 300, 200);
    EXPECT_TRUE(window.ComesToFill(300, 200));

    // Larger and of another shape: the expose alone redraws it, with no new picture.
    window.Resize(500, 130);
    gst_video_overlay_set_render_rectangle(GST_VIDEO_OVERLAY(sink_), 0, 0, 500, 130);
    gst_video_overlay_expose(GST_VIDEO_OVERLAY(sink_));
    EXPECT_TRUE(window.ComesToFill(500, 130));

    // Smaller than the picture, and the pictures that follow keep to it.
    window.Resize(90, 70);
    gst_video_overlay_set_render_rectangle(GST_VIDEO_OVERLAY(sink_), 0, 0, 90, 70);
    Push();
    Push();
    EXPECT_TRUE(WaitUntil([&] { return buffers_ >= 4; }));
    EXPECT_TRUE(window.ComesToFill(90, 70));

    EXPECT_EQ(caps_events_, 1) << "a resize must not renegotiate";
    EXPECT_EQ(BusError(), "");
    if (GetParam().through_pool) {
        EXPECT_EQ(pooled_, buffers_) << "the converter did not write into the sink's shared memory";
    }
}

TEST_P(XRenderSinkTest, AWindowDestroyedUnderTheSinkCostsThePictureOnly) {
    TestWindow first(200, 150);
    ASSERT_TRUE(first.display_);
    Start(first.window_, 200, 150);
    ASSERT_TRUE(first.ComesToFill(200, 150));
    first.Destroy();
    Push();
    gst_video_overlay_expose(GST_VIDEO_OVERLAY(sink_));
    Push();
    EXPECT_TRUE(WaitUntil([&] { return buffers_ >= 4; }));

    TestWindow second(240, 100);
    ASSERT_TRUE(second.display_);
    EXPECT_TRUE(second.ShowsBackgroundOnly(240, 100));
    gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(sink_), second.window_);
    gst_video_overlay_set_render_rectangle(GST_VIDEO_OVERLAY(sink_), 0, 0, 240, 100);
    gst_video_overlay_expose(GST_VIDEO_OVERLAY(sink_));
    EXPECT_TRUE(second.ComesToFill(240, 100));
    EXPECT_EQ(BusError(), "");
}

// The renderer calls the overlay from the main thread: a server that does not answer (here held by
// another client's grab) must not hold the window up while the sink waits on it with a picture.
TEST_P(XRenderSinkTest, OverlayCallsDoNotWaitForAServerThatHoldsAPicture) {
    TestWindow window(300, 200);
    ASSERT_TRUE(window.display_);
    Start(window.window_, 300, 200);
    ASSERT_TRUE(window.ComesToFill(300, 200));

    Display* grabber = XOpenDisplay(nullptr);
    ASSERT_TRUE(grabber);
    XGrabServer(grabber);
    XSync(grabber, False);
    const int before = buffers_;
    Push();
    EXPECT_TRUE(WaitUntil([&] { return buffers_ > before; }));
    std::this_thread::sleep_for(200ms);  // on into its round trip to the held server
    auto calls = std::async(std::launch::async, [&] {
        gst_video_overlay_set_render_rectangle(GST_VIDEO_OVERLAY(sink_), 0, 0, 500, 130);
        gst_video_overlay_expose(GST_VIDEO_OVERLAY(sink_));
    });
    EXPECT_EQ(calls.wait_for(5s), std::future_status::ready) << "the overlay calls waited for the server";
    XUngrabServer(grabber);
    XCloseDisplay(grabber);
    calls.wait();

    // The rectangle asked for meanwhile holds for the next drawing.
    window.Resize(500, 130);
    gst_video_overlay_expose(GST_VIDEO_OVERLAY(sink_));
    EXPECT_TRUE(window.ComesToFill(500, 130));
    EXPECT_EQ(BusError(), "");
}

// The pixmap is the picture's own size, in the X server's memory: the sink takes no picture beyond
// the player's bound, a side too long or an area too large.
TEST(XRenderSinkBound, TakesPicturesUpToTheBoundOnly) {
    gst::EnsureInitialized();
    ASSERT_TRUE(std::getenv("DISPLAY"));
    auto* sink = GST_ELEMENT(gst_object_ref_sink(gst_element_factory_make("zavxrendersink", nullptr)));
    ASSERT_NE(gst_element_set_state(sink, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    gst_pad_send_event(pad, gst_event_new_stream_start("bound"));
    struct {
        int width, height;
        bool taken;
    } cases[] = {{1920, 1080, true}, {4096, 2304, true}, {4096, 2305, false},
                 {4097, 16, false},  {16, 4097, false},  {8000, 8000, false}};
    for (const auto& c : cases) {
        // Xvfb's visual: the sink's format there is BGRx.
        GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "width",
                                            G_TYPE_INT, c.width, "height", G_TYPE_INT, c.height, "framerate",
                                            GST_TYPE_FRACTION, 25, 1, nullptr);
        EXPECT_EQ(gst_pad_send_event(pad, gst_event_new_caps(caps)), c.taken) << c.width << "x" << c.height;
        gst_caps_unref(caps);
    }
    gst_object_unref(pad);
    gst_element_set_state(sink, GST_STATE_NULL);
    gst_object_unref(sink);
}

INSTANTIATE_TEST_SUITE_P(
    Routes, XRenderSinkTest,
    ::testing::Values(
        Route{"converted",
              "appsrc name=src format=time caps=video/x-raw,format=RGB,width=160,height=120,framerate=25/1 "
              "! videoconvert ! zavxrendersink name=sink sync=false",
              true},
        Route{"direct",
              "appsrc name=src format=time caps=video/x-raw,format=BGRx,width=160,height=120,framerate=25/1 "
              "! zavxrendersink name=sink sync=false",
              false}),
    [](const ::testing::TestParamInfo<Route>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace media::testing
