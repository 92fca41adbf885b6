// The ASF stream header: what its objects say about the file (packet size, live or on demand) and
// about each stream (kind, codec, bitrate, format, caps as the demuxer will put them on its pads),
// and a rewriter that drops streams from a header and repairs its sizes and object count so that
// the demuxer is never told about a stream that gets no data.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/asf/protocol/error.h"
#include "platform/com/guid.h"

namespace asf::protocol {

// A GUID in the object model's field layout (Data1..Data4), filled from the little-endian wire form.
// The object model's GUID: the header carries the same ids that media types use.
using Guid = com::GUID;

enum class StreamKind { kAudio, kVideo, kOther };

struct StreamInfo {
    uint16_t number = 0;  // 1..127
    StreamKind kind = StreamKind::kOther;
    Guid stream_type;  // the Stream Properties type GUID as found
    bool encrypted = false;
    bool hidden = false;   // declared only inside an Extended Stream Properties object
    size_t declared_at = 0;  // where in the header the Stream Properties object read for it starts
    uint32_t bitrate = 0;  // bits per second: bitrate record, else ESP, else the format's own

    uint32_t fourcc = 0;             // video: compression as a little-endian u32 ("WMV2" = 0x32564D57)
    uint16_t format_tag = 0;         // audio: wave format tag (0x0161)
    uint32_t width = 0, height = 0;  // video
    // Video: the size the bitmap header declares, which the demuxer may go by instead; 0 when absent.
    uint32_t format_width = 0, format_height = 0;
    uint32_t sample_rate = 0;        // audio
    uint16_t channels = 0, block_align = 0, bits_per_sample = 0;  // audio
    uint64_t avg_time_per_frame = 0;  // video, 100 ns units, from ESP; 0 = unknown

    std::vector<uint8_t> format;      // audio: WAVEFORMATEX; video: BITMAPINFOHEADER + codec data
    std::vector<uint8_t> codec_data;  // the part after the fixed structure
    std::string caps;                 // GStreamer caps text; empty when no decoder takes this codec

    bool Decodable() const { return !caps.empty() && !encrypted; }
};

struct BitrateExclusion {
    Guid type;  // language, bitrate or unknown exclusion
    std::vector<uint16_t> streams;
};

// What the Content Description object names, as UTF-8; empty where the header has none. Each text
// is cut at its first NUL and at kMaxDescriptionBytes, with any control character replaced by a
// space, so that whatever a server sends can be shown on a line.
struct ContentDescription {
    std::string title;
    std::string author;
};
inline constexpr size_t kMaxDescriptionBytes = 1024;

struct AsfHeader {
    uint64_t header_size = 0;       // Header Object size
    uint64_t total_size = 0;        // header_size + 50 when the Data Object start follows, else header_size
    uint32_t declared_objects = 0;  // "Number of Header Objects" as found
    uint32_t actual_objects = 0;    // top-level objects really present

    Guid file_id;
    uint64_t file_size = 0;
    uint64_t data_packets = 0;   // File Properties; meaningless for broadcasts
    uint64_t play_duration = 0;  // 100 ns, includes preroll
    uint64_t preroll_ms = 0;
    bool broadcast = false;
    bool seekable = false;
    uint32_t packet_size = 0;  // min == max, checked
    uint32_t max_bitrate = 0;

    bool content_encrypted = false;   // a content-encryption object is present
    ContentDescription description;   // from the top-level Content Description object
    std::vector<StreamInfo> streams;  // in header order, hidden ones after the visible
    std::vector<BitrateExclusion> exclusions;

    const StreamInfo* Find(uint16_t number) const;
};

// What a header may declare at most, far beyond any real server's header and low enough that
// parsing, selection and rewriting stay quick whatever a server sends. There are at most 127 streams
// (their numbers are 7 bits; a repeated declaration adds nothing).
inline constexpr size_t kMaxHeaderObjects = 1024;    // top-level objects and extension children together
inline constexpr size_t kMaxExclusions = 64;         // mutual exclusion objects
inline constexpr size_t kMaxExclusionStreams = 127;  // stream numbers one exclusion lists

// Parses a complete header: the Header Object, optionally followed by the 50-byte Data Object start
// (checked when present). Fails with kNotAsf, kTruncatedHeader, kMalformedHeader,
// kVariablePacketSize, kNoStreams, or kHeaderTooLarge for a header beyond kMaxHeaderSize (with the
// Data Object start) or the limits above. Pure; allocates only the result; any thread.
Result<AsfHeader> ParseHeader(std::span<const uint8_t> bytes);

// The size the complete header will have (Header Object size + 50) once its first 24 bytes are
// known; 0 while fewer bytes are there or when they are not an ASF header.
uint64_t ExpectedHeaderSize(std::span<const uint8_t> first_bytes);

// A copy of the header that lists only the streams in `keep`: their Stream Properties, Extended
// Stream Properties, bitrate records and exclusion entries stay, the others go. Of the Stream
// Properties objects only those ParseHeader read a kept stream from stay: a repeated declaration,
// one loose in the header extension, one embedded under another stream's number or for a stream
// declared at the top level goes, so that a demuxer cannot build a stream from a declaration that
// was never checked (an extended object loses its embedded one, and whatever follows it; one at
// the top level, where it is never read, goes whole). The sizes of the
// Header Object and Header Extension and the object count are set to what is present (so an
// over- or under-counted header is repaired even when every stream is kept). Other objects and
// the Data Object start are copied as they are. Fails like ParseHeader. Pure; any thread.
Result<std::vector<uint8_t>> RewriteHeader(std::span<const uint8_t> bytes, const std::set<uint16_t>& keep);

// Sets the data packet counts of a header (File Properties and the Data Object start) to zero in
// place: without a count the demuxer checks for a new header object before each packet, which is
// how a server's switch to another layout reaches it. Pure; any thread.
void ClearPacketCounts(std::vector<uint8_t>& header);

// Sets the header's preroll to zero in place: the demuxer then shows its streams as soon as each
// has data, instead of once each has the preroll's worth (seconds) queued. Pure; any thread.
void ClearPreroll(std::vector<uint8_t>& header);

// Media subtype in the object model's form: the FourCC (video) or wave tag (audio) in Data1 of
// {XXXXXXXX-0000-0010-8000-00AA00389B71}. GUID_NULL-like (all zero) for other streams.
Guid SubtypeGuid(const StreamInfo& stream);

// MEDIATYPE_Video / MEDIATYPE_Audio for those kinds, all zero for others.
Guid MajorTypeGuid(StreamKind kind);

}  // namespace asf::protocol
