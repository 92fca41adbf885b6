// Buffering inside the reader's bin: when the data a renderer needs has not come by the time it is
// due, the guard holds the stream's timeline (both outputs of the bin stop at their queues, the
// picture keeps its last frame and the sound runs out without anything thrown away), and once the
// lead is back it lets them go on from where they stopped, their running time moved later by the
// time held (a pad offset). The decisions are protocol::BufferingRules'; this steers the pads and
// the pipeline's clock and tells the log. Private to the reader.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/asf/protocol/buffering.h"

namespace asf::reader {

// The pipeline's running time, or none while `element` has no clock or is not playing. Any thread.
GstClockTime RunningTimeNow(GstElement* element);

class StallGuard : public std::enable_shared_from_this<StallGuard> {
public:
    // `bin` and the queues' source pads `outputs` (video, audio) are borrowed; the guard takes a
    // reference to each, so that a clock callback still under way may use them. Main thread.
    StallGuard(GstElement* bin, GstPad* video_out, GstPad* audio_out);
    ~StallGuard();
    StallGuard(const StallGuard&) = delete;
    StallGuard& operator=(const StallGuard&) = delete;

    // Forgets the previous run: no hold, no offset. `paced` and `preroll_ms` as for
    // BufferingRules; the sound drives buffering when `audio` is connected, else the picture.
    // Main thread, before the run.
    void Restart(bool paced, uint64_t preroll_ms, bool audio);
    // Takes the probes off the pads and ends the clock's wait; nothing of the guard runs after it
    // returns except a clock callback already under way, which then does nothing. Main thread.
    void Shutdown();

    // Data of output `slot` (0 video, 1 audio) went into its queue, ending at running time `end`
    // of the stream's timeline. Ends a hold once the lead is back. Streaming thread.
    void Arrived(int slot, GstClockTime end);
    // The demuxer started over (a new connection of a live stream). Streaming thread.
    void Restarted();
    // The stream's real end reached the queues: a hold ends with what there is. Streaming thread.
    void Ended();
    // Where playback is on the stream's timeline (none while not playing), and whether it is held
    // there. Any thread.
    GstClockTime Position(bool* holding);

private:
    static gboolean OnClock(GstClock* clock, GstClockTime time, GstClockID id, gpointer self);
    static GstPadProbeReturn Hold(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    static GstPadProbeReturn MarkResync(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    void Fired(GstClockID id);
    void WatchLocked();
    void UnwatchLocked();
    void HoldLocked();
    void GoOnLocked(const protocol::Resume& resume);
    void ReleaseLocked();

    GstElement* bin_;
    GstPad* outputs_[2];
    gulong resync_probe_ = 0;
    std::atomic<bool> resync_{false};  // the next sound leaving the bin marks a discontinuity

    std::mutex mutex_;
    protocol::BufferingRules rules_{false, 0};
    int driving_ = 1;  // the output whose data drives buffering
    bool shut_ = false;
    GstClockID watch_ = nullptr;  // the pending wait for the data to run out
    gulong holds_[2] = {0, 0};    // the blocking probes while held
    int held_count_ = 0;
};

}  // namespace asf::reader
