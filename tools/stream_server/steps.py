#!/usr/bin/python3
"""The encoder of a broadcast whose tone steps through a known sequence of pitches, one a second,
so that a listener can tell from the sound alone which second of the stream it hears, and whether
one was skipped: gst-launch-1.0's pipeline with the frequency of the element named "tone" driven
by a controller. Run as `python3 steps.py <gst-launch-1.0 arguments>`; needs PyGObject."""

import sys

# Far enough apart to tell at 0.1 s (10 Hz bins), within what the sound codec keeps well.
PITCHES = tuple(400 + 50 * step for step in range(12))
# Steps set ahead of the stream: hours of a broadcast, as one control point each.
HOURS = 6


def pitch(second):
    """The tone's frequency during the stream's second `second` (counted from its first sample)."""
    return PITCHES[second % len(PITCHES)]


def main(argv):
    import gi
    gi.require_version("Gst", "1.0")
    gi.require_version("GstController", "1.0")
    from gi.repository import GLib, Gst, GstController

    Gst.init(None)
    pipeline = Gst.parse_launch(" ".join(argv))
    tone = pipeline.get_by_name("tone")
    # The controller is asked with the buffers' timestamps, which start at the source's offset.
    offset = tone.get_property("timestamp-offset")
    source = GstController.InterpolationControlSource(mode=GstController.InterpolationMode.NONE)
    tone.add_control_binding(GstController.DirectControlBinding.new_absolute(tone, "freq", source))
    for second in range(HOURS * 3600):
        source.set(offset + second * Gst.SECOND, pitch(second))
    loop = GLib.MainLoop()
    failed = []
    bus = pipeline.get_bus()
    bus.add_signal_watch()
    bus.connect("message::eos", lambda *_: loop.quit())
    bus.connect("message::error", lambda _bus, message: (failed.append(message.parse_error()), loop.quit()))
    pipeline.set_state(Gst.State.PLAYING)
    try:
        loop.run()
    finally:
        pipeline.set_state(Gst.State.NULL)
    if failed:
        print(f"steps: {failed[0][0].message}", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
