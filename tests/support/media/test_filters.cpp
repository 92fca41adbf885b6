/*
 * Wraps GStreamer bins as graph filters whose input and output a test controls. A source parses a
 * pipeline description into a chain inside its bin and exposes the chain's free pad as an output
 * pin; the sink puts an appsink behind an input pin and writes what arrives into the test's
 * SinkRecord. BusyWork is a gate on one mutex and condition variable: a source's worker thread or
 * a sink bin's state change blocks in Run until the test calls Release. Records and gates are
 * borrowed, so they have to outlive the filters using them.
 */
#include "tests/support/media/test_filters.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "platform/media/gst/filter_base.h"

// A bin whose change from playing to paused first waits for a BusyWork: a sink wedged in its
// device as the graph stops, before the other renderers were stopped.
struct ZavWedgeBin {
    // Has to stay the first member: GObject treats a pointer to this struct as a pointer to its
    // parent instance.
    GstBin bin;
    media::testing::BusyWork* busy;
};
struct ZavWedgeBinClass {
    GstBinClass parent;
};
G_DEFINE_TYPE(ZavWedgeBin, zav_wedge_bin, GST_TYPE_BIN)

static GstStateChangeReturn ZavWedgeBinChange(GstElement* element, GstStateChange transition) {
    auto* self = reinterpret_cast<ZavWedgeBin*>(element);
    // Blocks before the parent class is called, and it is the parent's change_state that takes the
    // children down, so the appsink inside is still playing during the wait. Other transitions
    // pass straight through.
    if (transition == GST_STATE_CHANGE_PLAYING_TO_PAUSED && self->busy) self->busy->Run();
    return GST_ELEMENT_CLASS(zav_wedge_bin_parent_class)->change_state(element, transition);
}
static void zav_wedge_bin_class_init(ZavWedgeBinClass* klass) {
    GST_ELEMENT_CLASS(klass)->change_state = ZavWedgeBinChange;
}
static void zav_wedge_bin_init(ZavWedgeBin* self) {
    // Runs inside g_object_new, so SinkBin can set the gate only afterwards.
    self->busy = nullptr;
}

namespace media::testing {
namespace {

GstElement* SinkBin(BusyWork* wedge) {
    if (!wedge) return gst_bin_new(nullptr);
    auto* bin = static_cast<ZavWedgeBin*>(g_object_new(zav_wedge_bin_get_type(), nullptr));
    bin->busy = wedge;
    return GST_ELEMENT(bin);
}

constexpr GUID kTestSourceClsid = com::MakeGuid("{0C7F1B52-6E3A-4D47-8C1B-2E5F9A3D7B01}");
constexpr GUID kTestSinkClsid = com::MakeGuid("{0C7F1B52-6E3A-4D47-8C1B-2E5F9A3D7B02}");
constexpr GUID kTextMajor = com::MakeGuid("{73747874-0000-0010-8000-00AA00389B71}");

// TRUE makes the parser expose the chain's unlinked pad as a ghost pad, which is why callers can
// ask for "src" whatever the description holds. The bin takes ownership; the returned pointer is
// borrowed.
GstElement* Chain(GstElement* bin, const std::string& description) {
    GError* error = nullptr;
    GstElement* chain = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
    if (error) g_error_free(error);
    gst_bin_add(GST_BIN(bin), chain);
    return chain;
}

class TestSource final : public gst::FilterBase {
public:
    explicit TestSource(const SourceOptions& o)
        : FilterBase(kTestSourceClsid, gst_bin_new(nullptr)), busy_(o.busy) {
        std::string buffers = " num-buffers=" + std::to_string(o.num_buffers);
        if (o.video) {
            // The colour property is ARGB, so the alpha byte is set to opaque: rgb 0xFF0000
            // becomes 0xFFFF0000, written as 4294901760. At 25 frames a second, num_buffers = 50
            // gives 2 s of picture; audio counts its own buffers, so the two streams need not end
            // together.
            std::string d =
                "videotestsrc is-live=true pattern=solid-color foreground-color=" +
                std::to_string(0xFF000000u | o.rgb) + buffers +
                " ! capsfilter caps=video/x-raw,format=I420,framerate=25/1,width=" + std::to_string(o.width) +
                ",height=" + std::to_string(o.height);
            if (o.encoded) d += " ! avenc_wmv2 bitrate=2000000";
            AddStream(u"Video", com::MEDIATYPE_Video, d,
                      o.encoded ? "video/x-wmv, wmvversion=(int)2" : "video/x-raw");
        }
        if (o.audio) {
            std::string d =
                "audiotestsrc is-live=true wave=sine volume=0.5 freq=" + std::to_string(o.tone_hz) + buffers +
                " ! capsfilter caps=audio/x-raw,rate=44100,channels=2";
            if (o.encoded) d += " ! avenc_wmav2";
            AddStream(u"Audio", com::MEDIATYPE_Audio, d,
                      o.encoded ? "audio/x-wma, wmaversion=(int)2" : "audio/x-raw");
        }
        if (o.text) AddStream(u"Text", kTextMajor, "fakesrc num-buffers=1", "text/x-raw");
    }

