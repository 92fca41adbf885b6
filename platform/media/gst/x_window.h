// The picture's own X window: a black window that a video sink draws into, that can be laid into
// another window (its owner) and that passes mouse and keyboard input on to a drain window. It
// keeps its own X connection, used under a lock by the caller's thread and an input thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace media::gst {

class XWindow {
public:
    // Opens the display named by DISPLAY and creates the (unmapped) window. Valid() is false when
    // there is no display. Main thread.
    XWindow();
    // Stops the input thread and destroys the window. Main thread.
    ~XWindow();
    XWindow(const XWindow&) = delete;
    XWindow& operator=(const XWindow&) = delete;

    bool Valid() const { return display_ != nullptr; }
    uintptr_t Handle() const { return window_; }

    // Each returns false when X refused (a window that does not exist, no display). Main thread.
    bool SetOwner(uintptr_t owner);
    bool SetGeometry(int left, int top, int width, int height);
    bool SetCaption(const std::string& caption);
    bool SetVisible(bool visible);
    // Input on the window is sent on to `drain` (0: dropped). Any thread.
    void SetDrain(uintptr_t drain) { drain_ = drain; }

private:
    unsigned long NextSerial();  // the serial the next request on the connection gets
    // Flushes; true when X reported no error for a request from serial `since` on.
    bool Sync(unsigned long since);
    void InputLoop();
    void Forward(void* event);

    void* display_ = nullptr;  // Display*, kept opaque so that Xlib's macros stay in the .cpp
    uintptr_t window_ = 0;
    uintptr_t owner_ = 0;
    std::atomic<uintptr_t> drain_{0};
    std::mutex mutex_;  // guards every use of display_
    int wake_[2] = {-1, -1};
    std::thread input_;
};

}  // namespace media::gst
