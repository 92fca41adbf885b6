#include "platform/asf/reader/stall_guard.h"

#include <algorithm>
#include <utility>

#include "platform/asf/reader/log.h"

namespace asf::reader {
namespace {

const char* SlotName(int slot) {
    return slot == 0 ? "picture" : "sound";
}

GstClockTime ToClock(protocol::Nanos t) {
    return t == protocol::kNoTime ? GST_CLOCK_TIME_NONE : static_cast<GstClockTime>(t);
}

protocol::Nanos FromClock(GstClockTime t) {
    return GST_CLOCK_TIME_IS_VALID(t) ? static_cast<protocol::Nanos>(t) : protocol::kNoTime;
}

}  // namespace

GstClockTime RunningTimeNow(GstElement* element) {
    if (GST_STATE(element) != GST_STATE_PLAYING) return GST_CLOCK_TIME_NONE;
    GstClock* clock = gst_element_get_clock(element);
    if (!clock) return GST_CLOCK_TIME_NONE;
    GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    GstClockTime base = gst_element_get_base_time(element);
    return now > base ? now - base : 0;
}

StallGuard::StallGuard(GstElement* bin, GstPad* video_out, GstPad* audio_out)
    : bin_(GST_ELEMENT(gst_object_ref(bin))),
      outputs_{GST_PAD(gst_object_ref(video_out)), GST_PAD(gst_object_ref(audio_out))} {
    resync_probe_ = gst_pad_add_probe(outputs_[1], GST_PAD_PROBE_TYPE_BUFFER, MarkResync, this, nullptr);
}

StallGuard::~StallGuard() {
    for (GstPad* pad : outputs_) gst_object_unref(pad);
    gst_object_unref(bin_);
}

void StallGuard::Restart(bool paced, uint64_t preroll_ms, bool audio) {
    std::lock_guard lock(mutex_);
    UnwatchLocked();
    ReleaseLocked();
    for (GstPad* pad : outputs_) gst_pad_set_offset(pad, 0);
    resync_ = false;
    rules_ = protocol::BufferingRules(paced, preroll_ms);
    driving_ = audio ? 1 : 0;
    ZAV_READER_DEBUG("buffering: the %s drives it; a hold waits for at most %" GST_TIME_FORMAT,
                     SlotName(driving_), GST_TIME_ARGS(ToClock(rules_.Ceiling())));
}

void StallGuard::Shutdown() {
    std::lock_guard lock(mutex_);
    shut_ = true;
    UnwatchLocked();
    ReleaseLocked();
    if (resync_probe_) gst_pad_remove_probe(outputs_[1], resync_probe_);
    resync_probe_ = 0;
}

void StallGuard::Arrived(int slot, GstClockTime end) {
    std::lock_guard lock(mutex_);
    if (shut_) return;
    const protocol::Nanos now = FromClock(RunningTimeNow(bin_));
    protocol::Resume resume;
    if (slot != driving_) {
        // A new layout without the stream that drives (a server that went on with the picture
        // alone) would be held for ever: once the other stream has brought a second more than the
        // ceiling past the hold (more than a server sends one stream ahead of the other, less than
        // the queues take), it drives, and the hold ends with what there is.
        const protocol::Nanos at = rules_.Position(now);
        if (!rules_.Holding() || !GST_CLOCK_TIME_IS_VALID(end) ||
            FromClock(end) <= at + rules_.Ceiling() + static_cast<protocol::Nanos>(GST_SECOND))
            return;
        ZAV_READER_INFO("buffering (%d): the %s stopped coming, the %s goes on alone", held_count_,
                        SlotName(driving_), SlotName(slot));
        driving_ = slot;
        if (rules_.Release(now, &resume)) GoOnLocked(resume);
        return;
    }
    if (rules_.Arrived(now, FromClock(end), &resume))
        GoOnLocked(resume);
    else if (!rules_.Holding())
        WatchLocked();
}

void StallGuard::Restarted() {
    std::lock_guard lock(mutex_);
    rules_.Restarted();
}

void StallGuard::Ended() {
    std::lock_guard lock(mutex_);
    if (shut_) return;
    UnwatchLocked();
    protocol::Resume resume;
    if (rules_.Ended(FromClock(RunningTimeNow(bin_)), &resume)) GoOnLocked(resume);
}

GstClockTime StallGuard::Position(bool* holding) {
    std::lock_guard lock(mutex_);
    *holding = rules_.Holding();
    return ToClock(rules_.Position(FromClock(RunningTimeNow(bin_))));
}

// One wait at a time, for when the data in hand runs out; data that arrives meanwhile only moves
// that moment later, which the wait finds when it fires and waits again.
void StallGuard::WatchLocked() {
    if (watch_) return;
    const GstClockTime dry = ToClock(rules_.DryAt());
    if (!GST_CLOCK_TIME_IS_VALID(dry)) return;
    GstClock* clock = gst_element_get_clock(bin_);
    if (!clock) return;
    watch_ = gst_clock_new_single_shot_id(clock, gst_element_get_base_time(bin_) + dry);
    gst_object_unref(clock);
    auto* self = new std::weak_ptr<StallGuard>(weak_from_this());
    if (gst_clock_id_wait_async(watch_, OnClock, self, [](gpointer data) {
            delete static_cast<std::weak_ptr<StallGuard>*>(data);
        }) != GST_CLOCK_OK)
        UnwatchLocked();
}

void StallGuard::UnwatchLocked() {
    if (!watch_) return;
    gst_clock_id_unschedule(watch_);
    gst_clock_id_unref(watch_);
    watch_ = nullptr;
}

gboolean StallGuard::OnClock(GstClock*, GstClockTime, GstClockID id, gpointer data) {
    if (std::shared_ptr<StallGuard> guard = static_cast<std::weak_ptr<StallGuard>*>(data)->lock())
        guard->Fired(id);
    return TRUE;
}

void StallGuard::Fired(GstClockID id) {
    std::lock_guard lock(mutex_);
    if (shut_ || id != watch_) return;
    UnwatchLocked();
    // Not playing (paused by the program): the next data watches again.
    const protocol::Nanos now = FromClock(RunningTimeNow(bin_));
    if (now == protocol::kNoTime) return;
    if (rules_.Dry(now))
        HoldLocked();
    else
        WatchLocked();
}

// Both outputs stop at their queues, so that picture and sound go on together, in step.
void StallGuard::HoldLocked() {
    for (int slot = 0; slot < 2; ++slot)
        holds_[slot] = gst_pad_add_probe(
            outputs_[slot],
            static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BLOCK | GST_PAD_PROBE_TYPE_BUFFER |
                                         GST_PAD_PROBE_TYPE_BUFFER_LIST),
            Hold, this, nullptr);
    ++held_count_;
    ZAV_READER_INFO(
        "buffering (%d): the %s ran out at %" GST_TIME_FORMAT
        " of the stream with nothing more come "
        "(the last data came with a lead of %" GST_TIME_FORMAT "); picture and sound are held there",
        held_count_, SlotName(driving_), GST_TIME_ARGS(ToClock(rules_.Position(protocol::kNoTime))),
        GST_TIME_ARGS(ToClock(rules_.LeadBefore())));
}

