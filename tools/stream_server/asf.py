"""ASF container pieces the stream server needs: the header's stream list and packet size, and the
rewriting of data packets (padding stripped, unselected streams' payloads dropped) that a
streaming server does before it frames a packet for a client. Little-endian throughout."""

import struct

HEADER_OBJECT = bytes.fromhex("3026b2758e66cf11a6d900aa0062ce6c")
DATA_OBJECT = bytes.fromhex("3626b2758e66cf11a6d900aa0062ce6c")
FILE_PROPERTIES = bytes.fromhex("a1dcab8c47a9cf118ee400c00c205365")
STREAM_PROPERTIES = bytes.fromhex("9107dcb7b7a9cf118ee600c00c205365")
HEADER_EXTENSION = bytes.fromhex("b503bf5f2ea9cf118ee300c00c205365")
EXT_STREAM_PROPERTIES = bytes.fromhex("cba5e61472c632438399a96952065b5a")
AUDIO_MEDIA = bytes.fromhex("409e69f84d5bcf11a8fd00805f5c442b")
VIDEO_MEDIA = bytes.fromhex("c0ef19bc4d5bcf11a8fd00805f5c442b")

DATA_PREFIX_SIZE = 50  # the Data Object's fixed start travels with the header


class AsfError(ValueError):
    pass


class Stream:
    def __init__(self, number, kind, bitrate):
        self.number = number
        self.kind = kind  # "audio", "video" or "other"
        self.bitrate = bitrate

    def as_dict(self):
        return {"number": self.number, "kind": self.kind, "bitrate": self.bitrate}


