// The Video Renderer: shows the picture in its own X window, which the application lays into its
// own window through IVideoWindow. The picture always fills the window exactly. The X server does
// the scaling where it can: through the video extension where it has one, else through RENDER
// (our own sink, which composites each picture onto the window); only a server with neither gets
// shared-memory X images behind a software scaler that follows the window's size.
#include <gst/video/videooverlay.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/com/ids.h"
#include "platform/media/errors.h"
#include "platform/media/gst/factories.h"
#include "platform/media/gst/filter_base.h"
#include "platform/media/gst/x_window.h"
#include "platform/media/gst/xrender_sink.h"

namespace media::gst {
namespace {

class VideoRenderer final : public FilterBase, public IVideoWindow {
public:
    VideoRenderer(GstElement* bin, GstElement* queue, GstElement* pre_caps, GstElement* scale_caps,
                  GstElement* sink, std::unique_ptr<XWindow> window)
        : FilterBase(com::CLSID_VideoRenderer, bin),
          pre_caps_(pre_caps),
          scale_caps_(scale_caps),
          sink_(sink),
          window_(std::move(window)) {
        GstPad* pad = gst_element_get_static_pad(queue, "sink");
        AddPin(u"Input", PINDIR_INPUT, {{com::MEDIATYPE_Video, {}, {}, {}, "video/x-raw"}}, pad);
        if (pre_caps_)
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, OnSourceCaps, this, nullptr);
        gst_object_unref(pad);
        if (window_->Valid())
            gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(sink_), window_->Handle());
        Resize(width_, height_);
    }

    ~VideoRenderer() override {
        // The sink draws into the window: it must let go of it before the window goes. It took
        // the window when it was handed over, but lets go only when it leaves READY or when the
        // bin is finalized, after the window; one that never started (nothing was connected, as
        // after a URL that opened nothing) is taken through READY for that.
        gst_element_set_state(Bin(), GST_STATE_READY);
        gst_element_set_state(Bin(), GST_STATE_NULL);
    }

    // IUnknown, answered once for both bases.
    HRESULT QueryInterface(const GUID& iid, void** out) override {
        return FilterBase::QueryInterface(iid, out);
    }
    uint32_t AddRef() override { return FilterBase::AddRef(); }
    uint32_t Release() override { return FilterBase::Release(); }

    HRESULT put_Owner(OAHWND owner) override {
        return window_->SetOwner(owner) ? com::S_OK : com::E_INVALIDARG;
    }
    HRESULT put_WindowStyle(int32_t style) override {
        style_ = style;
        return Usable();
    }
    HRESULT put_WindowStyleEx(int32_t style) override {
        style_ex_ = style;
        return Usable();
    }

    // An empty place (a window squeezed until its video area has no height or width) is a place
    // like any other: an X window cannot be that small, so it is hidden there instead, and shown
    // again, the picture laid into the new size, once the place is not empty.
    HRESULT SetWindowPosition(int32_t left, int32_t top, int32_t width, int32_t height) override {
        if (width < 0 || height < 0) return com::E_INVALIDARG;
        const bool empty = width == 0 || height == 0;
        if (empty && !empty_ && !window_->SetVisible(false)) return com::E_FAIL;
        if (!empty && !window_->SetGeometry(left, top, width, height)) return com::E_FAIL;
        if (!empty && empty_ && visible_ && !window_->SetVisible(true)) return com::E_FAIL;
        empty_ = empty;
        place_ = {left, top, width, height};
        if (!empty) Resize(width, height);
        return com::S_OK;
    }

    HRESULT GetWindowPosition(int32_t* left, int32_t* top, int32_t* width, int32_t* height) override {
        if (!left || !top || !width || !height) return com::E_POINTER;
        *left = place_.left;
        *top = place_.top;
        *width = place_.width;
        *height = place_.height;
        return com::S_OK;
    }

    HRESULT put_Caption(const char16_t* caption) override {
        if (!caption) return com::E_POINTER;
        return window_->SetCaption(Utf16ToUtf8(caption)) ? com::S_OK : com::E_FAIL;
    }