    ~TestSource() override {
        // Destroying a joinable std::thread ends the program, so a worker that OnStopped did not
        // collect is joined here; this blocks until the gate is released.
        if (worker_.joinable()) worker_.join();
    }

    std::string Kind() const override { return "Test Source"; }

private:
    void OnRun() override {
        // A worker not yet joined is not started twice. After a stop has joined it, the next run
        // starts a new one, which returns at once if the gate was already released.
        if (busy_ && !worker_.joinable()) worker_ = std::thread([busy = busy_] { busy->Run(); });
    }
    void OnStopped() override {
        if (worker_.joinable()) worker_.join();
    }

    void AddStream(std::u16string id, const GUID& major, const std::string& description, const char* caps) {
        GstElement* chain = Chain(Bin(), description);
        // Returns a new reference, given back below; the chain keeps its pad alive.
        GstPad* pad = gst_element_get_static_pad(chain, "src");
        AddPin(std::move(id), PINDIR_OUTPUT, {{major, {}, {}, {}, caps}}, pad);
        gst_object_unref(pad);
    }

    BusyWork* busy_;
    std::thread worker_;
};

class DescribedSource final : public gst::FilterBase {
public:
    DescribedSource(const GUID& major, const std::string& description, const std::string& caps)
        : FilterBase(kTestSourceClsid, gst_bin_new(nullptr)) {
        GstElement* chain = Chain(Bin(), description);
        GstPad* pad = gst_element_get_static_pad(chain, "src");
        // The caps go only into the pin's declaration, not into the pipeline, so the stream may
        // carry something else.
        AddPin(u"Out", PINDIR_OUTPUT, {{major, {}, {}, {}, caps}}, pad);
        gst_object_unref(pad);
    }

    std::string Kind() const override { return "Test Source"; }
};

class TestSink final : public gst::FilterBase {
public:
    TestSink(const SinkOptions& o, SinkRecord* record)
        : FilterBase(kTestSinkClsid, SinkBin(o.wedge_stop)), fail_(o.fail_on_run), record_(record) {
        GstElement* sink = gst_element_factory_make("appsink", nullptr);
        // Without sync, samples are taken as they arrive instead of at their clock time.
        g_object_set(sink, "sync", FALSE, "emit-signals", FALSE, nullptr);
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = &TestSink::OnSample;
        // The callback struct is copied, so a local one will do; the record is passed as a bare
        // pointer with no destroy notification.
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, record_, nullptr);
        gst_bin_add(GST_BIN(Bin()), sink);
        GstPad* pad = gst_element_get_static_pad(sink, "sink");
        if (o.any_stride)
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM, &TestSink::OnQuery, nullptr, nullptr);
        AddPin(u"In", PINDIR_INPUT, {{o.major, {}, {}, {}, o.caps}}, pad);
        gst_object_unref(pad);
    }

    std::string Kind() const override { return "Test Sink"; }

private:
    void OnRun() override {
        // A success code, such as the default S_OK, posts nothing.
        if (com::FAILED(fail_)) PostError(fail_, "test sink asked to fail");
    }

