"""Where the served ASF bytes come from: GStreamer's encoders and ASF muxer run as a child process.
A live source keeps one encoder running and fans its packets out to every client; a clip is encoded
once, on first use, and kept in memory."""

import os
import shutil
import struct
import subprocess
import tempfile
import threading
import time

from . import asf

VIDEO_BITRATE = 1_000_000
AUDIO_BITRATE = 64_000
# What every stream's content description says: a title beyond Latin-1, so that a client that
# reads it as 8-bit text shows it wrong.
TITLE = "Test pattern \u2014 440 Hz"
AUTHOR = "Zavuveraz stream server"
MBR_VIDEO_BITRATES = (250_000, 500_000, 900_000)
MBR_AUDIO_BITRATES = (32_000, 64_000)
# Where a stream with pictures starts its timestamps and its packets' send times: the video encoder
# starts at 1000 hours (so that decode times never go negative).
TIMESTAMP_BASE_MS = 3_600_000_000


class Profile:
    """What a source holds: picture size, frame rate and which streams at which bitrates."""

    def __init__(self, width, height, fps, video_bitrates, audio_bitrates, seconds=None,
                 pattern="smpte", codecs=("avenc_wmv2", "avenc_wmav2"), tone="steady"):
        self.width = width
        self.height = height
        self.fps = fps
        self.video_bitrates = tuple(video_bitrates)
        self.audio_bitrates = tuple(audio_bitrates)
        self.seconds = seconds
        self.pattern = pattern
        self.video_codec, self.audio_codec = codecs
        self.tone = tone  # "steady" (440 Hz) or "steps" (steps.py's pitches, one a second)

    def gst_arguments(self, live, preroll_ms, sink):
        """The encoder's command: gst-launch-1.0 (steps.py for a tone in steps) with encoders into
        one asfmux, output to `sink`."""
        # Audio-only packets fill slowly; a smaller packet keeps a live start quick.
        packet_size = 4800 if self.video_bitrates else 1600
        args = ["asfmux", "name=mux", f"preroll={preroll_ms}", f"packet-size={packet_size}",
                f"streamable={'true' if live else 'false'}", "!", *sink]
        # The video encoder starts its timestamps at 1000 hours (so that decode times never go
        # negative); the muxer takes timestamps as they are, so the sound must start there too.
        audio_offset = TIMESTAMP_BASE_MS * 10**6 if self.video_bitrates else 0
        for bitrate in self.video_bitrates:
            count = [f"num-buffers={int(self.seconds * self.fps)}"] if self.seconds else []
            args += ["videotestsrc", f"pattern={self.pattern}", *count, "!",
                     f"video/x-raw,width={self.width},height={self.height},framerate={self.fps}/1",
                     "!", "videoconvert", "!", self.video_codec, f"bitrate={bitrate}",
                     f"gop-size={self.fps}", "!", "queue", "!", "mux."]
        for bitrate in self.audio_bitrates:
            # 1024 samples per buffer at 44.1 kHz.
            count = [f"num-buffers={int(self.seconds * 44100 / 1024)}"] if self.seconds else []
            tone = ["name=tone"] if self.tone == "steps" else []  # steps.py drives its frequency
            args += ["audiotestsrc", *tone, f"timestamp-offset={audio_offset}", "freq=440", "volume=0.5",
                     *count, "!",
                     "audio/x-raw,rate=44100,channels=2", "!", "audioconvert", "!",
                     self.audio_codec, f"bitrate={bitrate}", "!", "queue", "!", "mux."]
        if self.tone == "steps":
            # Its own interpreter line: Debian's PyGObject is for the system's python3.
            return [os.path.join(os.path.dirname(__file__), "steps.py"), *args]
        return ["gst-launch-1.0", "-q", *args]

    def bitrates(self):
        """Stream number -> bitrate, in the order asfmux numbers the streams."""
        rates = list(self.video_bitrates) + list(self.audio_bitrates)
        return {number: rate for number, rate in enumerate(rates, start=1)}


def _require_gst():
    if not shutil.which("gst-launch-1.0"):
        raise RuntimeError("gst-launch-1.0 is not installed")


def describe_header(header, profile):
    """The header as served: with a bitrate for every stream, a content description and, for
    several streams of one kind, mutual exclusion, so that a client can choose one variant per
    kind."""
    rates = profile.bitrates()
    for stream in header.streams:
        stream.bitrate = stream.bitrate or rates.get(stream.number, 0)
    extra = [asf.bitrate_properties(header.streams), asf.content_description(TITLE, AUTHOR)]
    for kind in ("video", "audio"):
        numbers = [s.number for s in header.streams if s.kind == kind]
        if len(numbers) > 1:
            extra.append(asf.bitrate_exclusion(numbers))
    raw = asf.insert_objects(header.raw, extra)
    return asf.Header(asf.set_max_bitrate(raw, sum(s.bitrate for s in header.streams)))


class Clip:
    """A finished recording, encoded on first use; `header` and `packets` once ready."""

    def __init__(self, profile):
        self.profile = profile
        self._lock = threading.Lock()
        self._data = None

    def load(self):
        with self._lock:
            if self._data is None:
                self._data = self._encode()
            return self._data

    def _encode(self):
        _require_gst()
        with tempfile.TemporaryDirectory(prefix="zav-stream-") as folder:
            path = os.path.join(folder, "clip.asf")
            args = self.profile.gst_arguments(False, 500, ["filesink", f"location={path}"])
            # A long clip (the bench's) takes a while: encoding runs at ten times its pace or so.
            subprocess.run(args, check=True, stdin=subprocess.DEVNULL, timeout=120 + (self.profile.seconds or 0))
            with open(path, "rb") as handle:
                data = handle.read()
        header, packets = asf.split_file(data)
        header = describe_header(header, self.profile)
        return header, packets, header.raw + b"".join(packets)


