// Decoders the graph inserts between a compressed stream and a renderer: GStreamer's decodebin
// picks the codec, and a converter after it gives the renderer the raw format it can take. A
// decoder takes only the codec it was connected for, and gives out pictures only within the
// player's bound: bytes from a server reach no other decoder, and no picture costs more memory
// than the bound allows, whatever the stream says once it runs.
#include <algorithm>
#include <atomic>

#include "platform/media/errors.h"
#include "platform/media/gst/factories.h"
#include "platform/media/gst/filter_base.h"
#include "platform/media/picture_bound.h"

namespace media::gst {
namespace {

// Fields of a connection's caps that describe the picture or the sound rather than the codec: they
// may change mid-stream within one decoder, the rest may not.
constexpr const char* kNonCodecFields[] = {"width",      "height",       "framerate",  "pixel-aspect-ratio",
                                           "codec_data", "bitrate",      "depth",      "rate",
                                           "channels",   "channel-mask", "block_align"};

// The codec of a connection's caps text; any caps when the connection said nothing of its codec.
GstCaps* CodecCaps(const std::string& text) {
    GstCaps* caps = text.empty() ? nullptr : gst_caps_from_string(text.c_str());
    if (!caps || gst_caps_is_empty(caps)) {
        if (caps) gst_caps_unref(caps);
        return gst_caps_new_any();
    }
    for (guint i = 0; i < gst_caps_get_size(caps); ++i)
        for (const char* field : kNonCodecFields)
            gst_structure_remove_field(gst_caps_get_structure(caps, i), field);
    return caps;
}

class Decoder final : public FilterBase {
public:
    // `accept` is the capsfilter in front of `decode`; `convert` is the first and `last` the last
    // element after it, all inside `bin`.
    Decoder(const CLSID& clsid, bool video, GstElement* bin, GstElement* accept, GstElement* decode,
            GstElement* convert, GstElement* last)
        : FilterBase(clsid, bin), video_(video), accept_(accept), convert_(convert) {
        const GUID& major = video ? com::MEDIATYPE_Video : com::MEDIATYPE_Audio;
        GstPad* sink = gst_element_get_static_pad(accept, "sink");
        GstPad* src = gst_element_get_static_pad(last, "src");
        // Connects to whatever its major type brings; the raw side says what the renderer gets.
        AddPin(u"In", PINDIR_INPUT, {{major, {}, {}, {}, ""}}, sink);
        AddPin(u"Out", PINDIR_OUTPUT, {{major, {}, {}, {}, video ? "video/x-raw" : "audio/x-raw"}}, src);
        gst_object_unref(sink);
        gst_object_unref(src);
        g_signal_connect(decode, "pad-added", G_CALLBACK(&Decoder::OnPadAdded), this);
        g_signal_connect(bin, "deep-element-added", G_CALLBACK(&Decoder::OnElementAdded), nullptr);
        if (video) {
            GstPad* pictures = gst_element_get_static_pad(convert, "sink");
            gst_pad_add_probe(pictures, GST_PAD_PROBE_TYPE_BUFFER, &Decoder::BoundPictures, this, nullptr);
            gst_object_unref(pictures);
        }
    }

    std::string Kind() const override { return video_ ? "Video Decoder" : "Audio Decoder"; }

private:
    // A stream that changes its codec mid-stream (a demuxer that found a new header among the data)
    // then fails negotiation at the capsfilter, before decodebin could plug another decoder for it.
    void OnRun() override {
        GstCaps* caps = CodecCaps(FindPinById(u"In")->ConnectionType().caps);
        g_object_set(accept_, "caps", caps, nullptr);
        gst_caps_unref(caps);
        refused_ = false;
    }

    // Streaming thread: decodebin shows its decoded pad once it has seen the stream.
    static void OnPadAdded(GstElement*, GstPad* pad, gpointer self) {
        auto* decoder = static_cast<Decoder*>(self);
        GstPad* sink = gst_element_get_static_pad(decoder->convert_, "sink");
        if (!gst_pad_is_linked(sink)) gst_pad_link(pad, sink);
        gst_object_unref(sink);
    }

    // Streaming thread, as decodebin plugs the codec. Decoding straight into the buffers it gives
    // out costs more than it saves: the codec keeps each picture as a reference for the next, so
    // every picture is still shared when it leaves and is copied into freshly allocated memory,
    // whose pages fault in anew each time (a tenth of the player's CPU at 1280x720). Decoded into
    // the codec's own frames, a picture is copied once into a buffer of the decoder's pool, which
    // comes back and is used again.
    static void OnElementAdded(GstBin*, GstBin*, GstElement* element, gpointer) {
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), "direct-rendering"))
            g_object_set(element, "direct-rendering", FALSE, nullptr);
    }

    // Streaming thread. Codecs that carry the picture size in their own bitstream (MPEG-4) are not
    // held to the size the header declared; a picture beyond the bound stops the stream here, as
    // failed negotiation does, before the converter and the renderer make room for it.
    static GstPadProbeReturn BoundPictures(GstPad* pad, GstPadProbeInfo* info, gpointer self) {
        GstCaps* caps = gst_pad_get_current_caps(pad);
        if (!caps) return GST_PAD_PROBE_OK;
        int width = 0, height = 0;
        const GstStructure* s = gst_caps_get_structure(caps, 0);
        gst_structure_get_int(s, "width", &width);
        gst_structure_get_int(s, "height", &height);
        gst_caps_unref(caps);
        if (PictureWithinBound(static_cast<uint64_t>(std::max(width, 0)),
                               static_cast<uint64_t>(std::max(height, 0))))
            return GST_PAD_PROBE_OK;
        auto* decoder = static_cast<Decoder*>(self);
        if (!decoder->refused_.exchange(true))
            decoder->PostError(VFW_E_TYPE_NOT_ACCEPTED,
                               "the decoder put out pictures of " + std::to_string(width) + "x" +
                                   std::to_string(height) + ", beyond the bound of " +
                                   std::to_string(kMaxPictureSide) + " a side and " +
                                   std::to_string(kMaxPictureArea) + " pixels");
        gst_buffer_unref(GST_PAD_PROBE_INFO_BUFFER(info));
        GST_PAD_PROBE_INFO_DATA(info) = nullptr;
        GST_PAD_PROBE_INFO_FLOW_RETURN(info) = GST_FLOW_NOT_NEGOTIATED;
        return GST_PAD_PROBE_HANDLED;
    }

    bool video_;
    GstElement* accept_;   // owned by the bin
    GstElement* convert_;  // owned by the bin
    std::atomic<bool> refused_{false};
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
    GstElement* accept = Make("capsfilter", "accept");
    GstElement* decode = Make("decodebin", "decode");
    GstElement* convert = Make(video ? "videoconvert" : "audioconvert", "convert");
    GstElement* resample = video ? nullptr : Make("audioresample", "resample");
    if (!accept || !decode || !convert || (!video && !resample)) {
        for (GstElement* e : {accept, decode, convert, resample})
            if (e) gst_object_unref(gst_object_ref_sink(e));
        gst_object_unref(gst_object_ref_sink(bin));
        return {};
    }
    gst_bin_add_many(GST_BIN(bin), accept, decode, convert, nullptr);
    gst_element_link(accept, decode);
    if (resample) {
        gst_bin_add(GST_BIN(bin), resample);
        gst_element_link(convert, resample);
    }
    return com::MakeObject<Decoder>(video ? CLSID_VideoDecoder : CLSID_AudioDecoder, video, bin, accept,
                                    decode, convert, resample ? resample : convert);
}

}  // namespace media::gst
