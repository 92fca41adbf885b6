"""A relay in front of a live server that tells when each player could first have shown a picture.

A player joining a live broadcast can show nothing before the first whole key frame of the video
has reached it: that moment is the stream's floor, set by where in its key-frame interval the join
falls, not by the player. The relay passes every connection through unchanged and reads the
server's side as it goes: the streaming framing, the ASF header (packet size, which streams are
video) and the data packets, noting when the last byte of the first complete key frame of a video
stream has been handed to the player."""

import socket
import struct
import threading
import time

HEADER_OBJECT = bytes.fromhex("3026b2758e66cf11a6d900aa0062ce6c")
FILE_PROPERTIES = bytes.fromhex("a1dcab8c47a9cf118ee400c00c205365")
STREAM_PROPERTIES = bytes.fromhex("9107dcb7b7a9cf118ee600c00c205365")
VIDEO_MEDIA = bytes.fromhex("c0ef19bc4d5bcf11a8fd00805f5c442b")
CONNECT_LIMIT = 5.0   # s to reach the server
IDLE_LIMIT = 60.0     # s without a byte either way before a connection is dropped

_FIELD_SIZES = (0, 1, 2, 4)
# Bits of picture type that open a frame of these codecs: zero bits mean a picture that stands on
# its own. Some servers (VLC among them) mark every picture of a stream they remux as a key frame.
PICTURE_TYPE_BITS = {b"WMV2": 1, b"WMV1": 2, b"MP42": 2, b"MP43": 2}


class _Header:
    """What the data packets need from the ASF header: the packet size and the video streams."""

    def __init__(self, data):
        self.packet_size = 0
        self.video = {}  # stream number: picture type bits (0: the mark is all there is)
        at = 30  # the Header Object's own fields
        while at + 24 <= len(data):
            guid, size = data[at:at + 16], struct.unpack_from("<Q", data, at + 16)[0]
            if size < 24 or at + size > len(data):
                break
            if guid == FILE_PROPERTIES and size >= 100:
                self.packet_size = struct.unpack_from("<I", data, at + 92)[0]
            elif guid == STREAM_PROPERTIES and size >= 74 and data[at + 24:at + 40] == VIDEO_MEDIA:
                # the codec's FourCC: in the bitmap header after the 11-byte video prefix
                fourcc = data[at + 105:at + 109]
                number = struct.unpack_from("<H", data, at + 72)[0] & 0x7F
                self.video[number] = PICTURE_TYPE_BITS.get(fourcc, 0)
            at += size


def _Field(data, at, kind):
    size = _FIELD_SIZES[kind]
    if at + size > len(data):
        raise IndexError
    value = int.from_bytes(data[at:at + size], "little") if size else 0
    return value, at + size


def KeyFrameEnds(packet, header, partial):
    """True when a key frame of a video stream is complete with this data packet. `partial`:
    {(stream, object number): bytes seen so far}, kept by the caller across packets."""
    try:
        at = 0
        if packet[0] & 0x80:  # error correction data
            at = 1 + (packet[0] & 0x0F)
        flags, props = packet[at], packet[at + 1]
        at += 2
        length, at = _Field(packet, at, (flags >> 5) & 3)
        _, at = _Field(packet, at, (flags >> 1) & 3)
        padding, at = _Field(packet, at, (flags >> 3) & 3)
        at += 6  # send time and duration
        count, length_kind = 1, 0
        if flags & 1:
            count, length_kind = packet[at] & 0x3F, packet[at] >> 6
            at += 1
        # The framing may have left the padding out: the data ends where the packet does.
        end = min(len(packet), (length or header.packet_size or len(packet)) - padding)
        for _ in range(count):
            number = packet[at]
            at += 1
            obj, at = _Field(packet, at, (props >> 4) & 3)
            offset, at = _Field(packet, at, (props >> 2) & 3)
            replicated, at = _Field(packet, at, props & 3)
            extra = packet[at:at + replicated]
            at += replicated
            if flags & 1:
                size, at = _Field(packet, at, length_kind)
            else:
                size = end - at
            stream, key = number & 0x7F, number & 0x80
            if key and stream in header.video:
                type_bits = header.video[stream]
                if replicated == 1:  # compressed payloads: whole objects, each after its length
                    if _StandsAlone(packet[at + 2:at + 3], type_bits):
                        return True
                elif len(extra) >= 4:
                    whole = struct.unpack_from("<I", extra)[0]
                    if offset == 0:
                        partial[(stream, obj)] = (0, _StandsAlone(packet[at:at + 1], type_bits))
                    seen, alone = partial.get((stream, obj), (offset, False))
                    partial[(stream, obj)] = (seen + size, alone)
                    if alone and seen + size >= whole:
                        return True
            at += size
    except IndexError:
        pass
    return False


