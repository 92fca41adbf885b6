// The hop onto the main thread: streaming threads, network threads and servers hand work to the
// thread that owns the window and the objects through here, and windows that only receive posted
// messages (the graph's event notification) are kept here. No Qt: the event loop's owner installs
// the poster at start-up; without one, tasks wait in a queue that tests run by hand.
#pragma once

#include <cstdint>
#include <functional>

namespace com {

using Task = std::function<void()>;

// Installs the function that runs a task later on the main thread (null to uninstall). Call on the
// main thread before any other thread posts; the poster itself must be callable from any thread.
// Once this returns, no thread is still in the poster it replaced.
void SetMainThreadPoster(std::function<void(Task)> poster);

// Runs `task` later on the main thread. Any thread. Tasks posted from one thread run in order.
void PostToMainThread(Task task);

// Without a poster: runs the queued tasks on the calling thread and returns how many ran.
size_t RunPendingMainThreadTasks();

// A window that exists only to receive posted messages. Handles are never 0 and never reused.
using WindowHandle = uintptr_t;
using MessageHandler = std::function<void(uint32_t message, intptr_t wparam, intptr_t lparam)>;

// Main thread. The handler runs on the main thread for every message posted to the window.
WindowHandle CreateMessageWindow(MessageHandler handler);
// Main thread. Messages still queued for the window are dropped.
void DestroyMessageWindow(WindowHandle window);
// Any thread. False when the window does not exist (any more).
bool PostMessage(WindowHandle window, uint32_t message, intptr_t wparam, intptr_t lparam);

inline constexpr uint32_t WM_APP = 0x8000;

}  // namespace com
