"""A hostile server cannot crash, exhaust or freeze the player: each of the stream server's hostile
modes is played, then, in the same run of the player, a good stream, whose picture must fill the
video area and whose tone must play. The modes that push data without bound, or that make the
player keep far more than they send, are watched for the player's resident memory while they run.

The cases share the module's X server and sound server: each starts a player of its own and stops
it again, so nothing of one case reaches the next."""

import re
import subprocess
import time
from pathlib import Path

import pytest

from zavkit.outside import describe_graph, graph_entries, usage
from zavkit.player import memory_measuring_env, play, wait_pattern
from zavkit.sound import tone_strength, wait_tone
from zavkit.streams import unread_bytes
from zavkit.waits import wait_until

# What a hostile stream may add to the resident memory of a player that shows a picture: the
# reader's two queues at their byte caps (16 MiB each, counted in the memory their payloads keep),
# or what the demuxer may hold before it shows its streams (16 MiB), the demuxer's input and a
# packet, and room for the allocator. A player whose queues were bounded by time only grew by about
# 1 GB on the constant timestamps and by 450 to 490 MiB on the padding; one that counted payload
# size, not the padded packet each keeps, by hundreds of MiB on tiny payloads, and one that let the
# demuxer hold what it liked before it showed its streams by 400 MiB and more.
MEMORY_BOUND_KIB = 64 * 1024

# The modes whose play answer is a flood (after some good packets, or from the start).
FLOODS = ("constant-timestamps", "oversized-padding", "tiny-payloads", "starved-stream", "below-preroll")
# Packets of a live answer without a flood that the player must have read before the case goes on:
# with the preroll and the packets sent on joining, the demuxer has taken the stream's header and
# is well into its packets.
LIVE_PACKETS = 100
# A flood the player stopped reading, with the rest of it waiting in the connection, for this long:
# the player holds it back, at the caps of its queues.
HELD_BACK_SECONDS = 3
# The longest the player may take to come to rest on a hostile stream: the reader's connect and
# header time-outs, a flood of hundreds of MiB through a sanitized build, and a loaded machine.
SETTLE_TIMEOUT = 90


def requests_for(streams, path):
    return [entry for entry in streams.requests() if entry["path"] == path.split("?")[0]]


def graph_of(player):
    """What zavuveraz-graphs shows of the player's one graph once its press of Play has ended (the
    graph runs), else None."""
    entries = graph_entries(player)
    if len(entries) != 1:
        return None
    description = describe_graph(player, entries[0], gone_ok=True) or ""
    return description if "State: running" in description else None


def reader_refused(description):
    """The reader came out of its press of Play without a stream: it has no pins, so it never asks
    for the play answer."""
    return " pin " not in description.split('Filter "WMASFReader"')[1].split("\nFilter ")[0]


def wait_until_taken(player, streams, path, on_sample=None):
    """Waits until the player came to rest on the hostile stream at `path`, as the stream server and
    the connection between them show it; returns (how, the server's log entry of the play answer it
    came to rest on or None, bytes of that answer the player read).

    how: "refused" (the press of Play ended with a reader without a stream), "taken" (the whole
    play answer was written and the player read all of it), "held back" (a flood began and the
    player stopped reading it, the rest waiting in the connection) or "playing" (a live answer
    without a flood, LIVE_PACKETS of its packets read). `on_sample` runs on every round, e.g. to
    watch the memory."""
    mode = path.split("?")[0].rsplit("/", 1)[1]
    flood = mode in FLOODS
    progress = {"sent": -1, "since": time.monotonic()}

    def rest():
        player.check_alive()
        if on_sample:
            on_sample()
        plays = [entry for entry in requests_for(streams, path) if entry["kind"] == "play"]
        if not plays:
            description = graph_of(player)  # None while the press of Play goes on
            return ("refused", None, 0) if description and reader_refused(description) else None
        answer = plays[-1]
        unread = unread_bytes(streams.port, answer["client_port"])
        # Read before the queues were: what was written since only adds to `unread`.
        read = answer["sent"] - (unread or 0)
        if answer["ended"] and not unread:
            return "taken", answer, read
        if not flood:
            return ("playing", answer, read) if answer["packets"] >= LIVE_PACKETS and unread is not None else None
        reached = answer["flood_from"] is not None and read > answer["flood_from"]
        if answer["sent"] != progress["sent"] or not unread or not reached:
            progress.update(sent=answer["sent"], since=time.monotonic())
            return None
        return ("held back", answer, read) if time.monotonic() - progress["since"] > HELD_BACK_SECONDS else None

    return wait_until(rest, SETTLE_TIMEOUT, interval=0.05, what=f"the player to come to rest on {path}")


