// The stop button of a reader's network work: one Canceller per reader, shared with its worker
// thread. Cancel() makes every transfer that watches it return at once, also one blocked in a
// connect or a poll, and every bounded wait that checks it end early.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace asf::net {

class Canceller {
public:
    // Any thread. Wakes the transfers and waits that watch this canceller; stays cancelled until
    // Reset.
    void Cancel();
    // Any thread. Makes the canceller usable again for the next run.
    void Reset();
    bool Cancelled() const { return cancelled_.load(); }

    // Sleeps up to `ms` milliseconds; false when cancelled before or during the sleep. Any thread.
    bool SleepFor(int ms);

    // For transfers: `wake` runs (on the cancelling thread) when Cancel is called while the
    // waker is registered. Register returns false, registering nothing, when already cancelled.
    using Waker = void (*)(void* context);
    bool Register(Waker wake, void* context);
    void Unregister(void* context);

private:
    struct Entry {
        Waker wake;
        void* context;
    };
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Entry> wakers_;
};

}  // namespace asf::net