GstPadProbeReturn StallGuard::Hold(GstPad*, GstPadProbeInfo*, gpointer) {
    return GST_PAD_PROBE_OK;
}

// Running time moves later for everything that leaves the bin from now on; the sound sink, which
// would otherwise keep writing on from its last sample, is told to place the next sound anew.
void StallGuard::GoOnLocked(const protocol::Resume& resume) {
    for (GstPad* pad : outputs_) gst_pad_set_offset(pad, resume.shift);
    resync_ = true;
    ReleaseLocked();
    ZAV_READER_INFO("buffering (%d) done after %" GST_TIME_FORMAT " (nothing arrived for %" GST_TIME_FORMAT
                    "): goes on at %" GST_TIME_FORMAT " with a lead of %" GST_TIME_FORMAT
                    "; a hold now waits for %" GST_TIME_FORMAT " (ceiling %" GST_TIME_FORMAT ")",
                    held_count_, GST_TIME_ARGS(ToClock(resume.waited)),
                    GST_TIME_ARGS(ToClock(std::max<protocol::Nanos>(0, rules_.Stall()))),
                    GST_TIME_ARGS(ToClock(resume.from)), GST_TIME_ARGS(ToClock(resume.lead)),
                    GST_TIME_ARGS(ToClock(rules_.Target())), GST_TIME_ARGS(ToClock(rules_.Ceiling())));
    if (resume.skipped > 0)
        ZAV_READER_INFO("buffering (%d): %" GST_TIME_FORMAT
                        " of the held broadcast left out, back toward its server",
                        held_count_, GST_TIME_ARGS(ToClock(resume.skipped)));
}

void StallGuard::ReleaseLocked() {
    for (int slot = 0; slot < 2; ++slot)
        if (holds_[slot]) gst_pad_remove_probe(outputs_[slot], std::exchange(holds_[slot], 0));
}

GstPadProbeReturn StallGuard::MarkResync(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* guard = static_cast<StallGuard*>(data);
    if (!guard->resync_.load(std::memory_order_relaxed) || !guard->resync_.exchange(false))
        return GST_PAD_PROBE_OK;
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return GST_PAD_PROBE_OK;
}

}  // namespace asf::reader