    HRESULT put_MessageDrain(OAHWND drain) override {
        window_->SetDrain(drain);
        return Usable();
    }

    HRESULT put_Visible(bool visible) override {
        visible_ = visible;
        return window_->SetVisible(visible && !empty_) ? com::S_OK : com::E_FAIL;
    }

private:
    HRESULT Usable() const { return window_->Valid() ? com::S_OK : com::E_FAIL; }

    void* QueryExtra(const GUID& iid) override {
        if (iid == IVideoWindow::IID) return static_cast<IVideoWindow*>(this);
        return FilterBase::QueryExtra(iid);
    }

    // The window shows itself when the graph starts, as a renderer window does. (An unconnected
    // renderer sits the run out and is never asked.)
    void OnRun() override {
        visible_ = true;
        window_->SetVisible(!empty_);
    }
    // The window, with its own connection, is ours alone: the last picture of a graph given up
    // would otherwise stay on the owner for as long as the program runs.
    void OnGivenUp() override {
        visible_ = false;
        window_->SetVisible(false);
    }

    // With the scaler in front of the sink, the scaler's output size is the window's: changing it
    // renegotiates on the fly. Without (the video extension, RENDER), the sink scales to its window.
    void Resize(int width, int height) {
        {
            std::lock_guard lock(scaling_mutex_);
            width_ = width;
            height_ = height;
        }
        if (scale_caps_) {
            GstCaps* caps = SizeCaps(width, height);
            g_object_set(scale_caps_, "caps", caps, nullptr);
            gst_caps_unref(caps);
            PlaceScaling();
        }
        if (!GST_IS_VIDEO_OVERLAY(sink_)) return;  // no display: a null sink keeps the pace
        gst_video_overlay_set_render_rectangle(GST_VIDEO_OVERLAY(sink_), 0, 0, width, height);
        gst_video_overlay_expose(GST_VIDEO_OVERLAY(sink_));
    }

    static GstCaps* SizeCaps(int width, int height) {
        return gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, width, "height", G_TYPE_INT, height,
                                   "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
    }

    // Streaming thread: the decoder says what size its pictures have.
    static GstPadProbeReturn OnSourceCaps(GstPad*, GstPadProbeInfo* info, gpointer self) {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
        GstCaps* caps = nullptr;
        gst_event_parse_caps(event, &caps);
        int width = 0, height = 0;
        const GstStructure* format = gst_caps_get_structure(caps, 0);
        if (gst_structure_get_int(format, "width", &width) &&
            gst_structure_get_int(format, "height", &height)) {
            auto* renderer = static_cast<VideoRenderer*>(self);
            std::lock_guard lock(renderer->scaling_mutex_);
            renderer->source_width_ = width;
            renderer->source_height_ = height;
            renderer->PlaceScalingLocked();
        }
        return GST_PAD_PROBE_OK;
    }

    void PlaceScaling() {
        std::lock_guard lock(scaling_mutex_);
        PlaceScalingLocked();
    }

    // Converting to the sink's format costs per pixel: a picture larger than the window is scaled
    // down first and converted at the window's size (a quarter less work at 640x480 into the
    // initial window), a smaller one is converted first and scaled up afterwards (scaling up
    // before converting would convert the larger picture).
    void PlaceScalingLocked() {
        const bool down = int64_t{width_} * height_ < int64_t{source_width_} * source_height_;
        if (down == scaled_first_) return;  // a new capsfilter passes anything: not scaled first
        GstCaps* caps = down ? SizeCaps(width_, height_) : gst_caps_new_any();
        g_object_set(pre_caps_, "caps", caps, nullptr);
        gst_caps_unref(caps);
        scaled_first_ = down;
    }

