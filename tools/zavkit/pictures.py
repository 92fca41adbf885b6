"""What a picture shows: the served test pattern (its colour bars) filling a given rectangle
exactly, or anywhere on a whole screen at any size; one colour, black, a filled rectangle; and
the screen read fast (shared memory) for looks many times a second. Pictures are (h, w, 3) uint8
RGB arrays."""

import os
import struct
import time
import zlib
from pathlib import Path

import numpy as np
from Xlib import X, display

from .paths import artifact_dir
from .shm_grab import ShmScreen

# The served test pattern's upper bars, left to right, as which of red, green and blue are lit.
SMPTE_BARS = [(1, 1, 1), (1, 1, 0), (0, 1, 1), (0, 1, 0), (1, 0, 1), (1, 0, 0), (0, 0, 1)]


def lit(rgb, threshold=110):
    return tuple(int(c > threshold) for c in rgb)


def sample(area, x, y):
    """Which channels are lit around (x, y) of `area`, averaged over a few pixels."""
    height, width, _ = area.shape
    patch = area[max(0, y - 1):min(height, y + 2), max(0, x - 1):min(width, x + 2)]
    return lit(patch.reshape(-1, 3).mean(axis=0))


def bars_of(area, y=None):
    """The lit channels at the middle of each of seven bars on row `y` (default: a third down)."""
    height, width, _ = area.shape
    y = height // 3 if y is None else y
    return [sample(area, int((i + 0.5) * width / 7), y) for i in range(7)]


def crop(pixels, rect):
    x, y, w, h = rect
    return pixels[y:y + h, x:x + w]


def background(pixels):
    """The window's own colour, from its bottom left corner, which no control covers."""
    return pixels[-2, 1].astype(int)


def margins_are_background(pixels, rect, tolerance=8):
    """True when the margins left of, right of and below `rect` show the window's own colour
    only, i.e. nothing of a picture leaks out of the video area; the row of controls above is
    left out."""
    x, y, w, h = rect
    colour = background(pixels)
    parts = [pixels[y:, :x], pixels[y:, x + w:], pixels[y + h:, :]]
    return all(part.size == 0 or int(np.abs(part.astype(int) - colour).max()) <= tolerance for part in parts)


