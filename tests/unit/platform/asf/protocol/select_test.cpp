// Stream selection: one stream per kind, the best pair within the bandwidth, never an encrypted or
// undecodable stream, never two streams of one exclusion group; and the switch list that goes into
// the play request.
#include "platform/asf/protocol/select.h"

#include <gtest/gtest.h>

#include "tests/unit/platform/asf/protocol/asf_builder.h"

namespace {

using namespace asf_test;
using asf::protocol::ErrorName;

// "video=4 audio=2 unserved=0 | 1- 2+ ..." or the error name.
std::string Select(const Bytes& header_bytes, uint32_t bandwidth) {
    auto header = asf::protocol::ParseHeader(header_bytes);
    if (!header) return "header: " + std::string(ErrorName(header.Failure().code));
    auto s = asf::protocol::SelectStreams(*header, bandwidth);
    if (!s) return std::string(ErrorName(s.Failure().code));
    auto number = [](std::optional<uint16_t> n) { return n ? std::to_string(*n) : std::string("none"); };
    std::string text = "video=" + number(s->video) + " audio=" + number(s->audio) +
                       " unserved=" + std::to_string(s->leaves_kind_unserved) + " |";
    for (const auto& sw : s->switches) text += " " + std::to_string(sw.number) + (sw.on ? "+" : "-");
    return text;
}

Bytes Wma2() {
    return AudioFormat(0x0161, 2, 44100, 16000, 742);
}

TEST(SelectStreams, Table) {
    struct Case {
        std::string name;
        Bytes header;
        uint32_t bandwidth;
        std::string expected;
    } cases[] = {
        {"one of each", PlainHeader(), 0, "video=1 audio=2 unserved=0 | 1+ 2+"},
        {"no limit: the best of each", MultiBitrateHeader(), 0,
         "video=4 audio=2 unserved=0 | 1- 2+ 5- 4+ 3-"},
        {"the best pair within the bandwidth", MultiBitrateHeader(), 500000,
         "video=1 audio=2 unserved=0 | 1+ 2+ 5- 4- 3-"},
        {"a hidden stream is chosen when only it fits", MultiBitrateHeader(), 170000,
         "video=3 audio=2 unserved=0 | 1- 2+ 5- 4- 3+"},
        {"nothing fits: the smallest pair", MultiBitrateHeader(), 120000,
         "video=3 audio=5 unserved=0 | 1- 2- 5+ 4- 3+"},
        {"the header's own maximum when no bandwidth is given",
         MultiBitrateHeader(FileOptions().MaxBitrate(350000)), 0,
         "video=1 audio=5 unserved=0 | 1+ 2- 5+ 4- 3-"},
        {"encrypted video leaves audio alone and the header needs rewriting",
         Header({FileProperties(), StreamProperties(kVideoId, 1, VideoFormat(320, 240, "WMV2"), true),
                 StreamProperties(kAudioId, 2, Wma2())}),
         0, "video=none audio=2 unserved=1 | 1- 2+"},
        {"an undecodable video next to a decodable one",
         Header({FileProperties(), StreamProperties(kVideoId, 1, VideoFormat(320, 240, "QQQQ")),
                 StreamProperties(kVideoId, 3, VideoFormat(320, 240, "WMV1")),
                 StreamProperties(kAudioId, 2, Wma2())}),
         0, "video=3 audio=2 unserved=0 | 1- 3+ 2+"},
        {"audio in the video's exclusion group is passed over",
         Header({FileProperties(), StreamProperties(kVideoId, 1, VideoFormat(320, 240, "WMV2")),
                 StreamProperties(kAudioId, 2, Wma2()),
                 StreamProperties(kAudioId, 3, AudioFormat(0x0160, 1, 22050, 2000, 64)),
                 MutualExclusion({1, 2})}),
         0, "video=1 audio=3 unserved=0 | 1+ 2- 3+"},
        {"audio only", Header({FileProperties(), StreamProperties(kAudioId, 1, Wma2())}), 0,
         "video=none audio=1 unserved=0 | 1+"},
        {"nothing decodable",
         Header({FileProperties(), StreamProperties(kVideoId, 1, VideoFormat(320, 240, "QQQQ")),
                 StreamProperties(kAudioId, 2, Wma2(), true)}),
         0, "NoPlayableStream"},
    };
    for (const Case& c : cases) EXPECT_EQ(Select(c.header, c.bandwidth), c.expected) << c.name;
}

// A picture declared beyond 4096 a side or 4096x2304 in all counts as a codec no decoder takes:
// its stream is left out, the sound still plays. Declared in the stream properties or only in the
// bitmap header, which the demuxer may go by.
TEST(SelectStreams, DeclaredPictureSizes) {
    struct Case {
        uint32_t width, height;       // the stream properties' encoded size
        uint32_t bitmap_w, bitmap_h;  // the bitmap header's
        std::string expected;
    } cases[] = {
        {1920, 1080, 1920, 1080, "video=1"},
        {3840, 2160, 3840, 2160, "video=1"},
        {4096, 2304, 4096, 2304, "video=1"},     // the bound itself
        {4096, 2305, 4096, 2305, "video=none"},  // within the sides, beyond the area
        {4097, 16, 4097, 16, "video=none"},
        {16, 4097, 16, 4097, "video=none"},
        {8000, 8000, 8000, 8000, "video=none"},
        {16000, 16000, 16000, 16000, "video=none"},
        {320, 240, 8000, 8000, "video=none"},
        {8000, 8000, 320, 240, "video=none"},
        {0, 0, 640, 480, "video=1"},  // no encoded size: the bitmap header's counts
    };
    for (const Case& c : cases) {
        Bytes format = VideoFormat(c.width, c.height, "WMV2");
        for (int i = 0; i < 4; ++i) {
            format[15 + i] = static_cast<uint8_t>(c.bitmap_w >> (8 * i));
            format[19 + i] = static_cast<uint8_t>(c.bitmap_h >> (8 * i));
        }
        std::string got = Select(Header({FileProperties(), StreamProperties(kVideoId, 1, format),
                                         StreamProperties(kAudioId, 2, Wma2())}),
                                 0);
        EXPECT_EQ(got.substr(0, got.find(' ')), c.expected)
            << c.width << "x" << c.height << " (bitmap " << c.bitmap_w << "x" << c.bitmap_h << "): " << got;
    }
}

}  // namespace
