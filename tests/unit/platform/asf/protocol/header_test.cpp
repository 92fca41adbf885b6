// Header parsing and rewriting over small headers built field by field: what each stream is, which
// broken headers are refused with which error, and that a rewritten header parses back to exactly
// the streams kept.
#include "platform/asf/protocol/header.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/unit/platform/asf/protocol/asf_builder.h"

namespace {

using namespace asf_test;
using asf::protocol::AsfHeader;
using asf::protocol::ErrorName;
using asf::protocol::ParseHeader;
using asf::protocol::RewriteHeader;
using asf::protocol::StreamInfo;
using asf::protocol::StreamKind;

// Checks header parsing and rewriting mostly by way of text: Summary parses a header and gives one
// line with the packet size, the object counts and the streams, whose format part Codec writes, or
// else the name of the error. The small builders below make the objects that the tables join into
// headers. Rewritten headers go back through the same Summary, so those tests also depend on the
// parser being right. Fields that the line leaves out, such as caps, exclusions, codec data and
// the content description, are compared directly on the parsed header.
std::string Codec(const StreamInfo& s) {
    if (s.kind == StreamKind::kVideo) {
        std::string text;
        for (int i = 0; i < 4; ++i) text += static_cast<char>(s.fourcc >> (8 * i));
        return text + " " + std::to_string(s.width) + "x" + std::to_string(s.height);
    }
    char tag[16];
    std::snprintf(tag, sizeof tag, "%04x", s.format_tag);
    return tag + (" " + std::to_string(s.sample_rate) + "/" + std::to_string(s.channels));
}

// "packet=3200 live=0 | 1 video WMV2 320x240 64000 | ..." or the error name.
std::string Summary(const Bytes& bytes) {
    // Parsing is the only step that can fail, so the text is either an error name alone or the
    // full line, and a table can hold both kinds of result.
    auto parsed = ParseHeader(bytes);
    if (!parsed) return std::string(ErrorName(parsed.Failure().code));
    const AsfHeader& h = *parsed;
    std::string text = "packet=" + std::to_string(h.packet_size) + " live=" + std::to_string(h.broadcast) +
                       " objects=" + std::to_string(h.declared_objects) + "/" +
                       std::to_string(h.actual_objects);
    for (const StreamInfo& s : h.streams) {
        const char* kind = s.kind == StreamKind::kVideo   ? "video"
                           : s.kind == StreamKind::kAudio ? "audio"
                                                          : "other";
        // A stream of another kind has no codec text but keeps both spaces around it, hence the
        // double space in "3 other  0" in the table.
        text += " | " + std::to_string(s.number) + " " + kind + " " +
                (s.kind == StreamKind::kOther ? "" : Codec(s)) + " " + std::to_string(s.bitrate) +
                (s.encrypted ? " encrypted" : "") + (s.hidden ? " hidden" : "") +
                (s.Decodable() ? "" : " undecodable");
    }
    return text;
}

// The rate is given in bytes per second and the parser reports bits, so 8000 appears as 64000 in
// the summaries. 371 is the block align, and the ten bytes at the end are codec data.
Bytes Wma2(uint32_t avg_bytes = 8000) {
    return AudioFormat(0x0161, 1, 44100, avg_bytes, 371, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0});
}
// The frame size is fixed at 320x240, so the table's rows differ only in number, codec and
// encryption.
Bytes Video(uint16_t number, std::string_view fourcc = "WMV2", bool encrypted = false) {
    return StreamProperties(kVideoId, number, VideoFormat(320, 240, fourcc), encrypted);
}
Bytes Audio(uint16_t number) {
    return StreamProperties(kAudioId, number, Wma2());
}

// Sets the u64 size field of the object found at `offset`.
Bytes WithSizeAt(Bytes b, size_t offset, uint64_t size) {
    // The size follows the object's 16-byte GUID, low byte first: 5000, or 0x1388, is written as
    // 0x88, 0x13 and six zeros. Nothing else is adjusted, so the object no longer agrees with the
    // bytes around it.
    for (int i = 0; i < 8; ++i) b[offset + 16 + i] = static_cast<uint8_t>(size >> (8 * i));
    return b;
}

