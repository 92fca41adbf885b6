// Bounded waits for tests: look at a condition until it holds or a limit passed, and a deadline
// that several waits of one case share, so that a case has one overall bound instead of a window
// per step. What a test waits on is an event it can see (a count, a state, a pixel), never a time.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

namespace test_support {

using namespace std::chrono_literals;

// Between two looks: sleeps 20 ms. A test whose condition needs a queue to run (the main thread's
// tasks, a bus) passes its own step instead, which runs the queue and may block for a while.
struct Sleep {
    void operator()() const { std::this_thread::sleep_for(20ms); }
};

// Calls `condition` until it returns true or `limit` passed, calling `between` after each look that
// failed; the last look, after the limit, decides. Runs on the caller's thread.
template <class Condition, class Between = Sleep>
bool WaitUntil(Condition&& condition, std::chrono::milliseconds limit = 10s, Between&& between = {}) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        between();
    }
    return condition();
}

// One bound for a whole case: each wait takes what is left of it.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds total) : end_(std::chrono::steady_clock::now() + total) {}
    // What is left, never below zero.
    std::chrono::milliseconds Left() const {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
        return std::max(left, std::chrono::milliseconds(0));
    }
    bool Passed() const { return Left().count() == 0; }

private:
    std::chrono::steady_clock::time_point end_;
};

}  // namespace test_support
