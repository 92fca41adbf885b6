#include "platform/media/gst/xrender_sink.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrender.h>
#include <gst/video/gstvideosink.h>
#include <gst/video/video.h>
#include <gst/video/videooverlay.h>

#include <memory>
#include <mutex>
#include <string>

#include "platform/media/gst/factories.h"
#include "platform/media/gst/log.h"
#include "platform/media/gst/x_errors.h"
#include "platform/media/gst/xrender_pool.h"
#include "platform/media/picture_bound.h"

namespace media::gst {
namespace {

#define GST_CAT_DEFAULT XRenderSinkLog()

// The player's picture bound: the pixmap is made at the picture's own size, in the X server's
// memory, so a larger picture would cost the X server what the player refuses to spend itself.
constexpr int kMaxSize = static_cast<int>(kMaxPictureSide);

// What the main thread asks for. It never waits for the sink's lock, which the streaming thread
// holds across a round trip to the server: a request it cannot serve at once waits here for the
// streaming thread, which serves it with its next picture and once more as it lets go.
struct Requests {
    std::mutex mutex;
    bool rectangle = false;  // a new render rectangle waits below
    bool expose = false;
    int x = 0, y = 0, width = 0, height = 0;
};

// Everything the sink keeps, under `mutex`; X calls take the connection's lock after it.
struct SinkState {
    GstObject* sink = nullptr;  // the element, for the log
    std::mutex mutex;
    Requests requests;
    std::shared_ptr<XRenderConnection> connection;  // from READY on
    guintptr window = 0;
    Picture window_picture = 0;
    int window_width = 0, window_height = 0;  // the window's size when it was handed over
    int x = 0, y = 0, width = 0, height = 0;  // the render rectangle; width 0: the whole window
    GstVideoInfo info;
    Pixmap pixmap = 0;  // the latest picture, at its own size
    Picture picture = 0;
    GC gc = nullptr;
    bool shown = false;  // the pixmap holds a picture
};

struct ZavXRenderSink {
    GstVideoSink parent;
    SinkState* state;
};
struct ZavXRenderSinkClass {
    GstVideoSinkClass parent_class;
};

void OverlayInit(GstVideoOverlayInterface* iface);

G_DEFINE_TYPE_WITH_CODE(ZavXRenderSink, zav_xrender_sink, GST_TYPE_VIDEO_SINK,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_VIDEO_OVERLAY, OverlayInit))

SinkState& State(gpointer sink) {
    return *reinterpret_cast<ZavXRenderSink*>(sink)->state;
}

GstCaps* TemplateCaps() {
    return gst_caps_from_string(("video/x-raw, format=(string){ BGRx, xRGB, RGBx, xBGR }, width=(int)[1, " +
                                 std::to_string(kMaxSize) + "], height=(int)[1, " + std::to_string(kMaxSize) +
                                 "], framerate=(fraction)[0/1, 2147483647/1]")
                                    .c_str());
}

// The two calls below run with both locks held.

// The server samples the picture through the inverse of the scale that makes it fill the target.
void ApplyTransform(SinkState& s) {
    if (!s.picture) return;
    const int width = s.width > 0 ? s.width : s.window_width;
    const int height = s.height > 0 ? s.height : s.window_height;
    if (width <= 0 || height <= 0) return;
    XTransform transform = {{{XDoubleToFixed(double(GST_VIDEO_INFO_WIDTH(&s.info)) / width), 0, 0},
                             {0, XDoubleToFixed(double(GST_VIDEO_INFO_HEIGHT(&s.info)) / height), 0},
                             {0, 0, XDoubleToFixed(1)}}};
    XRenderSetPictureTransform(s.connection->display, s.picture, &transform);
}

void Draw(SinkState& s) {
    if (!s.window_picture || !s.shown) return;
    const int width = s.width > 0 ? s.width : s.window_width;
    const int height = s.height > 0 ? s.height : s.window_height;
    XRenderComposite(s.connection->display, PictOpSrc, s.picture, 0, s.window_picture, 0, 0, 0, 0, s.x, s.y,
                     unsigned(width), unsigned(height));
    XFlush(s.connection->display);
}

void FreePicture(SinkState& s) {
    Display* display = s.connection->display;
    if (s.picture) XRenderFreePicture(display, s.picture);
    if (s.gc) XFreeGC(display, s.gc);
    if (s.pixmap) XFreePixmap(display, s.pixmap);
    s.picture = 0;
    s.gc = nullptr;
    s.pixmap = 0;
    s.shown = false;
}

// A window that went away leaves the sink without one, not failed: its errors are only recorded.
void ReleaseWindow(SinkState& s) {
    if (s.window_picture) XRenderFreePicture(s.connection->display, s.window_picture);
    s.window_picture = 0;
    XSync(s.connection->display, False);
}

void TakeWindow(SinkState& s) {
    if (!s.window) return;
    Display* display = s.connection->display;
    const unsigned long since = NextRequest(display);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, s.window, &attributes)) return;
    XRenderPictFormat* format = XRenderFindVisualFormat(display, attributes.visual);
    if (!format) return;
    s.window_width = attributes.width;
    s.window_height = attributes.height;
    s.window_picture = XRenderCreatePicture(display, s.window, format, 0, nullptr);
    XSync(display, False);
    if (LastXError(display) >= since) {
        GST_WARNING_OBJECT(s.sink, "window 0x%lx refused a RENDER picture",
                           static_cast<unsigned long>(s.window));
        s.window_picture = 0;
    }
    ApplyTransform(s);
}