def plays_good_stream_after(player, window, streams, sound):
    player.check_alive()
    play(player, window, streams.url())
    wait_pattern(player, window)
    wait_tone(sound)
    player.check_alive()


@pytest.mark.parametrize("path", [
    "/bad/nested-extensions",
    "/bad/short-stream-properties",
    "/bad/exclusions",
    "/bad/constant-timestamps?budget=33554432",
    "/bad/oversized-padding?budget=33554432",
    "/bad/starved-stream",
    "/bad/below-preroll",
    "/bad/tiny-payloads",
])
def test_a_good_stream_plays_right_after_a_hostile_one(start_player, sound, streams, path):
    player, window = start_player()
    play(player, window, streams.url(path))
    # Whatever the hostile stream makes the player do (refuse it, play it, or hold its flood back),
    # the player gets to the end of it before the next press must bring the good stream.
    how, _, read = wait_until_taken(player, streams, path)
    print(f"{path}: {how}, {read} bytes of the play answer read")
    plays_good_stream_after(player, window, streams, sound)


@pytest.mark.parametrize("path", [
    "/bad/constant-timestamps",
    "/bad/oversized-padding",  # a packet size of 1 MiB
    "/bad/oversized-padding?size=65536",
    "/bad/starved-stream",  # tiny packets, each padded to 64 KiB, for the sound only
    "/bad/below-preroll",  # the same for both streams, all within the preroll
    "/bad/tiny-payloads",  # tiny payloads an hour ahead, into both queues
])
def test_a_flood_no_clock_can_bound_keeps_memory_bounded(start_player, sound, streams, path):
    player, window = start_player(env=memory_measuring_env())
    pid = player.process.pid
    play(player, window, streams.url())
    wait_pattern(player, window)
    baseline = usage(pid)[0]
    peak = [baseline]

    def sample():
        peak[0] = max(peak[0], usage(pid)[0])
        # Said at once: a player that takes all of a flood takes long to get through it.
        assert peak[0] - baseline < MEMORY_BOUND_KIB, f"resident memory grew from {baseline} to {peak[0]} KiB"

    play(player, window, streams.url(path))
    how, answer, read = wait_until_taken(player, streams, path, sample)
    flooded = sum(entry["flooded"] for entry in requests_for(streams, path))
    if how == "refused":
        # The header alone made the reader turn the stream down: the flood never comes.
        assert flooded == 0
    else:
        # The memory figure below means something only for a flood that reached the player: it
        # read bytes of the flood itself, past the good packets before it.
        assert how in ("taken", "held back"), how
        assert answer["flood_from"] is not None and read > answer["flood_from"], (answer, read)
    # The player may still be taking apart what it received: on until its memory stopped rising.
    peak_since = time.monotonic()
    deadline = peak_since + SETTLE_TIMEOUT
    while time.monotonic() < deadline and time.monotonic() - peak_since < 3:
        player.check_alive()
        resident = usage(pid)[0]
        if resident > peak[0]:
            peak[0], peak_since = resident, time.monotonic()
        time.sleep(0.05)
    peak = peak[0]
    print(f"{path}: {how}; resident {baseline} KiB playing, peak {peak} KiB; "
          f"the server flooded {flooded} bytes, the player read {read} bytes of the answer")
    assert peak - baseline < MEMORY_BOUND_KIB, f"resident memory grew from {baseline} to {peak} KiB"
    plays_good_stream_after(player, window, streams, sound)


# The decoders the codecs the reader takes may bring in (Windows Media video and sound, the MPEG-4
# and H.264 families, MP3, AAC, AC-3 and raw sound, in whichever plugin decodes them here). A decoder
# of any other codec was fed by a server that got past the reader's codec list.
ACCEPTED_DECODERS = {
    "avdec_wmv1", "avdec_wmv2", "avdec_wmv3", "avdec_vc1", "avdec_msmpeg4", "avdec_msmpeg4v2",
    "avdec_msmpeg4v3", "avdec_mpeg4", "avdec_h264", "openh264dec", "avdec_wmav1", "avdec_wmav2",
    "avdec_wmapro", "avdec_wmalossless", "avdec_wmavoice", "avdec_mp3", "avdec_mp3float",
    "avdec_mp2float", "mpg123audiodec", "avdec_aac", "avdec_aac_fixed", "faad",
    "fdkaacdec", "a52dec", "avdec_ac3", "avdec_ac3_fixed", "avdec_eac3",
}


