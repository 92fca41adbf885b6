"""The pass boundary: VLC loops a short clip as a live broadcast and drops its clients at the end of
every pass; our player stays joined for a while and the bench watches the corner of the picture
where the test pattern's snow changes in every frame, and listens for the tone. A boundary is where
the player connects again (seen by the relay in front of VLC); at each one the longest stretch of a
still picture and the longest stretch without the tone are what a viewer notices."""

import dataclasses
import time

from zavkit.player import VIDEO, VIDEO_MARGIN
from zavkit.pictures import STEP
from zavkit.sound import RATE, THRESHOLD_DBFS, level_dbfs, tone_strength
from zavkit.waits import wait_until

from . import streams
from .players import OurWindow

PASS_SECONDS = 10      # VLC's clip: one pass
LOOK_EVERY = 0.01      # s between two looks at the picture's corner
TONE_HZ = 440
TONE_BLOCK = 0.05      # s of sound judged at a time
TONE_SHARE = 0.5       # of a block's energy near the tone for the tone to count as there
SAME_BOUNDARY = 2.0    # s: connections this close to the previous one are tries of one boundary
AROUND = (2.0, 5.0)    # s before and after a boundary's first connection that belong to it
FIRST_LIMIT = 15.0     # s from pressing Play to picture and tone
STILL_GOAL = 1.0       # s of still picture at most, at every boundary
SILENT_GOAL = 1.0      # s without the tone at most


@dataclasses.dataclass
class Result:
    size: str
    seconds: float                 # how long the picture and the sound were followed
    boundaries: list               # [(s from the start of the watch, longest still, longest gap)]
    longest_still: float           # anywhere in the watch, boundary or not
    longest_gap: float
    note: str = ""


def Stills(looks):
    """[(start, length)] of every stretch over which the picture stood still, from (time,
    signature) looks in time order: from the look that first showed a picture to the look that
    first showed another; the stretch still open at the last look counts up to it."""
    if not looks:
        return []
    stretches = []
    since, shown = looks[0]
    for at, signature in looks[1:]:
        if signature != shown:
            stretches.append((since, at - since))
            since, shown = at, signature
    stretches.append((since, looks[-1][0] - since))
    return stretches


def ToneGaps(samples, first, frequency=TONE_HZ, block_seconds=TONE_BLOCK, rate=RATE):
    """[(start, length)] of every run of blocks in which the tone was not the sound heard (silence,
    or something else louder than it); `first` is the time of samples[0]. A run still open at the
    end counts up to the last whole block."""
    block = int(rate * block_seconds)
    gaps, start = [], None
    count = len(samples) // block
    for index in range(count):
        piece = samples[index * block:(index + 1) * block].astype("float64")
        heard = (level_dbfs(piece) > THRESHOLD_DBFS
                 and tone_strength(piece, frequency, rate) > TONE_SHARE)
        at = first + index * block_seconds
        if not heard and start is None:
            start = at
        elif heard and start is not None:
            gaps.append((start, at - start))
            start = None
    if start is not None:
        gaps.append((start, first + count * block_seconds - start))
    return gaps


def Boundaries(openings, begin, end):
    """The pass boundaries among the player's connection times: every connection after its first
    that comes over SAME_BOUNDARY s after the one before (tries in one boundary count once), and
    whose stretch around it lies within [begin, end]."""
    found, previous = [], None
    for opened in sorted(openings):
        if previous is not None and opened - previous > SAME_BOUNDARY:
            if opened - AROUND[0] >= begin and opened + AROUND[1] <= end:
                found.append(opened)
        previous = opened
    return found


def Longest(stretches, begin, end):
    """The longest of the (start, length) stretches that overlap [begin, end]; 0 when none does."""
    return max((length for start, length in stretches
                if start < end and start + length > begin), default=0.0)


def PerBoundary(boundaries, stills, gaps):
    """[(boundary, longest still, longest gap)] over the stretch around each boundary."""
    return [(at, Longest(stills, at - AROUND[0], at + AROUND[1]),
             Longest(gaps, at - AROUND[0], at + AROUND[1])) for at in boundaries]


def Verdict(result):
    """"met", "missed" or "n/a" (nothing measured, or no boundary seen) for the pass boundary goal:
    every still and every stretch without tone of the whole watch within its bound."""
    if result is None or not result.boundaries:
        return "n/a"
    met = result.longest_still <= STILL_GOAL and result.longest_gap <= SILENT_GOAL
    return "met" if met else "missed"


def Measure(world, children, screen, recorder, binary, source_dir, size, seconds, user_home):
    """Joins our player to VLC's loop of a PASS_SECONDS clip and follows it for `seconds`."""
    broadcast = streams.VlcBroadcast(children, source_dir, size, world.work_dir,
                                     world.Env(home=user_home), clip_seconds=PASS_SECONDS)
    proc = None
    try:
        stream = broadcast.streams[0]
        proc = children.Spawn([binary], env=world.Env())
        window = OurWindow(world.x, proc)
        window.TypeUrl(stream.Url())
        start = window.PressPlay()
        if not wait_until(lambda: screen.shows_pattern() and recorder.onset(start) is not None,
                          FIRST_LIMIT, 0.05, required=False):
            return Result(size, 0.0, [], 0.0, 0.0, "no picture and tone after pressing Play")
        begin = time.monotonic()
        looks = _Watch(screen, _Corner(window.Geometry(), window.Scale()), begin + seconds)
        samples, first = recorder.since(begin)
        recorder.forget(time.monotonic())
        return Analyse(size, looks, samples, first, stream.tap.Openings(start))
    finally:
        if proc is not None:
            children.Stop(proc)
        broadcast.Stop()


def Analyse(size, looks, samples, first, openings):
    """A Result from the looks at the corner, the sound heard from `first` and the connections."""
    begin, end = looks[0][0], looks[-1][0]
    stills, gaps = Stills(looks), ToneGaps(samples, first)
    per = PerBoundary(Boundaries(openings, begin, end), stills, gaps)
    return Result(size, end - begin, [(at - begin, still, gap) for at, still, gap in per],
                  Longest(stills, begin, end), Longest(gaps, begin, end))


def _Corner(geometry, scale):
    """The part of the sampled screen that shows the pattern's snow in our video area: its lower
    right, where the picture is whatever its shape within the area."""
    x, y, width, height = geometry
    left, top = x + int(VIDEO[0] * scale), y + int(VIDEO[1] * scale)
    area_w = width - int((VIDEO[0] + VIDEO_MARGIN[0]) * scale)
    area_h = height - int((VIDEO[1] + VIDEO_MARGIN[1]) * scale)
    left, top = left + area_w * 4 // 5, top + area_h * 4 // 5
    return (slice(top // STEP, (top + area_h // 7) // STEP),
            slice(left // STEP, (left + area_w // 7) // STEP))


def _Watch(screen, corner, until):
    """(time, signature of the corner) every LOOK_EVERY s until `until`."""
    looks = []
    while time.monotonic() < until:
        pixels = screen.grab()[corner]
        looks.append((time.monotonic(), hash(pixels.tobytes())))
        time.sleep(LOOK_EVERY)
    return looks
