"""Live answers of the stream server: a broadcast joined where it is, at its pace, with its
key-frame, lag and pass variants and the faults that strike it mid-stream."""

import time

from . import asf, mmsh

LIVE_PATHS = {"D11Cam4": "av", "live/audio": "audio", "live/video": "video", "live/mbr": "mbr",
              "live/steps": "steps"}
# Seconds of good data before a fault that needs some: long enough for the first picture of a
# player started cold on a loaded machine, so that the good part is seen before the fault ends it.
FAULT_AFTER = 3.0
# ?lag: how far into the paced stream the lag comes (the client's sound has started by then).
LAG_AFTER = 0.3


def hold_open(connection, limit=120):
    """Keeps a connection open and silent until the client goes away (or `limit` seconds)."""
    connection.settimeout(limit)
    try:
        while connection.recv(4096):
            pass
    except OSError:
        pass


class LiveModes:
    """Methods of the request handler (server.Handler)."""

    def _serve_live(self, source, play, fault=None, between_key_frames=False):
        header = source.wait_header(15)
        if header is None:
            return self._send_body(503, "text/plain", b"the live encoder did not start\n")
        if fault == "encrypted-video":
            header = asf.Header(asf.mark_encrypted(header.raw, "video"))
            fault = None
        self._start_mmsh(True, play)
        incarnation = next(self.library.counter) & 0xFF
        if fault == "truncated-header":
            frames = mmsh.header_frames(header.raw, incarnation)
            return self.wfile.write(frames[: len(frames) // 2])
        self.wfile.write(mmsh.header_frames(header.raw, incarnation))
        if not play:
            return
        self._stream_live(source, header, incarnation, fault, between_key_frames)

    def _stream_live(self, source, header, incarnation, fault, between_key_frames=False, repeat_header=None):
        selected = mmsh.parse_selection(self.headers.get_all("Pragma") or [])
        sequence = source.join_sequence(between_key_frames)
        video = {s.number for s in header.streams if s.kind == "video"}
        unmark = video if self.unmark_keys else ()
        mark = video if self.mark_keys else ()
        started = repeated = time.monotonic()
        sent = 0
        pass_end = self._pass_end(started)
        audio = {s.number for s in header.streams if s.kind == "audio"}
        held_from = None  # (monotonic time, send time) of the first sound, with ?lag
        while True:
            if time.monotonic() >= pass_end:
                return  # the pass is over: closed without an end frame, as a looping server does
            if repeat_header and time.monotonic() - repeated > 1.0:
                self.wfile.write(repeat_header)
                repeated = time.monotonic()
            batch = source.packets_from(sequence, 5.0)
            if batch is None:
                return self.wfile.write(mmsh.end_frame(0))
            for number, _raw, packet in batch:
                sequence = number + 1
                body = packet.rebuild(selected, unmark, mark)
                if body is not None and self.lag_ms:
                    held_from = self._hold_back(held_from, packet, audio)
                if body is not None:
                    self.wfile.write(mmsh.packet_frame(body, number, incarnation))
                    sent += 1
                    self.entry["packets"] = sent
            if fault and time.monotonic() - started > FAULT_AFTER:
                return self._live_fault(fault, header, incarnation, sent)

    def _hold_back(self, held_from, packet, audio):
        """With ?lag: from the first packet that carries sound on, the stream goes at its pace
        (without the burst a join at an older key frame gets), and from LAG_AFTER seconds of it on
        the lag behind that pace, so that the lag comes once the client's sound is playing.
        Returns where the pace counts from."""
        if held_from is None:
            if any(number in audio for number, _key, _raw in packet.payloads):
                return (time.monotonic(), packet.send_time)
            return None
        into = (packet.send_time - held_from[1]) / 1000.0
        due = held_from[0] + into + (self.lag_ms / 1000.0 if into >= LAG_AFTER else 0.0)
        delay = due - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        return held_from

    def _pass_end(self, now):
        """When the current pass of a server run with --pass-seconds ends; never without it."""
        length = self.library.options.pass_seconds
        if not length:
            return float("inf")
        begun = self.library.begun
        return begun + (int((now - begun) / length) + 1) * length

    def _live_fault(self, fault, header, incarnation, sent):
        """Returns once the fault is done; the connection then closes."""
        if fault == "garbage":
            self.wfile.write(b"\x00garbage, not a frame\r\n" * 512)
        elif fault == "oversize":
            size = header.packet_size + 1000
            self.wfile.write(mmsh.packet_frame(b"\x00" * size, sent, incarnation))
            self.wfile.write(mmsh.packet_frame(b"\x00" * 100, sent + 1, incarnation))
        elif fault == "stall":
            hold_open(self.connection)
        elif fault in ("constant-timestamps", "oversized-padding"):
            self._flood(fault, header, incarnation, sent)
        elif fault == "tiny-payloads":
            self._tiny_flood(fault, header, incarnation, sent, 10)
        elif fault == "end":
            self.wfile.write(mmsh.end_frame(0))
        elif fault == "end-error":
            # Not a code from the protocol: one server writes its packet count where the reason goes.
            self.wfile.write(mmsh.end_frame(sent + 1))
        elif fault in ("change", "reheader"):
            other = self.library.live("video")
            other_header = other.wait_header(15)
            if fault == "change":
                self.wfile.write(mmsh.end_frame(1) + mmsh.change_frame(0))
            self.wfile.write(mmsh.header_frames(other_header.raw, incarnation))
            self._stream_live(other, other_header, incarnation, None)
        # "disconnect": just close, without an end frame
