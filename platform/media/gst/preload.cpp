#include "platform/media/preload.h"

#include <gst/gst.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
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

// The longest the end of the program waits for a preload under way: one step (a plugin's
// libraries, the X probe) takes well under a second, and a stop is asked for between steps. Only a
// first run's scan of the plugins, or an X server that stops answering, can keep it longer.
constexpr std::chrono::seconds kEndLimit{3};

// Never destroyed: a preload that outlasts kEndLimit is left running and still reads it.
struct Loader {
    std::mutex mutex;
    std::condition_variable changed;
    bool stop = false;
    bool done = false;
    std::thread thread;
};

Loader& TheLoader() {
    static Loader& loader = *new Loader;
    return loader;
}

bool StopAsked() {
    Loader& loader = TheLoader();
    std::lock_guard lock(loader.mutex);
    return loader.stop;
}

#ifdef ZAV_TEST_HOOKS
// Test builds can hold the preload in an X probe of the sink (the sink ready: its X connection open
// and its errors tracked) until the program ends: $ZAV_TEST_HOLD_PROBE names a file that gets
// "held" once the probe holds, then what let it go: "released by the end of main" when the program
// asked the preload to stop, "released at exit" when exit handlers ran first.
bool g_released_at_exit = false;

void Note(const char* path, const char* line) {
    if (FILE* file = std::fopen(path, "a")) {
        std::fputs(line, file);
        std::fclose(file);
    }
}

void ReleaseAtExit() {
    Loader& loader = TheLoader();
    std::lock_guard lock(loader.mutex);
    g_released_at_exit = true;
    loader.changed.notify_all();
}

// Registered before anything tracks an X connection, so that at exit it runs after the
// destructors of whatever state that tracking made.
void PrepareHoldForTest() {
    if (std::getenv("ZAV_TEST_HOLD_PROBE")) std::atexit(ReleaseAtExit);
}

void HoldProbeForTest() {
    const char* path = std::getenv("ZAV_TEST_HOLD_PROBE");
    if (!path) return;
    gst::RegisterXRenderSink();
    GstElement* sink = gst_element_factory_make(gst::kXRenderSinkName, nullptr);
    if (!sink) return;
    gst_object_ref_sink(sink);
    if (gst_element_set_state(sink, GST_STATE_READY) == GST_STATE_CHANGE_SUCCESS) {
        Note(path, "held\n");
        Loader& loader = TheLoader();
        std::unique_lock lock(loader.mutex);
        const bool released = loader.changed.wait_for(lock, std::chrono::seconds(60),
                                                      [&] { return loader.stop || g_released_at_exit; });
        Note(path, !released     ? "released by time-out\n"
                   : loader.stop ? "released by the end of main\n"
                                 : "released at exit\n");
    }
    gst_element_set_state(sink, GST_STATE_NULL);
    gst_object_unref(sink);
}
#else
void PrepareHoldForTest() {}
void HoldProbeForTest() {}
#endif

// Checks `stopped` between steps; null: never stopped.
void Run(const PreloadList& list, bool (*stopped)()) {
    auto go_on = [stopped] { return !stopped || !stopped(); };
    gst::EnsureInitialized();
    for (const char* name : kOwnElements)
        if (go_on()) LoadElement(name);
    for (const std::string& name : list.elements)
        if (go_on()) LoadElement(name.c_str());
    for (const std::string& format : list.decoded_formats)
        if (go_on()) LoadDecoderFor(format);
    if (stopped) HoldProbeForTest();
    if (!go_on()) return;
    // Remembered for every renderer; each asks the X server once.
    if (!gst::HasXVideo()) gst::HasXRender();
}

}  // namespace

void Preload(const PreloadList& list) {
    Run(list, nullptr);
}

void PreloadInBackground(PreloadList extra) {
    Loader& loader = TheLoader();
    std::lock_guard lock(loader.mutex);
    if (loader.thread.joinable() || loader.done || loader.stop) return;
    PrepareHoldForTest();
    loader.thread = std::thread([list = std::move(extra)] {
        Run(list, StopAsked);
        Loader& loader = TheLoader();
        std::lock_guard lock(loader.mutex);
        loader.done = true;
        loader.changed.notify_all();
    });
}

void EndPreload() {
    Loader& loader = TheLoader();
    std::unique_lock lock(loader.mutex);
    loader.stop = true;
    loader.changed.notify_all();
    if (!loader.thread.joinable()) return;
    std::thread thread = std::move(loader.thread);
    if (loader.changed.wait_for(lock, kEndLimit, [&] { return loader.done; })) {
        lock.unlock();
        thread.join();
        return;
    }
    // Whatever it still does touches only state that is never destroyed: GStreamer's registry,
    // the X error map and this loader.
    thread.detach();
}

}  // namespace media
