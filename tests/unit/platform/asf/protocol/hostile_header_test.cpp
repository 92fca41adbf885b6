// Headers a hostile server could send: nesting where the parser does not look, objects too short for
// the fields read from them, values at the edge of their type. Each is handled or refused with a
// named error, never read out of bounds, and never walked as deep as the input goes.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <optional>

#include "platform/asf/protocol/framing.h"
#include "platform/asf/protocol/header.h"
#include "platform/asf/protocol/select.h"
#include "tests/unit/platform/asf/protocol/asf_builder.h"

namespace {

using namespace asf_test;
using asf::protocol::ClearPacketCounts;
using asf::protocol::ClearPreroll;
using asf::protocol::ErrorName;
using asf::protocol::kMaxExclusions;
using asf::protocol::kMaxExclusionStreams;
using asf::protocol::kMaxHeaderObjects;
using asf::protocol::kMaxHeaderSize;
using asf::protocol::ParseHeader;
using asf::protocol::Result;
using asf::protocol::RewriteHeader;

// Runs `work` to its end on a thread with a 64 KiB stack: work whose depth follows the input then
// overflows here on every machine, not only on a streaming thread that happens to have less left.
void OnSmallStack(const std::function<void()>& work) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 64 * 1024);
    pthread_t thread;
    auto run = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    int created = pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&work));
    pthread_attr_destroy(&attr);
    ASSERT_EQ(created, 0);
    pthread_join(thread, nullptr);
}

// A copy whose allocation ends where the bytes end, so that a read past them is a heap overflow the
// sanitizer reports rather than a read of spare capacity.
Bytes Exact(const Bytes& bytes) {
    return Bytes(bytes.begin(), bytes.end());
}

Bytes Video(uint16_t number) {
    return StreamProperties(kVideoId, number, VideoFormat(320, 240, "WMV2"));
}
Bytes Audio(uint16_t number) {
    return StreamProperties(kAudioId, number, AudioFormat(0x0161, 1, 44100, 8000, 371));
}

std::string Rewritten(const Bytes& bytes) {
    auto rewritten = RewriteHeader(Exact(bytes), {1, 2});
    if (!rewritten) return std::string(ErrorName(rewritten.Failure().code));
    return std::string(rewritten->begin(), rewritten->end());
}

// Extensions nested inside the header extension are not read by the parser, so nothing in them is
// vetted: the rewriter drops them whole instead of descending, whatever their depth.
TEST(HostileHeader, NestedExtensionsAreDroppedWithoutDescending) {
    Bytes stray = Video(9);  // declared where nothing reads it
    auto in_extension = [&](const Bytes& nested) {
        return Header({FileProperties(), Video(1), Audio(2),
                       HeaderExtension({ExtendedStream(1, 300000), nested, ExtendedStream(2, 64000)})});
    };
    struct Case {
        std::string name;
        Bytes hostile;
        Bytes sound;  // the same header without the nesting
    } cases[] = {
        {"one level", in_extension(NestedExtensions(1, stray)), in_extension({})},
        {"40000 levels (1.8 MB)", in_extension(NestedExtensions(40000, stray)), in_extension({})},
        {"a chain that starts at the top level",
         Header({FileProperties(), Video(1), Audio(2), NestedExtensions(40000, stray)}),
         Header({FileProperties(), Video(1), Audio(2), HeaderExtension({})})},
    };
    for (const Case& c : cases) {
        std::optional<Result<asf::protocol::AsfHeader>> parsed;
        std::string rewritten;
        OnSmallStack([&] {
            parsed = ParseHeader(c.hostile);
            rewritten = Rewritten(c.hostile);
        });
        ASSERT_TRUE(*parsed) << c.name << ": " << parsed->Failure().Text();
        EXPECT_EQ((*parsed)->streams.size(), 2u) << c.name;
        EXPECT_EQ(rewritten, Rewritten(c.sound)) << c.name;
    }
}

