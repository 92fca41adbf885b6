/*
 * Keeps the cancelled flag and the list of wakers under one mutex, so a transfer that registers
 * while Cancel runs is either woken or refused, never missed.
 */
#include "platform/asf/net/cancel.h"

#include <algorithm>
#include <chrono>

namespace asf::net {

void Canceller::Cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    // Wakers run with the mutex held, so none may call a method here that locks it; Unregister
    // waits for them, after which the context can be destroyed.
    for (const Entry& entry : wakers_) entry.wake(entry.context);
    changed_.notify_all();
}

void Canceller::Reset() {
    std::lock_guard lock(mutex_);
    cancelled_ = false;
}

bool Canceller::SleepFor(int ms) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return cancelled_.load(); });
    return !cancelled_;
}

bool Canceller::Register(Waker wake, void* context) {
    std::lock_guard lock(mutex_);
    if (cancelled_) return false;
    wakers_.push_back({wake, context});
    return true;
}

void Canceller::Unregister(void* context) {
    std::lock_guard lock(mutex_);
    std::erase_if(wakers_, [context](const Entry& e) { return e.context == context; });
}

}  // namespace asf::net
