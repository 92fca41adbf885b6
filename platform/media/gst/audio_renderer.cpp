// The sound renderer: plays to the default audio device, which is the desktop's sound server where
// one answers (PulseAudio, or PipeWire through its PulseAudio service), else ALSA's default device.
// With neither it says so once through a device-lost event and in one line on stderr, and renders
// into a clocked null sink instead, so the rest of the graph (the picture) keeps playing at the right
// pace.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/ids.h"
#include "platform/media/gst/factories.h"
#include "platform/media/gst/filter_base.h"
#include "platform/media/gst/missing.h"
#include "platform/media/notices.h"

namespace media::gst {
namespace {

// How long a device may take to open. A sound server that stopped answering would hold the window
// as long as it likes, and so would GStreamer's PulseAudio sink after one of its kind wedged on a
// lost server: their main loop is shared by the whole process, and the wedged one keeps it locked.
constexpr std::chrono::milliseconds kOpenLimit{3000};

enum class Opened { kYes, kRefused, kNoAnswer };

struct Attempt {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    bool opened = false;
    bool given_up = false;
};

// The first error a sink reported on `bus`, for people: what the device itself said where it said
// anything ("Playback open error on device 'default': No such file or directory"), else the sink's
// message ("Failed to connect: Connection refused").
std::string ErrorOn(GstBus* bus) {
    GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    if (!message) return {};
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    std::string text = error && error->message ? error->message : "";
    // GStreamer's debug text names the source file and function; the device's words, when it has
    // any, follow on a line of their own.
    std::string debug_text = debug ? debug : "";
    if (size_t colon = debug_text.rfind(":\n"); colon != std::string::npos) {
        std::string detail = debug_text.substr(colon + 2);
        if (!detail.empty() && detail.size() < 200 && detail.find('\n') == std::string::npos) text = detail;
    }
    if (!text.empty() && text.back() == '.') text.pop_back();
    if (error) g_error_free(error);
    g_free(debug);
    gst_message_unref(message);
    return text;
}

// The sound server shows whose stream this is and treats it as a film's sound (desktops duck or
// route streams by role). Only the sound server's sink takes such properties.
void TagAsVideoPlayer(GstElement* sink) {
    if (!g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "stream-properties")) return;
    GstStructure* props =
        gst_structure_new("props", "media.role", G_TYPE_STRING, "video", "application.name", G_TYPE_STRING,
                          "Zavuveraz", "application.icon_name", G_TYPE_STRING, "zavuveraz", nullptr);
    g_object_set(sink, "stream-properties", props, nullptr);
    gst_structure_free(props);
}

// Opens a `factory` sink (ready state) on a thread of its own and waits at most kOpenLimit. On kYes
// `*sink` holds the open sink, owned by the caller. A sink that answers late is closed and freed
// by that thread; `*late` then tells when it has. On kRefused `*why` says what the sink reported,
// when it said anything.
Opened OpenWithin(const char* factory, GstElement** sink, std::string* why,
                  std::shared_ptr<Attempt>* late = nullptr) {
    *sink = nullptr;
    why->clear();
    GstElement* element = gst_element_factory_make(factory, "sink");
    if (!element) {
        *why = std::string("GStreamer's ") + factory + " is not installed";
        return Opened::kRefused;
    }
    gst_object_ref_sink(element);
    TagAsVideoPlayer(element);
    // A bus of its own catches the sink's error: on its own, outside any bin, it has none.
    GstBus* bus = gst_bus_new();
    gst_element_set_bus(element, bus);
    auto attempt = std::make_shared<Attempt>();
    std::thread([element, attempt] {
        const bool opened = gst_element_set_state(element, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
        std::unique_lock lock(attempt->mutex);
        attempt->done = true;
        attempt->opened = opened;
        attempt->done_cv.notify_all();
        if (!attempt->given_up) return;
        lock.unlock();
        gst_element_set_state(element, GST_STATE_NULL);
        gst_object_unref(element);
    }).detach();
    std::unique_lock lock(attempt->mutex);
    if (!attempt->done_cv.wait_for(lock, kOpenLimit, [&] { return attempt->done; })) {
        attempt->given_up = true;
        gst_object_unref(bus);  // the sink keeps its own reference
        if (late) *late = attempt;
        return Opened::kNoAnswer;
    }
    if (attempt->opened) {
        gst_element_set_bus(element, nullptr);  // the bin it joins gives it the graph's
        gst_object_unref(bus);
        *sink = element;
        return Opened::kYes;
    }
    lock.unlock();
    *why = ErrorOn(bus);
    gst_element_set_state(element, GST_STATE_NULL);
    gst_object_unref(element);
    gst_object_unref(bus);
    return Opened::kRefused;
}

// The sound server is passed over while an attempt to open its sink that did not answer in time is
// still under way: when its shared main loop is held by a wedged sink, a new one would wait as long
// again and never open. Once that attempt ends (the server answered after all, or the connection
// broke), the server is tried again on the next run; after kMaxPulseTimeouts attempts that did not
// answer, a process passes it over for good, so that no press waits on it again and again.
constexpr int kMaxPulseTimeouts = 3;
std::mutex g_pulse_mutex;
std::shared_ptr<Attempt> g_pulse_late;  // the last attempt that did not answer in time
int g_pulse_timeouts = 0;

bool PulseWorthTrying() {
    std::lock_guard lock(g_pulse_mutex);
    if (g_pulse_timeouts >= kMaxPulseTimeouts) return false;
    if (!g_pulse_late) return true;
    std::lock_guard attempt(g_pulse_late->mutex);
    return g_pulse_late->done;
}

// Whether the last renderer found no device and said so: the next presses of Play find none either,
// and one line says all there is to say until a device is back.
std::atomic<bool> g_said_no_device{false};

// The sink of the first device that opens, in the ready state, or null with `*why` saying what each
// one answered. Each is tried on its own, outside the renderer's bin, so that a device that refuses
// reports on no bus of the graph's: the graph would take its error for the loss of a device that the
// next one replaces.
GstElement* OpenDefaultDevice(std::string* why, std::vector<std::string>* missing) {
    for (const char* factory : {"pulsesink", "alsasink"})
        if (!ElementInstalled(factory)) missing->push_back(factory);
    GstElement* sink = nullptr;
    std::string pulse_why = "the sound server stopped answering earlier";
    if (PulseWorthTrying()) {
        std::shared_ptr<Attempt> late;
        Opened pulse = OpenWithin("pulsesink", &sink, &pulse_why, &late);
        if (pulse == Opened::kYes) return sink;
        if (pulse == Opened::kNoAnswer) {
            std::lock_guard lock(g_pulse_mutex);
            g_pulse_late = std::move(late);
            ++g_pulse_timeouts;
            pulse_why =
                "the sound server did not answer within " + std::to_string(kOpenLimit.count() / 1000) + " s";
        }
    }
    std::string alsa_why;
    if (OpenWithin("alsasink", &sink, &alsa_why) == Opened::kYes) return sink;
    *why = "no PulseAudio or PipeWire sound server (" + (pulse_why.empty() ? "refused" : pulse_why) +
           ") and no ALSA device (" + (alsa_why.empty() ? "refused" : alsa_why) + ")";
    return nullptr;
}

// One line for people running the program from a terminal: the error box is kept for what stops
// playback, and this does not. A sink that is not installed is said on every press, as a decoder
// that is not is: the line tells what to install, and nothing comes back of itself.
void SayNoDevice(const std::string& why, const std::vector<std::string>& missing) {
    if (!missing.empty()) {
        g_said_no_device = true;
        Say(MissingText("the sound goes nowhere", missing) + "; playing on without sound",
            NoticeKind::kFailure);
        return;
    }
    if (g_said_no_device.exchange(true)) return;
    Say("the sound goes nowhere: " + why + "; playing on without sound");
}

// What a given-up graph still does to the sound: its data goes no further than the sink's pad, and
// the device is closed, which drops what it has queued. All of it is left to a thread of its own:
// the sink may be the very element that wedged the graph's stop, holding its own locks (a sound
// sink wedged on a lost server does), and the thread then waits with it instead of the window.
void SilenceAndRelease(GstElement* sink) {
    gst_object_ref(sink);
    std::thread([sink] {
        if (GstPad* pad = gst_element_get_static_pad(sink, "sink")) {
            gst_pad_add_probe(
                pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                [](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_DROP; }, nullptr, nullptr);
            gst_object_unref(pad);
        }
        gst_element_set_state(sink, GST_STATE_NULL);
        gst_object_unref(sink);
    }).detach();
}

class AudioRenderer final : public FilterBase {
public:
    AudioRenderer(GstElement* bin, GstElement* resample)
        : FilterBase(com::CLSID_DSoundRender, bin), resample_(resample) {
        GstElement* queue = gst_bin_get_by_name(GST_BIN(bin), "queue");
        GstPad* pad = gst_element_get_static_pad(queue, "sink");
        AddPin(u"Audio Input pin (rendered)", PINDIR_INPUT,
               {{com::MEDIATYPE_Audio, {}, {}, {}, "audio/x-raw"}}, pad);
        gst_object_unref(pad);
        gst_object_unref(queue);
    }

private:
    void OnRun() override {
        if (sink_) return;
        // The device opens here, while the bin is still null, so that the sink is chosen before the
        // pipeline would fail as a whole.
        std::string why;
        std::vector<std::string> missing;
        GstElement* sink = OpenDefaultDevice(&why, &missing);
        const bool device_lost = !sink;
        if (device_lost)
            SayNoDevice(why, missing);
        else
            g_said_no_device = false;
        if (device_lost) {
            sink = gst_element_factory_make("fakesink", "sink");
            if (!sink) return;
            gst_object_ref_sink(sink);
            g_object_set(sink, "sync", TRUE, nullptr);
        }
        gst_bin_add(GST_BIN(Bin()), sink);
        gst_element_link(resample_, sink);
        gst_object_unref(sink);  // the bin's reference keeps it
        sink_ = sink;
        if (device_lost) NotifyEvent(EC_DEVICE_LOST, 0, 0);
    }

    void OnGivenUp() override {
        if (sink_) SilenceAndRelease(sink_);
    }

    GstElement* resample_;        // owned by the bin
    GstElement* sink_ = nullptr;  // owned by the bin; set once the device is chosen
};

}  // namespace

ComPtr<IBaseFilter> CreateAudioRenderer() {
    EnsureInitialized();
    GstElement* bin = gst_bin_new(nullptr);
    GstElement* queue = gst_element_factory_make("queue", "queue");
    GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement* resample = gst_element_factory_make("audioresample", nullptr);
    if (!queue || !convert || !resample) {
        for (GstElement* e : {queue, convert, resample})
            if (e) gst_object_unref(gst_object_ref_sink(e));
        gst_object_unref(gst_object_ref_sink(bin));
        return {};
    }
    gst_bin_add_many(GST_BIN(bin), queue, convert, resample, nullptr);
    gst_element_link_many(queue, convert, resample, nullptr);
    return com::MakeObject<AudioRenderer>(bin, resample);
}

}  // namespace media::gst
