// The screen saver inhibition over calls that answer later: each sequence of wants and answers,
// and the calls it makes, as a log.
#include "platform/desktop/inhibit_state.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using desktop::InhibitState;

struct Event {
    enum { kWant, kUnwant, kReply, kNoService } what;
    uint32_t cookie = 0;
};

// "Inhibit", "UnInhibit 7" for each call made.
std::vector<std::string> Calls(const std::vector<Event>& events, InhibitState* state_out = nullptr) {
    InhibitState state;
    std::vector<std::string> calls;
    auto note = [&](InhibitState::Step step) {
        if (step.uninhibit) calls.push_back("UnInhibit " + std::to_string(*step.uninhibit));
        if (step.inhibit) calls.push_back("Inhibit");
    };
    for (const Event& e : events) {
        switch (e.what) {
            case Event::kWant:
                note(state.Want(true));
                break;
            case Event::kUnwant:
                note(state.Want(false));
                break;
            case Event::kReply:
                note(state.Replied(e.cookie));
                break;
            case Event::kNoService:
                note(state.Replied(std::nullopt));
                break;
        }
    }
    if (state_out) *state_out = state;
    return calls;
}

TEST(InhibitState, Table) {
    const Event want{Event::kWant}, unwant{Event::kUnwant}, none{Event::kNoService};
    auto reply = [](uint32_t cookie) { return Event{Event::kReply, cookie}; };
    using Log = std::vector<std::string>;
    struct Case {
        std::string name;
        std::vector<Event> events;
        Log calls;
        bool held;
    } cases[] = {
        {"play, answer, stop", {want, reply(7), unwant}, {"Inhibit", "UnInhibit 7"}, false},
        {"a stop before the answer gives the cookie back when it comes",
         {want, unwant, reply(7)},
         {"Inhibit", "UnInhibit 7"},
         false},
        {"a new press before the answer asks once", {want, unwant, want, reply(7)}, {"Inhibit"}, true},
        {"a new press after it: one Inhibit per play",
         {want, reply(1), unwant, want, reply(2), unwant},
         {"Inhibit", "UnInhibit 1", "Inhibit", "UnInhibit 2"},
         false},
        {"wanting twice asks once", {want, want, reply(3), want}, {"Inhibit"}, true},
        {"a stop with nothing held or asked calls nothing", {unwant, unwant}, {}, false},
        {"no service: nothing held, the next play asks again",
         {want, none, unwant, want},
         {"Inhibit", "Inhibit"},
         false},
    };
    for (const Case& c : cases) {
        InhibitState state;
        EXPECT_EQ(Calls(c.events, &state), c.calls) << c.name;
        EXPECT_EQ(state.Held(), c.held) << c.name;
    }
}

}  // namespace
