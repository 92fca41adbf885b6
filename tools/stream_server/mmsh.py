"""Framing of the HTTP streaming protocol as a server writes it: `$H` header, `$D` data, `$E` end,
`$C` stream change, each a 4-byte framing header, the first three with the 8-byte data packet
header after it."""

import struct

MAX_FRAGMENT = 16000  # well under the 65,535-byte frame limit; large headers test reassembly


def data_frame(kind, body, location, incarnation, af_flags=0):
    length = len(body) + 8
    return struct.pack("<BcHIBBH", 0x24, kind, length, location, incarnation, af_flags, length) + body


def header_frames(header_raw, incarnation):
    """The header in `$H` frames: whole (flags 0x0C) or first/middle/last (0x04/0x00/0x08)."""
    if len(header_raw) <= MAX_FRAGMENT:
        return data_frame(b"H", header_raw, 0, incarnation, 0x0C)
    pieces = [header_raw[i : i + MAX_FRAGMENT] for i in range(0, len(header_raw), MAX_FRAGMENT)]
    frames = b""
    for index, piece in enumerate(pieces):
        flags = 0x04 if index == 0 else 0x08 if index == len(pieces) - 1 else 0x00
        frames += data_frame(b"H", piece, index, incarnation, flags)
    return frames


def packet_frame(packet, location, incarnation):
    return data_frame(b"D", packet, location, incarnation)


def end_frame(reason=0):
    return struct.pack("<BcHI", 0x24, b"E", 4, reason)


def change_frame(reason=0):
    return struct.pack("<BcHI", 0x24, b"C", 4, reason)


def parse_selection(pragmas):
    """Stream numbers the client asked for from its `stream-switch-entry` tokens (hex numbers,
    thinning 2 = off); None when it sent none, meaning every stream."""
    selected = None
    for pragma in pragmas:
        for token in pragma.split(","):
            token = token.strip()
            if not token.startswith("stream-switch-entry="):
                continue
            selected = selected if selected is not None else set()
            for entry in token.split("=", 1)[1].split():
                parts = entry.split(":")
                if len(parts) == 3 and int(parts[2], 16) != 2:
                    selected.add(int(parts[1], 16))
    return selected


def parse_offset(pragmas):
    """The byte offset into the data packets a play request asks to start at (stream-offset=HI:LO,
    two 32-bit decimals); 0 when absent."""
    for pragma in pragmas:
        for token in pragma.split(","):
            name, _, value = token.strip().partition("=")
            if name == "stream-offset" and ":" in value:
                high, _, low = value.partition(":")
                if high.isdigit() and low.isdigit():
                    return (int(high) << 32) | int(low)
    return 0
