/*
 * Gives tests sound outputs they can listen to, and limits on what may hang. PulseServer runs a
 * private pulseaudio with a null sink and records its monitor; AlsaFileDevice has ALSA write into
 * a named pipe, which a thread drains at the pace of real sound. Both set environment variables of
 * the whole process, so they must be constructed before the code under test opens its output. The
 * samples either one records can go to DominantFrequency, while RunCommand runs helper programs
 * and HangGuard ends the process when its scope lasts too long.
 */
#include "tests/support/media/test_env.h"

#include <fcntl.h>
#include <signal.h>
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

#include "tests/support/process.h"

namespace media::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using test_support::Spawn;
using test_support::Stop;

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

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
    // Closed here so that the whole script is on disk before the daemon reads it.
    script.close();
    // Not daemonized, so that pid_ stays the server's own and Stop, Kill and Freeze reach it. The
    // idle time of -1 keeps it running while no client is connected.
    pid_ = Spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--system=no",
                  "--disallow-exit", "-F", dir_ + "/default.pa"},
                 -1);
    // The socket file alone does not show that the server answers, so pactl must get through as
    // well; RunCommand gives an empty string until it does.
    ok_ = WaitUntil([&] { return Exists(socket) && !RunCommand({"pactl", "info"}, 3).empty(); }, 10s);
}

PulseServer::~PulseServer() {
    Stop(pid_);
    if (!dir_.empty()) RunCommand({"rm", "-rf", dir_}, 5);
}

void PulseServer::Kill() {
    test_support::Kill(pid_);
    // Forgets the pid, which the system may give to another process; Freeze then does nothing.
    pid_ = -1;
}

void PulseServer::Freeze() {
    // The process and its socket stay, but nothing answers. The check matters: kill with -1 would
    // signal every process this user may signal.
    if (pid_ > 0) kill(pid_, SIGSTOP);
}

std::vector<int16_t> PulseServer::Record(size_t count, std::chrono::milliseconds limit) const {
    std::string path = dir_ + "/monitor.raw";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = Spawn(
        {"parec", "-d", "zavnull.monitor", "--format=s16le", "--rate=44100", "--channels=1", "--raw"}, fd);
    close(fd);
    // Read as it arrives, so that the recording ends as soon as it holds enough sound.
    std::ifstream in(path, std::ios::binary);
    std::vector<int16_t> samples;
    size_t first = std::string::npos;  // the first sample that is not silence
    WaitUntil(
        [&] {
            // The last round ended at the end of the file, which leaves the stream failed; without
            // this, later rounds would read nothing.
            in.clear();
            int16_t s;
            while (in.read(reinterpret_cast<char*>(&s), sizeof s)) {
                if (first == std::string::npos && std::abs(s) > 8) first = samples.size();
                samples.push_back(s);
            }
            // The silence before the sound does not count: with first at 4410 and count 1000, this
            // waits for 5410 samples, and the 4410 are erased below.
            return first != std::string::npos && samples.size() - first >= count;
        },
        limit);
    Stop(pid);
    if (first == std::string::npos) return {};
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(first));
    if (samples.size() > count) samples.resize(count);
    return samples;
}

