// The object and type GUIDs of the ASF header, and reading a GUID from its wire form. Private to
// this folder.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "platform/asf/protocol/bytes.h"
#include "platform/asf/protocol/header.h"

namespace asf::protocol::detail {

// Literals in the text form of the published documents.
consteval Guid G(std::string_view t) { return com::MakeGuid(t); }

inline Guid ReadGuid(std::span<const uint8_t> b, size_t at) {
    Guid g;
    g.Data1 = Le32(b, at);
    g.Data2 = Le16(b, at + 4);
    g.Data3 = Le16(b, at + 6);
    for (size_t i = 0; i < 8; ++i) g.Data4[i] = b[at + 8 + i];
    return g;
}

inline constexpr Guid kHeaderObject = G("75B22630-668E-11CF-A6D9-00AA0062CE6C");
inline constexpr Guid kDataObject = G("75B22636-668E-11CF-A6D9-00AA0062CE6C");
inline constexpr Guid kFileProperties = G("8CABDCA1-A947-11CF-8EE4-00C00C205365");
inline constexpr Guid kStreamProperties = G("B7DC0791-A9B7-11CF-8EE6-00C00C205365");
inline constexpr Guid kHeaderExtension = G("5FBF03B5-A92E-11CF-8EE3-00C00C205365");
inline constexpr Guid kExtendedStreamProperties = G("14E6A5CB-C672-4332-8399-A96952065B5A");
inline constexpr Guid kStreamBitrateProperties = G("7BF875CE-468D-11D1-8D82-006097C9A2B2");
inline constexpr Guid kBitrateMutualExclusion = G("D6E229DC-35DA-11D1-9034-00A0C90349BE");
inline constexpr Guid kAdvancedMutualExclusion = G("A08649CF-4775-4670-8A16-6E35357566CD");
inline constexpr Guid kContentDescription = G("75B22633-668E-11CF-A6D9-00AA0062CE6C");
inline constexpr Guid kContentEncryption = G("2211B3FB-BD23-11D2-B4B7-00A0C955FC6E");
inline constexpr Guid kExtendedContentEncryption = G("298AE614-2622-4C17-B935-DAE07EE9289C");

inline constexpr Guid kAudioMedia = G("F8699E40-5B4D-11CF-A8FD-00805F5C442B");
inline constexpr Guid kVideoMedia = G("BC19EFC0-5B4D-11CF-A8FD-00805F5C442B");

// A GUID as it stands on the wire, as ReadGuid reads it: the three fields little-endian, then the
// eight bytes in their order.
constexpr std::array<uint8_t, 16> WireForm(const Guid& g) {
    auto byte = [](uint32_t value, int index) { return static_cast<uint8_t>(value >> (8 * index)); };
    return {byte(g.Data1, 0), byte(g.Data1, 1), byte(g.Data1, 2), byte(g.Data1, 3),
            byte(g.Data2, 0), byte(g.Data2, 1), byte(g.Data3, 0), byte(g.Data3, 1),
            g.Data4[0],       g.Data4[1],       g.Data4[2],       g.Data4[3],
            g.Data4[4],       g.Data4[5],       g.Data4[6],       g.Data4[7]};
}

// What every header starts with, and what tells an ASF body from anything else.
inline constexpr std::array<uint8_t, 16> kHeaderObjectWire = WireForm(kHeaderObject);

inline constexpr size_t kObjectHeader = 24;       // GUID + u64 size
inline constexpr size_t kHeaderObjectFixed = 30;  // + count, two reserved bytes
inline constexpr size_t kDataObjectStart = 50;
inline constexpr size_t kExtensionFixed = 46;  // + reserved GUID, u16, u32 data size
inline constexpr size_t kStreamPropertiesFixed = 78;

// Where the Stream Properties object embedded in an Extended Stream Properties object starts: after
// the fixed part, the stream names and the payload extension systems. 0 when there is none.
inline size_t EmbeddedStreamPropertiesAt(std::span<const uint8_t> o) {
    if (o.size() < 88) return 0;
    size_t pos = 88;
    for (unsigned names = Le16(o, 84); names > 0 && pos + 4 <= o.size(); --names) pos += 4 + Le16(o, pos + 2);
    for (unsigned systems = Le16(o, 86); systems > 0 && pos + 22 <= o.size(); --systems)
        pos += 22 + Le32(o, pos + 18);
    if (pos + kObjectHeader > o.size() || ReadGuid(o, pos) != kStreamProperties) return 0;
    return pos;
}

}  // namespace asf::protocol::detail