// Streams appear in the order in which the parser lists them, which is not that of their numbers:
// the multi-bitrate header gives 1, 2, 5, 4, 3. The pair after "objects=" is the declared count
// and the count found, so 9/3 is a header that claims nine objects and has three, which is
// accepted.
TEST(ParseHeader, Table) {
    Bytes plain = PlainHeader();
    // The Header Object's own fields take 30 bytes: GUID 16, size 8, object count 4 and two
    // reserved bytes. File properties come first in the plain header, so the object behind them is
    // stream 1.
    size_t stream1_at = 30 + FileProperties().size();
    struct Case {
        std::string name;
        Bytes input;
        std::string expected;
    } cases[] = {
        {"video and audio", plain,
         "packet=3200 live=0 objects=3/3 | 1 video WMV2 320x240 0 | 2 audio 0161 44100/1 64000"},
        {"broadcast flag", PlainHeader(FileOptions().Broadcast()),
         "packet=3200 live=1 objects=3/3 | 1 video WMV2 320x240 0 | 2 audio 0161 44100/1 64000"},
        {"bitrates from records and extended properties, hidden stream, exclusion", MultiBitrateHeader(),
         "packet=3200 live=0 objects=8/8 | 1 video WMV2 320x240 300000 | 2 audio 0161 44100/1 64000"
         " | 5 audio 0161 44100/1 32000 | 4 video WMV2 320x240 700000 | 3 video WMV3 160x120 100000 hidden"},
        {"encrypted and unknown codecs are listed but not decodable",
         Header({FileProperties(), Video(1, "WMV2", true), Video(2, "QQQQ"),
                 StreamProperties(kCommandId, 3, {})}),
         "packet=3200 live=0 objects=4/4 | 1 video WMV2 320x240 0 encrypted undecodable"
         " | 2 video QQQQ 320x240 0 undecodable | 3 other  0 undecodable"},
        {"an embedded declaration under another stream's number is not a stream",
         Header({FileProperties(), Audio(2), HeaderExtension({ExtendedStream(3, 100000, 0, Video(6))})}),
         "packet=3200 live=0 objects=3/3 | 2 audio 0161 44100/1 64000"},
        {"over-counted objects", Header({FileProperties(), Video(1), Audio(2)}, HeaderOptions().Declared(9)),
         "packet=3200 live=0 objects=9/3 | 1 video WMV2 320x240 0 | 2 audio 0161 44100/1 64000"},
        {"header object alone, without the data object start",
         Header({FileProperties(), Audio(2)}, HeaderOptions().NoDataStart()),
         "packet=3200 live=0 objects=2/2 | 2 audio 0161 44100/1 64000"},
        {"other objects are passed over",
         Header({Object(kCodecListId, Bytes(20, 7)), FileProperties(), Audio(2)}),
         "packet=3200 live=0 objects=3/3 | 2 audio 0161 44100/1 64000"},
        {"minimum and maximum packet size differ", PlainHeader(FileOptions().Packets(1000, 3200)),
         "VariablePacketSize"},
        {"packet size zero", PlainHeader(FileOptions().Packets(0, 0)), "MalformedHeader"},
        // Padding a tiny packet to a huge packet size would cost the client a megabyte for it.
        {"the largest packet a data frame carries", PlainHeader(FileOptions().Packets(65536, 65536)),
         "packet=65536 live=0 objects=3/3 | 1 video WMV2 320x240 0 | 2 audio 0161 44100/1 64000"},
        {"packet size beyond 64 KiB", PlainHeader(FileOptions().Packets(65537, 65537)), "MalformedHeader"},
        {"packet size of 1 MiB", PlainHeader(FileOptions().Packets(1u << 20, 1u << 20)), "MalformedHeader"},
        {"wrong Reserved2", Header({FileProperties(), Audio(2)}, HeaderOptions().Reserved2(1)),
         "MalformedHeader"},
        {"no file properties", Header({Audio(2)}), "MalformedHeader"},
        {"no streams", Header({FileProperties()}), "NoStreams"},
        {"stream number zero", Header({FileProperties(), Audio(0)}), "MalformedHeader"},
        {"audio format too short", Header({FileProperties(), StreamProperties(kAudioId, 2, Bytes(10, 0))}),
         "MalformedHeader"},
        {"object runs past the header", WithSizeAt(plain, stream1_at, 5000), "TruncatedHeader"},
        {"object smaller than its own header", WithSizeAt(plain, stream1_at, 10), "MalformedHeader"},
        {"not followed by a data object",
         [&] {
             Bytes b = plain;
             // The last 50 bytes are the start of the data object. Flipping the first of them
             // spoils its GUID and leaves the lengths as they were, so the header is malformed and
             // not truncated.
             b[b.size() - 50] ^= 0xFF;
             return b;
         }(),
         "MalformedHeader"},
        {"a web page", Bytes{'<', 'h', 't', 'm', 'l', '>'}, "NotAsf"},
        {"nothing", {}, "NotAsf"},
    };
    for (const Case& c : cases) EXPECT_EQ(Summary(c.input), c.expected) << c.name;
}

