#include "platform/com/main_thread.h"

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace com {
namespace {

struct MainThread {
    std::mutex mutex;
    // Held while the poster is called or replaced: once it is taken away, no thread is still in
    // it, and the event loop it posts to may go. Streaming threads of a graph given up on its stop
    // post to the end. Recursive for a poster that posts.
    std::recursive_mutex poster_mutex;
    std::function<void(Task)> poster;
    std::deque<Task> queue;
    std::map<WindowHandle, std::shared_ptr<MessageHandler>> windows;
    WindowHandle last_window = 0;
};

MainThread& State() {
    // Never destroyed: threads may still post while the process exits.
    static MainThread& state = *new MainThread;
    return state;
}

std::shared_ptr<MessageHandler> FindWindow(WindowHandle window) {
    MainThread& s = State();
    std::lock_guard lock(s.mutex);
    auto it = s.windows.find(window);
    return it == s.windows.end() ? nullptr : it->second;
}

}  // namespace

void SetMainThreadPoster(std::function<void(Task)> poster) {
    MainThread& s = State();
    std::lock_guard posting(s.poster_mutex);
    std::deque<Task> waiting;
    {
        std::lock_guard lock(s.mutex);
        s.poster = poster;
        if (poster) waiting.swap(s.queue);
    }
    // Tasks posted before the event loop existed still run, and before anything posted later.
    for (Task& task : waiting) poster(std::move(task));
}

void PostToMainThread(Task task) {
    MainThread& s = State();
    std::lock_guard posting(s.poster_mutex);
    {
        std::lock_guard lock(s.mutex);
        if (!s.poster) {
            s.queue.push_back(std::move(task));
            return;
        }
    }
    s.poster(std::move(task));
}

size_t RunPendingMainThreadTasks() {
    MainThread& s = State();
    std::deque<Task> batch;
    {
        std::lock_guard lock(s.mutex);
        batch.swap(s.queue);
    }
    // Tasks posted while the batch runs wait for the next call, so a task that re-posts itself
    // cannot keep the caller here forever.
    for (Task& task : batch) task();
    return batch.size();
}

WindowHandle CreateMessageWindow(MessageHandler handler) {
    MainThread& s = State();
    std::lock_guard lock(s.mutex);
    WindowHandle window = ++s.last_window;
    s.windows.emplace(window, std::make_shared<MessageHandler>(std::move(handler)));
    return window;
}

void DestroyMessageWindow(WindowHandle window) {
    std::shared_ptr<MessageHandler> handler;
    MainThread& s = State();
    {
        std::lock_guard lock(s.mutex);
        auto it = s.windows.find(window);
        if (it == s.windows.end()) return;
        handler = std::move(it->second);
        s.windows.erase(it);
    }
    // `handler` dies here, outside the lock, in case its captures post or destroy windows.
}

bool PostMessage(WindowHandle window, uint32_t message, intptr_t wparam, intptr_t lparam) {
    if (!FindWindow(window)) return false;
    PostToMainThread([window, message, wparam, lparam] {
        // Looked up again on delivery: a window destroyed meanwhile drops its queued messages.
        if (auto handler = FindWindow(window)) (*handler)(message, wparam, lparam);
    });
    return true;
}

}  // namespace com
