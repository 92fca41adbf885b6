#include "tests/unit/platform/media/support/test_env.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace media::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Runs `argv` with standard output on `out_fd` (or nothing); `keep_fd` stays open in the child.
// The child of a threaded program may not allocate: a lock another thread held at the fork stays
// taken in the child for good (the sanitizers' allocator does not take its locks across a fork), so
// everything it needs is made before.
pid_t Spawn(const std::vector<std::string>& argv, int out_fd, int keep_fd = -1) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // servers go with the test, even when it is killed
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != keep_fd && fd != out_fd) close(fd);
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(out_fd >= 0 ? out_fd : null_fd, 1);
    dup2(null_fd, 2);
    execvp(args[0], args.data());
    _exit(127);
}

void Stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

bool WaitFor(double seconds, auto&& condition) {
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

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
    std::string number;
    pollfd pfd{fds[0], POLLIN, 0};
    auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end && number.find('\n') == std::string::npos) {
        if (poll(&pfd, 1, 100) <= 0) continue;
        char buf[16];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        Stop(pid_);
        pid_ = -1;
        return;
    }
    display_ = ":" + number.substr(0, number.find('\n'));
    setenv("DISPLAY", display_.c_str(), 1);
}

XvfbServer::~XvfbServer() {
    Stop(pid_);
}

void XvfbServer::Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

PulseServer::PulseServer() {
    char dir_template[] = "/tmp/zav-pulse-XXXXXX";
    if (!mkdtemp(dir_template)) return;
    dir_ = dir_template;
    std::string socket = dir_ + "/native";
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    setenv("PULSE_RUNTIME_PATH", dir_.c_str(), 1);
    setenv("PULSE_STATE_PATH", dir_.c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    std::ofstream script(dir_ + "/default.pa");
    script << "load-module module-null-sink sink_name=zavnull rate=44100\n"
           << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket << "\n"
           << "set-default-sink zavnull\n";
    script.close();
    pid_ = Spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--system=no",
                  "--disallow-exit", "-F", dir_ + "/default.pa"},
                 -1);
    ok_ = WaitFor(10, [&] { return Exists(socket) && !RunCommand({"pactl", "info"}, 3).empty(); });
}

PulseServer::~PulseServer() {
    Stop(pid_);
    if (!dir_.empty()) RunCommand({"rm", "-rf", dir_}, 5);
}

void PulseServer::Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::vector<int16_t> PulseServer::Record(size_t count, double timeout_s) const {
    std::string path = dir_ + "/monitor.raw";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = Spawn(
        {"parec", "-d", "zavnull.monitor", "--format=s16le", "--rate=44100", "--channels=1", "--raw"}, fd);
    close(fd);
    WaitFor(timeout_s, [&] {
        struct stat st;
        return stat(path.c_str(), &st) == 0 && size_t(st.st_size) >= count * sizeof(int16_t);
    });
    Stop(pid);
    std::ifstream in(path, std::ios::binary);
    std::vector<int16_t> samples;
    int16_t s;
    while (in.read(reinterpret_cast<char*>(&s), sizeof s)) samples.push_back(s);
    return samples;
}

AlsaFileDevice::AlsaFileDevice() {
    char dir_template[] = "/tmp/zav-alsa-XXXXXX";
    if (!mkdtemp(dir_template)) return;
    dir_ = dir_template;
    std::string pipe_path = dir_ + "/samples.raw", config = dir_ + "/asound.conf";
    if (mkfifo(pipe_path.c_str(), 0600) != 0) return;
    std::ofstream(config)
        << "pcm.!default { type plug slave { pcm { type file slave.pcm { type null } file \"" << pipe_path
        << "\" format raw } format S16_LE rate 44100 channels 1 } }\n";
    for (const char* name : {"ALSA_CONFIG_PATH", "PULSE_SERVER"}) {
        const char* value = std::getenv(name);
        saved_env_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + dir_ + "/no-server").c_str(), 1);
    signal(SIGPIPE, SIG_IGN);
    // Open before the sink does: a writer opening a pipe that has no reader waits for one.
    fd_ = open(pipe_path.c_str(), O_RDONLY | O_NONBLOCK);
    // A pipe of one page, ~46 ms of sound: a deeper one took the sink's first ~0.7 s of silence at
    // once and put the device that far ahead of the clock, so that the sink dropped what followed.
    if (fd_ >= 0) fcntl(fd_, F_SETPIPE_SZ, 4096);
    if (fd_ >= 0) drain_ = std::thread([this] { Drain(); });
}