def created_factories(log):
    """Factory names of every element the player created, from GStreamer's element-factory log."""
    return set(re.findall(r'creating element "([^"]+)"', Path(log).read_text(errors="replace")))


def decoders_among(factories):
    """Those of `factories` whose class names them a codec decoder (not decodebin, which only plugs them)."""
    def klass(factory):
        text = subprocess.run(["gst-inspect-1.0", factory], capture_output=True, text=True, timeout=60).stdout
        found = re.search(r"^\s*Klass\s+(.*)$", text, re.MULTILINE)
        return found.group(1) if found else ""
    return {factory for factory in factories if klass(factory).startswith("Codec/Decoder")}


def wait_answer_read(player, streams, path, answers):
    """Waits until the server has `answers` answers for `path` (a describe and a play, or a plain
    file's two fetches) and the last one was ended and read, or left unread by a player that let
    its connection go."""
    def read():
        player.check_alive()
        entries = requests_for(streams, path)
        if len(entries) < answers or not entries[-1]["ended"]:
            return None
        return not unread_bytes(streams.port, entries[-1]["client_port"])
    wait_until(read, SETTLE_TIMEOUT, interval=0.05, what=f"the player to read {path}")


# A header among the data, framed as a packet or where a plain file's packet belongs, is a second
# stream the reader never looked at: a demuxer that took it would build decoders for its codecs.
@pytest.mark.parametrize("path", ["/bad/chained-header", "/bad/chained-header?route=file"],
                         ids=["framed", "plain-file"])
def test_a_header_among_the_data_reaches_no_other_decoder(start_player, sound, streams, path, tmp_path):
    log = tmp_path / "factories.log"
    player, window = start_player(env={"GST_DEBUG": "GST_ELEMENT_FACTORY:4", "GST_DEBUG_FILE": str(log),
                                       "GST_DEBUG_NO_COLOR": "1"})
    play(player, window, streams.url(path))
    wait_answer_read(player, streams, path, 2)
    # Play again tears the hostile graph down: whatever it was to create, it has created by then.
    plays_good_stream_after(player, window, streams, sound)
    decoders = decoders_among(created_factories(log))
    print(f"{path}: decoders created: {sorted(decoders)}")
    assert decoders & ACCEPTED_DECODERS, "the log shows no decoder of the good stream"
    assert decoders <= ACCEPTED_DECODERS, f"decoders a server chose: {sorted(decoders - ACCEPTED_DECODERS)}"


def reset_peak(pid):
    # Writing 5 resets the peak resident memory the kernel keeps for the process.
    Path(f"/proc/{pid}/clear_refs").write_text("5")


def peak_kib(pid):
    status = Path(f"/proc/{pid}/status").read_text()
    return next(int(line.split()[1]) for line in status.splitlines() if line.startswith("VmHWM:"))


# A picture declared at 8000x8000 is beyond what the player takes: its video is left out like a
# codec no decoder takes, and its sound plays. Declared and taken, it cost the player about 650 MB
# and the X server 500 MB.
def test_a_picture_declared_beyond_the_bound_costs_no_memory(start_player, screen, sound, streams):
    player, window = start_player(env=memory_measuring_env())
    play(player, window, streams.url())
    wait_pattern(player, window)
    processes = {"player": player.process.pid, "X server": screen.xvfb.pid}
    baseline = {}
    for name, pid in processes.items():
        reset_peak(pid)
        baseline[name] = peak_kib(pid)
    path = "/bad/huge-picture"
    play(player, window, streams.url(path))
    how, _, _ = wait_until_taken(player, streams, path)

    def settled():
        # Until its sound plays, the stream's picture may still be on its way: a player that takes
        # it has grown past the bound by then, or meanwhile, however slowly it decodes.
        grown = {name: peak_kib(pid) - baseline[name] for name, pid in processes.items()}
        if how != "playing" or max(grown.values()) >= MEMORY_BOUND_KIB:
            return grown
        return grown if tone_strength(sound.record(0.5), 440) > 0.5 else None

    grown = wait_until(settled, SETTLE_TIMEOUT, interval=0.0, what="the sound of the stream")
    print(f"{path}: {how}; peak growth {grown} KiB")
    for name, kib in grown.items():
        assert kib < MEMORY_BOUND_KIB, f"the {name}'s peak resident memory grew by {kib} KiB"
    plays_good_stream_after(player, window, streams, sound)
