"""The stream server's answers under /bad/: servers that fail (truncated or garbled data,
stalls, drops, redirect loops) and hostile ones (headers and data built to exhaust a client)."""

import itertools
import re
import time
import urllib.parse

from . import asf, hostile, mmsh
from .modes_live import hold_open

FAULTS = {"truncated-header", "garbage", "oversize", "unpadded", "stall", "stall-describe",
          "disconnect", "disconnect-once", "trickle", "redirect-loop", "playlist-loop", "html",
          "change", "reheader", "end", "end-error", "encrypted-video", "disconnect-vod-once", "file-cut"}
HOSTILE = {"nested-extensions", "short-stream-properties", "exclusions", "constant-timestamps",
           "oversized-padding", "tiny-payloads", "starved-stream", "below-preroll", "chained-header",
           "huge-picture", "one-packet"}
# Packets of the live stream before a chained header, and after it as the chained stream's data:
# seconds of both streams, so that a demuxer that took the chained header shows its streams.
CHAINED_GOOD = 20
CHAINED_AFTER = 150
TINY_FLOODS = {"tiny-payloads": 10000, "starved-stream": 12000, "below-preroll": 12000}
FLOOD_BUDGET = 384 << 20


class HostileModes:
    """Methods of the request handler (server.Handler)."""

    def _serve_fault(self, fault, play):
        if fault == "redirect-loop":
            return self._redirect("/bad/redirect-loop")
        if fault == "playlist-loop":
            port = self.server.server_address[1]
            body = f'<asx version="3.0"><entry><ref href="http://127.0.0.1:{port}/bad/playlist-loop"/></entry></asx>'
            return self._send_body(200, "video/x-ms-asf", body.encode())
        if fault == "html":
            return self._send_body(200, "text/html", b"<!DOCTYPE html><html><body>Hello</body></html>")
        if fault == "stall-describe":
            self._start_mmsh(True, play)
            self.wfile.flush()
            return hold_open(self.connection)
        if fault == "trickle":
            return self._trickle(play)
        if fault == "unpadded":
            return self._send_body(200, "video/x-ms-asf", self._unpadded_file())
        if fault == "file-cut":
            return self._cut_file()
        if fault == "disconnect-vod-once":
            guid = self.entry["client_guid"]
            first = play and guid not in self.library.dropped_once
            if first:
                self.library.dropped_once.add(guid)
            return self._serve_clip(self.library.clip("av"), play, drop_halfway=first)
        if fault == "disconnect-once":
            guid = self.entry["client_guid"]
            first = play and guid not in self.library.dropped_once
            if first:
                self.library.dropped_once.add(guid)
            return self._serve_live(self.library.live("av"), play, "disconnect" if first else None)
        return self._serve_live(self.library.live("av"), play, fault)

    def _serve_hostile(self, fault, params, play):
        self.params = {name: int(values[0]) for name, values in params.items() if values[0].isdigit()}
        source = self.library.live("av")
        header = source.wait_header(15)
        if header is None:
            return self._send_body(503, "text/plain", b"the live encoder did not start\n")
        raw = header.raw
        if fault == "chained-header":
            return self._chained_header(source, header, play)
        if fault == "huge-picture":
            raw = hostile.with_picture_size(raw, self.params.get("width", 8000), self.params.get("height", 8000))
        elif fault == "nested-extensions":
            raw = hostile.nested_extensions(raw, self.params.get("depth", 40000))
        elif fault == "short-stream-properties":
            raw = hostile.short_stream_properties(raw)
        elif fault == "exclusions":
            raw = hostile.many_exclusions(raw, self.params.get("count", 20000))
        elif fault == "oversized-padding":
            raw = hostile.with_packet_size(raw, self.params.get("size", 1 << 20))
        elif fault in TINY_FLOODS:
            raw = hostile.with_packet_size(raw, hostile.TINY_PACKET_SIZE)
        self._start_mmsh(True, play)
        incarnation = next(self.library.counter) & 0xFF
        frames = mmsh.header_frames(raw, incarnation)
        self.wfile.write(frames)
        if not play:
            return
        if fault in ("starved-stream", "below-preroll"):
            return self._tiny_flood(fault, header, incarnation, 0, None)
        if fault == "one-packet":
            return self._one_packet(source, incarnation)
        flood = fault in ("constant-timestamps", "oversized-padding", "tiny-payloads")
        self._stream_live(source, header, incarnation, fault if flood else None,
                          repeat_header=frames if fault == "exclusions" else None)

    def _one_packet(self, source, incarnation):
        batch = source.packets_from(source.join_sequence(False), 5.0)
        if batch:
            number, raw, _ = batch[0]
            self.wfile.write(mmsh.packet_frame(raw, number, incarnation))
            self.entry["packets"] = 1
            self.wfile.flush()
            time.sleep(self.params.get("hold", 0) / 1000.0)

    def _chained_header(self, source, header, play):
        """A second header where a data packet belongs, framed or in a plain file (see the paths)."""
        raws = [raw for _, raw, _ in source.packets_from(0, 5.0)]
        good = raws[:CHAINED_GOOD]
        blob = hostile.chained(header.raw, raws[-CHAINED_AFTER:])
        if "route=file" in urllib.parse.urlsplit(self.path).query:
            data = hostile.without_packet_count(header.raw) + b"".join(good) + blob
            return self._send_body(200, "video/x-ms-asf", data)
        self._start_mmsh(True, play)
        incarnation = next(self.library.counter) & 0xFF
        self.wfile.write(mmsh.header_frames(header.raw, incarnation))
        if not play:
            return
        for number, raw in enumerate(good):
            self.wfile.write(mmsh.packet_frame(raw, number, incarnation))
        self.entry["packets"] = len(good)
        size = header.packet_size
        for index in range(0, len(blob), size):
            self.wfile.write(mmsh.packet_frame(blob[index:index + size], len(good) + index // size, incarnation))
        self.wfile.write(mmsh.end_frame(0))

    def _flood(self, fault, header, incarnation, sent):
        """Good packets from the live source's recent past, all at one time an hour ahead of what
        was sent, as fast as the client takes them; for oversized-padding a few of those (so that
        the client's renderers wait for that time), then the tiny packets its padding blows up."""
        selected = mmsh.parse_selection(self.headers.get_all("Pragma") or [])
        batch = self.library.live("av").packets_from(0, 5.0)[-100:]
        ms = hostile.far_ahead(max(packet.send_time for _, _, packet in batch))
        bodies = [asf.retimed(body, ms) for body in (p.rebuild(selected) for _, _, p in batch) if body]
        budget = self.params.get("budget", FLOOD_BUDGET)
        self.entry["flood_from"] = self.entry["sent"]
        size = self.params.get("size", 1 << 20)
        streams = [s.number for s in header.streams if selected is None or s.number in selected]
        written = 0
        for index in itertools.count():
            if written >= budget:
                break
            if fault == "oversized-padding" and index >= 10:
                body = hostile.padded_away(streams[index % len(streams)], index, ms, size)
                written += size
            else:
                body = bodies[index % len(bodies)]
                written += len(body)
            self.wfile.write(mmsh.packet_frame(body, sent + index, incarnation))
            self.entry["flooded"] = written
        self.entry["flood_done"] = True
        self.wfile.write(mmsh.end_frame(0))

    def _tiny_flood(self, fault, header, incarnation, sent, good):
        """Tiny packets, each of which the client pads to 64 KiB: after `good` packets of the live
        source an hour ahead (so that the client's renderers wait for that time) for
        tiny-payloads, at that time for both streams; for starved-stream from the start, for the
        sound stream only, at rising times; for below-preroll at time 0 for both."""
        selected = mmsh.parse_selection(self.headers.get_all("Pragma") or [])
        streams = [s for s in header.streams if selected is None or s.number in selected]
        if fault == "starved-stream":
            streams = [s for s in streams if s.kind == "audio"]
        numbers = [s.number for s in streams]
        ms = 0
        self.entry["flood_from"] = self.entry["sent"]
        if good:
            batch = self.library.live("av").packets_from(0, 5.0)[-good:]
            ms = hostile.far_ahead(max(packet.send_time for _, _, packet in batch))
            for index, (_, _, packet) in enumerate(batch):
                body = packet.rebuild(selected)
                if body:
                    self.wfile.write(mmsh.packet_frame(asf.retimed(body, ms), sent + index, incarnation))
            sent += len(batch)
        written = 0
        for index in range(self.params.get("count", TINY_FLOODS[fault])):
            at = index * 20 if fault == "starved-stream" else ms
            body = hostile.tiny_packet(numbers[index % len(numbers)], index, at)
            self.wfile.write(mmsh.packet_frame(body, sent + index, incarnation))
            written += len(body)
            self.entry["flooded"] = written
        self.entry["flood_done"] = True
        self.wfile.write(mmsh.end_frame(0))

    def _trickle(self, play):
        source = self.library.live("av")
        header = source.wait_header(15)
        self._start_mmsh(True, play)
        for byte in mmsh.header_frames(header.raw, 1):
            self.wfile.write(bytes([byte]))
            self.wfile.flush()
            time.sleep(0.1)

    def _cut_file(self):
        """The plain file, broken off halfway unless a range is asked for; a range is served
        (206), or with ?range=ignore answered with the whole file as a server without ranges does."""
        data = self.library.clip("av").load()[2]
        asked = re.fullmatch(r"bytes=(\d+)-", self.headers.get("Range", "").strip())
        if asked and "range=ignore" not in urllib.parse.urlsplit(self.path).query:
            start = min(int(asked.group(1)), len(data))
            self.send_response(206)
            self.send_header("Content-Type", "video/x-ms-asf")
            self.send_header("Content-Range", f"bytes {start}-{len(data) - 1}/{len(data)}")
            self.send_header("Content-Length", str(len(data) - start))
            self.end_headers()
            return self.wfile.write(data[start:])
        if asked:
            return self._send_body(200, "video/x-ms-asf", data)
        self.send_response(200)
        self.send_header("Content-Type", "video/x-ms-asf")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data[:len(data) // 2])

    def _unpadded_file(self):
        header, packets, _ = self.library.clip("av").load()
        return header.raw + b"".join(asf.Packet(raw).rebuild() for raw in packets)