// Stream Properties and Extended Stream Properties objects where the parser does not read them,
// too short to hold a stream number, at the very end of a header without the Data Object start:
// reading the number would run past the buffer. They declare nothing and are dropped.
TEST(HostileHeader, ObjectsTooShortForTheirStreamNumberAreDropped) {
    auto header = [](const std::vector<Bytes>& objects) {
        return Header(objects, HeaderOptions().NoDataStart());
    };
    struct Case {
        std::string name;
        Bytes hostile;
        Bytes sound;
    } cases[] = {
        {"extended stream properties of 26 bytes at the top level",
         header({FileProperties(), Video(1), Audio(2), Object(kExtendedStreamId, {1, 0})}),
         header({FileProperties(), Video(1), Audio(2)})},
        {"extended stream properties one byte short of the number",
         header({FileProperties(), Video(1), Audio(2), Object(kExtendedStreamId, Bytes(49, 0))}),
         header({FileProperties(), Video(1), Audio(2)})},
        {"stream properties of 30 bytes inside the extension",
         header({FileProperties(), Video(1), Audio(2),
                 HeaderExtension({Object(kStreamPropertiesId, Bytes(6, 1))})}),
         header({FileProperties(), Video(1), Audio(2), HeaderExtension({})})},
    };
    for (const Case& c : cases) {
        std::string rewritten = Rewritten(c.hostile);
        EXPECT_EQ(rewritten, Rewritten(c.sound)) << c.name;
        EXPECT_GT(rewritten.size(), 30u) << c.name << ": " << rewritten;
    }
}

// A bitmap header's negative height means top-down rows; the most negative one has no positive
// counterpart in its own type.
TEST(HostileHeader, NegativeBitmapHeights) {
    struct Case {
        int32_t height;
        uint32_t expected;
    } cases[] = {{-240, 240}, {240, 240}, {INT32_MIN, 2147483648u}, {INT32_MAX, 2147483647u}};
    for (const Case& c : cases) {
        Bytes format = VideoFormat(0, 0, "WMV2");  // no outer size: the bitmap header's counts
        for (int i = 0; i < 4; ++i)
            format[19 + i] = static_cast<uint8_t>(static_cast<uint32_t>(c.height) >> (8 * i));
        auto parsed = ParseHeader(Header({FileProperties(), StreamProperties(kVideoId, 1, format)}));
        ASSERT_TRUE(parsed) << c.height;
        EXPECT_EQ(parsed->streams[0].height, c.expected) << c.height;
    }
}

// The fields are cleared in the header the rewriter made; given any cut of one, whose declared
// size runs past its bytes, nothing outside the bytes is read or written.
TEST(ClearHeaderFields, ClearsTheirFieldsAndStayInsideTheBytes) {
    const Bytes whole = Header({FileProperties(), Video(1), Audio(2)});
    const size_t file_count_at = 30 + 56, data_count_at = whole.size() - 50 + 40, preroll_at = 30 + 80;
    const struct {
        const char* name;
        void (*clear)(std::vector<uint8_t>&);
        std::vector<size_t> fields;  // where the 64-bit fields it clears start
    } cases[] = {
        {"packet counts", ClearPacketCounts, {file_count_at, data_count_at}},
        {"preroll", ClearPreroll, {preroll_at}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto in_field = [&](size_t i) {
            return std::any_of(c.fields.begin(), c.fields.end(), [i](size_t at) { return i >= at && i < at + 8; });
        };
        Bytes cleared = whole;
        c.clear(cleared);
        Bytes expected = whole;
        for (size_t at : c.fields)
            for (size_t i = 0; i < 8; ++i) expected[at + i] = 0;
        EXPECT_NE(whole, expected);  // the builder writes values to clear
        EXPECT_EQ(cleared, expected);

        // A declared size short of the header object's own fixed part: nothing in it is an object.
        for (uint64_t declared : {0, 23, 29}) {
            Bytes bent = whole;
            for (int i = 0; i < 8; ++i) bent[16 + i] = static_cast<uint8_t>(declared >> (8 * i));
            Bytes cleared_bent = bent;
            c.clear(cleared_bent);
            EXPECT_EQ(cleared_bent, bent) << declared;
        }

        for (size_t n = 0; n < whole.size(); ++n) {
            Bytes cut = Exact(Bytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(n)));
            c.clear(cut);
            ASSERT_EQ(cut.size(), n);
            for (size_t i = 0; i < n; ++i) {
                if (!in_field(i) || cut[i] != 0) {
                    ASSERT_EQ(cut[i], whole[i]) << "cut at " << n << ", byte " << i;
                }
            }
        }
    }
}

// Streams 1..count, odd numbers video and even ones audio, after the file properties.
std::vector<Bytes> WithStreams(size_t count) {
    std::vector<Bytes> objects{FileProperties()};
    for (uint16_t n = 1; n <= count; ++n) objects.push_back(n % 2 ? Video(n) : Audio(n));
    return objects;
}

