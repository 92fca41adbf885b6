#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

pid_t Spawn(const std::vector<std::string>& argv, int out_fd, int keep_fd, int err_fd) {
    // The child of a threaded program may not allocate: a lock another thread held at the fork stays
    // taken in the child for good (the sanitizers' allocator does not take its locks across a fork),
    // so everything it needs is made before.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // servers go with the test, even when it is killed
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != keep_fd && fd != out_fd && fd != err_fd) close(fd);
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(out_fd >= 0 ? out_fd : null_fd, 1);
    dup2(err_fd >= 0 ? err_fd : null_fd, 2);
    execvp(args[0], args.data());
    _exit(127);
}

std::string ReadLine(int fd, const Deadline& deadline) {
    std::string text;
    pollfd pfd{fd, POLLIN, 0};
    while (text.find('\n') == std::string::npos && !deadline.Passed()) {
        if (poll(&pfd, 1, static_cast<int>(deadline.Left().count())) <= 0) continue;
        char buf[256];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    size_t end = text.find('\n');
    return end == std::string::npos ? std::string() : text.substr(0, end);
}

void Stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    if (WaitUntil([&] { return waitpid(pid, nullptr, WNOHANG) == pid; }, 2s)) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

void Kill(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace test_support
