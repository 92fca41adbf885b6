#include "tests/support/x_server.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "tests/support/process.h"

namespace test_support {

XvfbServer::XvfbServer(const std::vector<std::string>& extra_args) {
    // Xvfb picks a free display itself and names it on the pipe: choosing one here would race
    // with other test processes starting their own servers at the same time. No reset when the
    // last client leaves: a test that connects during the reset would find no server.
    int fds[2];
    if (pipe(fds) != 0) return;
    std::vector<std::string> argv = {"Xvfb",      "-displayfd", std::to_string(fds[1]),
                                     "-screen",   "0",          "1280x1024x24",
                                     "-nolisten", "tcp",        "-noreset"};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    pid_ = Spawn(argv, -1, fds[1]);
    close(fds[1]);
    // Xvfb names the display's number on the pipe, followed by a newline.
    std::string number = ReadLine(fds[0], Deadline(10s));
    close(fds[0]);
    if (number.empty()) {
        Stop(pid_);
        pid_ = -1;
        return;
    }
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
}

XvfbServer::~XvfbServer() {
    Stop(pid_);
}

void XvfbServer::Kill() {
    if (pid_ <= 0) return;
    // A killed server leaves its socket file behind, and an XWayland starting meanwhile that takes
    // this number fails on that file. While the lock file names a living process (this one),
    // every server passes the number over; it goes only after the socket file went.
    const std::string number = display_.substr(1);
    const std::string lock = "/tmp/.X" + number + "-lock", held = lock + ".killing";
    if (FILE* out = std::fopen(held.c_str(), "w")) {
        std::fprintf(out, "%10d\n", static_cast<int>(getpid()));
        std::fclose(out);
        std::rename(held.c_str(), lock.c_str());
    }
    test_support::Kill(pid_);
    pid_ = -1;
    unlink(("/tmp/.X11-unix/X" + number).c_str());
    unlink(lock.c_str());
}

}  // namespace test_support