// With the sink's lock and, from READY on, the connection's held: the rectangle and the redraw the
// main thread asked for. Draws only for an expose; a new picture draws itself.
bool TakeRequestsLocked(SinkState& s) {
    bool rectangle = false, expose = false;
    {
        std::lock_guard lock(s.requests.mutex);
        std::swap(rectangle, s.requests.rectangle);
        std::swap(expose, s.requests.expose);
        if (rectangle) {
            s.x = s.requests.x;
            s.y = s.requests.y;
            s.width = s.requests.width;
            s.height = s.requests.height;
            GST_DEBUG_OBJECT(s.sink, "resized: %dx%d at %d,%d%s", s.width, s.height, s.x, s.y,
                             s.width > 0 ? "" : " (the whole window)");
        }
    }
    if (!s.connection) return false;
    if (expose && s.width == 0 && s.window_picture) {
        // No rectangle given: the whole window, whose size may have changed meanwhile.
        XWindowAttributes attributes;
        if (XGetWindowAttributes(s.connection->display, s.window, &attributes)) {
            s.window_width = attributes.width;
            s.window_height = attributes.height;
            rectangle = true;
        }
    }
    if (rectangle) ApplyTransform(s);
    return expose;
}

bool RequestsPending(SinkState& s) {
    std::lock_guard lock(s.requests.mutex);
    return s.requests.rectangle || s.requests.expose;
}

// Any thread; returns at once when another holds the sink's or the connection's lock. A request
// made while this thread holds them is left to it, so it looks again once it has let go: served
// once only, an expose that came during the rectangle before it waited for the next picture, and
// after the last one, for ever.
void ServeRequests(SinkState& s) {
    while (RequestsPending(s)) {
        std::unique_lock lock(s.mutex, std::try_to_lock);
        if (!lock.owns_lock()) return;
        if (!s.connection) {
            TakeRequestsLocked(s);
            continue;
        }
        std::unique_lock x_lock(s.connection->mutex, std::try_to_lock);
        if (!x_lock.owns_lock()) return;  // a picture being allocated: served with it
        if (TakeRequestsLocked(s)) Draw(s);
    }
}

void zav_xrender_sink_init(ZavXRenderSink* sink) {
    sink->state = new SinkState();
    sink->state->sink = GST_OBJECT(sink);
    gst_video_info_init(&sink->state->info);
    // An expose is served from the server's pixmap, so the last picture need not be kept here: kept,
    // it would hold a second shared-memory picture (3.5 MiB at 1280x720) for nothing.
    gst_base_sink_set_last_sample_enabled(GST_BASE_SINK(sink), FALSE);
}

