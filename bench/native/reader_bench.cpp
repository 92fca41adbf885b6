// Measures the ASF reader on a stream (by default the local server's live stream): how long from
// Load to the first decoded video frame and audio sample, and how much CPU a minute of playback
// costs (reading, demuxing and decoding; rendering is left out: decoded data goes to fakesinks
// that keep the stream's pace), and how long stopping takes at the end (on /bad/stall: while the
// server holds the connection silent). Usage: zav_reader_bench [URL] [--seconds N]
#include <gst/gst.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/asf/reader_info.h"
#include "platform/asf/register.h"
#include "platform/com/apartment.h"
#include "platform/com/ids.h"
// The two headers below are the media layer's own. The bench puts the reader's bin into a pipeline
// of its own, without the graph and its renderers, so that the figures are the reader's and the
// decoders' alone: only the layer's GStreamer side can do that, and a public header that handed
// out GStreamer elements would break the layer's rule that no Gst type crosses it. Like the layer's
// tests, the bench is built beside the product and never linked into it.
#include "platform/media/gst/decode_branch.h"
#include "platform/media/gst/filter_base.h"
#include "platform/media/preload.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Firsts {
    Clock::time_point start;
    std::atomic<long> video_ms{-1};
    std::atomic<long> audio_ms{-1};
    std::atomic<long> video_frames{0};
};

long SinceStart(const Firsts& firsts) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - firsts.start).count());
}

GstPadProbeReturn OnDecoded(GstPad* pad, GstPadProbeInfo*, gpointer data) {
    auto* firsts = static_cast<Firsts*>(data);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    bool video = caps && g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "video");
    if (caps) gst_caps_unref(caps);
    long expected = -1;
    if (video) {
        ++firsts->video_frames;
        firsts->video_ms.compare_exchange_strong(expected, SinceStart(*firsts));
    } else {
        firsts->audio_ms.compare_exchange_strong(expected, SinceStart(*firsts));
    }
    return GST_PAD_PROBE_OK;
}

GstElement* CountingSink(GstPad* pad, gpointer data) {
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, OnDecoded, data, nullptr);
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(sink, "sync", TRUE, nullptr);
    return sink;
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    std::string url = "http://127.0.0.1:48080/D11Cam4";
    int seconds = 60;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else
            url = argv[i];
    }
    media::gst::EnsureInitialized();
    com::CoInitialize(nullptr);
    asf::RegisterClasses(com::ClassRegistry::Process());
    media::Preload(asf::Plugins());  // as the player does while its window comes up
    com::ComPtr<media::IBaseFilter> reader;
    com::CoCreateInstance(com::CLSID_WMAsfReader, nullptr, 3, media::IBaseFilter::IID,
                          reader.ReleaseAndGetAddressOf());
    auto gst_reader = com::InterfaceCast<media::gst::IGstFilter>(reader);
    GstElement* pipeline = gst_pipeline_new(nullptr);
    gst_bin_add(GST_BIN(pipeline), gst_reader->Bin());

    Firsts firsts;
    firsts.start = Clock::now();
    std::u16string wide(url.begin(), url.end());
    com::HRESULT hr = com::InterfaceCast<media::IFileSourceFilter>(reader)->Load(wide.c_str(), nullptr);
    long load_ms = SinceStart(firsts);
    if (com::FAILED(hr)) {
        std::fprintf(stderr, "Load failed: %s\n",
                     com::InterfaceCast<asf::IAsfReaderInfo>(reader)->GetLastErrorDetail().c_str());
        return 1;
    }
    std::vector<com::ComPtr<media::IBaseFilter>> branches;
    for (const auto& out : media::gst::AsGstFilter(reader.Get())->Pins()) {
        auto branch = com::MakeObject<media::gst::DecodeBranch>(CountingSink, &firsts);
        branch->ConnectFrom(*out, pipeline);
        branch->GraphWillRun();
        branches.push_back(com::ComPtr<media::IBaseFilter>(branch.Get()));
    }
    gst_reader->GraphWillRun();
    gst_element_set_state(pipeline, GST_STATE_PLAYING);

    // Measure the steady state: from the first frame on, for the requested time.
    while (firsts.video_ms < 0 && firsts.audio_ms < 0 && SinceStart(firsts) < 20000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    double cpu_before = CpuSeconds();
    long frames_before = firsts.video_frames;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    double cpu = CpuSeconds() - cpu_before;
    long frames = firsts.video_frames - frames_before;

    const Clock::time_point stopping = Clock::now();
    gst_reader->GraphWillStop();
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_reader->GraphStopped();
    const long stop_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopping).count();
    std::printf("url                       %s\n", url.c_str());
    std::printf("load                      %ld ms\n", load_ms);
    std::printf("first video frame         %ld ms after Load started\n", firsts.video_ms.load());
    std::printf("first audio sample        %ld ms after Load started\n", firsts.audio_ms.load());
    std::printf("frames decoded            %ld in %d s (%.1f per second)\n", frames, seconds,
                static_cast<double>(frames) / seconds);
    std::printf("cpu                       %.2f s per minute of playback\n", cpu * 60.0 / seconds);
    std::printf("stop                      %ld ms\n", stop_ms);
    gst_bin_remove(GST_BIN(pipeline), gst_reader->Bin());
    gst_object_unref(pipeline);
    return 0;
}
