"""Private sound servers with a null sink (PulseAudio; PipeWire with its PulseAudio service, as a
user's session runs it), recordings of the sink's monitor, and what is heard in them: the
strongest frequency, a tone's share, an onset, a level, the gaps in it and the steps of a tone
whose pitch says which second of a stream it is. Every wait is bounded."""

import os
import shutil
import subprocess
import tempfile
import threading
import time
from pathlib import Path

import numpy as np

from .waits import DEFAULT_TIMEOUT, stop_process, wait_until

RATE = 48000


def need(program, package):
    """Raises, naming the Debian `package`, when `program` is not installed."""
    if not shutil.which(program):
        raise RuntimeError(f"{program} is missing: install the Debian package {package} (scripts/install-deps)")


class PulseServer:
    """A private PulseAudio daemon with one null sink, reachable through PULSE_SERVER. `shared`:
    other users may reach it too (players that refuse to run as root)."""

    SINK = "zav_null"

    def __init__(self, shared=False):
        self.shared = shared
        self.dir = None
        self.process = None

    @property
    def server(self):
        return f"unix:{self.dir}/native"

    def env(self):
        return {"PULSE_SERVER": self.server, "PULSE_SINK": self.SINK}

    def start(self):
        self.dir = tempfile.mkdtemp(prefix="zav-pulse-")
        script = Path(self.dir) / "default.pa"
        script.write_text(
            f"load-module module-null-sink sink_name={self.SINK} rate=48000 channels=2\n"
            f"set-default-sink {self.SINK}\n"
            f"load-module module-native-protocol-unix socket={self.dir}/native auth-anonymous=1\n")
        env = dict(os.environ, HOME=self.dir, XDG_RUNTIME_DIR=self.dir, PULSE_RUNTIME_PATH=self.dir,
                   PULSE_STATE_PATH=self.dir)
        env.pop("DISPLAY", None)
        self.process = subprocess.Popen(
            ["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "-F", str(script),
             "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(self._ready, what="the sound server")
        if self.shared:
            os.chmod(self.dir, 0o755)
            os.chmod(f"{self.dir}/native", 0o777)
        return self

    def _ready(self):
        if self.process.poll() is not None:
            raise RuntimeError("pulseaudio ended at start-up")
        result = subprocess.run(["pactl", "info"], env=dict(os.environ, **self.env()),
                                capture_output=True, timeout=DEFAULT_TIMEOUT)
        return result.returncode == 0

    def record(self, seconds, rate=RATE):
        """Records the null sink's monitor; returns mono float samples in -1..1."""
        process = subprocess.Popen(
            ["parec", f"--device={self.SINK}.monitor", "--format=s16le", f"--rate={rate}",
             "--channels=1", "--raw", "--latency-msec=20"],
            env=dict(os.environ, **self.env()), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        wanted = int(seconds * rate) * 2
        data = b""
        deadline = time.monotonic() + seconds + DEFAULT_TIMEOUT
        try:
            while len(data) < wanted and time.monotonic() < deadline:
                chunk = process.stdout.read1(wanted - len(data))
                if not chunk:
                    break
                data += chunk
        finally:
            stop_process(process)
        return np.frombuffer(data[:len(data) // 2 * 2], dtype="<i2").astype(np.float64) / 32768.0

    def stop(self):
        stop_process(self.process)
        if self.dir:
            shutil.rmtree(self.dir, ignore_errors=True)


class PipeWireServer(PulseServer):
    """PipeWire, WirePlumber and PipeWire's PulseAudio service as a user's session runs them, on a
    D-Bus session bus and runtime directory of their own, with one null sink; the player and the
    recording reach it through PulseAudio's protocol, as with PulseServer."""

    @property
    def server(self):
        return f"unix:{self.dir}/pulse/native"

    def start(self):
        self.processes = []
        try:
            return self._start()
        except BaseException:
            self.stop()  # what did start, a half-started server included
            raise

    def _start(self):
        for program, package in [("pipewire", "pipewire"), ("wireplumber", "wireplumber"),
                                 ("pipewire-pulse", "pipewire-pulse")]:
            need(program, package)
        self.dir = tempfile.mkdtemp(prefix="zav-pipewire-")
        os.chmod(self.dir, 0o700)
        from .bus import SessionBus  # which needs this module's need()
        self.bus = SessionBus().start(self.dir)
        env = dict(os.environ, HOME=self.dir, XDG_RUNTIME_DIR=self.dir, XDG_CONFIG_HOME=f"{self.dir}/config",
                   XDG_STATE_HOME=f"{self.dir}/state", XDG_DATA_HOME=f"{self.dir}/data", **self.bus.env())
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "PULSE_SERVER", "PULSE_SINK", "PIPEWIRE_REMOTE"):
            env.pop(name, None)

        def run(*command):
            self.processes.append(subprocess.Popen(list(command), env=env, stdout=subprocess.DEVNULL,
                                                   stderr=subprocess.DEVNULL))
            self.process = self.processes[-1]

        run("pipewire")
        wait_until(lambda: Path(f"{self.dir}/pipewire-0").exists(), what="PipeWire")
        run("wireplumber")
        run("pipewire-pulse")
        wait_until(self._ready, what="PipeWire's PulseAudio service")
        pactl = dict(os.environ, **self.env())
        subprocess.run(["pactl", "load-module", "module-null-sink", f"sink_name={self.SINK}", "rate=48000",
                        "channels=2"], env=pactl, check=True, capture_output=True, timeout=DEFAULT_TIMEOUT)
        wait_until(lambda: self.SINK in self.sinks(), what="the null sink")
        return self  # the player finds the sink through PULSE_SINK, as with PulseServer

    def _ready(self):
        for process in self.processes:
            if process.poll() is not None:
                raise RuntimeError(f"{process.args[0]} ended at start-up")
        result = subprocess.run(["pactl", "info"], env=dict(os.environ, **self.env()), capture_output=True,
                                text=True, timeout=DEFAULT_TIMEOUT)
        return result.returncode == 0 and "PipeWire" in result.stdout

    def sinks(self):
        result = subprocess.run(["pactl", "list", "short", "sinks"], env=dict(os.environ, **self.env()),
                                capture_output=True, text=True, timeout=DEFAULT_TIMEOUT)
        return result.stdout

    def stop(self):
        for process in reversed(getattr(self, "processes", [])):
            stop_process(process)
        if getattr(self, "bus", None):
            self.bus.stop()
        if self.dir:
            shutil.rmtree(self.dir, ignore_errors=True)


def dominant_frequency(samples, rate=RATE):
    """The frequency (Hz) of the strongest component of `samples`, or 0.0 for silence: the median
    over the tenths of a second that sound, each measured to 1 Hz (zero-padded to a second), so that
    a starved device's gap, or the click where it ends, bends a tenth and not the answer. Takes
    float samples in -1..1 or 16-bit ones alike."""
    samples = np.asarray(samples, dtype=np.float64)
    if len(samples) < 64 or np.max(np.abs(samples)) < 1e-4:
        return 0.0
    block = rate // 10
    blocks = [samples[i:i + block] for i in range(0, len(samples) - block + 1, block)] or [samples]
    levels = np.array([np.sqrt(np.mean(b ** 2)) for b in blocks])
    peaks = []
    for samples_of_block, level in zip(blocks, levels):
        if level < 0.5 * np.median(levels):
            continue
        spectrum = np.abs(np.fft.rfft(samples_of_block * np.hanning(len(samples_of_block)), n=rate))
        spectrum[0] = 0.0
        peaks.append(float(np.argmax(spectrum)))
    return float(np.median(peaks))


def tone_strength(samples, frequency, rate=RATE):
    """The share of the signal's energy within 20 Hz of `frequency` (0..1)."""
    if len(samples) < 1024 or np.max(np.abs(samples)) < 1e-3:
        return 0.0
    spectrum = np.abs(np.fft.rfft(samples * np.hanning(len(samples)))) ** 2
    bins = np.fft.rfftfreq(len(samples), 1.0 / rate)
    band = (bins > frequency - 20) & (bins < frequency + 20)
    return float(spectrum[band].sum() / spectrum[1:].sum())


def wait_tone(pulse, frequency=440, timeout=DEFAULT_TIMEOUT):
    """Records half-second stretches of the null sink until `frequency` dominates one."""
    def heard():
        return tone_strength(pulse.record(0.5), frequency) > 0.5
    return wait_until(heard, timeout, interval=0.0, what=f"a {frequency} Hz tone on the sink")


def is_silent(samples):
    return len(samples) > 0 and float(np.max(np.abs(samples))) < 1e-3


# Onsets and levels of 16-bit samples, for a recording that runs beside what it listens to.

THRESHOLD_DBFS = -34.0
ONSET_WINDOW = RATE // 200    # 5 ms: long enough to ignore a lone click, short for the onset
MIN_LOUD_IN_WINDOW = 8        # samples above the threshold within one window


def threshold(dbfs=THRESHOLD_DBFS):
    return 32768.0 * 10 ** (dbfs / 20.0)


def onset_index(samples, dbfs=THRESHOLD_DBFS):
    """Index of the first sample above `dbfs` in a window that has enough of them, or None."""
    loud = np.abs(samples.astype(np.int32)) > threshold(dbfs)
    if not loud.any():
        return None
    counts = np.convolve(loud.astype(np.int32), np.ones(ONSET_WINDOW, dtype=np.int32), mode="valid")
    windows = np.nonzero(counts >= MIN_LOUD_IN_WINDOW)[0]
    if windows.size == 0:
        return None
    start = int(windows[0])
    return start + int(np.argmax(loud[start:start + ONSET_WINDOW]))


def level_dbfs(samples):
    if samples.size == 0:
        return float("-inf")
    rms = np.sqrt(np.mean(samples.astype(np.float64) ** 2))
    return 20 * np.log10(max(rms, 1e-9) / 32768.0)


def heard_blocks(samples, block_seconds=0.01, rate=RATE):
    """For each whole block of `block_seconds` of 16-bit `samples`: whether it is heard (its level
    above THRESHOLD_DBFS)."""
    block = int(rate * block_seconds)
    count = len(samples) // block
    blocks = np.asarray(samples[:count * block], dtype=np.float64).reshape(count, block)
    return np.sqrt(np.mean(blocks ** 2, axis=1)) > threshold()


def gap_ms(samples, block_seconds=0.01, rate=RATE):
    """How much of `samples` is silent after its first block that is heard, in whole blocks of
    `block_seconds` (ms): the gaps of a start that stutters, too short for the tone's share to be
    judged in them. Blocks before the first heard one are the sound's rise, not a gap."""
    heard = list(heard_blocks(samples, block_seconds, rate))
    first = heard.index(True) if True in heard else len(heard)
    return 1000.0 * block_seconds * heard[first:].count(False)


def gaps(samples, shortest=0.03, block_seconds=0.01, rate=RATE):
    """The silent stretches of `samples` after its first heard block that last `shortest` seconds
    or more: (start, length) in seconds from samples[0]. The silence before the sound rises is no
    gap; one still open at the end is, up to the end (a recording made while a player should
    play)."""
    heard = heard_blocks(samples, block_seconds, rate)
    found, begun = [], None
    for index in list(np.flatnonzero(np.diff(heard.astype(np.int8))) + 1) + [len(heard)]:
        if index < len(heard) and not heard[index]:
            begun = index
        elif begun is not None:
            if (index - begun) * block_seconds >= shortest - 1e-9:
                found.append((begun * block_seconds, (index - begun) * block_seconds))
            begun = None
    return found


def gap_figures(found):
    """(count, silent ms in all, longest ms) of gaps(...)."""
    lengths = [length for _, length in found]
    return len(lengths), round(1000 * sum(lengths)), round(1000 * max(lengths, default=0.0))


def steps_heard(samples, pitches, block_seconds=0.05, tolerance=20.0, rate=RATE):
    """What a tone that steps through `pitches` played: runs [index in pitches, start s, heard s],
    one per stretch of blocks of `block_seconds` whose strongest frequency is the same one of
    `pitches` (within `tolerance` Hz). Silent blocks, and blocks between two pitches, neither end
    a run nor count in it."""
    block = int(rate * block_seconds)
    loud = heard_blocks(samples, block_seconds, rate)
    runs = []
    for number in np.flatnonzero(loud):
        frequency = dominant_frequency(samples[number * block:(number + 1) * block], rate)
        index = int(np.argmin([abs(frequency - p) for p in pitches]))
        if abs(frequency - pitches[index]) > tolerance:
            continue
        if runs and runs[-1][0] == index:
            runs[-1][2] += block_seconds
        else:
            runs.append([index, number * block_seconds, block_seconds])
    return runs


def steps_out_of_order(runs, count):
    """The places (run numbers) where a run of steps_heard is not the step after the one before,
    in a sequence of `count` pitches that repeats: a second of the stream skipped or replayed."""
    return [i for i in range(1, len(runs)) if runs[i][0] != (runs[i - 1][0] + 1) % count]


class Recorder:
    """parec on `source` (a sink's monitor) for as long as it lives, on a thread that keeps every
    sample with its arrival time: onsets are then on the same monotonic clock as a look at the
    screen. `spawn(argv, env=, stdout=)` starts parec and `stop(process)` ends it (default: Popen
    and stop_process), for a caller that keeps a register of its children."""

    def __init__(self, env, source, spawn=None, stop=None):
        self.lock_ = threading.Lock()
        self.chunks_ = []   # (arrival time of the chunk's last sample, int16 array)
        spawn = spawn or (lambda argv, **kw: subprocess.Popen(argv, stdin=subprocess.DEVNULL,
                                                              stderr=subprocess.DEVNULL, **kw))
        self.stop_ = stop or stop_process
        self.proc_ = spawn(["parec", "-d", source, f"--rate={RATE}", "--channels=1", "--format=s16le",
                            "--latency-msec=5", "--process-time-msec=5"], env=env, stdout=subprocess.PIPE)
        self.thread_ = threading.Thread(target=self._read, daemon=True)
        self.thread_.start()

    def _read(self):
        pipe = self.proc_.stdout
        while True:
            data = pipe.read1(4096)
            if not data:
                return
            now = time.monotonic()
            usable = len(data) - len(data) % 2
            with self.lock_:
                self.chunks_.append((now, np.frombuffer(data[:usable], dtype="<i2")))

    def since(self, start):
        """(samples, time of samples[0]) for everything that arrived after `start`."""
        with self.lock_:
            chunks = [(t, c) for t, c in self.chunks_ if t >= start]
        if not chunks:
            return np.zeros(0, dtype=np.int16), start
        samples = np.concatenate([c for _, c in chunks])
        return samples, chunks[-1][0] - samples.size / RATE

    def onset(self, start):
        """Time (monotonic) of the first sound above the threshold after `start`, or None."""
        samples, first = self.since(start)
        index = onset_index(samples)
        return None if index is None else max(start, first + index / RATE)

    def wait_recording(self, timeout=DEFAULT_TIMEOUT):
        """Returns once samples come in: parec takes a while to start on a busy machine."""
        wait_until(lambda: self.since(0.0)[0].size > 0, timeout, what="parec's first samples")

    def onset_after_silence(self, start):
        """The onset of the first sound after `start` that follows 10 ms of silence, or None: a
        sound already playing at `start` (the stream a press of Play replaced) is passed over."""
        samples, first = self.since(start)
        block = RATE // 100
        for i in range(0, samples.size - block + 1, block):
            if level_dbfs(samples[i:i + block].astype(np.float64)) <= THRESHOLD_DBFS:
                index = onset_index(samples[i:])
                return None if index is None else first + (i + index) / RATE
        return None

    def start_gap_ms(self, start, length=0.5, timeout=DEFAULT_TIMEOUT):
        """gap_ms of the first `length` seconds of the first sound after `start` that follows
        silence, once they are recorded."""
        onset = wait_until(lambda: self.onset_after_silence(start), timeout, what="the sound's onset")

        def recorded():
            samples = self.stretch(onset, length)
            return (samples,) if samples.size == int(length * RATE) else None
        return gap_ms(wait_until(recorded, timeout, what=f"{length} s of sound from its onset")[0])

    def stretch(self, onset, length):
        """The samples of the `length` seconds from `onset` (fewer when not recorded yet)."""
        samples, first = self.since(onset - 0.05)
        begin = max(0, int(round((onset - first) * RATE)))
        return samples[begin:begin + int(length * RATE)]

    def start_frequency(self, onset, length=0.5):
        """The strongest frequency of the first `length` seconds from `onset`; None when silent."""
        return dominant_frequency(self.stretch(onset, length)) or None

    def alive(self, start, end):
        samples, first = self.since(start)
        begin = max(0, int((start - first) * RATE))
        stop = max(begin, int((end - first) * RATE))
        return bool(level_dbfs(samples[begin:stop]) > THRESHOLD_DBFS)

    def lost(self, start, end):
        """Seconds of sound the recording lost between `start` and `end` (monotonic): how much
        longer the time between its first and its last chunk there was than the samples between
        them. A sound server overruns a recording whose reader a loaded machine starves, and what
        it drops would read as sound a player skipped."""
        with self.lock_:
            chunks = [(t, c.size) for t, c in self.chunks_ if start <= t <= end]
        if len(chunks) < 2:
            return 0.0
        return max(0.0, chunks[-1][0] - chunks[0][0] - sum(size for _, size in chunks[1:]) / RATE)

    def forget(self, before):
        with self.lock_:
            self.chunks_ = [(t, c) for t, c in self.chunks_ if t >= before]

    def close(self):
        self.stop_(self.proc_)
