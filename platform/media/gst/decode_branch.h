// A filter that decodes whatever reaches its one input pin and hands each decoded pad to a
// callback: for tools and tests that look at a source's decoded data without rendering it.
#pragma once

#include "platform/media/gst/filter_base.h"

namespace media::gst {

class DecodeBranch final : public FilterBase {
public:
    // decodebin's "pad-added" handler: runs on a streaming thread for each decoded pad, with the
    // branch's bin as the decodebin's parent.
    using OnDecodedPad = void (*)(GstElement* decodebin, GstPad* pad, gpointer data);

    DecodeBranch(OnDecodedPad on_decoded_pad, gpointer data)
        : FilterBase(com::GUID_NULL, gst_bin_new(nullptr)) {
        GstElement* decodebin = gst_element_factory_make("decodebin", nullptr);
        gst_bin_add(GST_BIN(Bin()), decodebin);
        g_signal_connect(decodebin, "pad-added", G_CALLBACK(on_decoded_pad), data);
        GstPad* sink = gst_element_get_static_pad(decodebin, "sink");
        AddPin(u"In", PINDIR_INPUT, {}, sink);
        gst_object_unref(sink);
    }

    // Puts the branch's bin into `pipeline` and connects `out` to the branch as a graph does:
    // ghost pads linked and each pin told its peer (a pin without one has its stream dropped).
    // Main thread, before the run; `out` must outlive the connection.
    void ConnectFrom(Pin& out, GstElement* pipeline) {
        Pin* in = FindPinById(u"In");
        gst_bin_add(GST_BIN(pipeline), Bin());
        gst_pad_link(out.GhostPad(), in->GhostPad());
        out.SetPeer(in);
        in->SetPeer(&out);
    }
};

}  // namespace media::gst