class Header:
    """The Header Object plus the Data Object's first 50 bytes, as `$H` carries them."""

    def __init__(self, raw):
        if len(raw) < 30 or raw[:16] != HEADER_OBJECT:
            raise AsfError("not an ASF header")
        self.size = struct.unpack_from("<Q", raw, 16)[0]
        if self.size + DATA_PREFIX_SIZE > len(raw) or self.size > 1 << 20:
            raise AsfError("header truncated")
        self.raw = bytes(raw[: self.size + DATA_PREFIX_SIZE])
        if self.raw[self.size : self.size + 16] != DATA_OBJECT:
            raise AsfError("header not followed by a data object")
        self.packet_size = 0
        self.flags = 0
        self.packet_count = 0
        self.streams = []
        self._parse_objects(30, self.size, top_level=True)
        if self.packet_size == 0:
            raise AsfError("no file properties")

    @property
    def broadcast(self):
        return bool(self.flags & 1)

    def stream(self, number):
        return next((s for s in self.streams if s.number == number), None)

    def _parse_objects(self, start, end, top_level):
        offset = start
        while offset + 24 <= end:
            guid = self.raw[offset : offset + 16]
            size = struct.unpack_from("<Q", self.raw, offset + 16)[0]
            if size < 24 or offset + size > end:
                raise AsfError("object size out of range")
            body = self.raw[offset : offset + size]
            if guid == FILE_PROPERTIES and top_level:
                self.packet_count = struct.unpack_from("<Q", body, 56)[0]
                self.flags, min_size, max_size = struct.unpack_from("<III", body, 88)
                if min_size != max_size or min_size == 0:
                    raise AsfError("packet size not fixed")
                self.packet_size = min_size
            elif guid == STREAM_PROPERTIES:
                self._add_stream(body)
            elif guid == HEADER_EXTENSION:
                self._parse_objects(offset + 46, offset + size, top_level=False)
            elif guid == EXT_STREAM_PROPERTIES:
                self._apply_ext_stream(body)
            elif guid == BITRATE_PROPERTIES:
                self._apply_bitrates(body)
            offset += size

    def _add_stream(self, body):
        kind_guid = body[24:40]
        number = struct.unpack_from("<H", body, 72)[0] & 0x7F
        kind = "audio" if kind_guid == AUDIO_MEDIA else "video" if kind_guid == VIDEO_MEDIA else "other"
        bitrate = 0
        if kind == "audio" and len(body) >= 78 + 12:
            bitrate = struct.unpack_from("<I", body, 78 + 8)[0] * 8
        existing = self.stream(number)
        if existing:
            existing.kind = kind
            existing.bitrate = existing.bitrate or bitrate
        else:
            self.streams.append(Stream(number, kind, bitrate))

    def _apply_bitrates(self, body):
        count = struct.unpack_from("<H", body, 24)[0]
        for index in range(min(count, (len(body) - 26) // 6)):
            flags, bitrate = struct.unpack_from("<HI", body, 26 + 6 * index)
            stream = self.stream(flags & 0x7F)
            if stream:
                stream.bitrate = bitrate

    def _apply_ext_stream(self, body):
        bitrate = struct.unpack_from("<I", body, 40)[0]
        number = struct.unpack_from("<H", body, 72)[0]
        existing = self.stream(number)
        if existing:
            existing.bitrate = bitrate or existing.bitrate
        else:
            self.streams.append(Stream(number, "other", bitrate))


_FIELD_SIZES = (0, 1, 2, 4)
_FIELD_FORMATS = (None, "<B", "<H", "<I")


class _Reader:
    def __init__(self, data, offset):
        self.data = data
        self.offset = offset

    def field(self, kind):
        if kind == 0:
            return 0
        value = struct.unpack_from(_FIELD_FORMATS[kind], self.data, self.offset)[0]
        self.offset += _FIELD_SIZES[kind]
        return value

    def take(self, count):
        if count < 0 or self.offset + count > len(self.data):
            raise AsfError("packet truncated")
        chunk = self.data[self.offset : self.offset + count]
        self.offset += count
        return chunk


class Packet:
    """One data packet split into its header fields and raw payloads."""

    def __init__(self, data):
        try:
            self._parse(data)
        except struct.error as error:
            raise AsfError("packet truncated") from error

    def _parse(self, data):
        reader = _Reader(data, 0)
        self.error_correction = b""
        if data[0] & 0x80:
            self.error_correction = reader.take(1 + (data[0] & 0x0F))
        length_flags, self.property_flags = reader.take(2)
        self.multiple = bool(length_flags & 1)
        self.sequence_type = (length_flags >> 1) & 3
        packet_length = reader.field((length_flags >> 5) & 3) or len(data)
        self.sequence = reader.field(self.sequence_type)
        padding = reader.field((length_flags >> 3) & 3)
        self.send_time_at = reader.offset
        self.send_time, self.duration = struct.unpack_from("<IH", data, reader.offset)
        reader.offset += 6
        self.time_fields = []  # (offset, struct format) of each payload's presentation time
        self.payloads = []  # (stream number, key frame starts here, raw payload bytes)
        self.object_starts = []  # stream number of each payload that begins a media object
        self.payload_length_type = 2
        if self.multiple:
            payload_flags = reader.take(1)[0]
            self.payload_length_type = (payload_flags >> 6) & 3
            for _ in range(payload_flags & 0x3F):
                self.payloads.append(self._payload(reader, (payload_flags >> 6) & 3, 0))
        else:
            self.payloads.append(self._payload(reader, 0, packet_length - padding))

    def _payload(self, reader, length_type, packet_end):
        start = reader.offset
        stream_byte = reader.take(1)[0]
        reader.field((self.property_flags >> 4) & 3)  # media object number
        offset_at, offset_kind = reader.offset, (self.property_flags >> 2) & 3
        object_offset = reader.field(offset_kind)
        replicated = reader.field(self.property_flags & 3)
        replicated_at = reader.offset
        reader.take(replicated)
        if replicated >= 8:
            self.time_fields.append((replicated_at + 4, "<I"))
        elif replicated == 1 and offset_kind:  # compressed payloads: the offset field is the time
            self.time_fields.append((offset_at, _FIELD_FORMATS[offset_kind]))
        length = reader.field(length_type) if length_type else packet_end - reader.offset
        reader.take(length)
        starts = replicated == 1 or object_offset == 0
        if starts:
            self.object_starts.append(stream_byte & 0x7F)
        key_start = bool(stream_byte & 0x80) and starts
        return stream_byte & 0x7F, key_start, reader.data[start : reader.offset]

    def has_key_frame(self, stream_number):
        return any(n == stream_number and key for n, key, _ in self.payloads)

    def rebuild(self, keep_streams=None, unmark_keys=(), mark_keys=()):
        """The packet without padding and without the payloads of streams not in keep_streams;
        None when nothing is left. Packet Length then gives the shortened size, as the reader's
        demuxer expects after it pads the packet back with zeros. The payloads of the streams in
        unmark_keys lose their key-frame mark; those of the streams in mark_keys all get it."""
        payloads = [p for p in self.payloads if keep_streams is None or p[0] in keep_streams]
        payloads = [(n, False, bytes([raw[0] & 0x7F]) + raw[1:]) if n in unmark_keys
                    else (n, True, bytes([raw[0] | 0x80]) + raw[1:]) if n in mark_keys else (n, key, raw)
                    for n, key, raw in payloads]
        if not payloads:
            return None
        multiple = self.multiple or len(payloads) != len(self.payloads)
        body = b""
        if multiple:
            if not self.multiple:
                raise AsfError("cannot thin a single-payload packet")
            body = bytes([(self.payload_length_type << 6) | len(payloads)]) + b"".join(p[2] for p in payloads)
        else:
            body = payloads[0][2]
        # Length and padding as 16-bit fields, sequence as before.
        length_flags = int(multiple) | (self.sequence_type << 1) | (2 << 3) | (2 << 5)
        fixed = len(self.error_correction) + 2 + 2 + _FIELD_SIZES[self.sequence_type] + 2 + 6
        total = fixed + len(body)
        head = self.error_correction + bytes([length_flags, self.property_flags])
        head += struct.pack("<H", total)
        if self.sequence_type:
            head += struct.pack(_FIELD_FORMATS[self.sequence_type], self.sequence)
        head += struct.pack("<HIH", 0, self.send_time, self.duration)
        return head + body


def retimed(packet, ms):
    """`packet` with its send time and every payload's presentation time set to `ms`."""
    parsed = Packet(packet)
    out = bytearray(packet)
    struct.pack_into("<I", out, parsed.send_time_at, ms)
    for at, field in parsed.time_fields:
        struct.pack_into(field, out, at, ms & ((1 << (8 * struct.calcsize(field))) - 1))
    return bytes(out)


def split_file(data):
    """A whole ASF file into its header and its fixed-size data packets."""
    header = Header(data)
    start = header.size + DATA_PREFIX_SIZE
    count = header.packet_count or (len(data) - start) // header.packet_size
    packets = []
    for index in range(count):
        chunk = data[start + index * header.packet_size : start + (index + 1) * header.packet_size]
        if len(chunk) < header.packet_size:
            break
        packets.append(chunk)
    return header, packets


BITRATE_PROPERTIES = bytes.fromhex("ce75f87b8d46d1118d82006097c9a2b2")
MUTUAL_EXCLUSION = bytes.fromhex("dc29e2d6da35d111903400a0c90349be")
CONTENT_DESCRIPTION = bytes.fromhex("3326b2758e66cf11a6d900aa0062ce6c")
EXCLUSION_BITRATE = bytes.fromhex("012ae2d6da35d111903400a0c90349be")


def _object(guid, body):
    return guid + struct.pack("<Q", 24 + len(body)) + body


def bitrate_properties(streams):
    body = struct.pack("<H", len(streams))
    body += b"".join(struct.pack("<HI", s.number, s.bitrate) for s in streams)
    return _object(BITRATE_PROPERTIES, body)


def bitrate_exclusion(numbers):
    body = EXCLUSION_BITRATE + struct.pack("<H", len(numbers))
    body += b"".join(struct.pack("<H", n) for n in numbers)
    return _object(MUTUAL_EXCLUSION, body)


def content_description(title, author):
    """A Content Description object naming `title` and `author` (no copyright, description or
    rating), each as NUL-terminated UTF-16LE, as encoders write them."""
    texts = [(text + "\0").encode("utf-16-le") for text in (title, author)] + [b"", b"", b""]
    return _object(CONTENT_DESCRIPTION, struct.pack("<5H", *map(len, texts)) + b"".join(texts))


def insert_objects(header_raw, objects):
    """`header_raw` (Header Object + data prefix) with `objects` appended to the Header Object,
    its size and object count updated."""
    size, count = struct.unpack_from("<QI", header_raw, 16)
    extra = b"".join(objects)
    head = bytearray(header_raw[:size] + extra)
    struct.pack_into("<QI", head, 16, size + len(extra), count + len(objects))
    return bytes(head) + header_raw[size:]


def set_max_bitrate(header_raw, bitrate):
    """`header_raw` with the File Properties' maximum bitrate set, as an encoder that knew all
    its streams' rates would have written it."""
    raw = bytearray(header_raw)
    size = struct.unpack_from("<Q", raw, 16)[0]
    offset = 30
    while offset + 24 <= size:
        object_size = struct.unpack_from("<Q", raw, offset + 16)[0]
        if object_size < 24:
            break
        if raw[offset : offset + 16] == FILE_PROPERTIES:
            struct.pack_into("<I", raw, offset + 100, bitrate)
        offset += object_size
    return bytes(raw)


def mark_encrypted(header_raw, kind):
    """`header_raw` with the encrypted flag set on the streams of `kind`, as a protected file's
    header carries it."""
    raw = bytearray(header_raw)
    size = struct.unpack_from("<Q", raw, 16)[0]
    wanted = VIDEO_MEDIA if kind == "video" else AUDIO_MEDIA
    offset = 30
    while offset + 24 <= size:
        object_size = struct.unpack_from("<Q", raw, offset + 16)[0]
        if object_size < 24:
            break
        if raw[offset : offset + 16] == STREAM_PROPERTIES and raw[offset + 24 : offset + 40] == wanted:
            flags = struct.unpack_from("<H", raw, offset + 72)[0]
            struct.pack_into("<H", raw, offset + 72, flags | 0x8000)
        offset += object_size
    return bytes(raw)
