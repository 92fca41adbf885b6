// The reader's buffering rules alone: streams of arrivals on a clock the test keeps, and when the
// timeline is held, when it goes on and with how much lead.
#include "platform/asf/protocol/buffering.h"

#include <gtest/gtest.h>

#include <vector>

namespace asf::protocol {
namespace {

constexpr Nanos kMs = kNanosPerMs;

// Data that ends `lead` after `now` arrives every `step` from `from` to `to` (clock ms): a stream
// at its pace. Returns whether any arrival ended a hold, with `resume` then filled.
bool Pace(BufferingRules& rules, Nanos from, Nanos to, Nanos lead, Resume* resume, Nanos step = 46) {
    bool resumed = false;
    for (Nanos t = from; t <= to; t += step) resumed |= rules.Arrived(t * kMs, (t + lead) * kMs, resume);
    return resumed;
}

TEST(BufferingRules, TheCeilingIsTheHeadersPrerollWithinOneToFiveSeconds) {
    struct Case {
        uint64_t preroll_ms;
        Nanos ceiling_ms;
    } cases[] = {{0, 1000},    {999, 1000},   {2000, 2000},      {3100, 3100},
                 {5000, 5000}, {60000, 5000}, {UINT64_MAX, 5000}};
    for (const Case& c : cases) EXPECT_EQ(LeadCeiling(c.preroll_ms), c.ceiling_ms * kMs) << c.preroll_ms;
}

// On a clear link a broadcast's data comes before it is due: nothing is held, however long it plays.
TEST(BufferingRules, AClearBroadcastIsNeverHeld) {
    BufferingRules rules(true, 2000);
    Resume resume;
    EXPECT_FALSE(Pace(rules, 0, 60000, 150, &resume));
    EXPECT_EQ(rules.DryAt(), (59984 + 150 + 30) * kMs);  // the last arrival, its lead, the grace
    EXPECT_FALSE(rules.Dry(60000 * kMs));
    EXPECT_EQ(rules.Shift(), 0);
    EXPECT_EQ(rules.Lead(60000 * kMs), (59984 + 150 - 60000) * kMs);
}

// A stall longer than the lead holds the timeline where the data ran out; what comes after it goes
// on from there, moved later, once a lead that covers twice the stall is in hand; a second stall
// of the same length then passes without a hold.
TEST(BufferingRules, AStallIsWaitedOutAndTheLeadGrowsToCoverIt) {
    BufferingRules rules(true, 3000);
    Resume resume;
    Pace(rules, 0, 1000, 150, &resume, 50);  // data until 1150 ms of the stream
    EXPECT_FALSE(rules.Dry(1179 * kMs)) << "data late by less than the grace is not waited for";
    ASSERT_TRUE(rules.Dry(1180 * kMs));
    EXPECT_TRUE(rules.Holding());
    EXPECT_EQ(rules.Position(1500 * kMs), 1150 * kMs);
    EXPECT_EQ(rules.DryAt(), kNoTime);
    // 600 ms without data, then the server's backlog, its first packet alone (the stall itself is
    // no fill rate, which would take the link for a slow one), and the stream at its pace again.
    EXPECT_FALSE(rules.Arrived(1600 * kMs, 1200 * kMs, &resume));
    EXPECT_FALSE(rules.Arrived(1601 * kMs, 1750 * kMs, &resume));
    EXPECT_EQ(rules.Stall(), 600 * kMs);
    EXPECT_EQ(rules.Target(), 1200 * kMs);
    EXPECT_FALSE(Pace(rules, 1650, 2150, 150, &resume, 50)) << "1200 ms not in hand yet";
    ASSERT_TRUE(rules.Arrived(2200 * kMs, 2350 * kMs, &resume));
    EXPECT_EQ(resume.from, 1150 * kMs);
    EXPECT_EQ(resume.waited, (2200 - 1180) * kMs);
    EXPECT_EQ(resume.lead, 1200 * kMs);
    EXPECT_EQ(resume.skipped, 0);
    EXPECT_EQ(resume.shift, (2200 + 80 - 1150) * kMs);
    EXPECT_FALSE(rules.Holding());
    EXPECT_EQ(rules.Position(2280 * kMs), 1150 * kMs);
    // The next stall of 600 ms: the data in hand lasts through it.
    Pace(rules, 2250, 5000, 150, &resume, 50);
    const Nanos dry = rules.DryAt();
    EXPECT_GT(dry, (5000 + 600) * kMs);
    EXPECT_FALSE(rules.Dry((5000 + 600) * kMs));
}

// After a broadcast's stall longer than its ceiling the backlog comes at once: the hold lets go once
// it has come, with only its newest part, the lead learnt or the one it had before the stall,
// whichever is more. A file, which has no server's edge to stay near, and a broadcast's stall
// within the ceiling play whole.
TEST(BufferingRules, AStallLongerThanTheCeilingGoesBackTowardTheServer) {
    struct Arrival {
        Nanos now_ms, end_ms;
    };
    struct Case {
        const char* what;
        bool paced;
        Nanos lead_ms;               // before the stall: the data ran out at 1000 + lead_ms
        std::vector<Arrival> after;  // after the hold began
        size_t resumes_at;           // the arrival that ends the hold
        Nanos from_ms;
    } cases[] = {
        {"broadcast, a 2 s stall, its backlog at once, then its pace",
         true,
         150,
         {{3000, 2150}, {3002, 3150}, {3050, 3200}},
         2,
         2200},
        {"file, the same", false, 150, {{3000, 2150}, {3002, 3150}, {3050, 3200}}, 0, 1150},
        {"broadcast, a 600 ms stall", true, 150, {{1600, 1750}, {1602, 2350}, {1650, 2400}}, 1, 1150},
        {"broadcast that had more than the ceiling in hand keeps it",
         true,
         1500,
         {{4000, 2500}, {4002, 4500}, {4050, 4550}},
         2,
         3050},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BufferingRules rules(c.paced, 1000);
        Resume resume;
        Pace(rules, 0, 1000, c.lead_ms, &resume, 50);
        const Nanos ran_out = 1000 + c.lead_ms;
        ASSERT_TRUE(rules.Dry((ran_out + 30) * kMs));
        size_t resumed = c.after.size();
        for (size_t i = 0; i < c.after.size() && resumed == c.after.size(); ++i)
            if (rules.Arrived(c.after[i].now_ms * kMs, c.after[i].end_ms * kMs, &resume)) resumed = i;
        ASSERT_EQ(resumed, c.resumes_at);
        EXPECT_EQ(resume.from, c.from_ms * kMs);
        EXPECT_EQ(resume.skipped, (c.from_ms - ran_out) * kMs);
        EXPECT_EQ(resume.shift, (c.after[c.resumes_at].now_ms + 80 - c.from_ms) * kMs);
        EXPECT_EQ(rules.Target(), 1000 * kMs) << "never above the ceiling";
    }
}

// A link at half the stream's rate: a hold waits until a stretch of about three seconds can play on
// what is in hand and what the link brings meanwhile.
TEST(BufferingRules, ALinkSlowerThanTheStreamPlaysInStretches) {
    BufferingRules rules(false, 5000);
    Resume resume;
    rules.Arrived(0, 100 * kMs, &resume);
    ASSERT_TRUE(rules.Dry(130 * kMs));
    Nanos now = 130, end = 100;
    bool resumed = false;
    while (!resumed && now < 20000) {
        now += 100;
        end += 50;
        resumed = rules.Arrived(now * kMs, end * kMs, &resume);
    }
    ASSERT_TRUE(resumed);
    EXPECT_EQ(rules.Target(), 1500 * kMs);
    EXPECT_GE(resume.lead, 1500 * kMs);
    // Playing on at half rate, the data in hand runs out after twice the lead.
    for (Nanos t = now + 100; t * kMs < rules.DryAt(); t += 100, end += 50)
        rules.Arrived(t * kMs, end * kMs, &resume);
    const Nanos stretch = rules.DryAt() - (now + 80) * kMs;
    EXPECT_GE(stretch, 2900 * kMs);
}

// Holds that teach no lead or end otherwise: a reconnect's (the wait is the server's, not the
// link's), the stream's end (nothing more comes: it goes on with what there is, and no hold follows),
// and a program that has not started the clock yet.
TEST(BufferingRules, HoldsThatTeachNothing) {
    BufferingRules rules(true, 3000);
    Resume resume;
    rules.Arrived(0, 150 * kMs, &resume);
    ASSERT_TRUE(rules.Dry(180 * kMs));
    rules.Restarted();
    EXPECT_FALSE(rules.Arrived(900 * kMs, 200 * kMs, &resume)) << "a join's jitter room first";
    ASSERT_TRUE(rules.Arrived(950 * kMs, 300 * kMs, &resume));
    EXPECT_EQ(rules.Target(), 0);
    EXPECT_EQ(resume.from, 150 * kMs);

    ASSERT_TRUE(rules.Dry(rules.DryAt()));
    ASSERT_TRUE(rules.Ended(2000 * kMs, &resume));
    EXPECT_EQ(resume.from, 300 * kMs);
    EXPECT_EQ(rules.DryAt(), kNoTime);
    EXPECT_FALSE(rules.Dry(10000 * kMs));

    BufferingRules before_playing(false, 0);
    EXPECT_FALSE(before_playing.Arrived(kNoTime, 500 * kMs, &resume));
    EXPECT_EQ(before_playing.Position(kNoTime), kNoTime);
    EXPECT_FALSE(before_playing.Dry(kNoTime));
}

// The lead a hold waits for halves after a minute without one: an old stall does not keep every
// later hold long.
TEST(BufferingRules, TheLeadAHoldWaitsForHalvesOnACalmLink) {
    BufferingRules rules(true, 5000);
    Resume resume;
    rules.Arrived(0, 150 * kMs, &resume);
    ASSERT_TRUE(rules.Dry(180 * kMs));
    ASSERT_FALSE(rules.Arrived(2000 * kMs, 2150 * kMs, &resume));  // a 2 s stall, its backlog
    ASSERT_EQ(rules.Target(), 4000 * kMs);
    ASSERT_TRUE(Pace(rules, 2050, 4000, 150, &resume, 50));
    Pace(rules, 4050, 63950, 150, &resume, 50);
    EXPECT_EQ(rules.Target(), 4000 * kMs);
    Pace(rules, 64000, 64100, 150, &resume, 50);
    EXPECT_EQ(rules.Target(), 2000 * kMs);
}

}  // namespace
}  // namespace asf::protocol
