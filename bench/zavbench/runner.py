"""One measured run of one player on one stream: start, first picture and first sound (on a live
broadcast also when the first whole key frame reached the player), 10 s of steady playback (CPU of
the player, of each of its threads and of the X server; memory, and where it is), liveness at the
end and the tone's start frequency and gaps; for our player also 10 s in a window that fills the screen, a
second press of "Play", a long series of presses, and how soon it exits when its window is closed
while it plays."""

import dataclasses
import random
import time

from zavkit.sound import gap_ms
from zavkit.waits import wait_until

from . import boundary, proctree
from .players import OurWindow

FIRST_LIMIT = 10.0     # s from the start to the first picture and sound
START_SECONDS = 0.5    # s of the first sound judged for its pitch and its gaps
SETTLE = 1.0           # s after the later of the two before the steady window opens
STEADY = 10.0          # s of the CPU window
POLL = 0.005           # s between two looks at the screen (a look costs about 1 ms)
SOUND_POLL = 0.05
CLOSE_LIMIT = 10.0     # s from closing the window to the end of the process
KEY_FRAME_INTERVAL = 1.0  # s between two key frames of every bench stream


@dataclasses.dataclass
class RunResult:
    first_picture_ms: float = None
    first_sound_ms: float = None
    key_frame_ms: float = None     # live: the first whole key frame reached the player
    cpu_pct: float = None
    x_cpu_pct: float = None        # the X server's, in the same window
    max_cpu_pct: float = None      # ours, in a window that fills the screen
    max_x_cpu_pct: float = None
    peak_mib: float = None
    pss_mib: float = None          # the tree's, at the end of the steady window
    private_mib: float = None
    anon_mib: float = None
    threads: dict = None           # thread name: CPU % in the steady window
    memory: dict = None            # group: resident MiB at the end of the steady window
    alive: bool = None
    start_hz: float = None
    start_gap_ms: float = None     # silent within the first half-second of sound
    second_press_ms: float = None
    close_ms: float = None
    presses: dict = None
    note: str = ""

    @property
    def own_picture_ms(self):
        """Live: the player's own part of the first picture, after the key frame arrived."""
        if self.first_picture_ms is None or self.key_frame_ms is None:
            return None
        return self.first_picture_ms - self.key_frame_ms


