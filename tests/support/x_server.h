// A private X server (Xvfb) on a free display for tests that draw or read pixels: one per test
// program, started before the cases and stopped at its end.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace test_support {

class XvfbServer {
public:
    // Starts Xvfb (1280x1024, 24 bits) on a display it picks itself, with `extra_args` (e.g.
    // "-extension", "MIT-SHM"), waits at most 10 s for it to name the display, and sets DISPLAY.
    // Ok() tells whether it came up. Call from the main thread before the cases start.
    explicit XvfbServer(const std::vector<std::string>& extra_args = {});
    // Stops the server (bounded).
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool Ok() const { return pid_ > 0; }
    const std::string& Display() const { return display_; }
    // Ends the server at once, as a crashed server or XWayland at the end of a session would, and
    // takes away the files it leaves.
    void Kill();

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace test_support
