// Rewriting a header to the streams that will get data. The demuxer waits for every media kind its
// header lists, so a kind left without a stream must not be listed at all.
#include <algorithm>
#include <functional>

#include "platform/asf/protocol/guids.h"

namespace asf::protocol {
namespace {

using namespace detail;
using Bytes = std::span<const uint8_t>;
using Keep = std::set<uint16_t>;

// Calls `visit` for each object in `area`. ParseHeader checked the areas it walks; the bounds are
// kept here too for the ones it does not (an extension nested where none belongs).
void ForEachObject(Bytes area, const std::function<void(const Guid&, Bytes)>& visit) {
    for (size_t pos = 0; pos + kObjectHeader <= area.size();) {
        uint64_t size = Le64(area, pos + 16);
        if (size < kObjectHeader || size > area.size() - pos) return;
        visit(ReadGuid(area, pos), area.subspan(pos, size));
        pos += size;
    }
}

void Append(std::vector<uint8_t>& out, Bytes bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Sets the object's size field to what was written since `start`.
void CloseObject(std::vector<uint8_t>& out, size_t start) {
    PutLe64(out, start + 16, out.size() - start);
}

// Copies the object up to its record list, then only the records of kept streams; each record
// starts with the stream number. Returns how many were kept, with the count field and size set.
uint16_t CopyKeptRecords(std::vector<uint8_t>& out, Bytes o, size_t count_at, size_t record_size, const Keep& keep) {
    const size_t start = out.size();
    const size_t first = count_at + 2;
    Append(out, o.first(first));
    uint16_t kept = 0;
    for (size_t i = 0, n = Le16(o, count_at); i < n && first + record_size * (i + 1) <= o.size(); ++i) {
        const size_t at = first + record_size * i;
        if (!keep.contains(Le16(o, at) & 0x7F)) continue;
        Append(out, o.subspan(at, record_size));
        ++kept;
    }
    PutLe16(out, start + count_at, kept);
    CloseObject(out, start);
    return kept;
}

// Records: u16 flags with the stream number, u32 average bitrate.
void CopyBitrates(std::vector<uint8_t>& out, Bytes o, const Keep& keep) { CopyKeptRecords(out, o, 24, 6, keep); }

// Both kinds of mutual exclusion share the layout: type GUID, u16 count, u16 stream numbers. An
// exclusion that no longer names any stream is dropped.
bool CopyExclusion(std::vector<uint8_t>& out, Bytes o, const Keep& keep) {
    const size_t start = out.size();
    if (CopyKeptRecords(out, o, 40, 2, keep) > 0) return true;
    out.resize(start);
    return false;
}

bool IsExclusion(const Guid& id) {
    return id == kBitrateMutualExclusion || id == kAdvancedMutualExclusion;
}

// Copies one object unless it belongs to a stream that goes; returns whether anything was written.
bool CopyObject(std::vector<uint8_t>& out, const Guid& id, Bytes o, const Keep& keep);

void CopyExtension(std::vector<uint8_t>& out, Bytes o, const Keep& keep) {
    size_t start = out.size();
    Append(out, o.first(kExtensionFixed));
    ForEachObject(o.subspan(kExtensionFixed, std::min<size_t>(Le32(o, 42), o.size() - kExtensionFixed)),
                  [&](const Guid& id, Bytes child) { CopyObject(out, id, child, keep); });
    PutLe32(out, start + 42, static_cast<uint32_t>(out.size() - start - kExtensionFixed));
    CloseObject(out, start);
}

bool CopyObject(std::vector<uint8_t>& out, const Guid& id, Bytes o, const Keep& keep) {
    if (id == kStreamProperties && !keep.contains(Le16(o, 72) & 0x7F)) return false;
    if (id == kExtendedStreamProperties && !keep.contains(Le16(o, 72) & 0x7F)) return false;
    if (id == kStreamBitrateProperties && o.size() >= 26) {
        CopyBitrates(out, o, keep);
        return true;
    }
    if (IsExclusion(id) && o.size() >= 42) return CopyExclusion(out, o, keep);
    if (id == kHeaderExtension && o.size() >= kExtensionFixed) {
        CopyExtension(out, o, keep);
        return true;
    }
    Append(out, o);
    return true;
}

}  // namespace

Result<std::vector<uint8_t>> RewriteHeader(std::span<const uint8_t> bytes, const std::set<uint16_t>& keep) {
    auto parsed = ParseHeader(bytes);
    if (!parsed) return parsed.Failure();
    bool any = false;
    for (const StreamInfo& s : parsed->streams) any = any || keep.contains(s.number);
    if (!any) return MakeError(ErrorCode::kNoStreams, "none of the kept streams is in the header");
    std::vector<uint8_t> out(bytes.begin(), bytes.begin() + kHeaderObjectFixed);
    uint32_t count = 0;
    ForEachObject(bytes.subspan(kHeaderObjectFixed, parsed->header_size - kHeaderObjectFixed),
                  [&](const Guid& id, Bytes o) { count += CopyObject(out, id, o, keep) ? 1 : 0; });
    PutLe32(out, 24, count);
    CloseObject(out, 0);
    Append(out, bytes.subspan(parsed->header_size, parsed->total_size - parsed->header_size));
    return out;
}

// Offsets of the packet counts: in the File Properties Object and in the Data Object start.
constexpr size_t kFilePropertiesPacketCount = 56;
constexpr size_t kDataObjectPacketCount = 40;
constexpr uint8_t kFilePropertiesGuid[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                             0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};

uint64_t ReadLe64(const std::vector<uint8_t>& bytes, size_t at) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[at + static_cast<size_t>(i)];
    return value;
}

void ClearPacketCounts(std::vector<uint8_t>& bytes) {
    uint64_t header_size = ReadLe64(bytes, 16);
    for (size_t at = 30; at + 24 <= header_size;) {
        uint64_t size = ReadLe64(bytes, at + 16);
        if (size < 24 || at + size > header_size) break;
        if (std::equal(kFilePropertiesGuid, kFilePropertiesGuid + 16, bytes.begin() + static_cast<ptrdiff_t>(at)) &&
            size >= 64)
            PutLe64(bytes, at + kFilePropertiesPacketCount, 0);
        at += size;
    }
    if (bytes.size() >= header_size + 50) PutLe64(bytes, header_size + kDataObjectPacketCount, 0);
}

}  // namespace asf::protocol
