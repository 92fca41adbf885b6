// Builds small ASF headers and streaming-protocol frames byte by byte for tests and fuzz seeds:
// the objects are written from their field layouts, so a test can bend any one field (a wrong
// count, a short object) and see what the parsers make of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace asf_test {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, uint32_t v) {
    for (int i = 0; i < 2; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void Put64(Bytes& b, uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void Append(Bytes& b, const Bytes& more) {
    b.insert(b.end(), more.begin(), more.end());
}

// "75B22630-668E-11CF-A6D9-00AA0062CE6C" in its little-endian wire form.
inline void PutGuid(Bytes& b, std::string_view text) {
    auto field = [&](size_t pos, size_t digits) {
        return std::stoul(std::string(text.substr(pos, digits)), nullptr, 16);
    };
    Put32(b, static_cast<uint32_t>(field(0, 8)));
    Put16(b, static_cast<uint32_t>(field(9, 4)));
    Put16(b, static_cast<uint32_t>(field(14, 4)));
    for (size_t pos : {19, 21, 24, 26, 28, 30, 32, 34}) b.push_back(static_cast<uint8_t>(field(pos, 2)));
}

inline constexpr std::string_view kHeaderId = "75B22630-668E-11CF-A6D9-00AA0062CE6C";
inline constexpr std::string_view kDataId = "75B22636-668E-11CF-A6D9-00AA0062CE6C";
inline constexpr std::string_view kFilePropertiesId = "8CABDCA1-A947-11CF-8EE4-00C00C205365";
inline constexpr std::string_view kStreamPropertiesId = "B7DC0791-A9B7-11CF-8EE6-00C00C205365";
inline constexpr std::string_view kExtensionId = "5FBF03B5-A92E-11CF-8EE3-00C00C205365";
inline constexpr std::string_view kExtendedStreamId = "14E6A5CB-C672-4332-8399-A96952065B5A";
inline constexpr std::string_view kBitratePropertiesId = "7BF875CE-468D-11D1-8D82-006097C9A2B2";
inline constexpr std::string_view kMutualExclusionId = "D6E229DC-35DA-11D1-9034-00A0C90349BE";
inline constexpr std::string_view kBitrateExclusionTypeId = "D6E22A01-35DA-11D1-9034-00A0C90349BE";
inline constexpr std::string_view kAudioId = "F8699E40-5B4D-11CF-A8FD-00805F5C442B";
inline constexpr std::string_view kVideoId = "BC19EFC0-5B4D-11CF-A8FD-00805F5C442B";
inline constexpr std::string_view kCommandId = "59DACFC0-59E6-11D0-A3AC-00A0C90348F6";
inline constexpr std::string_view kNoCorrectionId = "20FB5700-5B55-11CF-A8FD-00805F5C442B";
inline constexpr std::string_view kCodecListId = "86D15240-311D-11D0-A3A4-00A0C90348F6";

inline Bytes Object(std::string_view id, const Bytes& body) {
    Bytes b;
    PutGuid(b, id);
    Put64(b, 24 + body.size());
    Append(b, body);
    return b;
}

struct FileOptions {
    uint32_t min_packet = 3200;
    uint32_t max_packet = 3200;
    bool broadcast = false;
    uint32_t max_bitrate = 0;
    uint64_t preroll_ms = 3000;

    FileOptions& Packets(uint32_t min, uint32_t max) { return min_packet = min, max_packet = max, *this; }
    FileOptions& Broadcast() { return broadcast = true, *this; }
    FileOptions& MaxBitrate(uint32_t bps) { return max_bitrate = bps, *this; }
};

inline Bytes FileProperties(const FileOptions& o = {}) {
    Bytes b;
    PutGuid(b, "01234567-89AB-CDEF-0123-456789ABCDEF");  // file id
    Put64(b, 0);                                         // file size
    Put64(b, 0);                                         // creation date
    Put64(b, o.broadcast ? 0 : 100);                     // data packets
    Put64(b, 600000000);                                 // play duration
    Put64(b, 600000000);                                 // send duration
    Put64(b, o.preroll_ms);
    Put32(b, o.broadcast ? 1 : 2);
    Put32(b, o.min_packet);
    Put32(b, o.max_packet);
    Put32(b, o.max_bitrate);
    return Object(kFilePropertiesId, b);
}

// WAVEFORMATEX; `avg_bytes` is bytes per second.
inline Bytes AudioFormat(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t avg_bytes,
                         uint16_t block_align, const Bytes& codec_data = {}) {
    Bytes b;
    Put16(b, tag);
    Put16(b, channels);
    Put32(b, rate);
    Put32(b, avg_bytes);
    Put16(b, block_align);
    Put16(b, 16);
    Put16(b, static_cast<uint32_t>(codec_data.size()));
    Append(b, codec_data);
    return b;
}

inline uint32_t FourCc(std::string_view c) {
    return static_cast<uint32_t>(static_cast<uint8_t>(c[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(c[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(c[3])) << 24;
}

// Encoded size, reserved flags, format data size, then BITMAPINFOHEADER and codec data.
inline Bytes VideoFormat(uint32_t width, uint32_t height, std::string_view fourcc,
                         const Bytes& codec_data = {}) {
    Bytes b;
    Put32(b, width);
    Put32(b, height);
    b.push_back(2);
    Put16(b, static_cast<uint32_t>(40 + codec_data.size()));
    Put32(b, static_cast<uint32_t>(40 + codec_data.size()));
    Put32(b, width);
    Put32(b, height);
    Put16(b, 1);
    Put16(b, 24);
    Put32(b, FourCc(fourcc));
    for (int i = 0; i < 5; ++i) Put32(b, 0);
    Append(b, codec_data);
    return b;
}

inline Bytes StreamProperties(std::string_view type_id, uint16_t number, const Bytes& format,
                              bool encrypted = false) {
    Bytes b;
    PutGuid(b, type_id);
    PutGuid(b, kNoCorrectionId);
    Put64(b, 0);
    Put32(b, static_cast<uint32_t>(format.size()));
    Put32(b, 0);
    Put16(b, number | (encrypted ? 0x8000u : 0u));
    Put32(b, 0);
    Append(b, format);
    return Object(kStreamPropertiesId, b);
}

// One stream name and no payload extension systems, then the embedded Stream Properties if any.
inline Bytes ExtendedStream(uint16_t number, uint32_t bitrate, uint64_t avg_time = 0,
                            const Bytes& embedded = {}) {
    Bytes b;
    Put64(b, 0);
    Put64(b, 0);
    Put32(b, bitrate);
    for (int i = 0; i < 7; ++i) Put32(b, 0);  // buffer, fullness, alternates, object size, flags
    Put16(b, number);
    Put16(b, 0);
    Put64(b, avg_time);
    Put16(b, 1);  // one name
    Put16(b, 0);  // no payload extension systems
    Put16(b, 0);  // name: language index
    Put16(b, 4);  // name: byte length
    Append(b, {'h', 0, 'i', 0});
    Append(b, embedded);
    return Object(kExtendedStreamId, b);
}

inline Bytes HeaderExtension(const std::vector<Bytes>& children) {
    Bytes data;
    for (const Bytes& c : children) Append(data, c);
    Bytes b;
    PutGuid(b, "ABD3D211-A9BA-11CF-8EE6-00C00C205365");
    Put16(b, 6);
    Put32(b, static_cast<uint32_t>(data.size()));
    Append(b, data);
    return Object(kExtensionId, b);
}

// `depth` header extensions, each the only child of the one before, around `inner`. Written in one
// pass: a chain of tens of thousands stays cheap to build.
inline Bytes NestedExtensions(size_t depth, const Bytes& inner = {}) {
    Bytes reserved;
    PutGuid(reserved, "ABD3D211-A9BA-11CF-8EE6-00C00C205365");
    Bytes id;
    PutGuid(id, kExtensionId);
    Bytes b;
    b.reserve(46 * depth + inner.size());
    for (size_t level = 0; level < depth; ++level) {
        uint64_t size = 46 * (depth - level) + inner.size();
        Append(b, id);
        Put64(b, size);
        Append(b, reserved);
        Put16(b, 6);
        Put32(b, static_cast<uint32_t>(size - 46));
    }
    Append(b, inner);
    return b;
}

inline Bytes BitrateProperties(const std::vector<std::pair<uint16_t, uint32_t>>& records) {
    Bytes b;
    Put16(b, static_cast<uint32_t>(records.size()));
    for (auto [number, bitrate] : records) {
        Put16(b, number);
        Put32(b, bitrate);
    }
    return Object(kBitratePropertiesId, b);
}

inline Bytes MutualExclusion(const std::vector<uint16_t>& numbers) {
    Bytes b;
    PutGuid(b, kBitrateExclusionTypeId);
    Put16(b, static_cast<uint32_t>(numbers.size()));
    for (uint16_t n : numbers) Put16(b, n);
    return Object(kMutualExclusionId, b);
}

struct HeaderOptions {
    std::optional<uint32_t> declared_objects;  // default: the real count
    uint8_t reserved2 = 2;
    bool data_start = true;  // append the 50-byte Data Object start

    HeaderOptions& Declared(uint32_t count) { return declared_objects = count, *this; }
    HeaderOptions& Reserved2(uint8_t value) { return reserved2 = value, *this; }
    HeaderOptions& NoDataStart() { return data_start = false, *this; }
};

inline Bytes Header(const std::vector<Bytes>& children, const HeaderOptions& o = {}) {
    Bytes body;
    for (const Bytes& c : children) Append(body, c);
    Bytes b;
    PutGuid(b, kHeaderId);
    Put64(b, 30 + body.size());
    Put32(b, o.declared_objects.value_or(static_cast<uint32_t>(children.size())));
    b.push_back(1);
    b.push_back(o.reserved2);
    Append(b, body);
    if (o.data_start) {
        PutGuid(b, kDataId);
        Put64(b, 50 + 3200 * 100);
        PutGuid(b, "01234567-89AB-CDEF-0123-456789ABCDEF");
        Put64(b, 100);
        Put16(b, 0x0101);
    }
    return b;
}

// A WMV2 320x240 video stream 1 and a WMA2 mono audio stream 2, the usual small capture.
inline Bytes PlainHeader(const FileOptions& file = {}) {
    return Header(
        {FileProperties(file),
         StreamProperties(kVideoId, 1, VideoFormat(320, 240, "WMV2", {0xc9, 0x24, 0xb4, 0x80})),
         StreamProperties(kAudioId, 2,
                          AudioFormat(0x0161, 1, 44100, 8000, 371, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0}))});
}

// Three video bitrates (stream 3 declared only inside its extended properties, all three in one
// exclusion group) and two audio bitrates: 1 video 300k, 2 audio 64k, 3 video 100k, 4 video 700k,
// 5 audio 32k.
inline Bytes MultiBitrateHeader(const FileOptions& file = {}, const HeaderOptions& options = {}) {
    auto wma2 = [] { return AudioFormat(0x0161, 1, 44100, 8000, 371, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0}); };
    Bytes hidden = StreamProperties(kVideoId, 3, VideoFormat(160, 120, "WMV3", {0x4f, 0x29, 0x1a, 0x01}));
    return Header({FileProperties(file), StreamProperties(kVideoId, 1, VideoFormat(320, 240, "WMV2")),
                   StreamProperties(kAudioId, 2, wma2()), StreamProperties(kAudioId, 5, wma2()),
                   HeaderExtension({ExtendedStream(1, 300000, 400000),
                                    ExtendedStream(3, 100000, 666666, hidden), ExtendedStream(5, 32000)}),
                   StreamProperties(kVideoId, 4, VideoFormat(320, 240, "WMV2")),
                   BitrateProperties({{1, 300000}, {2, 64000}, {3, 100000}, {4, 700000}, {5, 32000}}),
                   MutualExclusion({1, 3, 4})},
                  options);
}

// One ASF data packet of `packet_size` bytes with a single payload: the whole media object
// `object` of `stream`, presented at `time_ms`, then zero padding.
inline Bytes DataPacket(uint32_t packet_size, uint8_t stream, uint8_t object, uint32_t time_ms,
                        const Bytes& payload) {
    Bytes b{0x82, 0, 0};  // error correction present, two bytes of it
    b.push_back(0x10);    // one payload; padding length as a word; no packet length or sequence
    b.push_back(0x5D);    // byte stream number, byte object number, dword offset, byte replicated length
    size_t padding_at = b.size();
    Put16(b, 0);
    Put32(b, time_ms);                                 // send time
    Put16(b, 100);                                     // duration
    b.push_back(static_cast<uint8_t>(0x80 | stream));  // key frame
    b.push_back(object);
    Put32(b, 0);  // offset into the media object
    b.push_back(8);
    Put32(b, static_cast<uint32_t>(payload.size()));
    Put32(b, time_ms);  // presentation time
    Append(b, payload);
    size_t padding = packet_size - b.size();
    b[padding_at] = static_cast<uint8_t>(padding);
    b[padding_at + 1] = static_cast<uint8_t>(padding >> 8);
    b.resize(packet_size, 0);
    return b;
}

// A frame: marker (with the B bit if asked), type letter, u16 length, then the body as given.
inline Bytes Frame(char type, const Bytes& body, bool b_bit = false) {
    Bytes f{static_cast<uint8_t>(b_bit ? 0xA4 : 0x24), static_cast<uint8_t>(type)};
    Put16(f, static_cast<uint32_t>(body.size()));
    Append(f, body);
    return f;
}

// A frame carrying a data packet header: location, incarnation, flags, size (= frame length).
inline Bytes PacketFrame(char type, uint32_t location, uint8_t flags, const Bytes& payload,
                         bool b_bit = false) {
    Bytes body;
    Put32(body, location);
    body.push_back(0);
    body.push_back(flags);
    Put16(body, static_cast<uint32_t>(8 + payload.size()));
    Append(body, payload);
    return Frame(type, body, b_bit);
}

inline Bytes ReasonFrame(char type, uint32_t reason) {
    Bytes body;
    Put32(body, reason);
    return Frame(type, body);
}

}  // namespace asf_test