AlsaFileDevice::AlsaFileDevice() {
    char dir_template[] = "/tmp/zav-alsa-XXXXXX";
    if (!mkdtemp(dir_template)) return;
    dir_ = dir_template;
    std::string pipe_path = dir_ + "/samples.raw", config = dir_ + "/asound.conf";
    if (mkfifo(pipe_path.c_str(), 0600) != 0) return;
    // The plug converts whatever the sink plays to 16-bit mono at 44100 Hz, the format by which
    // Drain and Record count bytes. The temporary stream closes with this statement, so the file
    // is complete.
    std::ofstream(config)
        << "pcm.!default { type plug slave { pcm { type file slave.pcm { type null } file \"" << pipe_path
        << "\" format raw } format S16_LE rate 44100 channels 1 } }\n";
    // An unset variable is kept as nullopt, so that the destructor unsets it again instead of
    // leaving it empty.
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
    // Joined before fd_ is closed, because Drain still reads from it until it sees stop_.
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
        // Before the first sample elapsed is zero and 4096 bytes are due; one second after it,
        // 88200 + 4096 = 92296 in total.
        std::chrono::duration<double> elapsed = start ? Clock::now() - *start : Clock::duration{};
        // Even, as every read then is: the pipe holds whole samples.
        size_t due = (size_t(elapsed.count() * kBytesPerSecond) + 4096) & ~size_t(1);
        // Everything that is due at once: a late wake-up must not slow the device down.
        while (total < due) {
            char buf[4096];
            ssize_t n = read(fd_, buf, std::min(sizeof buf, due - total));
            // No writer yet, or an empty pipe: either way the next round tries again.
            if (n <= 0) break;
            // The clock starts with the sound, or the time before the sink opened would count as
            // due and be drained in one burst.
            if (!start) start = Clock::now();
            total += size_t(n);
            std::lock_guard lock(mutex_);
            std::string_view bytes(buf, size_t(n));
            // Silence is dropped until something is kept. Rounding down keeps samples whole: a
            // first non-zero byte at 5 belongs to the sample at 4.
            if (played_.empty()) {
                size_t first = bytes.find_first_not_of('\0');
                bytes = first == bytes.npos ? std::string_view() : bytes.substr(first & ~size_t(1));
            }
            // Past the cap, about 12 minutes of sound, bytes are still read but not kept, so the
            // device keeps its pace.
            if (played_.size() < 64 * 1024 * 1024) played_.append(bytes);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

size_t AlsaFileDevice::Played() {
    std::lock_guard lock(mutex_);
    return played_.size();
}

std::vector<int16_t> AlsaFileDevice::Record(size_t count, std::chrono::milliseconds limit) {
    {
        std::lock_guard lock(mutex_);
        // Emptying the buffer also makes Drain skip silence again, so the recording starts at the
        // next sound.
        played_.clear();
    }
    // Waits without holding the lock, which Drain needs to add samples. If the limit passes first,
    // the result is shorter than count.
    WaitUntil([&] { return Played() >= count * sizeof(int16_t); }, limit);
    std::lock_guard lock(mutex_);
    std::vector<int16_t> samples(std::min(count, played_.size() / sizeof(int16_t)));
    if (!samples.empty()) std::memcpy(samples.data(), played_.data(), samples.size() * sizeof(int16_t));
    return samples;
}

HangGuard::HangGuard(std::string what, std::chrono::seconds limit) {
    watcher_ = std::thread([this, what = std::move(what), limit] {
        std::unique_lock lock(mutex_);
        // The predicate also catches a destructor that set done_ before this thread began to wait.
        if (done_cv_.wait_for(lock, limit, [&] { return done_; })) return;
        std::fprintf(stderr, "%s did not return within %lld s\n", what.c_str(), (long long)limit.count());
        // Leaves without running destructors or exit handlers, which could block on the very call
        // that hangs.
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
    // Takes the last samples, up to 16384, away from the start of the sound. The result is a
    // multiple of 10 Hz, or 0 for empty or all-zero input.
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
    // Output goes to a file, not a pipe, so a command that prints a lot cannot block while this
    // waits for its exit.
    int fd = mkstemp(path);
    if (fd < 0) return {};
    pid_t pid = Spawn(argv, fd);
    close(fd);
    int status = -1;
    bool done = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; },
                          std::chrono::milliseconds(static_cast<long>(timeout_s * 1000)));
    // Only when the wait ran out: a successful waitpid has already reaped the child, and its pid
    // may be reused.
    if (!done) Stop(pid);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    unlink(path);
    // A failure, a signal and a timeout all give an empty string, as does a command that succeeds
    // without printing.
    return done && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text.str() : std::string();
}

}  // namespace media::testing
