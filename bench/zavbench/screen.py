"""Watches the X screen for the test pattern: its saturated colour bars, at any size and place.
Looks at a subsampled grid of the whole screen, read through shared memory when the server offers
it (a look then costs about a millisecond) and through the plain protocol otherwise."""

import time

import numpy as np
from Xlib import X, display

from .shm_grab import ShmScreen

# A pixel is a bar colour when every channel is clearly on or clearly off; the on-channels give
# the colour. That survives YUV rounding and scaling, not greys, dark areas or anti-aliasing.
HIGH = 150
LOW = 90
BAR_COLOURS = {  # (red, green, blue) on/off as a 3-bit code
    "yellow": 0b110, "cyan": 0b011, "green": 0b010, "magenta": 0b101, "red": 0b100,
    "blue": 0b001,
}
MIN_COLOURS = 4       # distinct bar colours that must be present
MIN_SHARE = 0.0005    # of the sampled pixels, per colour: a 384x260 picture is ~8 % of the screen
STEP = 4              # sample every STEP-th pixel in both directions


def ColourCounts(rgb):
    """Counts the pixels of each bar colour in an (h, w, 3) uint8 array."""
    code = np.zeros(rgb.shape[:2], dtype=np.uint8)
    pure = np.ones(rgb.shape[:2], dtype=bool)
    for channel, bit in ((0, 4), (1, 2), (2, 1)):
        values = rgb[..., channel]
        high = values >= HIGH
        pure &= high | (values <= LOW)
        code |= high.view(np.uint8) * np.uint8(bit)
    counts = np.bincount(code[pure], minlength=8)
    return {name: int(counts[bits]) for name, bits in BAR_COLOURS.items()}


def Moved(before, after, min_pixels=20, min_step=40):
    """True when enough sampled pixels changed clearly between two grabs of the same screen."""
    change = np.abs(before.astype(np.int16) - after.astype(np.int16)).max(axis=-1)
    return int((change >= min_step).sum()) >= min_pixels


def ShowsPattern(rgb):
    """True when rgb holds enough of at least MIN_COLOURS distinct bar colours."""
    need = max(3, int(MIN_SHARE * rgb.shape[0] * rgb.shape[1]))
    return sum(1 for count in ColourCounts(rgb).values() if count >= need) >= MIN_COLOURS


class Screen:
    """Reads the root window as sampled RGB; one instance per display, main thread only."""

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

    def Grab(self, step=STEP):
        """The whole screen sampled every step pixels, as an (h, w, 3) RGB array."""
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

    def ShowsPattern(self):
        return ShowsPattern(self.Grab())

    def PatternMoving(self, interval=1.0):
        """The pattern is on screen and its noise patch changed within interval: a frozen last
        frame is not alive, a player that drops most frames still is."""
        before = self.Grab().copy()  # the shared-memory grab is overwritten by the next one
        time.sleep(interval)
        after = self.Grab()
        return ShowsPattern(after) and Moved(before, after)

    def Close(self):
        if self.shm_:
            self.shm_.Close()
        else:
            self.display_.close()
