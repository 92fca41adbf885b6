// A reader made through the class registry, in a pipeline of the test's own: each pin goes through
// decodebin to an appsink that counts decoded frames and samples and looks at them (the colour of
// a test-pattern bar, the pitch of the tone) and at where they fall on the running time. Bus errors
// and the end of stream are recorded.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/asf/reader_info.h"
#include "platform/com/unknown.h"
#include "platform/media/interfaces.h"

typedef struct _GstElement GstElement;
namespace media::gst {
class FilterBase;
}

namespace asf::testing {

struct Seen {
    std::atomic<int> video_frames{0};
    std::atomic<int> yellow_frames{0};   // frames whose second bar is yellow (saturated pattern)
    std::atomic<long> audio_samples{0};
    std::atomic<long> zero_crossings{0};
    std::atomic<int> width{0};
    // Running time minus timestamp of the latest frame and of the latest sound: equal when the
    // two are in step.
    std::atomic<int64_t> video_offset{0};
    std::atomic<int64_t> audio_offset{0};
    std::atomic<bool> ended{false};
    std::atomic<int> error{0};            // the HRESULT of the first error on the bus, 0 if none
    std::string error_detail;             // written before `error`

    double ToneHz() const {
        return audio_samples ? zero_crossings / 2.0 / (static_cast<double>(audio_samples) / 44100.0) : 0;
    }
};

class ReaderPipeline {
public:
    ReaderPipeline();
    ~ReaderPipeline();

    com::HRESULT Load(const std::string& url);
    std::string Detail();
    ReaderCounts Counts();
    std::vector<std::u16string> PinIds();
    std::vector<media::AM_MEDIA_TYPE> PinTypes();

    // Makes the sinks of the next Run throw away what comes more than 20 ms late, as the
    // renderers do, instead of taking everything whenever it comes.
    void DropLate() { drop_late_ = true; }
    // Links every pin (or only those in `only`) to a decoder and a counting sink, and runs.
    void Run(const std::vector<std::u16string>& only = {});
    // Waits up to `ms` until `done` holds; watches the bus meanwhile. False on time-out.
    bool WaitFor(const std::function<bool(const Seen&)>& done, int ms);
    // Stops like the graph does: hooks, then the null state. Returns how long it took in ms.
    long Stop();

    const Seen& Observed() const { return seen_; }

private:
    void LinkPin(const std::u16string& id);
    std::vector<media::gst::FilterBase*> Filters();
    void PollBus(int ms);

    com::ComPtr<com::IUnknown> reader_;
    std::vector<com::ComPtr<media::IBaseFilter>> branches_;
    GstElement* pipeline_ = nullptr;
    bool running_ = false;
    bool drop_late_ = false;
    Seen seen_;
};

}  // namespace asf::testing
