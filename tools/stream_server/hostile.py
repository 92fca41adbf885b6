"""What a hostile server sends: headers that pass a first look but are built to exhaust or crash a
client (extensions nested tens of thousands deep, stream-properties objects too short for their
fields, a flood of exclusion objects), and data that cannot be bounded by time (timestamps that
stand still far in the future) or that a client's padding blows up (a huge packet size with tiny
packets, or tiny payloads that each keep a padded packet alive). Each builder takes the good header
or packets it starts from."""

import struct

from . import asf

EXTENSION_FIXED = 46  # object header, reserved GUID, u16, u32 data size
RESERVED_1 = bytes.fromhex("11d2d3abbaa9cf118ee600c00c205365")
FAR_AHEAD_MS = 3_600_000  # an hour past the last good packet: no sink reaches it during a test


def _extension(data):
    return (asf.HEADER_EXTENSION + struct.pack("<Q", EXTENSION_FIXED + len(data)) + RESERVED_1
            + struct.pack("<HI", 6, len(data)) + data)


def nested_extensions(header_raw, depth):
    """The header with one more header extension that holds another one inside, `depth` deep. Only
    the outermost is a top-level object, which is all a header parser looks at."""
    sizes = [EXTENSION_FIXED * (depth - level) for level in range(depth)]
    out = bytearray()
    for size in sizes:  # outermost first: each one's data is everything after its fixed part
        out += asf.HEADER_EXTENSION + struct.pack("<Q", size) + RESERVED_1 + struct.pack("<HI", 6, size - EXTENSION_FIXED)
    return asf.insert_objects(header_raw, [bytes(out)])


def short_stream_properties(header_raw):
    """The Header Object alone (no Data Object start after it, which the framing allows), ending in
    a header extension whose last child is a stream-properties object of its 24-byte object header
    only: a reader of its stream number at offset 72 runs 48 bytes past the object and the header."""
    short = asf.STREAM_PROPERTIES + struct.pack("<Q", 24)
    raw = asf.insert_objects(header_raw, [_extension(short)])
    size = struct.unpack_from("<Q", raw, 16)[0]
    return raw[:size]


def _top_level_objects(header_raw):
    size = struct.unpack_from("<Q", header_raw, 16)[0]
    offset = 30
    while offset + 24 <= size:
        object_size = struct.unpack_from("<Q", header_raw, offset + 16)[0]
        if object_size < 24:
            return
        yield offset, header_raw[offset:offset + object_size]
        offset += object_size


def many_exclusions(header_raw, count, streams=127):
    """The header with its picture and sound stream declared again under every other stream number
    up to `streams`, and `count` mutual-exclusion objects between streams that get no data, so that
    checking every picture and sound pair against every exclusion takes long."""
    properties = {}
    for _, body in _top_level_objects(header_raw):
        if body[:16] == asf.STREAM_PROPERTIES:
            properties["video" if body[24:40] == asf.VIDEO_MEDIA else "audio"] = body
    taken = {struct.unpack_from("<H", body, 72)[0] & 0x7F for body in properties.values()}
    clones = []
    kinds = sorted(properties)
    for number in range(1, streams + 1):
        if number in taken:
            continue
        clone = bytearray(properties[kinds[number % len(kinds)]])
        flags = struct.unpack_from("<H", clone, 72)[0]
        struct.pack_into("<H", clone, 72, (flags & ~0x7F) | number)
        clones.append(bytes(clone))
    spare = [n for n in range(1, streams + 1) if n not in taken]
    exclusions = [asf.bitrate_exclusion([spare[i % len(spare)], spare[(i + 1) % len(spare)]]) for i in range(count)]
    return asf.insert_objects(header_raw, clones + exclusions)


def with_packet_size(header_raw, size):
    """The header with a fixed packet size of `size` bytes in its File Properties."""
    raw = bytearray(header_raw)
    for offset, body in _top_level_objects(header_raw):
        if body[:16] == asf.FILE_PROPERTIES:
            struct.pack_into("<II", raw, offset + 92, size, size)
    return bytes(raw)


def far_ahead(last_send_time):
    return min(last_send_time + FAR_AHEAD_MS, 0xFFFFFFF0)