void SinkFinalize(GObject* object) {
    delete reinterpret_cast<ZavXRenderSink*>(object)->state;
    G_OBJECT_CLASS(zav_xrender_sink_parent_class)->finalize(object);
}

GstStateChangeReturn ChangeState(GstElement* element, GstStateChange transition) {
    SinkState& s = State(element);
    if (transition == GST_STATE_CHANGE_NULL_TO_READY) {
        const char* why = nullptr;
        std::shared_ptr<XRenderConnection> connection = OpenXRenderConnection(&why);
        if (!connection) {
            GST_ELEMENT_ERROR(element, RESOURCE, OPEN_WRITE, ("Cannot show pictures on this display."),
                              ("%s", why));
            return GST_STATE_CHANGE_FAILURE;
        }
        GST_INFO_OBJECT(element, "X connection to %s: %s pictures, depth %d",
                        DisplayString(connection->display),
                        gst_video_format_to_string(connection->video_format), connection->depth);
        {
            std::lock_guard lock(s.mutex);
            s.connection = std::move(connection);
            std::lock_guard x_lock(s.connection->mutex);
            TakeWindow(s);
        }
        ServeRequests(s);
    }
    GstStateChangeReturn result =
        GST_ELEMENT_CLASS(zav_xrender_sink_parent_class)->change_state(element, transition);
    if (transition == GST_STATE_CHANGE_READY_TO_NULL) {
        std::shared_ptr<XRenderConnection> connection;
        {
            std::lock_guard lock(s.mutex);
            if (s.connection) {
                std::lock_guard x_lock(s.connection->mutex);
                FreePicture(s);
                ReleaseWindow(s);
            }
            connection = std::move(s.connection);
        }
        // Closed here, or by the last picture still out.
        GST_INFO_OBJECT(element, "X connection let go");
    }
    return result;
}

GstCaps* GetCaps(GstBaseSink* base, GstCaps* filter) {
    SinkState& s = State(base);
    GstCaps* caps = nullptr;
    {
        std::lock_guard lock(s.mutex);
        if (s.connection)
            caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING,
                                       gst_video_format_to_string(s.connection->video_format), "width",
                                       GST_TYPE_INT_RANGE, 1, kMaxSize, "height", GST_TYPE_INT_RANGE, 1,
                                       kMaxSize, "framerate", GST_TYPE_FRACTION_RANGE, 0, 1, G_MAXINT, 1,
                                       nullptr);
    }
    ServeRequests(s);
    if (!caps) caps = TemplateCaps();
    if (filter) {
        GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(caps);
        caps = both;
    }
    return caps;
}

// A new picture size: a new pixmap for it, and the scale to the window follows.
gboolean SetCapsLocked(SinkState& s, const GstVideoInfo& info) {
    const int width = GST_VIDEO_INFO_WIDTH(&info), height = GST_VIDEO_INFO_HEIGHT(&info);
    const char* format = gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&info));
    if (!s.connection || GST_VIDEO_INFO_FORMAT(&info) != s.connection->video_format) {
        GST_WARNING_OBJECT(s.sink, "%s refused: not the display's format", format);
        return FALSE;
    }
    // Caps ranges bound each side only; the area is bounded here, before the pixmap is made.
    if (!PictureWithinBound(static_cast<uint64_t>(width), static_cast<uint64_t>(height))) {
        GST_WARNING_OBJECT(s.sink, "%dx%d refused: larger than the picture bound", width, height);
        return FALSE;
    }
    GST_INFO_OBJECT(s.sink, "negotiated %s %dx%d", format, width, height);
    std::lock_guard x_lock(s.connection->mutex);
    Display* display = s.connection->display;
    FreePicture(s);
    s.info = info;
    s.pixmap = XCreatePixmap(display, DefaultRootWindow(display), unsigned(GST_VIDEO_INFO_WIDTH(&info)),
                             unsigned(GST_VIDEO_INFO_HEIGHT(&info)), unsigned(s.connection->depth));
    XGCValues values{};
    values.graphics_exposures = False;
    s.gc = XCreateGC(display, s.pixmap, GCGraphicsExposures, &values);
    // Padding the edges keeps the bilinear filter from blending the outer pixels with nothing.
    XRenderPictureAttributes attributes{};
    attributes.repeat = RepeatPad;
    s.picture = XRenderCreatePicture(display, s.pixmap, s.connection->format, CPRepeat, &attributes);
    XRenderSetPictureFilter(display, s.picture, FilterBilinear, nullptr, 0);
    TakeRequestsLocked(s);
    ApplyTransform(s);
    return TRUE;
}

