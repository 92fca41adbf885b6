"""Listens to the null sink's monitor and answers: when did sound start, is it still there, and
what frequency did it start with. Samples are time-stamped by their arrival, so onsets are on the
same monotonic clock as the screen poll."""

import subprocess
import threading
import time

import numpy as np

RATE = 48000
THRESHOLD_DBFS = -34.0
WINDOW = RATE // 200          # 5 ms: long enough to ignore a lone click, short for the onset
MIN_LOUD_IN_WINDOW = 8        # samples above the threshold within one window


def Threshold(dbfs=THRESHOLD_DBFS):
    return 32768.0 * 10 ** (dbfs / 20.0)


def OnsetIndex(samples, dbfs=THRESHOLD_DBFS):
    """Index of the first sample above dbfs in a window that has enough of them, or None."""
    loud = np.abs(samples.astype(np.int32)) > Threshold(dbfs)
    if not loud.any():
        return None
    counts = np.convolve(loud.astype(np.int32), np.ones(WINDOW, dtype=np.int32), mode="valid")
    windows = np.nonzero(counts >= MIN_LOUD_IN_WINDOW)[0]
    if windows.size == 0:
        return None
    start = int(windows[0])
    return start + int(np.argmax(loud[start:start + WINDOW]))


def DominantFrequency(samples, rate=RATE):
    """Strongest frequency in samples (Hz), refined between FFT bins; None when too short."""
    if samples.size < 256:
        return None
    signal = samples.astype(np.float64) * np.hanning(samples.size)
    spectrum = np.abs(np.fft.rfft(signal))
    spectrum[0] = 0.0
    peak = int(np.argmax(spectrum))
    if 0 < peak < spectrum.size - 1:
        left, middle, right = np.log(spectrum[peak - 1:peak + 2] + 1e-12)
        peak += 0.5 * (left - right) / (left - 2 * middle + right)
    return float(peak * rate / samples.size)


def LevelDbfs(samples):
    if samples.size == 0:
        return float("-inf")
    rms = np.sqrt(np.mean(samples.astype(np.float64) ** 2))
    return 20 * np.log10(max(rms, 1e-9) / 32768.0)


class Recorder:
    """parec on the monitor in a thread; keeps every sample with its arrival time."""

    def __init__(self, children, env, source):
        self.lock_ = threading.Lock()
        self.chunks_ = []   # (arrival time of the chunk's last sample, int16 array)
        self.proc_ = children.Spawn(
            ["parec", "-d", source, f"--rate={RATE}", "--channels=1", "--format=s16le",
             "--latency-msec=5", "--process-time-msec=5"], env=env, stdout=subprocess.PIPE)
        self.children_ = children
        self.thread_ = threading.Thread(target=self._Read, daemon=True)
        self.thread_.start()

    def _Read(self):
        pipe = self.proc_.stdout
        while True:
            data = pipe.read1(4096)
            if not data:
                return
            now = time.monotonic()
            usable = len(data) - len(data) % 2
            with self.lock_:
                self.chunks_.append((now, np.frombuffer(data[:usable], dtype="<i2")))

    def Since(self, start):
        """(samples, time of samples[0]) for everything that arrived after start."""
        with self.lock_:
            chunks = [(t, c) for t, c in self.chunks_ if t >= start]
        if not chunks:
            return np.zeros(0, dtype=np.int16), start
        samples = np.concatenate([c for _, c in chunks])
        return samples, chunks[-1][0] - samples.size / RATE

    def Onset(self, start):
        """Time (monotonic) of the first sound above the threshold after start, or None."""
        samples, first = self.Since(start)
        index = OnsetIndex(samples)
        return None if index is None else max(start, first + index / RATE)

    def StartFrequency(self, onset, length=0.5):
        samples, first = self.Since(onset - 0.05)
        begin = max(0, int(round((onset - first) * RATE)))
        return DominantFrequency(samples[begin:begin + int(length * RATE)])

    def Alive(self, start, end):
        samples, first = self.Since(start)
        begin = max(0, int((start - first) * RATE))
        stop = max(begin, int((end - first) * RATE))
        return bool(LevelDbfs(samples[begin:stop]) > THRESHOLD_DBFS)

    def Forget(self, before):
        with self.lock_:
            self.chunks_ = [(t, c) for t, c in self.chunks_ if t >= before]

    def Close(self):
        self.children_.Stop(self.proc_)
