// A filter that decodes whatever reaches its one input pin and ends each decoded stream in an
// element a callback makes: for tools and tests that look at a source's decoded data without
// rendering it.
#pragma once

#include "platform/media/gst/filter_base.h"

namespace media::gst {

class DecodeBranch final : public FilterBase {
public:
    // Makes the element that takes the decoded stream of `pad` (its sink pad named "sink"); runs
    // on a streaming thread. The branch puts it into its bin and links it.
    using MakeTail = GstElement* (*)(GstPad* pad, gpointer data);

    DecodeBranch(MakeTail make_tail, gpointer data)
        : FilterBase(com::GUID_NULL, gst_bin_new(nullptr)), make_tail_(make_tail), data_(data) {
        GstElement* decodebin = gst_element_factory_make("decodebin", nullptr);
        gst_bin_add(GST_BIN(Bin()), decodebin);
        g_signal_connect(decodebin, "pad-added", G_CALLBACK(OnDecodedPad), this);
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

private:
    static void OnDecodedPad(GstElement*, GstPad* pad, gpointer self) {
        auto* branch = static_cast<DecodeBranch*>(self);
        GstElement* tail = branch->make_tail_(pad, branch->data_);
        gst_bin_add(GST_BIN(branch->Bin()), tail);
        gst_element_sync_state_with_parent(tail);
        GstPad* sink = gst_element_get_static_pad(tail, "sink");
        gst_pad_link(pad, sink);
        gst_object_unref(sink);
    }

    MakeTail make_tail_;
    gpointer data_;
};

}  // namespace media::gst
