/*
 * Plays a URL through the real reader and real decoders and boils the output down to the counters
 * of a Seen that a test can poll. Load comes first, since Run attaches one decode branch to each
 * pin the reader then offers and starts the pipeline. The appsink callbacks write seen_ from
 * GStreamer's streaming threads, while errors and the end of the stream get there only through
 * PollBus, on the thread that calls WaitFor. The object must therefore outlive the running
 * pipeline, which the destructor ensures by stopping before it takes anything apart.
 */
#include "tests/unit/platform/asf/reader/reader_pipeline.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <chrono>
#include <stdexcept>

#include "platform/asf/register.h"
#include "platform/com/apartment.h"
#include "platform/com/ids.h"
#include "platform/media/gst/decode_branch.h"
#include "platform/media/gst/filter_base.h"
#include "tests/support/wait.h"

namespace asf::testing {
namespace {

using media::gst::IGstFilter;

// Where the sample falls on the running time, less its timestamp.
void NoteOffset(GstSample* sample, std::atomic<int64_t>& offset) {
    GstClockTime pts = GST_BUFFER_PTS(gst_sample_get_buffer(sample));
    const GstSegment* segment = gst_sample_get_segment(sample);
    if (!GST_CLOCK_TIME_IS_VALID(pts) || !segment) return;
    GstClockTime running = gst_segment_to_running_time(segment, GST_FORMAT_TIME, pts);
    // Signed, because the running time can be the smaller one: with a segment that starts at 10 s
    // and has base 3 s, a timestamp of 12 s runs at 5 s, an offset of -7 s. A sample outside its
    // segment has no running time and leaves the last offset in place.
    if (GST_CLOCK_TIME_IS_VALID(running)) offset = static_cast<int64_t>(running) - static_cast<int64_t>(pts);
}

GstFlowReturn OnVideo(GstAppSink* sink, gpointer data) {
    auto* seen = static_cast<Seen*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    NoteOffset(sample, seen->video_offset);
    GstStructure* s = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
    int width = 0, height = 0;
    gst_structure_get_int(s, "width", &width);
    gst_structure_get_int(s, "height", &height);
    GstMapInfo map;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (width > 0 && height > 0 && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        // RGB rows are padded to a multiple of four bytes: a width of 322 needs 966 bytes and
        // takes 968.
        int stride = (width * 3 + 3) & ~3;
        // The second of the seven bars of the top part: yellow.
        size_t at = static_cast<size_t>(height / 4) * static_cast<size_t>(stride) +
                    static_cast<size_t>(width * 3 / 14) * 3;
        // At 320x240 this is row 60, pixel 68, byte 57804: the middle of the second bar, away from
        // its edges. The wide limits (red and green above 150, blue below 90) leave room for what
        // lossy coding changes.
        if (at + 2 < map.size && map.data[at] > 150 && map.data[at + 1] > 150 && map.data[at + 2] < 90)
            ++seen->yellow_frames;
        gst_buffer_unmap(buffer, &map);
    }
    seen->width = width;
    // Counted after yellow_frames, so whoever sees N frames here also sees the yellow ones among
    // them. Frames that cannot be mapped count too.
    ++seen->video_frames;
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

GstFlowReturn OnAudio(GstAppSink* sink, gpointer data) {
    auto* seen = static_cast<Seen*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    NoteOffset(sample, seen->audio_offset);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        const auto* samples = reinterpret_cast<const int16_t*>(map.data);
        // The sink's caps fix 16-bit mono at 44100 Hz, so two bytes are one sample and 44100 of
        // them one second.
        size_t count = map.size / 2;
        long crossings = 0;
        // A 440 Hz tone changes sign about 880 times a second, so crossings set against samples
        // give the pitch without a transform. Starting at 1 also covers buffers of no or one
        // sample.
        for (size_t i = 1; i < count; ++i)
            if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
        seen->zero_crossings += crossings;
        seen->audio_samples += static_cast<long>(count);
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

// decodebin's output: into a converter and an appsink for its kind.
GstElement* MakeCheckingSink(GstPad* pad, Seen* seen, bool drop_late) {
    GstCaps* caps = gst_pad_get_current_caps(pad);
    // A pad that has not negotiated yet has no current caps; what it could produce still tells
    // picture from sound.
    if (!caps) caps = gst_pad_query_caps(pad, nullptr);
    bool video = g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "video");
    gst_caps_unref(caps);
    // With sync=true samples arrive at the clock's pace, not as fast as they decode. The dropping
    // variant discards buffers more than 20 ms late (the value is in nanoseconds) before the
    // callback, so they are never counted.
    std::string sink = drop_late ? "appsink name=out sync=true max-lateness=20000000 qos=true"
                                 : "appsink name=out sync=true";
    // The callbacks read the bytes without checking the format, so these caps and the arithmetic
    // in OnVideo and OnAudio must change together.
    std::string description =
        video ? "videoconvert ! video/x-raw,format=RGB ! " + sink
              : "audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate=44100,channels=1 ! " + sink;
    GstElement* tail = gst_parse_bin_from_description(description.c_str(), TRUE, nullptr);
    GstElement* out = gst_bin_get_by_name(GST_BIN(tail), "out");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = video ? OnVideo : OnAudio;
    gst_app_sink_set_callbacks(GST_APP_SINK(out), &callbacks, seen, nullptr);
    gst_object_unref(out);
    return tail;
}

GstElement* CheckingSink(GstPad* pad, gpointer data) {
    return MakeCheckingSink(pad, static_cast<Seen*>(data), false);
}

GstElement* DroppingLateSink(GstPad* pad, gpointer data) {
    return MakeCheckingSink(pad, static_cast<Seen*>(data), true);
}

IGstFilter* Gst(const com::ComPtr<com::IUnknown>& reader) {
    return com::InterfaceCast<IGstFilter>(reader).Get();  // the reader holds the reference
}

}  // namespace

ReaderPipeline::ReaderPipeline() {
    media::gst::EnsureInitialized();
    com::CoInitialize(nullptr);
    com::ClassRegistry& registry = com::ClassRegistry::Process();
    asf::RegisterClasses(registry);
    com::ComPtr<media::IBaseFilter> filter;
    if (com::FAILED(com::CoCreateInstance(com::CLSID_WMAsfReader, nullptr, 3, media::IBaseFilter::IID,
                                          filter.ReleaseAndGetAddressOf())))
        throw std::runtime_error("the reader cannot be created");
    reader_ = com::InterfaceCast<com::IUnknown>(filter);
    pipeline_ = gst_pipeline_new(nullptr);
    gst_bin_add(GST_BIN(pipeline_), Gst(reader_)->Bin());
}

// The reader comes first, then the branches in the order they were linked. The pointers are
// borrowed from reader_ and branches_.
std::vector<media::gst::FilterBase*> ReaderPipeline::Filters() {
    std::vector<media::gst::FilterBase*> filters{media::gst::AsGstFilter(reader_.Get())};
    for (auto& branch : branches_) filters.push_back(media::gst::AsGstFilter(branch.Get()));
    return filters;
}

ReaderPipeline::~ReaderPipeline() {
    // Must come first: once the pipeline is down no callback can still write seen_, and the bins
    // can be removed.
    Stop();
    for (media::gst::FilterBase* filter : Filters()) {
        for (const auto& pin : filter->Pins()) pin->SetPeer(nullptr);
        if (filter != media::gst::AsGstFilter(reader_.Get()))
            gst_bin_remove(GST_BIN(pipeline_), filter->Bin());
    }
    branches_.clear();
    gst_bin_remove(GST_BIN(pipeline_), Gst(reader_)->Bin());
    gst_object_unref(pipeline_);
    reader_ = nullptr;
    com::CoUninitialize();
}

com::HRESULT ReaderPipeline::Load(const std::string& url) {
    // Widens byte by byte, which is right for ASCII only; other characters must be percent-encoded
    // in the URL.
    std::u16string wide(url.begin(), url.end());
    return com::InterfaceCast<media::IFileSourceFilter>(reader_)->Load(wide.c_str(), nullptr);
}

std::string ReaderPipeline::Detail() {
    return com::InterfaceCast<IAsfReaderInfo>(reader_)->GetLastErrorDetail();
}
ReaderCounts ReaderPipeline::Counts() {
    return com::InterfaceCast<IAsfReaderInfo>(reader_)->GetCounts();
}

std::vector<std::u16string> ReaderPipeline::PinIds() {
    std::vector<com::ComPtr<media::IPin>> pins;
    com::InterfaceCast<media::IBaseFilter>(reader_)->EnumPins(&pins);
    std::vector<std::u16string> ids;
    for (auto& pin : pins) {
        std::u16string id;
        pin->QueryId(&id);
        ids.push_back(id);
    }
    return ids;
}

std::vector<media::AM_MEDIA_TYPE> ReaderPipeline::PinTypes() {
    std::vector<com::ComPtr<media::IPin>> pins;
    com::InterfaceCast<media::IBaseFilter>(reader_)->EnumPins(&pins);
    std::vector<media::AM_MEDIA_TYPE> types;
    for (auto& pin : pins) {
        std::vector<media::AM_MEDIA_TYPE> offered;
        pin->EnumMediaTypes(&offered);
        // A pin that offers no type is skipped, so positions here need not match those in PinIds.
        if (!offered.empty()) types.push_back(offered.front());
    }
    return types;
}

// Reads drop_late_ now, so changing it after Run has no effect on branches already linked.
void ReaderPipeline::LinkPin(const std::u16string& id) {
    media::gst::Pin* out = media::gst::AsGstFilter(reader_.Get())->FindPinById(id);
    // The counting end of the pin, connected the way the graph connects it.
    auto branch =
        com::MakeObject<media::gst::DecodeBranch>(drop_late_ ? DroppingLateSink : CheckingSink, &seen_);
    branch->ConnectFrom(*out, pipeline_);
    branches_.push_back(com::ComPtr<media::IBaseFilter>(branch.Get()));
}

// An empty `only` links every pin; {u"Audio"} leaves the picture unconnected. All links are made
// before any filter hears GraphWillRun, and all filters hear it before data can flow.
void ReaderPipeline::Run(const std::vector<std::u16string>& only) {
    for (const std::u16string& id : only.empty() ? PinIds() : only) LinkPin(id);
    for (media::gst::FilterBase* filter : Filters()) filter->GraphWillRun();
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    running_ = true;
}

void ReaderPipeline::PollBus(int ms) {
    GstBus* bus = gst_element_get_bus(pipeline_);
    auto types = static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS);
    // Takes at most one message and returns as soon as it comes; messages of other types ahead of
    // it are discarded.
    if (GstMessage* message =
            gst_bus_timed_pop_filtered(bus, static_cast<GstClockTime>(ms) * GST_MSECOND, types)) {
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
            // Only the first error is kept, as later ones are often just its consequences.
            seen_.ended = true;
        } else if (seen_.error == 0) {
            GError* error = nullptr;
            gchar* debug = nullptr;
            gst_message_parse_error(message, &error, &debug);
            seen_.error_detail = std::string(error->message) + " / " + (debug ? debug : "");
            // Only codes in the project's own error domain are HRESULTs; a GStreamer code would be
            // mistaken for one, so it becomes E_FAIL.
            seen_.error = error->domain == media::gst::HresultErrorQuark() ? error->code
                                                                           : static_cast<int>(com::E_FAIL);
            g_error_free(error);
            g_free(debug);
        }
        gst_message_unref(message);
    }
    gst_object_unref(bus);
}

// A `done` that keeps returning false makes this a timed wait that still drains the bus, which
// suits sampling at short intervals.
bool ReaderPipeline::WaitFor(const std::function<bool(const Seen&)>& done, int ms) {
    // The bus is read between looks: what the pipeline posts is what `done` looks at.
    return test_support::WaitUntil([&] { return done(seen_); }, std::chrono::milliseconds(ms),
                                   [&] { PollBus(20); });
}

// Returns the milliseconds the shutdown took. A second call finds running_ false and does nothing,
// so a test may stop the pipeline itself before the destructor does. Filters are told before the
// state change and again after it; the branches stay linked until destruction.
long ReaderPipeline::Stop() {
    auto start = std::chrono::steady_clock::now();
    if (running_) {
        for (media::gst::FilterBase* filter : Filters()) filter->GraphWillStop();
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        for (media::gst::FilterBase* filter : Filters()) filter->GraphStopped();
        running_ = false;
    }
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count());
}

}  // namespace asf::testing
