// When the reader holds a stream's timeline for want of data, when it lets it go on, and how much
// lead it keeps: the buffering rules, apart from the pads and the clock they steer. No clock of
// its own: the caller passes every time (nanoseconds of running time), so each case is a row of a
// table. Not thread-safe; the caller serializes.
#pragma once

#include <cstdint>

namespace asf::protocol {

using Nanos = int64_t;
inline constexpr Nanos kNoTime = -1;
inline constexpr Nanos kNanosPerMs = 1000000;

// The most lead a stream keeps: the preroll its header declares (what its server thinks a player
// should hold), within 1 to 5 s. Pure.
Nanos LeadCeiling(uint64_t preroll_ms);

// How a hold ends.
struct Resume {
    Nanos from = 0;     // where playback goes on, on the stream's own timeline
    Nanos shift = 0;    // the timeline's delay from now on: stream running time + shift = clock's
    Nanos waited = 0;   // how long the timeline was held
    Nanos lead = 0;     // the data in hand past `from` when it goes on
    Nanos skipped = 0;  // held data left out to stay within the ceiling (a broadcast only)
};

class BufferingRules {
public:
    // `paced`: a broadcast, which arrives at its pace and whose lead is also how far it plays
    // behind its server; `preroll_ms` from its header sets the ceiling.
    BufferingRules(bool paced, uint64_t preroll_ms);

    // Data of the stream that drives buffering (the sound, or the picture of a stream without)
    // ending at `end` on the stream's timeline arrived at `now` (kNoTime while the pipeline is not
    // playing yet). True when this ends a hold, with `resume` filled.
    bool Arrived(Nanos now, Nanos end, Resume* resume);
    // When the data in hand runs out, on the clock; kNoTime while holding, before any data and after
    // the end.
    Nanos DryAt() const;
    // Whether the data has run out by `now`; true when this starts a hold.
    bool Dry(Nanos now);
    // The demuxer started over (a reconnect): a hold that spans it waits for a new connection, not
    // for weather, and teaches no lead.
    void Restarted();
    // A hold ends with what there is (the stream that drove it is gone). True when it held, with
    // `resume` filled.
    bool Release(Nanos now, Resume* resume);
    // The stream ended: a hold ends with what there is, and none follows. True when it held,
    // with `resume` filled.
    bool Ended(Nanos now, Resume* resume);

    // Where playback is on the stream's timeline at `now`: where the data ran out while holding.
    Nanos Position(Nanos now) const;
    bool Holding() const { return holding_; }
    Nanos Shift() const { return shift_; }
    // The lead a hold waits for before it lets the timeline go on.
    Nanos Target() const { return target_; }
    Nanos Ceiling() const { return ceiling_; }
    // The data in hand past `now`'s position; 0 without data.
    Nanos Lead(Nanos now) const;
    // The data that was in hand at the last arrival before the hold under way.
    Nanos LeadBefore() const { return lead_before_; }
    // The gap in arrivals that the hold under way answers, once data came again.
    Nanos Stall() const { return stall_; }

private:
    Resume GoOn(Nanos now, Nanos from);
    void Learn(Nanos now);

    bool paced_;
    Nanos ceiling_;
    Nanos shift_ = 0;
    Nanos end_ = kNoTime;           // the end of the data in hand, on the stream's timeline
    Nanos last_arrival_ = kNoTime;  // on the clock
    Nanos target_ = 0;
    Nanos lead_before_ = 0;       // the data in hand at the last arrival before a hold
    Nanos calm_since_ = kNoTime;  // the last hold's end, or the first arrival
    bool holding_ = false;
    bool ended_ = false;
    bool restarted_ = false;    // the demuxer started over during the hold
    Nanos held_since_ = 0;      // on the clock
    Nanos held_at_ = 0;         // on the stream's timeline: where the data ran out
    Nanos gap_from_ = kNoTime;  // the last arrival before the hold
    Nanos stall_ = kNoTime;     // the gap, once data came again
    Nanos flow_since_ = 0;      // on the clock: the first arrival after the gap
    Nanos flow_from_ = 0;       // the end of the data in hand then
};

}  // namespace asf::protocol
