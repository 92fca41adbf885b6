// Test-only filters for the media layer: a source of GStreamer test streams (a picture of one
// colour and a sine tone, raw or encoded as the stream formats the player meets) and a sink that
// counts what reaches it. Never linked into the product.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/media/interfaces.h"

namespace media::testing {

// Work on a test source's own thread that does not hear the graph's stop, as header work or a read
// blocked in the network on a reader's streaming thread: it starts when the graph runs, the source
// waits for it when the graph stops, and it ends only when the test releases it.
class BusyWork {
public:
    // Releases the work and waits until it has left Run: a graph given up on its stop goes on in a
    // thread of its own, which wakes in Run after the test that owned this has ended.
    ~BusyWork();
    // Main thread (the test's).
    void Release();
    bool WaitStarted(std::chrono::milliseconds limit);
    // The source's thread.
    void Run();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    bool released_ = false;
    int running_ = 0;  // threads in Run
};

struct SourceOptions {
    bool video = true;
    bool audio = true;
    bool encoded = false;     // Windows Media video 2 and audio 2 instead of raw streams
    bool text = false;        // a further pin of a major type nobody renders
    int num_buffers = -1;     // per stream; ends with end-of-stream, -1 = endless
    uint32_t rgb = 0xFF0000;  // the picture's colour
    int width = 160, height = 120;
    double tone_hz = 1000.0;
    BusyWork* busy = nullptr;  // borrowed; must outlive the source
};

// The source's pins are "Video", "Audio" and "Text", as the options ask for.
ComPtr<IBaseFilter> MakeTestSource(const SourceOptions& options);

// A source of one stream of `major` type, pin "Out", made by the GStreamer `description` (its one
// unlinked source pad is the stream) and declared with `caps`: for streams that say one thing and
// bring another, as a hostile server's do.
ComPtr<IBaseFilter> MakeDescribedSource(const GUID& major, const std::string& description,
                                        const std::string& caps);

// What a test sink saw. Shared with the sink, which writes from a streaming thread.
struct SinkRecord {
    std::atomic<int> buffers{0};
    std::atomic<bool> caps_seen{false};
    std::string caps;            // written once, before caps_seen becomes true
    std::atomic<int> pooled{0};  // buffers that came from a buffer pool, to be used again
    // Of I420 pictures: the widest gap of a sample from its plane's centre sample in any picture,
    // and the last picture's centre (Y, U, V).
    std::atomic<int> widest_gap{-1};
    std::atomic<int> centre_y{-1}, centre_u{-1}, centre_v{-1};
};

struct SinkOptions {
    GUID major = com::MEDIATYPE_Video;
    std::string caps = "video/x-raw";      // what its input pin accepts
    com::HRESULT fail_on_run = com::S_OK;  // posts this error when the graph runs, when set
    BusyWork* wedge_stop = nullptr;        // borrowed: the stop waits for it on leaving the playing state
    // Says it reads pictures of any line stride, as the video renderer's converter does: decoders
    // then may decode straight into the buffers they give out.
    bool any_stride = false;
};

// A sink with one input pin "In"; `record` must outlive the sink's streaming.
ComPtr<IBaseFilter> MakeTestSink(const SinkOptions& options, SinkRecord* record);

}  // namespace media::testing