class LiveSource:
    """One encoder running for as long as the server runs, paced here by the packets' send times
    (the encoder itself runs ahead as far as the pipe lets it). Clients read packets by sequence
    number; a newcomer starts at the newest packet that begins a video key frame, so that its
    picture starts at once, as a broadcast server's fast start does (or, when asked, between key
    frames, as other servers start it)."""

    KEEP_PACKETS = 2000

    def __init__(self, profile, preroll_ms):
        self.profile = profile
        self.preroll_ms = preroll_ms
        self.header = None
        self.failed = None
        self._cond = threading.Condition()
        self._packets = []  # (sequence, bytes, parsed packet)
        self._first_sequence = 0
        self._key_sequence = 0
        self._delta_sequence = -1
        self._process = None
        self._started = False
        self._stopped = False
        self._edge = None  # (monotonic time, send time) of the newest packet

    def start(self):
        with self._cond:
            if self._started:
                return
            self._started = True
        threading.Thread(target=self._run, name="live-encoder", daemon=True).start()

    def stop(self):
        with self._cond:
            self._stopped = True
            process = self._process
            self._cond.notify_all()
        if process and process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout=3)
            except subprocess.TimeoutExpired:
                process.kill()

    def wait_header(self, timeout):
        deadline = time.monotonic() + timeout
        with self._cond:
            while self.header is None and not self.failed and not self._stopped:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self._cond.wait(left)
            return self.header

    def join_sequence(self, between_key_frames=False, timeout=5.0):
        """Where a newcomer starts: at the newest key frame, or at the newest packet after it
        that begins a picture that is not a key frame. A newcomer that asks for the latter and arrives just as
        a key frame came in waits for the next picture (up to `timeout`), so that it never starts on
        the key frame by chance; the key frame's start after that, or when the source has ended."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while between_key_frames and not (self.failed or self._stopped):
                if self._delta_sequence > self._key_sequence:
                    return self._delta_sequence
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self._cond.wait(left)
            return max(self._key_sequence, self._first_sequence)

    def edge(self):
        """Where the broadcast is: (monotonic time, seconds of the stream from its first sample) of
        its newest packet, or None before the first."""
        with self._cond:
            if self._edge is None:
                return None
            base = TIMESTAMP_BASE_MS if self.profile.video_bitrates else 0
            return self._edge[0], (self._edge[1] - base) / 1000.0

    def packets_from(self, sequence, timeout):
        """Packets with sequence >= `sequence` (the cursor jumps forward when the client fell
        behind what is kept); empty after `timeout`, None once the source has ended."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                next_sequence = self._first_sequence + len(self._packets)
                if sequence < next_sequence:
                    start = max(sequence, self._first_sequence) - self._first_sequence
                    return self._packets[start:]
                if self.failed or self._stopped:
                    return None
                left = deadline - time.monotonic()
                if left <= 0:
                    return []
                self._cond.wait(left)

    def _run(self):
        try:
            _require_gst()
            args = self.profile.gst_arguments(True, self.preroll_ms, ["fdsink", "fd=1", "sync=false"])
            with self._cond:
                if self._stopped:
                    return
                self._process = subprocess.Popen(args, stdin=subprocess.DEVNULL,
                                                 stdout=subprocess.PIPE, bufsize=0)
            self._read(self._process.stdout)
        except (OSError, RuntimeError, asf.AsfError) as error:
            with self._cond:
                self.failed = str(error)
                self._cond.notify_all()
        finally:
            with self._cond:
                self.failed = self.failed or "encoder ended"
                self._cond.notify_all()

    def _read(self, pipe):
        start = _read_exact(pipe, 30)
        size = struct.unpack_from("<Q", start, 16)[0]
        header = asf.Header(start + _read_exact(pipe, size - 30 + asf.DATA_PREFIX_SIZE))
        header = describe_header(header, self.profile)
        video = [s.number for s in header.streams if s.kind == "video"]
        with self._cond:
            self.header = header
            self._cond.notify_all()
        started = None
        while True:
            raw = _read_exact(pipe, header.packet_size)
            packet = asf.Packet(raw)
            if started is None:
                started = (time.monotonic(), packet.send_time)
            due = started[0] + (packet.send_time - started[1]) / 1000.0
            delay = due - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            self._append(raw, packet, video)

    def _append(self, raw, packet, video):
        with self._cond:
            sequence = self._first_sequence + len(self._packets)
            self._packets.append((sequence, raw, packet))
            self._edge = (time.monotonic(), packet.send_time)
            if not video or any(packet.has_key_frame(n) for n in video):
                self._key_sequence = sequence
            elif any(n in video for n in packet.object_starts):
                # A join here gets at least one whole picture before the next key frame; a packet
                # that only carries the rest of a picture would give none to leave out.
                self._delta_sequence = sequence
            if len(self._packets) > self.KEEP_PACKETS:
                drop = len(self._packets) - self.KEEP_PACKETS
                del self._packets[:drop]
                self._first_sequence += drop
            self._cond.notify_all()


def _read_exact(pipe, count):
    data = b""
    while len(data) < count:
        chunk = pipe.read(count - len(data))
        if not chunk:
            raise asf.AsfError("encoder output ended")
        data += chunk
    return data
