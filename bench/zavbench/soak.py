"""The soak: our player left on a live broadcast for a long time, as people leave it for an
evening. The project's stream server ends every connection after each pass (as a server looping a
file does) and is killed and started again now and then, away for a while each time. Every few
minutes one line: the player's resident memory, threads, open files and CPU, and whether the
picture moved and the tone sounded; at the end, what grew."""

import dataclasses
import json
import os
import re
import socket
import subprocess
import sys
import time
import urllib.request

import numpy as np

from zavkit.sound import RATE, THRESHOLD_DBFS, dominant_frequency, level_dbfs

from . import proctree
from .players import OurWindow

TONE_HZ = 440
SETTLED = 60.0         # s: growth is counted from the first sample after this
BACK_GRACE = 20.0      # s after a server's return before a sample may expect picture and tone
OUTAGES = (10, 45, 90)  # s away, in turn, at each restart


@dataclasses.dataclass
class Sample:
    at: float
    rss_mib: float
    threads: int
    files: int
    cpu_pct: float
    moving: bool
    tone_hz: float
    plays: int


class Broadcast:
    """tools/stream-server on one fixed port, ending each play connection every `pass_seconds`;
    Kill() ends it as a crash would, Start() brings it back on the same port."""

    def __init__(self, children, source_dir, pass_seconds, size):
        self.children_ = children
        self.program_ = os.path.join(source_dir, "tools", "stream-server")
        self.pass_seconds_ = pass_seconds
        self.size_ = size
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            self.port = probe.getsockname()[1]
        self.proc_ = None
        self.plays_before_ = 0

    def Start(self):
        self.proc_ = self.children_.Spawn(
            [self.program_, "--port", str(self.port), "--size", self.size_,
             "--pass-seconds", str(self.pass_seconds_)], stdout=subprocess.PIPE)
        line = self.proc_.stdout.readline().decode(errors="replace")
        if not re.search(r"127\.0\.0\.1:\d+", line):
            raise RuntimeError(f"the stream server did not start: {line.strip()!r}")

    def Kill(self):
        self.plays_before_ = self.Plays()
        self.children_.Stop(self.proc_, grace=0.0)
        self.proc_ = None

    def Plays(self):
        """Play requests served so far, over every run of the server."""
        if self.proc_ is None:
            return self.plays_before_
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/_log", timeout=5) as answer:
                log = json.loads(answer.read())
        except OSError:
            return self.plays_before_
        return self.plays_before_ + sum(1 for entry in log if entry.get("kind") == "play")

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}/D11Cam4"

    def Stop(self):
        if self.proc_ is not None:
            self.children_.Stop(self.proc_, grace=3.0)
            self.proc_ = None


def Hear(recorder, seconds=1.0):
    """The dominant frequency of the last `seconds` of the sink, or 0 when it is silent."""
    end = time.monotonic()
    samples, first = recorder.since(end - seconds - 0.5)
    begin = max(0, int((end - seconds - first) * RATE))
    samples = samples[begin:]
    if samples.size < RATE // 4 or level_dbfs(samples) <= THRESHOLD_DBFS:
        return 0.0
    return dominant_frequency(samples)


def Look(proc, screen, recorder, cpu_since, broadcast):
    footprint = proctree.Footprint(proc.pid)
    if footprint is None:
        raise RuntimeError("the player ended")
    rss, files, threads = footprint
    cpu_now, wall_now = proctree.CpuSeconds(proc.pid), time.monotonic()
    cpu = 100.0 * (cpu_now - cpu_since[0]) / max(1e-6, wall_now - cpu_since[1])
    cpu_since[:] = [cpu_now, wall_now]
    moving = screen.pattern_moving()
    recorder.forget(time.monotonic() - 5.0)
    return Sample(wall_now, rss, threads, files, cpu, moving, Hear(recorder), broadcast.Plays())