class Runner:
    """Measures runs one at a time on a shared screen and sink; owns neither."""

    def __init__(self, session, children, screen, recorder):
        self.session_ = session
        self.children_ = children
        self.screen_ = screen
        self.recorder_ = recorder

    def Peer(self, peer, stream, user_home):
        self._WaitQuiet()
        env = self.session_.Env(home=user_home if peer.needs_user else None)
        url = stream.Url(peer.live_scheme if stream.live else "http")
        self._SpreadJoin(stream)
        start = time.monotonic()
        proc = self.children_.Spawn(peer.Command(url, env), env=env)
        try:
            return self._KeyFrame(self._Measure(proc, start, draws=peer.draws), stream, start)
        finally:
            self.children_.Stop(proc)

    def Ours(self, binary, stream, presses):
        self._WaitQuiet()
        env = self.session_.Env()
        proc = self.children_.Spawn([binary], env=env)
        try:
            window = OurWindow(self.session_.x, proc)
            window.TypeUrl(stream.Url())
            self._SpreadJoin(stream)
            start = window.PressPlay()
            result = self._KeyFrame(self._Measure(proc, start, keep=True), stream, start)
            if result.first_picture_ms is not None and proc.poll() is None:
                self._Filled(window, proc, result)
                self._Again(window, proc, result, presses)
            if proc.poll() is None:
                asked = window.AskToClose()
                gone = wait_until(lambda: proc.poll() is not None and time.monotonic(), CLOSE_LIMIT, POLL,
                                  required=False)
                result.close_ms = None if gone is None else 1000 * (gone - asked)
            return result
        except RuntimeError as error:
            return RunResult(note=str(error))
        finally:
            self.children_.Stop(proc)

    @staticmethod
    def _SpreadJoin(stream):
        """Joins of a live broadcast land anywhere in its key-frame interval, as a user's do,
        rather than in step with the previous run."""
        if stream.live:
            time.sleep(random.uniform(0.0, KEY_FRAME_INTERVAL))

    @staticmethod
    def _KeyFrame(result, stream, start):
        arrived = stream.tap.FirstKeyFrame(start) if stream.tap else None
        if arrived is not None and result.first_picture_ms is not None:
            result.key_frame_ms = 1000 * (arrived - start)
        return result

    def _Steady(self, proc, start, seconds, memory=None):
        """CPU % of the player and of the X server, and per thread, from start for seconds."""
        player, x = proctree.CpuSeconds(proc.pid), proctree.CpuSeconds(self.session_.x_pid)
        threads = proctree.ThreadCpu(proc.pid)
        if memory:
            self._SleepUntil(start + seconds, memory)
        else:
            time.sleep(max(0.0, start + seconds - time.monotonic()))
        elapsed = time.monotonic() - start
        return (100.0 * (proctree.CpuSeconds(proc.pid) - player) / elapsed,
                100.0 * (proctree.CpuSeconds(self.session_.x_pid) - x) / elapsed,
                proctree.ThreadShares(threads, proctree.ThreadCpu(proc.pid), elapsed))

    def _Filled(self, window, proc, result):
        """Our CPU with the window filling the screen, as a maximised one does; then back."""
        width, height = self.screen_.size
        window.SetGeometry(0, 0, width, height)
        time.sleep(SETTLE)
        result.max_cpu_pct, result.max_x_cpu_pct, _ = self._Steady(proc, time.monotonic(), STEADY)
        window.Restore()
        time.sleep(SETTLE)

    def _Measure(self, proc, start, keep=False, draws=True):
        result = RunResult()
        memory = proctree.PeakMemory(proc.pid)
        picture, sound = self._WaitFirst(proc, start, memory, draws)
        result.first_picture_ms = None if picture is None else 1000 * (picture - start)
        result.first_sound_ms = None if sound is None else 1000 * (sound - start)
        if picture is None and sound is None:
            result.note = "exited" if proc.poll() is not None else "nothing within the limit"
            return result
        steady = max(t for t in (picture, sound) if t is not None) + SETTLE
        self._SleepUntil(steady, memory)
        result.cpu_pct, result.x_cpu_pct, result.threads = self._Steady(proc, steady, STEADY, memory)
        end = time.monotonic()
        memory.Sample()
        result.peak_mib = memory.PeakMiB()
        result.memory = proctree.MemoryParts(proc.pid)
        rollup = proctree.MemoryRollup(proc.pid)
        result.pss_mib, result.private_mib = rollup["pss"], rollup["private"]
        result.anon_mib = rollup["anonymous"]
        result.alive = (proc.poll() is None and self.recorder_.alive(end - 0.5, end)
                        and (not draws or self.screen_.pattern_moving()))
        if sound is not None:
            result.start_hz = self.recorder_.start_frequency(sound)
            result.start_gap_ms = gap_ms(self.recorder_.stretch(sound, START_SECONDS))
        if not keep:
            self.recorder_.forget(end)
        return result

    def _WaitFirst(self, proc, start, memory, draws=True):
        """Polls screen and sink until both have started (only the sink for a player that draws
        nothing), the player died or the limit passed."""
        picture = sound = None
        next_sound_look = start
        while time.monotonic() < start + FIRST_LIMIT and proc.poll() is None:
            if picture is None and self.screen_.shows_pattern():
                picture = time.monotonic()
            now = time.monotonic()
            if sound is None and now >= next_sound_look:
                sound = self.recorder_.onset(start)
                next_sound_look = now + SOUND_POLL
                memory.Sample()
            if sound is not None and (picture is not None or not draws):
                break
            time.sleep(POLL)
        if sound is None:
            time.sleep(0.05)  # the last samples are still on their way
            sound = self.recorder_.onset(start)
        return picture, sound

    def _SleepUntil(self, moment, memory):
        while time.monotonic() < moment:
            memory.Sample()
            time.sleep(min(0.25, max(0.0, moment - time.monotonic())))

    def _NewPicture(self, press, gone_limit=3.0, back_limit=FIRST_LIMIT):
        """ms from press until the pattern is back after having left the screen, or None."""
        if not wait_until(lambda: not self.screen_.shows_pattern(), gone_limit, POLL, required=False):
            return None
        back = wait_until(lambda: self.screen_.shows_pattern() and time.monotonic(), back_limit, POLL,
                          required=False)
        return None if back is None else 1000 * (back - press)

    def _Again(self, window, proc, result, presses):
        before = proctree.Footprint(proc.pid)
        result.second_press_ms = self._NewPicture(window.PressPlay())
        if result.second_press_ms is None:
            result.note = "no new picture after a second press"
        if presses <= 2:
            return
        pictures = 1 + (result.second_press_ms is not None)
        for _ in range(presses - 2):
            if proc.poll() is not None:
                break
            pictures += self._NewPicture(window.PressPlay(), 0.5, 2.5) is not None
        time.sleep(2.0)  # let the last graph settle before counting what it holds
        result.presses = dict(count=presses, pictures=pictures, before=before,
                              after=proctree.Footprint(proc.pid))

    def _WaitQuiet(self, limit=3.0):
        """Waits until the previous player's picture and sound are gone (bounded)."""
        def Quiet():
            now = time.monotonic()
            return not self.screen_.shows_pattern() and not self.recorder_.alive(now - 0.2, now)
        wait_until(Quiet, limit, 0.05, required=False)
        self.recorder_.forget(time.monotonic() - 1.0)