def shows_pattern(pixels, rect):
    """True when the test pattern fills exactly `rect`: its bars a third down and on the top row,
    its first and last columns on the area's edges, its bottom row's white block on the bottom
    row, and nothing of it around."""
    area = crop(pixels, rect)
    height, width, _ = area.shape
    return (bars_of(area) == SMPTE_BARS and bars_of(area, 0) == SMPTE_BARS
            and sample(area, 0, height // 3) == SMPTE_BARS[0]
            and sample(area, width - 1, height // 3) == SMPTE_BARS[-1]
            and sample(area, int(width * 0.27), height - 1) == (1, 1, 1)
            and margins_are_background(pixels, rect))


def shows_colour(pixels, rect, colour):
    """True when all of `rect` has the lit channels `colour` (e.g. (0, 1, 0) for green) and
    nothing of it shows around."""
    inner = crop(pixels, rect).reshape(-1, 3)
    return (all(lit(p) == colour for p in inner[:: max(1, len(inner) // 2000)])
            and margins_are_background(pixels, rect))


def is_black(pixels, rect, level=24):
    return int(crop(pixels, rect).max()) <= level


def find_rect(mask, min_run=50):
    """Bounding box (x, y, w, h) of the rows and columns of `mask` that hold a long run of True,
    i.e. of a filled rectangle, ignoring text and thin lines; None when there is none."""
    rows = np.where(mask.sum(axis=1) >= min_run)[0]
    cols = np.where(mask.sum(axis=0) >= min_run)[0]
    if len(rows) == 0 or len(cols) == 0:
        return None
    return int(cols[0]), int(rows[0]), int(cols[-1] - cols[0] + 1), int(rows[-1] - rows[0] + 1)


def write_png(path, rgb):
    """Saves an (h, w, 3) uint8 array as a PNG, for people to look at. ZAV_ARTIFACT_DIR, when set,
    takes the file instead of the folder in `path` (see artifact_dir)."""
    if os.environ.get("ZAV_ARTIFACT_DIR"):
        path = artifact_dir() / Path(path).name
    h, w, _ = rgb.shape
    raw = b"".join(b"\x00" + rgb[y].tobytes() for y in range(h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
    Path(path).write_bytes(png)


# The pattern anywhere on a whole screen, at any size and place. A pixel is a bar colour when every
# channel is clearly on or clearly off; the on-channels give the colour. That survives YUV rounding
# and scaling, not greys, dark areas or anti-aliasing.
HIGH = 150
LOW = 90
BAR_COLOURS = {  # (red, green, blue) on/off as a 3-bit code
    "yellow": 0b110, "cyan": 0b011, "green": 0b010, "magenta": 0b101, "red": 0b100,
    "blue": 0b001,
}
MIN_COLOURS = 4       # distinct bar colours that must be present
MIN_SHARE = 0.0005    # of the sampled pixels, per colour: a 384x260 picture is ~8 % of the screen
STEP = 4              # sample every STEP-th pixel in both directions


def colour_counts(rgb):
    """Counts the pixels of each bar colour in `rgb`."""
    code = np.zeros(rgb.shape[:2], dtype=np.uint8)
    pure = np.ones(rgb.shape[:2], dtype=bool)
    for channel, bit in ((0, 4), (1, 2), (2, 1)):
        values = rgb[..., channel]
        high = values >= HIGH
        pure &= high | (values <= LOW)
        code |= high.view(np.uint8) * np.uint8(bit)
    counts = np.bincount(code[pure], minlength=8)
    return {name: int(counts[bits]) for name, bits in BAR_COLOURS.items()}


def moved(before, after, min_pixels=20, min_step=40):
    """True when enough sampled pixels changed clearly between two grabs of the same screen."""
    change = np.abs(before.astype(np.int16) - after.astype(np.int16)).max(axis=-1)
    return int((change >= min_step).sum()) >= min_pixels


def pattern_anywhere(rgb):
    """True when `rgb` holds enough of at least MIN_COLOURS distinct bar colours."""
    need = max(3, int(MIN_SHARE * rgb.shape[0] * rgb.shape[1]))
    return sum(1 for count in colour_counts(rgb).values() if count >= need) >= MIN_COLOURS


class ScreenGrabber:
    """Reads the root window of `display_name` as sampled RGB, through shared memory when the
    server offers it (a look then costs about a millisecond) and through the plain protocol
    otherwise; one instance per display, main thread only."""

    def __init__(self, display_name):
        try:
            self.shm_ = ShmScreen(display_name)
            self.size = self.shm_.size
        except OSError:
            self.shm_ = None
            self.display_ = display.Display(display_name)
            self.root_ = self.display_.screen().root
            geometry = self.root_.get_geometry()
            self.size = (geometry.width, geometry.height)

    def grab(self, step=STEP):
        """The whole screen sampled every `step` pixels."""
        if self.shm_:
            return self.shm_.Grab()[::step, ::step, 2::-1]
        width, height = self.size
        bands = []
        for top in range(0, height, 128):
            rows = min(128, height - top)
            image = self.root_.get_image(0, top, width, rows, X.ZPixmap, 0xFFFFFFFF)
            pixels = np.frombuffer(image.data, dtype=np.uint8).reshape(rows, width, 4)
            bands.append(pixels[(-top) % step::step, ::step, 2::-1])
        return np.concatenate(bands, axis=0)

    def shows_pattern(self):
        return pattern_anywhere(self.grab())

    def pattern_moving(self, interval=1.0):
        """The pattern is on screen and its noise patch changed within `interval`: a frozen last
        frame is not alive, a player that drops most frames still is."""
        before = self.grab().copy()  # the shared-memory grab is overwritten by the next one
        time.sleep(interval)
        after = self.grab()
        return pattern_anywhere(after) and moved(before, after)

    def close(self):
        if self.shm_:
            self.shm_.Close()
        else:
            self.display_.close()