def Line(sample, start, note=""):
    elapsed = int(sample.at - start)
    tone = f"{sample.tone_hz:.0f} Hz" if sample.tone_hz else "silent"
    good = sample.moving and abs(sample.tone_hz - TONE_HZ) < 20
    return (f"{elapsed // 60:3d}:{elapsed % 60:02d}  rss {sample.rss_mib:7.1f} MiB  threads {sample.threads:3d}  "
            f"files {sample.files:3d}  cpu {sample.cpu_pct:5.1f} %  picture {'moving' if sample.moving else 'STILL'}  "
            f"tone {tone:>8}  plays {sample.plays:4d}  {'ok' if good else 'NOT PLAYING'}{note}")


def Run(session, children, screen, recorder, binary, source_dir, options):
    """Plays for options.soak minutes; prints as it goes; returns 0 when picture and tone were
    there at every sample and memory, threads and files stayed flat, else 1."""
    minutes = options.soak
    broadcast = Broadcast(children, source_dir, options.soak_pass, options.soak_size)
    broadcast.Start()
    env = session.Env()
    proc = children.Spawn([binary], env=env)
    out = sys.stdout
    print(f"soak: {binary} on {broadcast.url} for {minutes:g} min; passes of {options.soak_pass:g} s; "
          f"the server killed every {options.soak_restart:g} min and away {', '.join(map(str, OUTAGES))} s "
          f"in turn; a sample every {options.soak_interval:g} s", file=out, flush=True)
    samples, bad = [], 0
    try:
        window = OurWindow(session.x, proc)
        window.TypeUrl(broadcast.url)
        start = window.PressPlay()
        cpu_since = [proctree.CpuSeconds(proc.pid), start]
        end = start + 60.0 * minutes
        next_sample = start + SETTLED
        next_restart = start + 60.0 * options.soak_restart
        back_at, returned, outage = None, start, 0
        while time.monotonic() < end:
            now = time.monotonic()
            if back_at is not None and now >= back_at:
                broadcast.Start()
                print(f"        server back after {OUTAGES[(outage - 1) % len(OUTAGES)]} s", file=out, flush=True)
                back_at, returned = None, now
            elif back_at is None and now >= next_restart:
                broadcast.Kill()
                back_at = now + OUTAGES[outage % len(OUTAGES)]
                outage += 1
                next_restart += 60.0 * options.soak_restart
                print(f"        server killed at {int(now - start) // 60}:{int(now - start) % 60:02d}",
                      file=out, flush=True)
            if now >= next_sample and back_at is None and now - returned >= BACK_GRACE:
                sample = Look(proc, screen, recorder, cpu_since, broadcast)
                samples.append(sample)
                good = sample.moving and abs(sample.tone_hz - TONE_HZ) < 20
                bad += not good
                print(Line(sample, start), file=out, flush=True)
                next_sample += options.soak_interval
                if next_sample < now:  # put off by an outage: the interval counts from here
                    next_sample = now + options.soak_interval
            time.sleep(0.5)
    finally:
        children.Stop(proc, grace=3.0)
        broadcast.Stop()
    return Summary(samples, bad, out)


def Summary(samples, bad, out):
    if len(samples) < 2:
        print("soak: too few samples", file=out)
        return 1
    first, last = samples[0], samples[-1]
    rss = np.array([s.rss_mib for s in samples])
    growth = last.rss_mib - first.rss_mib
    print(f"\nsoak summary: {len(samples)} samples over {(last.at - first.at) / 60:.0f} min after the first; "
          f"picture and tone at {len(samples) - bad} of {len(samples)}", file=out)
    print(f"  rss {first.rss_mib:.1f} -> {last.rss_mib:.1f} MiB (growth {growth:+.1f} MiB, peak {rss.max():.1f}); "
          f"threads {first.threads} -> {last.threads} (max {max(s.threads for s in samples)}); "
          f"files {first.files} -> {last.files} (max {max(s.files for s in samples)}); "
          f"cpu median {np.median([s.cpu_pct for s in samples]):.1f} %; plays {last.plays}", file=out, flush=True)
    flat = growth < 8.0 and last.threads <= first.threads and last.files <= first.files
    return 0 if flat and bad == 0 else 1
