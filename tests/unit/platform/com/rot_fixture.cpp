/*
 * Gives the running-object-table tests their private directory, a short way to register an object,
 * and a runner for other programs. The runner collects output from two pipes in the same loop that
 * serves queued main-thread tasks, because a program that asks an object for its description waits
 * for this very thread.
 */
#include "tests/unit/platform/com/rot_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "platform/com/main_thread.h"
#include "platform/com/rot_paths.h"

namespace com::testing {

void RotTest::SetUp() {
    // mkdtemp overwrites the X's in place, so this must be a writable array and not a string
    // literal.
    char pattern[] = "/tmp/zav-rot-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    runtime_dir_ = pattern;
    setenv("XDG_RUNTIME_DIR", runtime_dir_.c_str(), 1);
    SetMainThreadPoster(nullptr);
}

void RotTest::TearDown() {
    // Tasks still queued run before the directory they might use is removed.
    RunPendingMainThreadTasks();
    // The overload taking an error code reports failure there and does not throw out of the
    // teardown.
    std::error_code ignored;
    std::filesystem::remove_all(runtime_dir_, ignored);
}

std::string RotTest::EntryPath(const std::string& item) const {
    return EntryDirectory() + "/" + rot::EncodeEntryName(item);
}

uint32_t RegisterItem(IUnknown* object, const std::string& item) {
    IRunningObjectTable* table = nullptr;
    if (FAILED(GetRunningObjectTable(0, &table))) return 0;
    ComPtr<IMoniker> moniker;
    if (FAILED(CreateItemMoniker("!", item, moniker.Put())))
        return 0;
    uint32_t cookie = 0;
    // The result is not passed on; callers see a refusal as a cookie of 0.
    table->Register(0, object, moniker.Get(), &cookie);
    return cookie;
}

namespace {

void ReadAvailable(int& fd, std::string& into) {
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
        // One call takes at most 4096 bytes; the caller's poll reports the rest on the next round.
        into.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EAGAIN) {
        // End of output or a real error ends this stream. The -1 tells the caller's loop so, and
        // poll skips negative descriptors.
        close(fd);
        fd = -1;
    }
}

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& argv, bool serve_main_thread, int limit_ms) {
    int out[2], err[2];
    // The child's copies close on exec, while the dup2 duplicates on 1 and 2 do not inherit the
    // flag and stay open.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
    // Made before the fork: the child of a threaded program may not allocate.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        execv(args[0], args.data());
        // Reached only if execv failed. _exit skips the exit handlers copied from the test
        // program.
        _exit(127);
    }
    // While the parent held a write end, the pipes would never report end of file and the loop
    // would run into the deadline.
    close(out[1]);
    close(err[1]);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    fcntl(err[0], F_SETFL, O_NONBLOCK);

    ProgramResult result;
    int fds[2] = {out[0], err[0]};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (fds[0] >= 0 || fds[1] >= 0) {
        if (serve_main_thread) RunPendingMainThreadTasks();
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            break;
        }
        pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        // The 10 ms limit brings the loop back to the queued tasks and the deadline even when the
        // program prints nothing.
        poll(p, 2, 10);
        if (p[0].revents) ReadAvailable(fds[0], result.out);
        if (p[1].revents) ReadAvailable(fds[1], result.err);
    }
    for (int fd : fds)
        if (fd >= 0) close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string GraphsTool() { return ZAV_GRAPHS_TOOL; }

}  // namespace com::testing
