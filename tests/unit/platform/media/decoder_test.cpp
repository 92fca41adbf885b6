// The graph's decoders give out no picture beyond the player's bound: a bitstream that carries a
// larger picture than its connection declared ends with an abort event, and no picture of it
// reaches the sink.
#include <gtest/gtest.h>

#include <string>

#include "platform/media/errors.h"
#include "tests/unit/platform/media/support/graph_fixture.h"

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

}  // namespace
}  // namespace media::testing
