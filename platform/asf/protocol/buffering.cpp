#include "platform/asf/protocol/buffering.h"

#include <algorithm>

namespace asf::protocol {
namespace {

constexpr Nanos kSecond = 1000 * kNanosPerMs;
constexpr Nanos kLeastCeiling = 1 * kSecond;
constexpr Nanos kMostCeiling = 5 * kSecond;

// Data late by less than this is clipped by the sound sink rather than lost whole (a broadcast's
// bursts come up to a tenth of a second apart, and its join lead covers that): only data missing
// for longer holds the timeline.
constexpr Nanos kDryGrace = 30 * kNanosPerMs;
// Held data goes on this long after the hold ends: time to decode it and reach the renderers.
constexpr Nanos kResumeMargin = 80 * kNanosPerMs;
// A link that stalled once stalls again: the lead after a stall covers twice the gap it saw, and at
// least a second, which covers the usual hiccups of Wi-Fi (a quarter to three quarters of one).
constexpr Nanos kGrowth = 2;
constexpr Nanos kLeastLearnedLead = 1 * kSecond;
// On a link slower than the stream each stretch between holds plays about this long: the lead a
// hold waits for is what the link cannot bring in that time.
constexpr Nanos kStretch = 3 * kSecond;
// A hold lets go with a packet or two more in hand than it waited for; only a backlog more than
// this above the ceiling is a broadcast's stall longer than the ceiling.
constexpr Nanos kSkipTolerance = 250 * kNanosPerMs;
// Arrivals this close after one another are a backlog coming at once, not the stream's pace.
constexpr Nanos kBurstGap = 10 * kNanosPerMs;
// A broadcast's new connection goes on once it brought this much: the jitter room of a join.
constexpr Nanos kReconnectLead = 150 * kNanosPerMs;
// The fill rate of a hold is trusted once it was measured over this long of arrivals.
constexpr Nanos kRateWindow = 250 * kNanosPerMs;
// After this long without a hold the lead a hold waits for halves.
constexpr Nanos kCalm = 60 * kSecond;

}  // namespace

Nanos LeadCeiling(uint64_t preroll_ms) {
    const Nanos preroll = static_cast<Nanos>(std::min<uint64_t>(preroll_ms, 3600 * 1000)) * kNanosPerMs;
    return std::clamp(preroll, kLeastCeiling, kMostCeiling);
}

BufferingRules::BufferingRules(bool paced, uint64_t preroll_ms)
    : paced_(paced), ceiling_(LeadCeiling(preroll_ms)) {}

bool BufferingRules::Arrived(Nanos now, Nanos end, Resume* resume) {
    if (end != kNoTime && end > end_) end_ = end;
    if (now == kNoTime) return false;
    if (!holding_) {
        last_arrival_ = now;
        lead_before_ = Lead(now);
        if (calm_since_ == kNoTime) calm_since_ = now;
        if (now - calm_since_ >= kCalm) {
            target_ /= 2;
            calm_since_ = now;
        }
        return false;
    }
    const Nanos since_last = now - last_arrival_;
    last_arrival_ = now;
    const bool first = stall_ == kNoTime;
    if (first) {
        stall_ = now - (gap_from_ == kNoTime ? held_since_ : gap_from_);
        flow_since_ = now;
        flow_from_ = end_;
    }
    Learn(now);
    const Nanos need = restarted_ && paced_ ? std::max(target_, kReconnectLead) : target_;
    if (end_ - held_at_ < need) return false;
    // A broadcast's stall longer than the ceiling brings a backlog beyond it: the hold lets go once
    // that has come (arrivals at the stream's pace again), with only its newest part, the lead it
    // learnt or had before the stall, instead of ever further behind its server.
    const bool beyond = paced_ && !restarted_ && stall_ > ceiling_;
    if (beyond && (first || since_last < kBurstGap)) return false;
    const Nanos keep = std::max(target_, lead_before_);
    Nanos from = held_at_;
    if (paced_ && (beyond || end_ - held_at_ > keep + kSkipTolerance)) from = std::max(held_at_, end_ - keep);
    *resume = GoOn(now, from);
    return true;
}

// The lead a hold waits for: after a stall, twice the gap it saw; on a link slower than the stream,
// enough for a stretch of play; never above the ceiling. A reconnect's hold is no weather.
void BufferingRules::Learn(Nanos now) {
    if (restarted_) return;
    Nanos target = std::max({target_, kLeastLearnedLead, kGrowth * stall_});
    // The fill rate counts from the first data after the stall: the stall itself is no rate.
    const Nanos elapsed = now - flow_since_;
    const Nanos gained = end_ - flow_from_;
    if (elapsed >= kRateWindow && gained < elapsed)
        target = std::max(target, kStretch - kStretch * gained / elapsed);
    target_ = std::min(target, ceiling_);
}

Nanos BufferingRules::DryAt() const {
    if (holding_ || ended_ || end_ == kNoTime) return kNoTime;
    return end_ + shift_ + kDryGrace;
}

bool BufferingRules::Dry(Nanos now) {
    const Nanos at = DryAt();
    if (at == kNoTime || now == kNoTime || now < at) return false;
    holding_ = true;
    restarted_ = false;
    held_since_ = now;
    held_at_ = end_;
    gap_from_ = last_arrival_;
    stall_ = kNoTime;
    return true;
}

void BufferingRules::Restarted() {
    if (holding_) restarted_ = true;
}

bool BufferingRules::Ended(Nanos now, Resume* resume) {
    ended_ = true;
    return Release(now, resume);
}

bool BufferingRules::Release(Nanos now, Resume* resume) {
    if (!holding_ || now == kNoTime) return false;
    *resume = GoOn(now, held_at_);
    return true;
}

Resume BufferingRules::GoOn(Nanos now, Nanos from) {
    Resume resume;
    resume.from = from;
    resume.shift = now + kResumeMargin - from;
    resume.waited = now - held_since_;
    resume.lead = std::max<Nanos>(0, end_ - from);
    resume.skipped = from - held_at_;
    shift_ = resume.shift;
    holding_ = false;
    last_arrival_ = now;
    calm_since_ = now;
    return resume;
}

Nanos BufferingRules::Position(Nanos now) const {
    if (holding_) return held_at_;
    if (now == kNoTime) return kNoTime;
    return std::max<Nanos>(0, now - shift_);
}

Nanos BufferingRules::Lead(Nanos now) const {
    const Nanos position = Position(now);
    if (end_ == kNoTime || position == kNoTime) return 0;
    return std::max<Nanos>(0, end_ - position);
}

}  // namespace asf::protocol