def padded_away(stream, sequence, ms, packet_size):
    """A data packet of 23 bytes that a client padding it to `packet_size` turns into one payload of
    the whole packet: no packet length (so the packet size is it), one payload without a length
    field, a media object as large as the packet, at the presentation time `ms`."""
    head = struct.pack("<BBIH", 0x00, 0x5D, ms, 0)  # length flags, property flags, send time, duration
    payload = struct.pack("<BBIB", 0x80 | stream, sequence & 0xFF, 0, 8)  # stream, object, offset, replicated
    payload += struct.pack("<II", packet_size - len(head) - len(payload) - 8, ms)
    return head + payload


TINY_PACKET_SIZE = 64 << 10  # the largest packet size a header may declare
TINY_DATA = 110  # payload bytes: a packet of 135 bytes on the wire


def tiny_packet(stream, sequence, ms):
    """A data packet of 135 bytes with one whole media object of 110 bytes for `stream` at the
    presentation time `ms`. Its packet length says how short it is, so a client pads it to the
    header's packet size, and the payload shares that padded packet."""
    payload = struct.pack("<BBIB", 0x80 | stream, sequence & 0xFF, 0, 8)  # stream, object, offset, replicated
    payload += struct.pack("<II", TINY_DATA, ms) + bytes(TINY_DATA)
    total = 2 + 2 + 6 + len(payload)
    # Packet length as a 16-bit field, no sequence, no padding length; one payload.
    return struct.pack("<BBHIH", 0x40, 0x5D, total, ms, 0) + payload


def _rewrite_streams(header_raw, video=None, audio=None):
    """The header with `video(raw, offset)` and `audio(raw, offset)` applied to each stream-properties
    object of that kind at the top level; `offset` is where the object starts."""
    raw = bytearray(header_raw)
    for offset, body in _top_level_objects(header_raw):
        if body[:16] != asf.STREAM_PROPERTIES:
            continue
        if body[24:40] == asf.VIDEO_MEDIA and video:
            video(raw, offset)
        elif body[24:40] == asf.AUDIO_MEDIA and audio:
            audio(raw, offset)
    return bytes(raw)


# Where the type-specific data of a stream-properties object starts, and in it the bitmap header
# of a video stream (after encoded width, height, a flags byte and the format data size).
TYPE_DATA = 78
BITMAP_HEADER = TYPE_DATA + 11


def with_codecs(header_raw, fourcc, format_tag):
    """The header with its video's compression set to `fourcc` (4 bytes) and its sound's wave format
    tag to `format_tag`: codecs a player that takes only its own list never meets."""
    def video(raw, at):
        raw[at + BITMAP_HEADER + 16:at + BITMAP_HEADER + 20] = fourcc

    def audio(raw, at):
        struct.pack_into("<H", raw, at + TYPE_DATA, format_tag)
    return _rewrite_streams(header_raw, video, audio)


def with_picture_size(header_raw, width, height):
    """The header with its video declared as `width` x `height`, in the stream properties and in
    the bitmap header alike."""
    def video(raw, at):
        struct.pack_into("<II", raw, at + TYPE_DATA, width, height)
        struct.pack_into("<Ii", raw, at + BITMAP_HEADER + 4, width, height)
    return _rewrite_streams(header_raw, video)


def without_packet_count(header_raw):
    """The header (with its data prefix) with no data packet count in its File Properties and Data
    Object start: a demuxer then looks for a new header before every packet."""
    raw = bytearray(header_raw)
    for offset, body in _top_level_objects(header_raw):
        if body[:16] == asf.FILE_PROPERTIES:
            struct.pack_into("<Q", raw, offset + 56, 0)
    size = struct.unpack_from("<Q", raw, 16)[0]
    struct.pack_into("<Q", raw, size + 40, 0)
    return bytes(raw)


def chained(header_raw, packets):
    """A whole second stream to put where a data packet belongs: `header_raw` with other codecs
    (Indeo 5 video, ATRAC3 sound) and no packet count, followed by `packets` (whole, padded)."""
    return without_packet_count(with_codecs(header_raw, b"IV50", 0x0270)) + b"".join(packets)
