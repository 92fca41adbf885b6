// Decoders the graph inserts between a compressed stream and a renderer: GStreamer's decodebin
// picks the codec, and a converter after it gives the renderer the raw format it can take.
#include "platform/media/gst/factories.h"
#include "platform/media/gst/filter_base.h"

namespace media::gst {
namespace {

class Decoder final : public FilterBase {
public:
    // `convert` is the first and `last` the last element after decodebin, all inside `bin`.
    Decoder(const CLSID& clsid, bool video, GstElement* bin, GstElement* decode, GstElement* convert,
            GstElement* last)
        : FilterBase(clsid, bin), video_(video), convert_(convert) {
        const GUID& major = video ? com::MEDIATYPE_Video : com::MEDIATYPE_Audio;
        GstPad* sink = gst_element_get_static_pad(decode, "sink");
        GstPad* src = gst_element_get_static_pad(last, "src");
        // Takes whatever its major type brings; the raw side says what the renderer gets.
        AddPin(u"In", PINDIR_INPUT, {{major, {}, {}, {}, ""}}, sink);
        AddPin(u"Out", PINDIR_OUTPUT, {{major, {}, {}, {}, video ? "video/x-raw" : "audio/x-raw"}}, src);
        gst_object_unref(sink);
        gst_object_unref(src);
        g_signal_connect(decode, "pad-added", G_CALLBACK(&Decoder::OnPadAdded), this);
    }

    std::string Kind() const override { return video_ ? "Video Decoder" : "Audio Decoder"; }

private:
    // Streaming thread: decodebin shows its decoded pad once it has seen the stream.
    static void OnPadAdded(GstElement*, GstPad* pad, gpointer self) {
        auto* decoder = static_cast<Decoder*>(self);
        GstPad* sink = gst_element_get_static_pad(decoder->convert_, "sink");
        if (!gst_pad_is_linked(sink)) gst_pad_link(pad, sink);
        gst_object_unref(sink);
    }

    bool video_;
    GstElement* convert_;  // owned by the bin
};

GstElement* Make(const char* factory, const char* name) {
    return gst_element_factory_make(factory, name);
}

}  // namespace

ComPtr<IBaseFilter> CreateDecoder(const GUID& major) {
    EnsureInitialized();
    const bool video = major == com::MEDIATYPE_Video;
    if (!video && major != com::MEDIATYPE_Audio) return {};
    GstElement* bin = gst_bin_new(nullptr);
    GstElement* decode = Make("decodebin", "decode");
    GstElement* convert = Make(video ? "videoconvert" : "audioconvert", "convert");
    GstElement* resample = video ? nullptr : Make("audioresample", "resample");
    if (!decode || !convert || (!video && !resample)) {
        for (GstElement* e : {decode, convert, resample})
            if (e) gst_object_unref(gst_object_ref_sink(e));
        gst_object_unref(gst_object_ref_sink(bin));
        return {};
    }
    gst_bin_add_many(GST_BIN(bin), decode, convert, nullptr);
    if (resample) {
        gst_bin_add(GST_BIN(bin), resample);
        gst_element_link(convert, resample);
    }
    return com::MakeObject<Decoder>(video ? CLSID_VideoDecoder : CLSID_AudioDecoder, video, bin, decode,
                                    convert, resample ? resample : convert);
}

}  // namespace media::gst
