#include "platform/media/preload.h"

#include <gst/gst.h>

#include <mutex>
#include <thread>

#include "platform/media/gst/factories.h"
#include "platform/media/gst/filter_base.h"
#include "platform/media/gst/xrender_sink.h"

namespace media {
namespace {

// What every graph of this layer is made of.
const char* const kOwnElements[] = {"queue",      "decodebin",  "videoconvert", "videoscale",
                                    "capsfilter", "ximagesink", "audioconvert", "audioresample",
                                    "pulsesink",  "alsasink",   "fakesink"};

void LoadFactory(GstElementFactory* factory) {
    // Loading the feature loads its plugin and the libraries behind it.
    if (GstPluginFeature* loaded = gst_plugin_feature_load(GST_PLUGIN_FEATURE(factory)))
        gst_object_unref(loaded);
}

// The decoder decodebin would pick first for `format`.
void LoadDecoderFor(const std::string& format) {
    GstCaps* caps = gst_caps_from_string(format.c_str());
    if (!caps) return;
    GList* decoders =
        gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_DECODER, GST_RANK_MARGINAL);
    GList* able = gst_element_factory_list_filter(decoders, caps, GST_PAD_SINK, FALSE);
    able = g_list_sort(able, gst_plugin_feature_rank_compare_func);
    if (able) LoadFactory(GST_ELEMENT_FACTORY(able->data));
    gst_plugin_feature_list_free(able);
    gst_plugin_feature_list_free(decoders);
    gst_caps_unref(caps);
}

void LoadElement(const char* name) {
    if (GstElementFactory* factory = gst_element_factory_find(name)) {
        LoadFactory(factory);
        gst_object_unref(factory);
    }
}

// Joined at exit, so that the process never ends in the middle of loading a library.
struct Loader {
    std::thread thread;
    ~Loader() {
        if (thread.joinable()) thread.join();
    }
};

}  // namespace

void Preload(const PreloadList& list) {
    gst::EnsureInitialized();
    for (const char* name : kOwnElements) LoadElement(name);
    for (const std::string& name : list.elements) LoadElement(name.c_str());
    for (const std::string& format : list.decoded_formats) LoadDecoderFor(format);
    // Remembered for every renderer; each asks the X server once.
    if (!gst::HasXVideo()) gst::HasXRender();
}

void PreloadInBackground(PreloadList extra) {
    static Loader loader;
    static std::once_flag once;
    std::call_once(once, [&] { loader.thread = std::thread([list = std::move(extra)] { Preload(list); }); });
}

}  // namespace media
