/*
 * Answers from GStreamer's registry of element factories, without making an element; each question
 * first makes sure GStreamer is initialized.
 */
#include "platform/media/gst/missing.h"

#include <gst/gst.h>

#include "platform/media/gst/filter_base.h"

namespace media::gst {

bool ElementInstalled(const char* name) {
    EnsureInitialized();
    GstElementFactory* factory = gst_element_factory_find(name);
    if (!factory) return false;
    gst_object_unref(factory);
    return true;
}

bool AnyDecoderTakes(const std::string& caps_text) {
    EnsureInitialized();
    GstCaps* caps = gst_caps_from_string(caps_text.c_str());
    if (!caps) return true;
    GList* decoders =
        gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_DECODER, GST_RANK_MARGINAL);
    // FALSE accepts a decoder whose input caps merely overlap these. The result is a list of its
    // own, so both lists are freed.
    GList* able = gst_element_factory_list_filter(decoders, caps, GST_PAD_SINK, FALSE);
    const bool any = able != nullptr;
    gst_plugin_feature_list_free(able);
    gst_plugin_feature_list_free(decoders);
    gst_caps_unref(caps);
    return any;
}

}  // namespace media::gst