// Every cut of a valid header short of its end is "truncated", never a success or another error.
TEST(ParseHeader, EveryPrefixIsTruncated) {
    for (const Bytes& whole : {PlainHeader(), MultiBitrateHeader()}) {
        auto header = ParseHeader(whole);
        ASSERT_TRUE(header);
        // The cuts start at one byte because empty input is a different error, NotAsf, as the
        // table above shows.
        for (size_t n = 1; n < whole.size(); ++n) {
            if (n == header->header_size) continue;  // the Header Object alone is complete
            auto cut = ParseHeader(std::span(whole).first(n));
            // Failure may be read only when parsing failed, so the test stops here if a cut was
            // accepted.
            ASSERT_FALSE(cut) << n;
            EXPECT_EQ(cut.Failure().code, asf::protocol::ErrorCode::kTruncatedHeader) << n;
        }
        // The GUID and the size, 16 + 8 bytes, are enough to tell how much to wait for, and that
        // amount includes the start of the data object. With 23 bytes the size field is incomplete
        // and the answer is 0, meaning not known yet.
        EXPECT_EQ(asf::protocol::ExpectedHeaderSize(std::span(whole).first(24)), whole.size());
        EXPECT_EQ(asf::protocol::ExpectedHeaderSize(std::span(whole).first(23)), 0u);
    }
}

TEST(ParseHeader, FormatsAndCaps) {
    auto parsed = ParseHeader(MultiBitrateHeader());
    ASSERT_TRUE(parsed);
    const StreamInfo& video = *parsed->Find(1);
    const StreamInfo& audio = *parsed->Find(2);
    const StreamInfo& hidden = *parsed->Find(3);
    // The frame rate stays an unreduced fraction of 100 ns units: 10000000/400000 is 25 frames per
    // second, and the hidden stream's 10000000/666666 is about 15.
    EXPECT_EQ(video.caps,
              "video/x-wmv, wmvversion=(int)2, format=(string)WMV2, width=(int)320, height=(int)240, "
              "framerate=(fraction)10000000/400000");
    EXPECT_EQ(hidden.caps,
              "video/x-wmv, wmvversion=(int)3, format=(string)WMV3, width=(int)160, height=(int)120, "
              "codec_data=(buffer)4f291a01, framerate=(fraction)10000000/666666");
    // The bitrate is the format's 8000 bytes per second times 8, and the codec data is the
    // format's last ten bytes in hex.
    EXPECT_EQ(audio.caps,
              "audio/x-wma, wmaversion=(int)2, bitrate=(int)64000, depth=(int)16, rate=(int)44100, "
              "channels=(int)1, block_align=(int)371, codec_data=(buffer)00000000010000000000");
    // 18 bytes of fixed fields and 10 of codec data make 28. For the video below it is 40 and 4.
    EXPECT_EQ(audio.format.size(), 28u);   // WAVEFORMATEX with its 10 bytes of codec data
    EXPECT_EQ(hidden.format.size(), 44u);  // BITMAPINFOHEADER with its codec data
    EXPECT_EQ(hidden.codec_data, (Bytes{0x4f, 0x29, 0x1a, 0x01}));
    EXPECT_EQ(parsed->exclusions.size(), 1u);
    EXPECT_EQ(parsed->exclusions[0].streams, (std::vector<uint16_t>{1, 3, 4}));

    auto mp3 = ParseHeader(
        Header({FileProperties(), StreamProperties(kAudioId, 1, AudioFormat(0x0055, 2, 48000, 16000, 1))}));
    ASSERT_TRUE(mp3);
    // MP3 caps leave out the bitrate, depth, block align and codec data that the WMA caps state.
    EXPECT_EQ(mp3->streams[0].caps,
              "audio/mpeg, mpegversion=(int)1, layer=(int)3, rate=(int)48000, channels=(int)2");
}