AlsaFileDevice::~AlsaFileDevice() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    if (drain_.joinable()) drain_.join();
    if (fd_ >= 0) close(fd_);
    for (const auto& [name, value] : saved_env_)
        value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    if (!dir_.empty()) RunCommand({"rm", "-rf", dir_}, 5);
}

void AlsaFileDevice::Drain() {
    constexpr double kBytesPerSecond = 44100 * sizeof(int16_t);
    std::optional<Clock::time_point> start;  // of the first sample
    size_t total = 0;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stop_) return;
        }
        std::chrono::duration<double> elapsed = start ? Clock::now() - *start : Clock::duration{};
        // Even, as every read then is: the pipe holds whole samples.
        size_t due = (size_t(elapsed.count() * kBytesPerSecond) + 4096) & ~size_t(1);
        // Everything that is due at once: a late wake-up must not slow the device down.
        while (total < due) {
            char buf[4096];
            ssize_t n = read(fd_, buf, std::min(sizeof buf, due - total));
            if (n <= 0) break;
            if (!start) start = Clock::now();
            total += size_t(n);
            std::lock_guard lock(mutex_);
            std::string_view bytes(buf, size_t(n));
            if (played_.empty()) {
                size_t first = bytes.find_first_not_of('\0');
                bytes = first == bytes.npos ? std::string_view() : bytes.substr(first & ~size_t(1));
            }
            if (played_.size() < 64 * 1024 * 1024) played_.append(bytes);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::vector<int16_t> AlsaFileDevice::Record(size_t count, double timeout_s) {
    {
        std::lock_guard lock(mutex_);
        played_.clear();
    }
    WaitFor(timeout_s, [&] {
        std::lock_guard lock(mutex_);
        return played_.size() >= count * sizeof(int16_t);
    });
    std::lock_guard lock(mutex_);
    std::vector<int16_t> samples(std::min(count, played_.size() / sizeof(int16_t)));
    if (!samples.empty()) std::memcpy(samples.data(), played_.data(), samples.size() * sizeof(int16_t));
    return samples;
}

HangGuard::HangGuard(std::string what, std::chrono::seconds limit) {
    watcher_ = std::thread([this, what = std::move(what), limit] {
        std::unique_lock lock(mutex_);
        if (done_cv_.wait_for(lock, limit, [&] { return done_; })) return;
        std::fprintf(stderr, "%s did not return within %lld s\n", what.c_str(), (long long)limit.count());
        std::_Exit(1);
    });
}

HangGuard::~HangGuard() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    done_cv_.notify_all();
    watcher_.join();
}

double DominantFrequency(const std::vector<int16_t>& samples, int rate) {
    double best_hz = 0, best_power = 0;
    size_t n = std::min<size_t>(samples.size(), 16384);
    for (double hz = 100; hz <= 5000; hz += 10) {
        // Goertzel: the power of one frequency without a whole transform.
        double k = 2 * std::cos(2 * M_PI * hz / rate), s1 = 0, s2 = 0;
        for (size_t i = 0; i < n; ++i) {
            double s0 = samples[samples.size() - n + i] + k * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        double power = s1 * s1 + s2 * s2 - k * s1 * s2;
        if (power > best_power) best_power = power, best_hz = hz;
    }
    return best_hz;
}

std::string RunCommand(const std::vector<std::string>& argv, double timeout_s) {
    char path[] = "/tmp/zav-cmd-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return {};
    pid_t pid = Spawn(argv, fd);
    close(fd);
    int status = -1;
    bool done = WaitFor(timeout_s, [&] { return waitpid(pid, &status, WNOHANG) == pid; });
    if (!done) Stop(pid);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    unlink(path);
    return done && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text.str() : std::string();
}

}  // namespace media::testing