std::vector<Bytes> operator+(std::vector<Bytes> objects, const std::vector<Bytes>& more) {
    objects.insert(objects.end(), more.begin(), more.end());
    return objects;
}

std::vector<Bytes> Repeated(size_t count, const Bytes& object) {
    return std::vector<Bytes>(count, object);
}

std::vector<uint16_t> Numbers(uint16_t first, uint16_t last) {
    std::vector<uint16_t> numbers;
    for (uint16_t n = first; n <= last; ++n) numbers.push_back(n);
    return numbers;
}

// "ok" or the error's text.
std::string Outcome(const Bytes& bytes) {
    auto parsed = ParseHeader(bytes);
    return parsed ? "ok" : parsed.Failure().Text();
}

// Selection compares every video and audio pair with every exclusion group, so what a header may
// declare is capped; beyond the caps it is refused in one sentence, up to them it is read.
TEST(HeaderLimits, RefusedBeyondWhatAnyServerDeclares) {
    const Bytes pair_exclusion = MutualExclusion({1, 2});
    const Bytes padding = Object(kCodecListId, Bytes(8, 0));
    const std::string too_large = "the stream header is too large";
    struct Case {
        std::string name;
        Bytes header;
        std::string expected;
    } cases[] = {
        {"127 streams and 20000 exclusion objects (0.93 MB)",
         Header(WithStreams(127) + Repeated(20000, pair_exclusion)),
         too_large + " (more than 64 mutual exclusion objects)"},
        {"exclusion objects up to the limit",
         Header(WithStreams(127) + Repeated(kMaxExclusions, pair_exclusion)), "ok"},
        {"one exclusion object more", Header(WithStreams(127) + Repeated(kMaxExclusions + 1, pair_exclusion)),
         too_large + " (more than 64 mutual exclusion objects)"},
        {"an exclusion of every stream number",
         Header(WithStreams(2) + std::vector<Bytes>{MutualExclusion(Numbers(1, 127))}), "ok"},
        {"an exclusion of more numbers than there are",
         Header(WithStreams(2) + std::vector<Bytes>{MutualExclusion(Numbers(1, kMaxExclusionStreams + 1))}),
         too_large + " (a mutual exclusion of 128 streams)"},
        {"objects up to the limit", Header(WithStreams(2) + Repeated(kMaxHeaderObjects - 3, padding)), "ok"},
        {"one object more", Header(WithStreams(2) + Repeated(kMaxHeaderObjects - 2, padding)),
         too_large + " (more than 1024 objects at offset"},
        {"the extension's children count too",
         Header(WithStreams(2) +
                std::vector<Bytes>{HeaderExtension(Repeated(kMaxHeaderObjects - 3, padding))}),
         too_large + " (more than 1024 objects at offset"},
    };
    // The expected text may stop short of the offset.
    for (const Case& c : cases)
        EXPECT_EQ(Outcome(c.header).substr(0, c.expected.size()), c.expected) << c.name;

    // Exactly as large as the reader takes it, and a byte larger.
    Bytes small = Header(WithStreams(2));
    Bytes largest = Header(WithStreams(2) + std::vector<Bytes>{Object(
                                                kCodecListId, Bytes(kMaxHeaderSize - small.size() - 24, 0))});
    ASSERT_EQ(largest.size(), kMaxHeaderSize);
    EXPECT_EQ(Outcome(largest), "ok");
    Bytes larger = Header(WithStreams(2) + std::vector<Bytes>{Object(
                                               kCodecListId, Bytes(kMaxHeaderSize - small.size() - 23, 0))});
    EXPECT_EQ(Outcome(larger),
              too_large + " (a header object of " + std::to_string(larger.size() - 50) + " bytes)");
}

// The most a header may declare still leads to the right choice: every group holds every stream
// but audio 126, so the only pairs left are a video with that audio.
TEST(HeaderLimits, TheLargestDeclarationsAreStillSelectedFrom) {
    std::vector<uint16_t> all_but_126 = Numbers(1, 125);
    all_but_126.push_back(127);
    Bytes header = Header(WithStreams(127) + Repeated(kMaxExclusions, MutualExclusion(all_but_126)));
    auto parsed = ParseHeader(header);
    ASSERT_TRUE(parsed) << parsed.Failure().Text();
    EXPECT_EQ(parsed->streams.size(), 127u);
    auto selection = asf::protocol::SelectStreams(*parsed, 0);
    ASSERT_TRUE(selection);
    EXPECT_EQ(selection->video, 1);
    EXPECT_EQ(selection->audio, 126);
}

}  // namespace