TEST(ParseHeader, MediaTypeGuids) {
    auto parsed = ParseHeader(PlainHeader());
    ASSERT_TRUE(parsed);
    asf::protocol::Guid video = asf::protocol::SubtypeGuid(parsed->streams[0]);
    asf::protocol::Guid audio = asf::protocol::SubtypeGuid(parsed->streams[1]);
    // The FourCC is stored low byte first: 0x57, 0x4D, 0x56, 0x32 are the letters W, M, V, 2. For
    // audio the format tag takes the same place.
    EXPECT_EQ(video.Data1, 0x32564D57u);  // "WMV2"
    EXPECT_EQ(audio.Data1, 0x161u);
    // Everything after the first field is the fixed base that FourCC and format tag GUIDs share,
    // so it must be the same for both streams.
    for (const auto& g : {video, audio}) {
        EXPECT_EQ(g.Data2, 0x0000);
        EXPECT_EQ(g.Data3, 0x0010);
        EXPECT_EQ(g.Data4, (std::array<uint8_t, 8>{0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}));
    }
    // Read low byte first, these values are the letters "vids" and "auds".
    EXPECT_EQ(asf::protocol::MajorTypeGuid(StreamKind::kVideo).Data1, 0x73646976u);
    EXPECT_EQ(asf::protocol::MajorTypeGuid(StreamKind::kAudio).Data1, 0x73647561u);
}

// Each result is parsed again, so the object counts show that the header was rebuilt consistently:
// keeping stream 2 alone takes the multi-bitrate header from 8 objects to 4, declared and found
// alike. Numbers to keep that the header does not have are no help, and if no stream is left the
// result is NoStreams.
TEST(RewriteHeader, KeepsOnlyTheChosenStreams) {
    struct Case {
        std::string name;
        Bytes input;
        std::set<uint16_t> keep;
        std::string expected;
    } cases[] = {
        {"audio only out of a multi-bitrate header",
         MultiBitrateHeader(),
         {2},
         "packet=3200 live=0 objects=4/4 | 2 audio 0161 44100/1 64000"},
        {"one video kept through its hidden declaration",
         MultiBitrateHeader(),
         {3, 5},
         "packet=3200 live=0 objects=5/5 | 5 audio 0161 44100/1 32000 | 3 video WMV3 160x120 100000 hidden"},
        {"all kept, wrong count repaired",
         MultiBitrateHeader({}, HeaderOptions().Declared(2)),
         {1, 2, 3, 4, 5},
         "packet=3200 live=0 objects=8/8 | 1 video WMV2 320x240 300000 | 2 audio 0161 44100/1 64000"
         " | 5 audio 0161 44100/1 32000 | 4 video WMV2 320x240 700000 | 3 video WMV3 160x120 100000 hidden"},
        {"nothing of the header kept", PlainHeader(), {7}, "NoStreams"},
        {"broken input", PlainHeader(FileOptions().Packets(1, 3200)), {1}, "VariablePacketSize"},
    };
    for (const Case& c : cases) {
        auto rewritten = RewriteHeader(c.input, c.keep);
        if (!rewritten) {
            EXPECT_EQ(ErrorName(rewritten.Failure().code), c.expected) << c.name;
            // A failed rewrite has no bytes to look at, so the checks below are for the successful
            // rows.
            continue;
        }
        EXPECT_EQ(Summary(*rewritten), c.expected) << c.name;
        // The start of the data object, the last 50 bytes, must be carried over unchanged whatever
        // was removed before it.
        EXPECT_EQ(Bytes(rewritten->end() - 50, rewritten->end()), Bytes(c.input.end() - 50, c.input.end()))
            << c.name;
        // A rewritten header is already in its final form, so a second pass with the same streams
        // has nothing left to drop or repair and must give equal bytes.
        auto again = RewriteHeader(*rewritten, c.keep);
        ASSERT_TRUE(again) << c.name;
        EXPECT_EQ(*again, *rewritten) << c.name << ": rewriting twice changes the header";
    }
}

// Streams are named in other objects too, and those records have to follow the choice. The
// header's exclusion lists 1, 3 and 4, so with 1 and 2 kept only 1 remains in it.
TEST(RewriteHeader, DropsTheRecordsOfRemovedStreams) {
    auto rewritten = RewriteHeader(MultiBitrateHeader(), {1, 2});
    ASSERT_TRUE(rewritten);
    auto parsed = ParseHeader(*rewritten);
    ASSERT_TRUE(parsed);
    // The count is asserted first because the next line indexes the list.
    ASSERT_EQ(parsed->exclusions.size(), 1u);
    EXPECT_EQ(parsed->exclusions[0].streams, (std::vector<uint16_t>{1}));
    EXPECT_EQ(parsed->Find(1)->avg_time_per_frame, 400000u);  // its extended properties stayed
    Bytes plain = PlainHeader();
    EXPECT_LT(rewritten->size(), MultiBitrateHeader().size());
    // The plain header has just streams 1 and 2, so nothing is dropped, and even the order and
    // sizes of its objects must come out the same.
    EXPECT_EQ(RewriteHeader(plain, {1, 2}).Value(),
              plain);  // a sound header with everything kept is unchanged
}