    static GstFlowReturn OnSample(GstAppSink* sink, gpointer data) {
        auto* record = static_cast<SinkRecord*>(data);
        GstSample* sample = gst_app_sink_pull_sample(sink);
        // No sample comes at end of stream or while the sink stops; that is not counted as a
        // buffer.
        if (!sample) return GST_FLOW_OK;
        // Only the first sample's caps are kept. The flag is set after the string, so a test that
        // has seen caps_seen may read caps from its own thread.
        if (!record->caps_seen.load()) {
            gchar* text = gst_caps_to_string(gst_sample_get_caps(sample));
            record->caps = text;
            g_free(text);
            record->caps_seen = true;
        }
        if (gst_sample_get_buffer(sample)->pool) ++record->pooled;
        Inspect(sample, record);
        // Counted after Inspect, so a test that sees the count reach n finds the nth picture's
        // values already noted.
        ++record->buffers;
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }

    static GstPadProbeReturn OnQuery(GstPad*, GstPadProbeInfo* info, gpointer) {
        GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
        // Offering video meta in the allocation query tells upstream that each buffer's own
        // strides are honoured; Inspect does so by mapping through GstVideoFrame.
        if (GST_QUERY_TYPE(query) == GST_QUERY_ALLOCATION)
            gst_query_add_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
        return GST_PAD_PROBE_OK;
    }

    // Notes how far each plane of an I420 picture strays from its centre sample.
    static void Inspect(GstSample* sample, SinkRecord* record) {
        GstVideoInfo info;
        // Audio, encoded and other non-I420 samples leave the picture fields at -1.
        if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) ||
            GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_I420)
            return;
        GstVideoFrame frame;
        if (!gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) return;
        int gap = 0;
        std::atomic<int>* centres[] = {&record->centre_y, &record->centre_u, &record->centre_v};
        for (guint plane = 0; plane < 3; ++plane) {
            const auto* data = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane));
            const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane);
            const int width = GST_VIDEO_FRAME_COMP_WIDTH(&frame, plane);
            const int height = GST_VIDEO_FRAME_COMP_HEIGHT(&frame, plane);
            // For a 160x120 picture with strides 160 and 80, Y is read at 60 * 160 + 80 = 9680 and
            // U and V at 30 * 80 + 40 = 2440. The loops below stop at width, so padding up to the
            // stride is not compared.
            const int centre = data[height / 2 * stride + width / 2];
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) gap = std::max(gap, std::abs(data[y * stride + x] - centre));
            *centres[plane] = centre;
        }
        gst_video_frame_unmap(&frame);
        // Load and store are separate steps, which suffices while one streaming thread writes the
        // record.
        record->widest_gap = std::max(record->widest_gap.load(), gap);
    }

    com::HRESULT fail_;
    SinkRecord* record_;
};

}  // namespace

BusyWork::~BusyWork() {
    Release();
    std::unique_lock lock(mutex_);
    // A thread still in Run uses the mutex and condition variable, so they may not go before it
    // has left.
    changed_.wait(lock, [&] { return running_ == 0; });
}

void BusyWork::Release() {
    std::lock_guard lock(mutex_);
    // Stays set: a Run that begins after Release does not block.
    released_ = true;
    changed_.notify_all();
}

bool BusyWork::WaitStarted(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // Gives false only if no Run has begun by the limit; started_ is not reset, so an earlier Run
    // counts too.
    return changed_.wait_for(lock, limit, [&] { return started_; });
}

void BusyWork::Run() {
    std::unique_lock lock(mutex_);
    started_ = true;
    ++running_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
    --running_;
    // Notifies with the lock still held: the destructor cannot see running_ at 0 and destroy the
    // condition variable until this call is done.
    changed_.notify_all();
}

ComPtr<IBaseFilter> MakeTestSource(const SourceOptions& options) {
    return com::MakeObject<TestSource>(options);
}

ComPtr<IBaseFilter> MakeDescribedSource(const GUID& major, const std::string& description,
                                        const std::string& caps) {
    return com::MakeObject<DescribedSource>(major, description, caps);
}

ComPtr<IBaseFilter> MakeTestSink(const SinkOptions& options, SinkRecord* record) {
    return com::MakeObject<TestSink>(options, record);
}

}  // namespace media::testing
