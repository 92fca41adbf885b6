/*
 * Parses a complete ASF header into an AsfHeader and offers small helpers for its size and media
 * type GUIDs. Read() checks the outer Header Object, then ReadChildren() walks the objects inside
 * and ReadObject() sends each known one to its reader; a header extension leads back into
 * ReadChildren() one level down. Objects can come in any order, so hidden streams, bitrates and
 * extended properties are gathered aside and joined to the streams by Finish(). An error from any
 * reader ends the parse, and no partial header is returned.
 */
#include "platform/asf/protocol/header.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "platform/asf/protocol/caps.h"
#include "platform/asf/protocol/framing.h"
#include "platform/asf/protocol/guids.h"
#include "platform/com/ids.h"
#include "platform/com/text.h"

namespace asf::protocol {
namespace {

using namespace detail;
using Bytes = std::span<const uint8_t>;

// Servers use packets from under 1,000 to about 16,000 bytes, writers allow up to 64 KiB, and a
// streaming-protocol data frame cannot carry more (its length field has 16 bits). A larger size
// only serves to make the padding of tiny packets cost a client memory and time.
constexpr uint32_t kMaxPacketSize = 64u << 10;

// UTF-16LE text of a description, up to its first NUL, on one line, at most kMaxDescriptionBytes
// of UTF-8 (cut before a character that would not fit whole).
std::string DescriptionText(Bytes bytes) {
    // An odd last byte is ignored, since a unit needs two. Control characters become spaces, which
    // keeps line breaks out of the result.
    std::u16string wide;
    for (size_t at = 0; at + 1 < bytes.size(); at += 2) {
        const char16_t unit = Le16(bytes, at);
        if (unit == 0) break;
        wide += unit < 0x20 || unit == 0x7F ? u' ' : unit;
    }
    std::string text = com::Utf16ToUtf8(wide);
    if (text.size() <= kMaxDescriptionBytes) return text;
    // text[cut] is the first byte left out. While it is a UTF-8 continuation byte the cut falls
    // inside a character, so it moves back to that character's lead byte and drops the character
    // whole.
    size_t cut = kMaxDescriptionBytes;
    while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

std::string At(size_t offset) {
    return " at offset " + std::to_string(offset);
}

// What an Extended Stream Properties object adds to a stream declared elsewhere.
struct Extension {
    // 0 means no rate is given, and Finish() then leaves the stream's own bitrate alone.
    uint32_t data_bitrate = 0;
    uint64_t avg_time_per_frame = 0;
};

// Walks the header's objects once and collects what they say. Every read is bounds-checked against
// the object it belongs to; the first violation ends the walk with a named error.
class HeaderReader {
public:
    // The bytes are borrowed and must outlive Read(). A reader serves for one header, since Read()
    // moves its result out.
    explicit HeaderReader(Bytes bytes) : bytes_(bytes) {}
    Result<AsfHeader> Read();

private:
    // base is where area starts within the whole header; it serves only the offsets in error
    // texts.
    std::optional<Error> ReadChildren(Bytes area, size_t base, bool top_level);
    std::optional<Error> ReadObject(const Guid& id, Bytes object, size_t offset, bool top_level);
    std::optional<Error> ReadFileProperties(Bytes o, size_t offset);
    std::optional<Error> ReadStreamProperties(Bytes o, size_t offset, bool hidden);
    std::optional<Error> ReadExtension(Bytes o, size_t offset);
    std::optional<Error> ReadExtendedStream(Bytes o, size_t offset);
    void ReadBitrates(Bytes o);
    void ReadDescription(Bytes o);
    std::optional<Error> ReadExclusion(Bytes o, size_t count_at);
    std::optional<Error> Finish();

    Bytes bytes_;
    AsfHeader header_;
    size_t objects_ = 0;  // at every level read
    bool have_file_properties_ = false;
    // Streams declared inside Extended Stream Properties objects, held back until Finish() knows
    // which numbers have a top-level declaration.
    std::vector<StreamInfo> hidden_;
    // Keyed by the 7-bit stream number, like extensions_; a later entry for the same number
    // replaces the earlier one.
    std::map<uint16_t, uint32_t> bitrates_;
    std::map<uint16_t, Extension> extensions_;
};

// Walks the objects lying back to back in area, which must be filled exactly: fewer than 24 bytes
// left over count as a truncated object.
std::optional<Error> HeaderReader::ReadChildren(Bytes area, size_t base, bool top_level) {
    size_t pos = 0;
    while (pos < area.size()) {
        if (area.size() - pos < kObjectHeader)
            return MakeError(ErrorCode::kTruncatedHeader, "object" + At(base + pos));
        uint64_t size = Le64(area, pos + 16);
        // A size of 0 would leave pos where it is and the loop would never end.
        if (size < kObjectHeader)
            return MakeError(ErrorCode::kMalformedHeader,
                             "object size " + std::to_string(size) + At(base + pos));
        // Compared with what is left rather than as pos + size, because a huge 64-bit size could
        // make that sum wrap round.
        if (size > area.size() - pos)
            return MakeError(ErrorCode::kTruncatedHeader,
                             "object of " + std::to_string(size) + " bytes" + At(base + pos));
        if (top_level) ++header_.actual_objects;
        // Counts nested objects too, so a header cannot get round the limit by putting them in its
        // extension.
        if (++objects_ > kMaxHeaderObjects)
            return MakeError(ErrorCode::kHeaderTooLarge,
                             "more than " + std::to_string(kMaxHeaderObjects) + " objects" + At(base + pos));
        if (auto error = ReadObject(ReadGuid(area, pos), area.subspan(pos, size), base + pos, top_level))
            return error;
        pos += size;
    }
    return std::nullopt;
}

// Objects with other GUIDs are skipped without error. The extension is followed only at top level,
// so ReadChildren() nests at most two deep.
std::optional<Error> HeaderReader::ReadObject(const Guid& id, Bytes o, size_t offset, bool top_level) {
    if (id == kFileProperties && top_level) return ReadFileProperties(o, offset);
    if (id == kStreamProperties && top_level) return ReadStreamProperties(o, offset, false);
    if (id == kHeaderExtension && top_level) return ReadExtension(o, offset);
    if (id == kExtendedStreamProperties && !top_level) return ReadExtendedStream(o, offset);
    if (id == kStreamBitrateProperties) ReadBitrates(o);
    // The stream count follows the 24-byte object header and a 16-byte GUID, hence 40.
    if (id == kBitrateMutualExclusion || id == kAdvancedMutualExclusion) return ReadExclusion(o, 40);
    if (id == kContentEncryption || id == kExtendedContentEncryption) header_.content_encrypted = true;
    if (id == kContentDescription && top_level) ReadDescription(o);
    return std::nullopt;
}

// A description is only shown to people: a short or inconsistent one is left out rather than
// failing a stream that plays.
void HeaderReader::ReadDescription(Bytes o) {
    // Five 16-bit lengths follow the object header, so the texts start at 34. With a title of 10
    // bytes and an author of 6, the title takes bytes 34 to 43 and the author 44 to 49.
    constexpr size_t kLengthsAt = kObjectHeader, kTextsAt = kObjectHeader + 10;
    if (o.size() < kTextsAt) return;
    const size_t title_length = Le16(o, kLengthsAt), author_length = Le16(o, kLengthsAt + 2);
    if (title_length + author_length > o.size() - kTextsAt) return;
    header_.description.title = DescriptionText(o.subspan(kTextsAt, title_length));
    header_.description.author = DescriptionText(o.subspan(kTextsAt + title_length, author_length));
}

std::optional<Error> HeaderReader::ReadFileProperties(Bytes o, size_t offset) {
    // 104 is the end of the last field read, the 32-bit bitrate at offset 100, so this one test
    // covers every read below.
    if (o.size() < 104) return MakeError(ErrorCode::kTruncatedHeader, "file properties" + At(offset));
    header_.file_id = ReadGuid(o, 24);
    header_.file_size = Le64(o, 40);
    header_.data_packets = Le64(o, 56);
    header_.play_duration = Le64(o, 64);
    header_.preroll_ms = Le64(o, 80);
    uint32_t flags = Le32(o, 88);
    header_.broadcast = flags & 1;
    header_.seekable = flags & 2;
    uint32_t min_size = Le32(o, 92), max_size = Le32(o, 96);
    // Data packets are padded to one fixed size, so a header that gives a range is refused.
    if (min_size != max_size)
        return MakeError(ErrorCode::kVariablePacketSize,
                         std::to_string(min_size) + " to " + std::to_string(max_size) + " bytes");
    if (min_size == 0 || min_size > kMaxPacketSize)
        return MakeError(ErrorCode::kMalformedHeader, "packet size " + std::to_string(min_size));
    header_.packet_size = min_size;
    header_.max_bitrate = Le32(o, 100);
    have_file_properties_ = true;
    return std::nullopt;
}

// The caller has checked for at least 14 bytes. The fields after that are optional and are read
// only as far as the format data reaches.
void ReadAudioFormat(Bytes f, StreamInfo& s) {
    s.format_tag = Le16(f, 0);
    s.channels = Le16(f, 2);
    s.sample_rate = Le32(f, 4);
    // The format gives bytes per second: 16,000 becomes 128,000 bits per second. Finish() may
    // replace this with a rate from another object.
    s.bitrate = Le32(f, 8) * 8;
    s.block_align = Le16(f, 12);
    if (f.size() >= 16) s.bits_per_sample = Le16(f, 14);
    if (f.size() >= 18) {
        // The declared length of the codec data is cut to what is there: 10 declared bytes in a
        // 24-byte format yield 6.
        size_t extra = std::min<size_t>(Le16(f, 16), f.size() - 18);
        s.codec_data.assign(f.begin() + 18, f.begin() + 18 + static_cast<ptrdiff_t>(extra));
    }
    s.format.assign(f.begin(), f.end());
}

// The caller has checked for the 11 bytes before the bitmap header: width, height, one byte and
// the header's 16-bit size. That size is cut to the bytes present.
void ReadVideoFormat(Bytes f, StreamInfo& s) {
    s.width = Le32(f, 0);
    s.height = Le32(f, 4);
    Bytes bih = f.subspan(11, std::min<size_t>(Le16(f, 9), f.size() - 11));
    s.format.assign(bih.begin(), bih.end());
    if (bih.size() < 40) return;  // no bitmap header: nothing says which codec this is
    s.format_width = Le32(bih, 4);
    // Negative heights mean rows stored top-down; INT32_MIN has no positive int32_t, so widen first.
    s.format_height = static_cast<uint32_t>(std::llabs(static_cast<int32_t>(Le32(bih, 8))));
    // The outer picture size wins; the bitmap header's fills in only where the outer one is 0.
    if (s.width == 0) s.width = s.format_width;
    if (s.height == 0) s.height = s.format_height;
    s.fourcc = Le32(bih, 16);
    s.codec_data.assign(bih.begin() + 40, bih.end());
}

// Reads a declaration found at top level or, with hidden set, one embedded in an Extended Stream
// Properties object. A stream that is neither audio nor video is still listed, but its format data
// is not read.
std::optional<Error> HeaderReader::ReadStreamProperties(Bytes o, size_t offset, bool hidden) {
    if (o.size() < kStreamPropertiesFixed)
        return MakeError(ErrorCode::kTruncatedHeader, "stream properties" + At(offset));
    // Held in 64 bits so that the sum below cannot wrap, even with both 32-bit sizes at their
    // maximum.
    uint64_t type_size = Le32(o, 64), correction_size = Le32(o, 68);
    if (kStreamPropertiesFixed + type_size + correction_size > o.size())
        return MakeError(ErrorCode::kTruncatedHeader, "stream format data" + At(offset));
    StreamInfo s;
    s.stream_type = ReadGuid(o, 24);
    uint16_t flags = Le16(o, 72);
    // The low seven bits are the number and the top bit marks encryption: 0x8002 is stream 2,
    // encrypted.
    s.number = flags & 0x7F;
    s.encrypted = flags & 0x8000;
    s.hidden = hidden;
    s.declared_at = offset;
    if (s.number == 0) return MakeError(ErrorCode::kMalformedHeader, "stream number 0" + At(offset));
    // The first top-level declaration wins. Hidden ones are not tested here, because
    // ReadExtendedStream() counts on a new last entry in hidden_ after each success.
    if (!hidden && header_.Find(s.number)) return std::nullopt;  // a repeated declaration adds nothing
    Bytes format = o.subspan(kStreamPropertiesFixed, type_size);
    if (s.stream_type == kAudioMedia) {
        if (format.size() < 14) return MakeError(ErrorCode::kMalformedHeader, "audio format" + At(offset));
        s.kind = StreamKind::kAudio;
        ReadAudioFormat(format, s);
    } else if (s.stream_type == kVideoMedia) {
        if (format.size() < 11) return MakeError(ErrorCode::kMalformedHeader, "video format" + At(offset));
        s.kind = StreamKind::kVideo;
        ReadVideoFormat(format, s);
    }
    (hidden ? hidden_ : header_.streams).push_back(std::move(s));
    return std::nullopt;
}

std::optional<Error> HeaderReader::ReadExtension(Bytes o, size_t offset) {
    if (o.size() < kExtensionFixed)
        return MakeError(ErrorCode::kTruncatedHeader, "header extension" + At(offset));
    uint64_t data_size = Le32(o, 42);
    if (kExtensionFixed + data_size > o.size())
        return MakeError(ErrorCode::kTruncatedHeader, "header extension data" + At(offset));
    // Passing false keeps file properties, plain stream properties and further extensions from
    // being read at this level.
    return ReadChildren(o.subspan(kExtensionFixed, data_size), offset + kExtensionFixed, false);
}

std::optional<Error> HeaderReader::ReadExtendedStream(Bytes o, size_t offset) {
    if (o.size() < 88)
        return MakeError(ErrorCode::kTruncatedHeader, "extended stream properties" + At(offset));
    uint16_t number = Le16(o, 72) & 0x7F;
    // Stored even when no stream is embedded, since the stream may be declared at top level,
    // before or after this object.
    extensions_[number] = Extension{Le32(o, 40), Le64(o, 76)};
    // Streams of other bitrates are often declared only here, by an embedded Stream Properties object.
    size_t pos = EmbeddedStreamPropertiesAt(o);
    if (pos == 0) return std::nullopt;
    uint64_t size = Le64(o, pos + 16);
    // The search only made sure that the embedded object's 24-byte header fits, so its declared
    // size is still unchecked.
    if (size < kObjectHeader || size > o.size() - pos)
        return MakeError(ErrorCode::kTruncatedHeader, "embedded stream properties" + At(offset + pos));
    if (auto error = ReadStreamProperties(o.subspan(pos, size), offset + pos, true)) return error;
    // A declaration under another stream's number belongs to nothing the rewriter could keep.
    if (hidden_.back().number != number) hidden_.pop_back();
    return std::nullopt;
}

// Each record is a 16-bit field with the stream number and a 32-bit rate, six bytes from offset
// 26. Reading stops at the object's end: a count of 3 in a 38-byte object yields two records.
void HeaderReader::ReadBitrates(Bytes o) {
    if (o.size() < 26) return;
    size_t count = Le16(o, 24);
    for (size_t i = 0; i < count && 26 + 6 * i + 6 <= o.size(); ++i)
        bitrates_[Le16(o, 26 + 6 * i) & 0x7F] = Le32(o, 26 + 6 * i + 2);
}

// An object too short for its count is ignored, but too many objects or streams fail the header,
// which bounds the memory they can take.
std::optional<Error> HeaderReader::ReadExclusion(Bytes o, size_t count_at) {
    if (o.size() < count_at + 2) return std::nullopt;
    if (header_.exclusions.size() == kMaxExclusions)
        return MakeError(ErrorCode::kHeaderTooLarge,
                         "more than " + std::to_string(kMaxExclusions) + " mutual exclusion objects");
    BitrateExclusion exclusion{ReadGuid(o, 24), {}};
    size_t count = Le16(o, count_at);
    if (count > kMaxExclusionStreams)
        return MakeError(ErrorCode::kHeaderTooLarge,
                         "a mutual exclusion of " + std::to_string(count) + " streams");
    for (size_t i = 0; i < count && count_at + 2 + 2 * i + 2 <= o.size(); ++i)
        exclusion.streams.push_back(Le16(o, count_at + 2 + 2 * i) & 0x7F);
    header_.exclusions.push_back(std::move(exclusion));
    return std::nullopt;
}

// Runs after the whole walk. Hidden streams join the list first, so that they get their rates and
// caps in the second loop as well.
std::optional<Error> HeaderReader::Finish() {
    if (!have_file_properties_) return MakeError(ErrorCode::kMalformedHeader, "no file properties object");
    // A top-level declaration beats a hidden one of the same number, and of several hidden ones
    // the first is kept, as Find() then sees it.
    for (StreamInfo& s : hidden_)
        if (!header_.Find(s.number)) header_.streams.push_back(std::move(s));
    for (StreamInfo& s : header_.streams) {
        auto ext = extensions_.find(s.number);
        if (ext != extensions_.end()) {
            s.avg_time_per_frame = ext->second.avg_time_per_frame;
            // Rates are applied from weakest to strongest: the format's own, this one, then the
            // bitrate object's; a 0 never replaces anything. With 128,000, 0 and 135,000 the
            // stream ends up at 135,000.
            if (ext->second.data_bitrate) s.bitrate = ext->second.data_bitrate;
        }
        if (auto rate = bitrates_.find(s.number); rate != bitrates_.end() && rate->second)
            s.bitrate = rate->second;
        // Built last, so that BuildCaps() gets the stream with its final frame time and bitrate.
        s.caps = BuildCaps(s);
    }
    if (header_.streams.empty()) return MakeError(ErrorCode::kNoStreams);
    return std::nullopt;
}

Result<AsfHeader> HeaderReader::Read() {
    // Compares only the bytes present: ten correct bytes pass here and are then reported as
    // truncated, while empty or different input is kNotAsf.
    size_t have = std::min(bytes_.size(), size_t{16});
    if (!std::equal(bytes_.begin(), bytes_.begin() + static_cast<ptrdiff_t>(have),
                    kHeaderObjectWire.begin()) ||
        have == 0)
        return MakeError(ErrorCode::kNotAsf, "no header object");
    if (bytes_.size() < kHeaderObjectFixed) return MakeError(ErrorCode::kTruncatedHeader, "header object");
    uint64_t size = Le64(bytes_, 16);
    if (size < kHeaderObjectFixed)
        return MakeError(ErrorCode::kMalformedHeader, "header size " + std::to_string(size));
    // Tested before the comparison with the input's length, so an oversized header is named as
    // such even when only its start was passed in.
    if (size > kMaxHeaderSize - kDataObjectStart)
        return MakeError(ErrorCode::kHeaderTooLarge, "a header object of " + std::to_string(size) + " bytes");
    if (size > bytes_.size())
        return MakeError(ErrorCode::kTruncatedHeader,
                         std::to_string(bytes_.size()) + " of " + std::to_string(size) + " bytes");
    if (bytes_[29] != 2)
        return MakeError(ErrorCode::kMalformedHeader, "Reserved2 is " + std::to_string(bytes_[29]));
    header_.header_size = size;
    header_.total_size = size;
    header_.declared_objects = Le32(bytes_, 24);
    // The Header Object may come alone. If anything follows, it must be at least the 50-byte start
    // of a Data Object: after a 5,000-byte header object, 5,000 or 5,050 bytes pass but 5,020 do
    // not.
    if (bytes_.size() > size) {
        if (bytes_.size() - size < kDataObjectStart)
            return MakeError(ErrorCode::kTruncatedHeader, "data object start");
        if (ReadGuid(bytes_, size) != kDataObject)
            return MakeError(ErrorCode::kMalformedHeader, "header not followed by a data object");
        header_.total_size = size + kDataObjectStart;
    }
    // The children start after the 30 fixed bytes; the same 30 as base makes reported offsets
    // count from the start of the input.
    if (auto error = ReadChildren(bytes_.subspan(kHeaderObjectFixed, size - kHeaderObjectFixed),
                                  kHeaderObjectFixed, true))
        return *error;
    if (auto error = Finish()) return *error;
    return std::move(header_);
}

}  // namespace

// Returns the first match, or null when there is none. The pointer leads into streams, so adding
// to that list can invalidate it.
const StreamInfo* AsfHeader::Find(uint16_t number) const {
    for (const StreamInfo& s : streams)
        if (s.number == number) return &s;
    return nullptr;
}

Result<AsfHeader> ParseHeader(std::span<const uint8_t> bytes) {
    return HeaderReader(bytes).Read();
}

// Returns 0 while the 24-byte object header is incomplete or the GUID differs. The cap keeps the
// addition from wrapping: a size of 2^64 - 1 plus 50 would come out as 49. FrameParser checks the
// result against kMaxHeaderSize itself.
uint64_t ExpectedHeaderSize(std::span<const uint8_t> first_bytes) {
    if (first_bytes.size() < kObjectHeader || ReadGuid(first_bytes, 0) != kHeaderObject) return 0;
    return std::min<uint64_t>(Le64(first_bytes, 16), uint64_t{1} << 62) + kDataObjectStart;
}

// Audio passes its format tag where video passes its four-character code. A stream of any other
// kind gets the all-zero GUID, as it does from MajorTypeGuid().
Guid SubtypeGuid(const StreamInfo& stream) {
    if (stream.kind == StreamKind::kVideo) return com::SubtypeFromFourcc(stream.fourcc);
    if (stream.kind == StreamKind::kAudio) return com::SubtypeFromFourcc(stream.format_tag);
    return Guid{};
}

Guid MajorTypeGuid(StreamKind kind) {
    if (kind == StreamKind::kVideo) return com::MEDIATYPE_Video;
    if (kind == StreamKind::kAudio) return com::MEDIATYPE_Audio;
    return Guid{};
}

}  // namespace asf::protocol