    GstElement* pre_caps_;    // owned by the bin; null where the server scales
    GstElement* scale_caps_;  // owned by the bin; null where the server scales
    GstElement* sink_;        // owned by the bin
    std::unique_ptr<XWindow> window_;
    int32_t style_ = 0;
    int32_t style_ex_ = 0;
    struct Place {
        int32_t left, top, width, height;
    } place_{0, 0, 320, 240};
    int32_t width_ = 320, height_ = 240;  // the picture's, which an empty place leaves as it was
    bool empty_ = false;    // the place has no width or height: the window stays hidden
    bool visible_ = false;  // shown, as far as the graph and the owner are concerned
    std::mutex scaling_mutex_;  // the source's size comes on the streaming thread
    int source_width_ = 0, source_height_ = 0;
    bool scaled_first_ = false;
};

}  // namespace

// Whether the X server offers the video extension: the sink refuses to get ready without it.
bool HasXVideo() {
    static const bool has = SinkGetsReady("xvimagesink");
    return has;
}

bool SinkGetsReady(const char* factory) {
    GstElement* probe = gst_element_factory_make(factory, nullptr);
    if (!probe) return false;
    gst_object_ref_sink(probe);
    bool ok = gst_element_set_state(probe, GST_STATE_READY) == GST_STATE_CHANGE_SUCCESS;
    gst_element_set_state(probe, GST_STATE_NULL);
    gst_object_unref(probe);
    return ok;
}

ComPtr<IBaseFilter> CreateVideoRenderer() {
    EnsureInitialized();
    auto window = std::make_unique<XWindow>();
    const bool xv = window->Valid() && HasXVideo();
    const bool xrender = window->Valid() && !xv && HasXRender();
    const bool scaled = !xv && !xrender;
    const char* sink_name = !window->Valid() ? "fakesink"
                            : xv             ? "xvimagesink"
                            : xrender        ? kXRenderSinkName
                                             : "ximagesink";
    GstElement* bin = gst_bin_new(nullptr);
    GstElement* queue = gst_element_factory_make("queue", nullptr);
    GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
    GstElement* pre_scale = scaled ? gst_element_factory_make("videoscale", nullptr) : nullptr;
    GstElement* pre_caps = scaled ? gst_element_factory_make("capsfilter", nullptr) : nullptr;
    GstElement* scale = scaled ? gst_element_factory_make("videoscale", nullptr) : nullptr;
    GstElement* caps = scaled ? gst_element_factory_make("capsfilter", nullptr) : nullptr;
    GstElement* sink = gst_element_factory_make(sink_name, "sink");
    if (!queue || !convert || !sink || (scaled && (!pre_scale || !pre_caps || !scale || !caps))) {
        for (GstElement* e : {queue, convert, pre_scale, pre_caps, scale, caps, sink})
            if (e) gst_object_unref(gst_object_ref_sink(e));
        gst_object_unref(gst_object_ref_sink(bin));
        return {};
    }
    // Decoded pictures are large (1.4 MiB at 1280x720): a few decouple decoding from showing; a
    // second's worth would only cost memory when the stream arrives ahead of time.
    g_object_set(queue, "max-size-buffers", 3u, "max-size-bytes", 0u, "max-size-time", guint64{0}, nullptr);
    for (GstElement* scaler : {pre_scale, scale})
        if (scaler) g_object_set(scaler, "add-borders", FALSE, nullptr);
    if (!window->Valid())
        g_object_set(sink, "sync", TRUE, nullptr);
    else if (!xrender)  // ours neither reads input nor keeps the aspect ratio
        g_object_set(sink, "handle-events", FALSE, "force-aspect-ratio", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(bin), queue, convert, sink, nullptr);
    if (scale) {
        // One of the two scalers passes the picture through; which one depends on the sizes.
        gst_bin_add_many(GST_BIN(bin), pre_scale, pre_caps, scale, caps, nullptr);
        gst_element_link_many(queue, pre_scale, pre_caps, convert, scale, caps, sink, nullptr);
    } else {
        gst_element_link_many(queue, convert, sink, nullptr);
    }
    return com::MakeObject<VideoRenderer>(bin, queue, pre_caps, caps, sink, std::move(window));
}

}  // namespace media::gst
