// Rewriting a header to the streams that will get data. The demuxer waits for every media kind its
// header lists, so a kind left without a stream must not be listed at all.
#include <algorithm>
#include <functional>
#include <optional>

#include "platform/asf/protocol/guids.h"

namespace asf::protocol {
namespace {

using namespace detail;
using Bytes = std::span<const uint8_t>;

// What stays: the kept stream numbers, and where the declarations that ParseHeader read them from
// start in `origin`, the header being rewritten.
struct Keep {
    std::set<uint16_t> numbers;
    std::set<size_t> declarations;
    Bytes origin;

    bool contains(uint16_t number) const { return numbers.contains(number); }
    bool IsDeclaration(Bytes o) const {
        return declarations.contains(static_cast<size_t>(o.data() - origin.data()));
    }
};

// Calls `visit` for each object in `area`. The rewriter walks only the areas ParseHeader checked
// (the top level and the header extension's children); the bounds are kept here all the same.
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
uint16_t CopyKeptRecords(std::vector<uint8_t>& out, Bytes o, size_t count_at, size_t record_size,
                         const Keep& keep) {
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
void CopyBitrates(std::vector<uint8_t>& out, Bytes o, const Keep& keep) {
    CopyKeptRecords(out, o, 24, 6, keep);
}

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

// The stream number of an Extended Stream Properties object in the extension, which the parser
// checked to be long enough for it; the bounds are kept here all the same.
constexpr size_t kStreamNumberAt = 72;
std::optional<uint16_t> StreamNumber(Bytes o) {
    if (o.size() < kStreamNumberAt + 2) return std::nullopt;
    return Le16(o, kStreamNumberAt) & 0x7F;
}

// Copies one object unless it belongs to a stream that goes; returns whether anything was written.
// `in_extension`: the object is a child of the top-level header extension.
bool CopyObject(std::vector<uint8_t>& out, const Guid& id, Bytes o, const Keep& keep, bool in_extension);

void CopyExtension(std::vector<uint8_t>& out, Bytes o, const Keep& keep) {
    size_t start = out.size();
    Append(out, o.first(kExtensionFixed));
    ForEachObject(o.subspan(kExtensionFixed, std::min<size_t>(Le32(o, 42), o.size() - kExtensionFixed)),
                  [&](const Guid& id, Bytes child) { CopyObject(out, id, child, keep, true); });
    PutLe32(out, start + 42, static_cast<uint32_t>(out.size() - start - kExtensionFixed));
    CloseObject(out, start);
}

// An extended object of a kept stream, without the Stream Properties object embedded in it unless
// that is the declaration the stream was read from, and without whatever follows that object. The
// embedded object comes last: nothing that ParseHeader read is cut.
void CopyExtendedStream(std::vector<uint8_t>& out, Bytes o, const Keep& keep) {
    size_t end = EmbeddedStreamPropertiesAt(o);
    if (end == 0) return Append(out, o);
    Bytes embedded = o.subspan(end);
    if (keep.IsDeclaration(embedded))
        end += static_cast<size_t>(std::min<uint64_t>(Le64(embedded, 16), embedded.size()));
    size_t start = out.size();
    Append(out, o.first(end));
    CloseObject(out, start);
}

bool CopyObject(std::vector<uint8_t>& out, const Guid& id, Bytes o, const Keep& keep, bool in_extension) {
    if (id == kStreamProperties) {
        // Only the very objects the kept streams were read from: wherever else one stands, the
        // demuxer could take it for the stream instead.
        if (!keep.IsDeclaration(o)) return false;
        Append(out, o);
        return true;
    }
    if (id == kExtendedStreamProperties) {
        // Read only inside the extension; at the top level it was never checked.
        std::optional<uint16_t> number = StreamNumber(o);
        if (!in_extension || !number || !keep.contains(*number)) return false;
        CopyExtendedStream(out, o, keep);
        return true;
    }
    if (id == kStreamBitrateProperties && o.size() >= 26) {
        CopyBitrates(out, o, keep);
        return true;
    }
    if (IsExclusion(id) && o.size() >= 42) return CopyExclusion(out, o, keep);
    if (id == kHeaderExtension) {
        // An extension inside the extension is not read by the parser, so nothing in it was
        // checked; the demuxer would be handed whatever nesting it holds. It goes whole, unopened.
        if (in_extension || o.size() < kExtensionFixed) return false;
        CopyExtension(out, o, keep);
        return true;
    }
    Append(out, o);
    return true;
}

}  // namespace

Result<std::vector<uint8_t>> RewriteHeader(std::span<const uint8_t> bytes,
                                           const std::set<uint16_t>& numbers) {
    auto parsed = ParseHeader(bytes);
    if (!parsed) return parsed.Failure();
    Keep keep{numbers, {}, bytes};
    for (const StreamInfo& s : parsed->streams)
        if (numbers.contains(s.number)) keep.declarations.insert(s.declared_at);
    if (keep.declarations.empty())
        return MakeError(ErrorCode::kNoStreams, "none of the kept streams is in the header");
    std::vector<uint8_t> out(bytes.begin(), bytes.begin() + kHeaderObjectFixed);
    uint32_t count = 0;
    ForEachObject(bytes.subspan(kHeaderObjectFixed, parsed->header_size - kHeaderObjectFixed),
                  [&](const Guid& id, Bytes o) { count += CopyObject(out, id, o, keep, false) ? 1 : 0; });
    PutLe32(out, 24, count);
    CloseObject(out, 0);
    Append(out, bytes.subspan(parsed->header_size, parsed->total_size - parsed->header_size));
    return out;
}

namespace {

// Offsets of the packet counts (in the File Properties Object and in the Data Object start) and of
// the preroll.
constexpr size_t kFilePropertiesPacketCount = 56;
constexpr size_t kDataObjectPacketCount = 40;
constexpr size_t kFilePropertiesPreroll = 80;

// Writes `value` over the 64-bit field at `field` of the header's File Properties object, when the
// object is whole within the bytes. Returns the header's declared size, or 0 when it is unusable.
uint64_t PutFileProperty(std::vector<uint8_t>& bytes, size_t field, uint64_t value) {
    if (bytes.size() < kHeaderObjectFixed) return 0;
    // The declared size is trusted only as far as the bytes go, and not at all below the fixed part.
    const uint64_t header_size = Le64(bytes, 16);
    if (header_size < kHeaderObjectFixed) return 0;
    const Bytes objects = Bytes(bytes).first(std::min<uint64_t>(header_size, bytes.size()));
    for (size_t at = kHeaderObjectFixed; objects.size() - at >= kObjectHeader;) {
        uint64_t size = Le64(objects, at + 16);
        if (size < kObjectHeader || size > objects.size() - at) break;
        if (ReadGuid(objects, at) == kFileProperties && size >= field + 8) PutLe64(bytes, at + field, value);
        at += size;
    }
    return header_size;
}

}  // namespace

void ClearPacketCounts(std::vector<uint8_t>& bytes) {
    const uint64_t header_size = PutFileProperty(bytes, kFilePropertiesPacketCount, 0);
    if (header_size == 0) return;
    if (header_size <= bytes.size() && bytes.size() - header_size >= kDataObjectStart)
        PutLe64(bytes, header_size + kDataObjectPacketCount, 0);
}

void ClearPreroll(std::vector<uint8_t>& bytes) { PutFileProperty(bytes, kFilePropertiesPreroll, 0); }

}  // namespace asf::protocol