gboolean SetCaps(GstBaseSink* base, GstCaps* caps) {
    SinkState& s = State(base);
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, caps)) return FALSE;
    gboolean result;
    {
        std::lock_guard lock(s.mutex);
        result = SetCapsLocked(s, info);
    }
    ServeRequests(s);
    return result;
}

gboolean ProposeAllocation(GstBaseSink* base, GstQuery* query) {
    GstCaps* caps = nullptr;
    gboolean need_pool = FALSE;
    gst_query_parse_allocation(query, &caps, &need_pool);
    GstVideoInfo info;
    if (!caps || !gst_video_info_from_caps(&info, caps)) return FALSE;
    if (!need_pool) return TRUE;
    std::shared_ptr<XRenderConnection> connection;
    {
        std::lock_guard lock(State(base).mutex);
        connection = State(base).connection;
    }
    ServeRequests(State(base));
    if (!connection || GST_VIDEO_INFO_FORMAT(&info) != connection->video_format) return TRUE;
    GstBufferPool* pool = NewXRenderPool(std::move(connection));
    GstStructure* config = gst_buffer_pool_get_config(pool);
    const guint size = guint(GST_VIDEO_INFO_SIZE(&info));
    // The converter writes a picture and the sink shows it in the same thread, and lets go of it once
    // the server has copied it: one picture is enough, and more come only if someone holds on.
    gst_buffer_pool_config_set_params(config, caps, size, 1, 0);
    if (gst_buffer_pool_set_config(pool, config)) {
        GST_DEBUG_OBJECT(base, "offers %s of one %u-byte shared-memory picture", GST_OBJECT_NAME(pool), size);
        gst_query_add_allocation_pool(query, pool, size, 1, 0);
    }
    gst_object_unref(pool);
    return TRUE;
}

// Streaming thread. A picture from the pool is in shared memory already; any other is sent whole.
GstFlowReturn ShowFrameLocked(GstVideoSink* sink, SinkState& s, GstBuffer* buffer) {
    if (!s.connection || !s.pixmap) {
        GST_WARNING_OBJECT(sink, "frame refused: %s",
                           s.connection ? "no size negotiated" : "no X connection");
        return GST_FLOW_NOT_NEGOTIATED;
    }
    std::lock_guard x_lock(s.connection->mutex);
    Display* display = s.connection->display;
    const int width = GST_VIDEO_INFO_WIDTH(&s.info), height = GST_VIDEO_INFO_HEIGHT(&s.info);
    const ShmImage* shm = ShmImageOf(buffer);
    if (shm && shm->connection == s.connection && shm->image->width == width &&
        shm->image->height == height) {
        XShmPutImage(display, s.pixmap, s.gc, shm->image, 0, 0, 0, 0, unsigned(width), unsigned(height),
                     False);
    } else {
        GstVideoFrame frame;
        if (!gst_video_frame_map(&frame, &s.info, buffer, GST_MAP_READ)) {
            GST_ELEMENT_ERROR(sink, STREAM, FAILED, ("A picture could not be read."),
                              ("frame refused: its memory could not be mapped"));
            return GST_FLOW_ERROR;
        }
        XImage* image =
            XCreateImage(display, s.connection->visual, unsigned(s.connection->depth), ZPixmap, 0,
                         static_cast<char*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)), unsigned(width),
                         unsigned(height), 32, GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0));
        if (image) {
            XPutImage(display, s.pixmap, s.gc, image, 0, 0, 0, 0, unsigned(width), unsigned(height));
            image->data = nullptr;  // the frame's
            XDestroyImage(image);
        }
        gst_video_frame_unmap(&frame);
    }
    // The server must have read the shared memory before the converter writes the next picture
    // into it; waiting before the composite keeps the scaling out of that wait.
    XSync(display, False);
    s.shown = true;
    TakeRequestsLocked(s);
    Draw(s);
    return GST_FLOW_OK;
}