// A Content Description object: five lengths (title, author, copyright, description, rating), then
// the texts in that order. `texts` are the raw UTF-16LE bytes; `lengths` default to theirs.
Bytes Description(const std::vector<Bytes>& texts, std::vector<uint16_t> lengths = {}) {
    // Lengths are in bytes, a closing NUL included: "News at ten" with its NUL is 12 units, so 24.
    // A case that passes its own lengths can make them disagree with the texts.
    if (lengths.empty())
        for (const Bytes& text : texts) lengths.push_back(static_cast<uint16_t>(text.size()));
    Bytes body;
    // The object has five lengths in any case, 10 bytes in all, and those not given are written as
    // 0. Title and author alone thus leave the other three empty.
    for (size_t i = 0; i < 5; ++i) Put16(body, i < lengths.size() ? lengths[i] : 0);
    for (const Bytes& text : texts) Append(body, text);
    return Object("75B22633-668E-11CF-A6D9-00AA0062CE6C", body);
}

// Units are written one by one, low byte first and without checks, so a lone surrogate gets into
// the object as it is. A NUL inside the text is kept only if the caller's view includes it, which
// is why such texts in the table carry the s suffix.
Bytes Utf16(std::u16string_view text) {
    Bytes out;
    for (char16_t unit : text) Put16(out, unit);
    return out;
}

using namespace std::string_literals;

// What a server names is only shown: a description that is short, inconsistent or strange never
// fails the header, and what is shown is one line of valid UTF-8 of bounded length.
TEST(ParseHeader, ContentDescription) {
    struct Case {
        std::string name;
        Bytes object;
        std::string title, author;
    } cases[] = {
        {"both, NUL-terminated", Description({Utf16(u"News at ten\0"s), Utf16(u"Channel 5\0"s)}),
         "News at ten", "Channel 5"},
        {"without NULs, beyond Latin-1 and the first plane",
         Description({Utf16(u"Caf\u00e9 \u2014 \U0001F3B5"), Utf16(u"\u5f71")}),
         "Caf\u00e9 \u2014 \U0001F3B5", "\u5f71"},
        {"cut at the first NUL", Description({Utf16(u"shown\0hidden"s), {}}), "shown", ""},
        {"control characters become spaces", Description({Utf16(u"two\r\nlines\t"), {}}), "two  lines ", ""},
        {"a lone surrogate becomes the replacement character",
         Description({Utf16(std::u16string{u'a', 0xD800, u'b'}), {}}), "a\uFFFDb", ""},
        {"an odd length leaves the last byte out", Description({Bytes{'A', 0, 'B'}, {}}), "A", ""},
        {"lengths beyond the object: left out", Description({Utf16(u"title")}, {200, 0}), "", ""},
        {"too short for its lengths: left out",
         Object("75B22633-668E-11CF-A6D9-00AA0062CE6C", Bytes{4, 0, 0}), "", ""},
    };
    for (const Case& c : cases) {
        // The description stands between two objects the header needs, so the parser must also
        // step over a broken one correctly to reach the audio stream.
        auto parsed = ParseHeader(Header({FileProperties(), c.object, Audio(2)}));
        ASSERT_TRUE(parsed) << c.name;
        EXPECT_EQ(parsed->description.title, c.title) << c.name;
        EXPECT_EQ(parsed->description.author, c.author) << c.name;
    }
    // A header without the object is no error either: the title is just empty.
    EXPECT_EQ(ParseHeader(PlainHeader())->description.title, "");
    // "x" and 511 two-byte characters fill 1023 bytes: the 512th would not fit whole.
    auto parsed = ParseHeader(Header(
        {FileProperties(), Description({Utf16(u"x" + std::u16string(2000, u'\u00e9')), {}}), Audio(2)}));
    ASSERT_TRUE(parsed);
    std::string expected = "x";
    // Each of these characters takes two bytes in UTF-8, so the text is 1 + 511 * 2 = 1023 bytes
    // long. The leading "x" puts them at odd offsets, where a cut at an even byte count would
    // split one and leave invalid UTF-8.
    for (int i = 0; i < 511; ++i) expected += "\u00e9";
    EXPECT_EQ(parsed->description.title, expected);
}

}  // namespace
