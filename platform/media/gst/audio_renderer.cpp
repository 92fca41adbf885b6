// The sound renderer: plays to the default PulseAudio device. Without a reachable sound server it
// says so once through a device-lost event and renders into a clocked null sink instead, so the
// rest of the graph (the picture) keeps playing at the right pace.
#include "platform/com/ids.h"
#include "platform/media/gst/factories.h"
#include "platform/media/gst/filter_base.h"

namespace media::gst {
namespace {

class AudioRenderer final : public FilterBase {
public:
    AudioRenderer(GstElement* bin, GstElement* resample, GstElement* sink)
        : FilterBase(com::CLSID_DSoundRender, bin), resample_(resample), sink_(sink) {
        GstElement* queue = gst_bin_get_by_name(GST_BIN(bin), "queue");
        GstPad* pad = gst_element_get_static_pad(queue, "sink");
        AddPin(u"Audio Input pin (rendered)", PINDIR_INPUT,
               {{com::MEDIATYPE_Audio, {}, {}, {}, "audio/x-raw"}}, pad);
        gst_object_unref(pad);
        gst_object_unref(queue);
    }

private:
    void OnRun() override {
        if (device_lost_) return;
        // The device opens on the way to ready; trying it here, while the bin is still null, lets
        // the sink be swapped before the pipeline would fail as a whole.
        if (gst_element_set_state(sink_, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE) return;
        gst_element_set_state(sink_, GST_STATE_NULL);
        GstElement* null_sink = gst_element_factory_make("fakesink", "sink");
        if (!null_sink) return;
        g_object_set(null_sink, "sync", TRUE, nullptr);
        gst_bin_remove(GST_BIN(Bin()), sink_);
        gst_bin_add(GST_BIN(Bin()), null_sink);
        gst_element_link(resample_, null_sink);
        sink_ = null_sink;
        device_lost_ = true;
        NotifyEvent(EC_DEVICE_LOST, 0, 0);
    }

    GstElement* resample_;  // owned by the bin
    GstElement* sink_;      // owned by the bin
    bool device_lost_ = false;
};

}  // namespace

ComPtr<IBaseFilter> CreateAudioRenderer() {
    EnsureInitialized();
    GstElement* bin = gst_bin_new(nullptr);
    GstElement* queue = gst_element_factory_make("queue", "queue");
    GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement* resample = gst_element_factory_make("audioresample", nullptr);
    GstElement* sink = gst_element_factory_make("pulsesink", "sink");
    if (!queue || !convert || !resample || !sink) {
        for (GstElement* e : {queue, convert, resample, sink})
            if (e) gst_object_unref(gst_object_ref_sink(e));
        gst_object_unref(gst_object_ref_sink(bin));
        return {};
    }
    gst_bin_add_many(GST_BIN(bin), queue, convert, resample, sink, nullptr);
    gst_element_link_many(queue, convert, resample, sink, nullptr);
    return com::MakeObject<AudioRenderer>(bin, resample, sink);
}

}  // namespace media::gst
