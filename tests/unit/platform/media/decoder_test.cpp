// The graph's decoders give out no picture beyond the player's bound: a bitstream that carries a
// larger picture than its connection declared ends with an abort event, and no picture of it
// reaches the sink. Within it, the pictures they give out are whole and in recycled buffers.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>

#include "platform/media/errors.h"
#include "tests/support/media/graph_fixture.h"

namespace media::testing {
namespace {

// Pictures of `width` x `height`, `count` of them, encoded by `encoder`.
std::string Pictures(int width, int height, int count, const char* encoder) {
    return "videotestsrc num-buffers=" + std::to_string(count) +
           " ! video/x-raw,format=I420,framerate=25/1,width=" + std::to_string(width) +
           ",height=" + std::to_string(height) + " ! " + encoder;
}

struct Case {
    const char* name;
    std::string description;
    std::string declared;
};

class DecodedPictures : public RunnableGraphFixture, public ::testing::WithParamInterface<Case> {};

TEST_P(DecodedPictures, BeyondTheBoundStopTheStreamBeforeTheSink) {
    const Case& c = GetParam();
    SinkRecord record;
    auto source = Add(MakeDescribedSource(com::MEDIATYPE_Video, c.description, c.declared), u"Source");
    auto sink = Add(MakeTestSink({}, &record), u"Sink");
    ASSERT_EQ(builder_->RenderStream(nullptr, &com::MEDIATYPE_Video, source.Get(), nullptr, sink.Get()),
              com::S_OK);
    control_->Run();
    int32_t code = 0;
    intptr_t p1 = 0, p2 = 0;
    ASSERT_EQ(events_->GetEvent(&code, &p1, &p2, 60000), com::S_OK);
    EXPECT_EQ(code, EC_ERRORABORT) << "pictures at the sink: " << record.buffers << " " << record.caps;
    EXPECT_EQ(com::FormatHresult(static_cast<HRESULT>(p1)), com::FormatHresult(VFW_E_TYPE_NOT_ACCEPTED));
    EXPECT_EQ(record.buffers, 0) << record.caps;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, DecodedPictures,
    ::testing::Values(
        // MPEG-4 says its picture size in its bitstream, whatever the header declared.
        Case{"WiderThanTheBound", Pictures(4112, 64, 2, "avenc_mpeg4"),
             "video/mpeg, mpegversion=(int)4, systemstream=(boolean)false, width=(int)320, height=(int)240"},
        Case{"LargerThanTheBoundsArea", Pictures(4096, 2320, 1, "avenc_mpeg4"),
             "video/mpeg, mpegversion=(int)4, systemstream=(boolean)false, width=(int)320, height=(int)240"}),
    [](const auto& info) { return std::string(info.param.name); });

// A picture copied into fresh memory on its way out costs page faults on every picture (a tenth of
// the player's CPU at 1280x720): each one comes from the decoder's pool, and is the one colour the
// source sent, however it was copied there.
class PooledPictures : public RunnableGraphFixture,
                       public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(PooledPictures, ComeWholeFromTheDecodersPool) {
    SourceOptions options;
    options.audio = false;
    options.encoded = true;
    options.num_buffers = 12;
    options.rgb = 0xFF0000;
    std::tie(options.width, options.height) = GetParam();
    SinkRecord record;
    auto source = Add(MakeTestSource(options), u"Source");
    SinkOptions sink_options;
    sink_options.any_stride = true;
    auto sink = Add(MakeTestSink(sink_options, &record), u"Sink");
    ASSERT_EQ(builder_->RenderStream(nullptr, &com::MEDIATYPE_Video, source.Get(), nullptr, sink.Get()),
              com::S_OK);
    control_->Run();
    int32_t code = 0;
    intptr_t p1 = 0, p2 = 0;
    ASSERT_EQ(events_->GetEvent(&code, &p1, &p2, 60000), com::S_OK);
    ASSERT_EQ(code, EC_COMPLETE);
    ASSERT_GT(record.buffers, 0);
    EXPECT_EQ(record.pooled, record.buffers);
    EXPECT_EQ(record.caps.rfind("video/x-raw, format=(string)I420", 0), 0u) << record.caps;
    // Red in either matrix (BT.601 for small pictures, BT.709 for large): dark luma, strong red
    // difference. A stride or a plane copied wrong leaves stripes of other values.
    EXPECT_GE(record.centre_y, 50);
    EXPECT_LE(record.centre_y, 95);
    EXPECT_GE(record.centre_v, 220);
    EXPECT_LE(record.widest_gap, 24);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PooledPictures,
                         ::testing::Values(std::pair{640, 480}, std::pair{1280, 720}, std::pair{162, 122}),
                         [](const auto& info) {
                             return std::to_string(info.param.first) + "x" +
                                    std::to_string(info.param.second);
                         });

}  // namespace
}  // namespace media::testing