GstFlowReturn ShowFrame(GstVideoSink* sink, GstBuffer* buffer) {
    SinkState& s = State(sink);
    GstFlowReturn result;
    {
        std::lock_guard lock(s.mutex);
        result = ShowFrameLocked(sink, s, buffer);
    }
    ServeRequests(s);  // one that came after those served above
    return result;
}

void SetWindowHandleLocked(SinkState& s, guintptr handle) {
    if (handle == s.window) return;
    if (!s.connection) {
        s.window = handle;
        return;
    }
    std::lock_guard x_lock(s.connection->mutex);
    ReleaseWindow(s);
    s.window = handle;
    TakeWindow(s);
}

void SetWindowHandle(GstVideoOverlay* overlay, guintptr handle) {
    SinkState& s = State(overlay);
    {
        std::lock_guard lock(s.mutex);
        SetWindowHandleLocked(s, handle);
    }
    ServeRequests(s);
}

void SetRenderRectangle(GstVideoOverlay* overlay, gint x, gint y, gint width, gint height) {
    SinkState& s = State(overlay);
    {
        std::lock_guard lock(s.requests.mutex);
        s.requests.rectangle = true;
        s.requests.x = x;
        s.requests.y = y;
        s.requests.width = width > 0 && height > 0 ? width : 0;
        s.requests.height = width > 0 && height > 0 ? height : 0;
    }
    ServeRequests(s);
}

void OnExpose(GstVideoOverlay* overlay) {
    SinkState& s = State(overlay);
    {
        std::lock_guard lock(s.requests.mutex);
        s.requests.expose = true;
    }
    ServeRequests(s);
}

void OverlayInit(GstVideoOverlayInterface* iface) {
    iface->set_window_handle = SetWindowHandle;
    iface->set_render_rectangle = SetRenderRectangle;
    iface->expose = OnExpose;
}

void zav_xrender_sink_class_init(ZavXRenderSinkClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = SinkFinalize;
    GstElementClass* element = GST_ELEMENT_CLASS(klass);
    element->change_state = ChangeState;
    gst_element_class_set_static_metadata(element, "X RENDER video sink", "Sink/Video",
                                          "Shows pictures in an X window, scaled by the X server",
                                          "Zavuveraz");
    GstCaps* caps = TemplateCaps();
    gst_element_class_add_pad_template(element,
                                       gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, caps));
    gst_caps_unref(caps);
    GstBaseSinkClass* base = GST_BASE_SINK_CLASS(klass);
    base->get_caps = GetCaps;
    base->set_caps = SetCaps;
    base->propose_allocation = ProposeAllocation;
    GST_VIDEO_SINK_CLASS(klass)->show_frame = ShowFrame;
}

}  // namespace

void RegisterXRenderSink() {
    static std::once_flag once;
    std::call_once(once, [] {
        gst_element_register(nullptr, kXRenderSinkName, GST_RANK_NONE, zav_xrender_sink_get_type());
    });
}

bool HasXRender() {
    static const bool has = [] {
        RegisterXRenderSink();
        return SinkGetsReady(kXRenderSinkName);
    }();
    return has;
}

}  // namespace media::gst
