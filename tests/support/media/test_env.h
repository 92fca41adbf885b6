// Private sound servers for tests: a PulseAudio daemon with one null sink whose monitor a test
// records, and ALSA's default device as a pipe; with the shared X server and waits. Each sets the environment
// variable its clients read and stops its server at destruction. Every wait is bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/wait.h"
#include "tests/support/x_server.h"

namespace media::testing {

using test_support::Deadline;
using test_support::WaitUntil;
using test_support::XvfbServer;

class PulseServer {
public:
    // Starts pulseaudio with a null sink "zavnull" as the default sink, in a private runtime
    // directory, and sets PULSE_SERVER. Ok() tells whether it answers.
    PulseServer();
    ~PulseServer();
    bool Ok() const { return ok_; }
    // Records the null sink's monitor, mono 16-bit at 44100 Hz: `samples` samples from the first
    // one that is not silence (the monitor carries silence until something plays, so what is
    // recorded starts with the sound whenever the recorder and the player started), or fewer when
    // `limit` passed first.
    std::vector<int16_t> Record(size_t samples, std::chrono::milliseconds limit) const;
    // Ends the daemon at once, as a lost sound device would look to its clients.
    void Kill();
    // Stops the daemon (SIGSTOP) without closing anything: its clients' requests go unanswered.
    void Freeze();

private:
    pid_t pid_ = -1;
    bool ok_ = false;
    std::string dir_;
};

// ALSA's default device for this process, with no sound server reachable: a configuration whose
// default device is ALSA's file plugin writing mono 16-bit samples at 44100 Hz into a pipe, which a
// thread of this object drains at the pace a real device plays (a plain file would take samples as
// fast as they come, and the sink would fill the time between them with silence at full speed).
// Sets ALSA_CONFIG_PATH and points PULSE_SERVER at a socket that does not exist; puts both back and
// removes its files at destruction. A sink still writing then finds a closed pipe (SIGPIPE is
// ignored from the first device on).
class AlsaFileDevice {
public:
    AlsaFileDevice();
    ~AlsaFileDevice();
    bool Ok() const { return fd_ >= 0; }
    // `samples` samples played from the first one after this call that is not silence (the sink
    // plays silence until its first buffer is due), or fewer when `limit` passed first.
    std::vector<int16_t> Record(size_t samples, std::chrono::milliseconds limit);
    // How many bytes were played since the first sound after the last Record began (since the
    // device was made, before any Record).
    size_t Played();

private:
    void Drain();

    std::string dir_;
    int fd_ = -1;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
    std::mutex mutex_;
    std::string played_;  // bytes played since the first sound after the last Record began
    bool stop_ = false;
    std::thread drain_;
};

// Ends the test program with a message on stderr when it is still alive `limit` after it was made:
// a call that hangs then fails the run at once instead of holding it until CTest's time-out.
class HangGuard {
public:
    HangGuard(std::string what, std::chrono::seconds limit);
    ~HangGuard();

private:
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::thread watcher_;
};

// The frequency (Hz) with the most energy in `samples` at `rate`, searched from 100 to 5000 Hz.
double DominantFrequency(const std::vector<int16_t>& samples, int rate);

// Runs `argv` and waits for it, at most `timeout_s`; its standard output. Empty on failure.
std::string RunCommand(const std::vector<std::string>& argv, double timeout_s);

}  // namespace media::testing
