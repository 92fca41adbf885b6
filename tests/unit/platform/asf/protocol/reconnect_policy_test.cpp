// The reconnect rules as tables: each case is a stream's connections in order (how each ended,
// whether it delivered media, how long it lasted) and what the reader must do after each. The
// clock runs on by each connection's length and then by the wait the policy asked for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/asf/protocol/reconnect.h"

namespace asf::protocol {
namespace {

constexpr bool kLive = true;
constexpr bool kOnDemand = false;

struct Row {
    Ending ending;
    bool delivered;
    int lasted_ms;
    Step step;          // expected
    int wait_ms;        // expected, for a reconnect
    int media_ms = -1;  // by the stream's timestamps; -1: as long as it lasted, when it delivered
};

struct Case {
    const char* name;
    bool live;
    std::vector<Row> rows;
};

// `count` copies of `row`, for the long runs of a table.
std::vector<Row> Times(int count, Row row) {
    return std::vector<Row>(static_cast<size_t>(count), row);
}

std::vector<Row> Join(std::initializer_list<std::vector<Row>> parts) {
    std::vector<Row> rows;
    for (const auto& part : parts) rows.insert(rows.end(), part.begin(), part.end());
    return rows;
}

constexpr auto R = Step::kReconnect;

// A live server away for `outage_ms` right after a connection that played: attempts refused at
// once, every tenth of a second for the first second (a looping server restarting its pass), then
// waits of 0.5 s doubling to 5 s, never given up; the rows cover the outage.
std::vector<Row> LiveOutage(int outage_ms) {
    std::vector<Row> rows = Times(10, {Ending::kNoStream, false, 0, R, 100});
    int waited = 1000;
    for (int wait : {500, 1000, 2000, 4000}) {
        rows.push_back({Ending::kNoStream, false, 0, R, wait});
        waited += wait;
    }
    for (; waited < outage_ms; waited += 5000) rows.push_back({Ending::kNoStream, false, 0, R, 5000});
    return rows;
}

const Case kCases[] = {
    {"LiveLoopWithFiveSecondPassesPlaysOn", kLive,
     // Each pass ends with the server closing the connection: 20 passes, never an end.
     Times(20, {Ending::kClosed, true, 5000, R, 0})},
    {"LivePassesCutByResetsPlayOn", kLive, Times(20, {Ending::kDropped, true, 5000, R, 0})},
    {"LiveConnectionsOfATenthOfASecondAreProgressButPaced", kLive,
     Times(10, {Ending::kDropped, true, 100, R, 400, 1000})},
    {"LiveBurstsOfASecondOfMediaAreABudgetThenASecondApart", kLive,
     Join({Times(10, {Ending::kDropped, true, 100, R, 400, 1000}),
           Times(5, {Ending::kDropped, true, 100, R, 900, 1000})})},
    {"LiveOnePacketIsNoPassAndBacksOff", kLive,
     {{Ending::kClosed, true, 0, R, 500, 0},
      {Ending::kClosed, true, 50, R, 1000, 0},
      {Ending::kClosed, true, 0, R, 2000, 0}}},
    {"LiveServerAwayAMinuteIsFoundAgainAndTheWaitStartsOver", kLive,
     Join({{{Ending::kClosed, true, 30000, R, 0}},
           LiveOutage(60000),
           {{Ending::kClosed, true, 5000, R, 0}, {Ending::kNoStream, false, 0, R, 100}}})},
    {"LiveLoopRestartingItsPassIsAskedAgainEveryTenthForASecond", kLive,
     Join({{{Ending::kClosed, true, 5000, R, 0}},
           Times(5, {Ending::kNoStream, false, 20, R, 100}),
           {{Ending::kClosed, true, 5000, R, 0}},
           Times(3, {Ending::kRefused, false, 20, R, 100}),
           {{Ending::kClosed, true, 5000, R, 0}}})},
    {"OnDemandDropIsNotAskedAgainEveryTenth", kOnDemand,
     {{Ending::kDropped, true, 2000, R, 0}, {Ending::kNoStream, false, 20, R, 500}}},
    {"LiveSilentServerEachAttemptEndsAtItsDeadline", kLive,
     Join({{{Ending::kDropped, true, 8000, R, 0}},
           {{Ending::kNoStream, false, 10000, R, 500},
            {Ending::kNoStream, false, 10000, R, 1000},
            {Ending::kNoStream, false, 10000, R, 2000},
            {Ending::kNoStream, false, 10000, R, 4000},
            {Ending::kNoStream, false, 10000, R, 5000},
            {Ending::kNoStream, false, 10000, R, 5000}}})},
    {"LiveConnectionsDroppedBeforeAnyPacketBackOff", kLive,
     Join({{{Ending::kDropped, true, 3000, R, 0}},
           // 0.2 s, 0.5 s and 0.8 s after the drop: within the first second.
           {{Ending::kDropped, false, 200, R, 100},
            {Ending::kClosed, false, 200, R, 100},
            {Ending::kDropped, false, 200, R, 100},
            {Ending::kDropped, false, 200, R, 500},
            {Ending::kClosed, false, 200, R, 1000},
            {Ending::kDropped, false, 200, R, 2000},
            {Ending::kDropped, true, 200, R, 300, 1000},
            {Ending::kDropped, false, 200, R, 100}}})},
    {"LiveEndFrameIsTheEnd",
     kLive,
     {{Ending::kClosed, true, 5000, R, 0}, {Ending::kEndOfStream, true, 100, Step::kEnd, 0}}},
    {"LiveUnreadableStreamFails", kLive, {{Ending::kBroken, true, 2000, Step::kFail, 0}}},
    {"LivePlayRefusedBeforeAnyMediaFails", kLive, {{Ending::kRefused, false, 10, Step::kFail, 0}}},
    {"LivePlayRefusedByAServerComingBackIsTriedAgain",
     kLive,
     {{Ending::kDropped, true, 9000, R, 0},
      {Ending::kRefused, false, 10, R, 100},
      {Ending::kRefused, false, 10, R, 100},
      {Ending::kRefused, false, 2000, R, 500},
      {Ending::kRefused, false, 10, R, 1000},
      {Ending::kClosed, true, 5000, R, 0}}},
    {"OnDemandDroppedHalfwayGoesOnAndEndsAtItsEnd",
     kOnDemand,
     {{Ending::kDropped, true, 2000, R, 0},
      {Ending::kDropped, true, 100, R, 400, 1000},
      {Ending::kEndOfStream, true, 2000, Step::kEnd, 0}}},
    {"OnDemandClosedWithNothingLeftEnds",
     kOnDemand,
     {{Ending::kDropped, true, 2000, R, 0}, {Ending::kClosed, false, 50, Step::kEnd, 0}}},
    {"OnDemandServerGoneIsGivenUpAfterTwentySeconds",
     kOnDemand,
     {{Ending::kDropped, true, 2000, R, 0},
      {Ending::kNoStream, false, 0, R, 500},
      {Ending::kNoStream, false, 0, R, 1000},
      {Ending::kNoStream, false, 0, R, 2000},
      {Ending::kNoStream, false, 0, R, 4000},
      {Ending::kNoStream, false, 0, R, 5000},
      {Ending::kNoStream, false, 0, R, 5000},
      {Ending::kNoStream, false, 0, R, 5000},
      // 22.5 s since the last packet
      {Ending::kNoStream, false, 0, Step::kFail, 0}}},
    {"OnDemandServerBackWithinTheOutageGoesOn",
     kOnDemand,
     {{Ending::kDropped, true, 2000, R, 0},
      {Ending::kNoStream, false, 3000, R, 500},
      {Ending::kNoStream, false, 3000, R, 1000},
      {Ending::kDropped, true, 1000, R, 0},
      {Ending::kEndOfStream, true, 1000, Step::kEnd, 0}}},
    {"OnDemandPlayRefusedFails",
     kOnDemand,
     {{Ending::kDropped, true, 2000, R, 0}, {Ending::kRefused, false, 10, Step::kFail, 0}}},
    {"OnDemandUnreadableStreamFails", kOnDemand, {{Ending::kBroken, true, 2000, Step::kFail, 0}}},
};

class Reconnect : public ::testing::TestWithParam<Case> {};

TEST_P(Reconnect, FollowsEachConnectionWithTheRightStep) {
    const Case& c = GetParam();
    int64_t now = 1000;
    ReconnectPolicy policy(c.live, now);
    for (size_t i = 0; i < c.rows.size(); ++i) {
        const Row& row = c.rows[i];
        SCOPED_TRACE("connection " + std::to_string(i + 1) + " at " + std::to_string(now - 1000) + " ms");
        const int media = row.media_ms >= 0 ? row.media_ms : row.delivered ? row.lasted_ms : 0;
        Connection connection{row.ending, row.delivered, media, now, now + row.lasted_ms};
        now += row.lasted_ms;
        Next next = policy.After(connection);
        ASSERT_EQ(static_cast<int>(next.step), static_cast<int>(row.step));
        if (next.step == Step::kReconnect) {
            EXPECT_EQ(next.wait_ms, row.wait_ms);
        }
        now += next.wait_ms;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Reconnect, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An evening's outage: tried for the whole hour, never more often than every 5 s once the
// first few attempts are past, and back to the quickest pace as soon as media flows again.
TEST(ReconnectOutage, ALiveServerAwayAnHourIsTriedAllHourAtALowRate) {
    int64_t now = 0;
    ReconnectPolicy policy(kLive, now);
    Next next = policy.After({Ending::kDropped, true, 60000, 0, 60000});
    now = 60000 + next.wait_ms;
    int attempts = 0;
    const int64_t back_at = now + 3600 * 1000;
    while (now < back_at) {
        next = policy.After({Ending::kNoStream, false, 0, now, now + 3000});  // a connect time-out each
        now += 3000;
        ASSERT_EQ(static_cast<int>(next.step), static_cast<int>(Step::kReconnect))
            << "given up after " << now << " ms";
        ASSERT_LE(next.wait_ms, 5000);
        now += next.wait_ms;
        ++attempts;
    }
    EXPECT_LE(attempts, 3600 / 8 + 5);  // each costs its 3 s plus a wait of 5 s
    next = policy.After({Ending::kClosed, true, 5000, now, now + 5000});
    EXPECT_EQ(next.wait_ms, 0);
    EXPECT_EQ(next.failures, 0);
    next = policy.After({Ending::kNoStream, false, 0, now + 5000, now + 5000});
    EXPECT_EQ(next.wait_ms, 100);
    next = policy.After({Ending::kNoStream, false, 0, now + 6100, now + 6100});
    EXPECT_EQ(next.wait_ms, 500);
}

// Servers that would keep a player reconnecting: each connection of theirs the same, for a
// minute after a real pass. One packet and a close counted as a pass and was asked again every
// tenth of a second for as long as the server liked (6 a second).
struct Hostile {
    const char* name;
    Connection each;  // times relative to its start
    int most;         // attempts in the minute
};

const Hostile kHostile[] = {
    // Ten fast retries, then 0.5, 1, 2, 4 and 5 s apart.
    {"OnePacketThenClose", {Ending::kClosed, true, 0, 0, 0}, 25},
    {"OnePacketThenReset", {Ending::kDropped, true, 0, 0, 20}, 25},
    {"RedirectedElsewhere", {Ending::kDropped, false, 0, 0, 5}, 25},
    // Timestamps a second apart in two packets: a pass, but no sooner than a second after the last
    // once the budget is spent.
    {"TwoPacketsASecondApartThenClose", {Ending::kClosed, true, 1000, 0, 0}, 65},
    {"OnePacketKeptASecond", {Ending::kClosed, true, 0, 0, 1000}, 60},
};

class HostileServer : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileServer, GetsAFewAttemptsAMinute) {
    const Hostile& h = GetParam();
    int64_t now = 0;
    ReconnectPolicy policy(kLive, now);
    now += policy.After({Ending::kClosed, true, 10000, 0, 10000}).wait_ms + 10000;
    int attempts = 0;
    for (const int64_t end = now + 60000; now < end; ++attempts) {
        const int64_t lasted = h.each.ended_ms - h.each.started_ms;
        Next next = policy.After({h.each.ending, h.each.delivered, h.each.media_ms, now, now + lasted});
        ASSERT_EQ(static_cast<int>(next.step), static_cast<int>(Step::kReconnect));
        now += lasted + next.wait_ms;
    }
    EXPECT_LE(attempts, h.most);
}

INSTANTIATE_TEST_SUITE_P(Minute, HostileServer, ::testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace asf::protocol
