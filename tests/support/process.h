// Child processes for tests (servers a test starts and ends): started so that they end with the
// test program even when it is killed, and stopped with a bounded wait.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace test_support {

// Runs `argv` (searched in PATH) with standard output on `out_fd` (-1: /dev/null) and standard
// input and error on /dev/null; every other descriptor but `keep_fd` is closed in the child. The
// child gets SIGTERM when the calling thread's process ends. Returns its pid, -1 when fork failed.
// Safe to call from a threaded program: the child allocates nothing.
pid_t Spawn(const std::vector<std::string>& argv, int out_fd, int keep_fd = -1);

// Sends SIGTERM and reaps `pid`; SIGKILL after 2 s. Nothing for pid <= 0.
void Stop(pid_t pid);

// Ends `pid` at once (SIGKILL) and reaps it, as a crash would look to its clients.
void Kill(pid_t pid);

}  // namespace test_support