def _StandsAlone(first_byte, type_bits):
    """Whether a picture whose data opens with first_byte is an intra picture."""
    if not type_bits:
        return True
    return bool(first_byte) and first_byte[0] >> (8 - type_bits) == 0


class _Connection:
    """One player's connection: relays both ways; reads the server's side."""

    def __init__(self, tap, client):
        self.tap_ = tap
        self.client_ = client
        self.opened = time.monotonic()
        self.key_frame = None
        self.header_ = None
        self.header_bytes_ = b""
        self.partial_ = {}
        self.pumps_done_ = 0

    def Run(self):
        server = self._Connect()
        if server is None:
            self.client_.close()
            return
        for sock in (server, self.client_):
            sock.settimeout(IDLE_LIMIT)
        threading.Thread(target=self._Pump, args=(self.client_, server, False), daemon=True).start()
        self._Pump(server, self.client_, True)

    def _Connect(self):
        """A connection to the server. VLC now and then refuses one that comes right after the
        relay closed another (a player's own connections it never refused here): a few more tries
        keep that from landing on the player."""
        deadline = time.monotonic() + CONNECT_LIMIT
        while True:
            try:
                return socket.create_connection(("127.0.0.1", self.tap_.upstream), CONNECT_LIMIT)
            except ConnectionRefusedError:
                if time.monotonic() > deadline:
                    return None
                time.sleep(0.005)
            except OSError:
                return None

    def _Pump(self, source, sink, read):
        """Relays one direction. An end of data is passed on as an end of data (the other
        direction goes on, as over a real network); a failure ends both."""
        buffer = b""
        in_body = False
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    sink.shutdown(socket.SHUT_WR)
                    break
                sink.sendall(data)
                if not read or self.key_frame is not None:
                    continue
                buffer += data
                if not in_body:
                    end = buffer.find(b"\r\n\r\n")
                    if end < 0:
                        continue
                    buffer, in_body = buffer[end + 4:], True
                buffer = self._Frames(buffer)
        except OSError:
            for sock in (source, sink):
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
        with self.tap_.lock_:
            self.pumps_done_ += 1
            last = self.pumps_done_ == 2
        if last:
            source.close()
            sink.close()

    def _Frames(self, buffer):
        """Reads whole frames off the front of buffer; returns what is left."""
        while len(buffer) >= 4:
            kind, length = buffer[1:2], struct.unpack_from("<H", buffer, 2)[0]
            if buffer[0] & 0x7F != 0x24:  # not the streaming framing: nothing to read
                self.key_frame = float("nan")
                return b""
            if len(buffer) < 4 + length:
                break
            body, buffer = buffer[12:4 + length], buffer[4 + length:]
            if kind == b"H":
                self.header_bytes_ += body
                if len(self.header_bytes_) >= 24 and self.header_bytes_[:16] == HEADER_OBJECT:
                    size = struct.unpack_from("<Q", self.header_bytes_, 16)[0]
                    if len(self.header_bytes_) >= size:
                        self.header_ = _Header(self.header_bytes_[:size])
                        self.header_bytes_ = b""
            elif kind == b"D" and self.header_ and body:
                if KeyFrameEnds(body, self.header_, self.partial_):
                    self.key_frame = time.monotonic()
                    return b""
        return buffer


class KeyFrameTap:
    """Listens on 127.0.0.1 (port), relaying to upstream; Stop() closes the listener."""

    def __init__(self, upstream):
        self.upstream = upstream
        self.listener_ = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener_.getsockname()[1]
        self.connections_ = []
        self.lock_ = threading.Lock()
        threading.Thread(target=self._Accept, daemon=True).start()

    def _Accept(self):
        while True:
            try:
                client, _ = self.listener_.accept()
            except OSError:
                return
            connection = _Connection(self, client)
            with self.lock_:
                self.connections_.append(connection)
            threading.Thread(target=connection.Run, daemon=True).start()

    def FirstKeyFrame(self, since):
        """The monotonic time the first whole key frame reached a player on a connection opened
        at or after `since`, or None."""
        with self.lock_:
            times = [c.key_frame for c in self.connections_
                     if c.opened >= since and c.key_frame is not None and c.key_frame == c.key_frame]
        return min(times, default=None)

    def Openings(self, since):
        """The monotonic times of the connections opened at or after `since`, in order."""
        with self.lock_:
            return sorted(c.opened for c in self.connections_ if c.opened >= since)

    def Stop(self):
        self.listener_.close()
