// Child processes for tests (servers a test starts and ends): started so that they end with the
// test program even when it is killed, and stopped with a bounded wait.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/wait.h"

namespace test_support {

// Runs `argv` (searched in PATH) with standard output on `out_fd` and standard error on `err_fd`
// (-1: /dev/null) and standard input on /dev/null; every other descriptor but `keep_fd` is closed
// in the child. The child gets SIGTERM when the calling thread's process ends. Returns its pid, -1
// when fork failed. Safe to call from a threaded program: the child allocates nothing.
pid_t Spawn(const std::vector<std::string>& argv, int out_fd, int keep_fd = -1, int err_fd = -1);

// The first line a child writes on the pipe `fd` (a server naming where it listens), without its
// newline; "" when the pipe closed or `deadline` passed before a whole line came.
std::string ReadLine(int fd, const Deadline& deadline);

// Sends SIGTERM and reaps `pid`; SIGKILL after 2 s. Nothing for pid <= 0.
void Stop(pid_t pid);

// Ends `pid` at once (SIGKILL) and reaps it, as a crash would look to its clients.
void Kill(pid_t pid);

}  // namespace test_support
