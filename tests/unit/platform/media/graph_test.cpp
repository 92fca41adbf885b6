// The graph's shape: filters by name, pin connections, and what the capture graph builder inserts.
// Nothing runs here; render_test.cpp runs pipelines.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/com/rot.h"
#include "tests/support/media/graph_fixture.h"

namespace media::testing {
namespace {

using Names = std::vector<std::u16string>;

class GraphTest : public GraphFixture {};

TEST_F(GraphTest, AddFilterNamesFiltersAndRefusesAMissingOne) {
    EXPECT_EQ(graph_->AddFilter(nullptr, u"Nothing"), com::E_POINTER);
    EXPECT_TRUE(FilterNames().empty());

    auto first = MakeTestSource({});
    auto second = MakeTestSource({});
    EXPECT_EQ(graph_->AddFilter(first.Get(), u"Source"), com::S_OK);
    // A taken name is no failure: the filter joins under the name with a space and a four-digit
    // number added, and the VFW_S_ code, a success, tells the caller that the name differs from
    // the one asked for.
    EXPECT_EQ(graph_->AddFilter(second.Get(), u"Source"), VFW_S_DUPLICATE_NAME);
    EXPECT_EQ(FilterNames(), (Names{u"Source", u"Source 0001"}));
    // A filter belongs to one graph at a time.
    EXPECT_TRUE(com::FAILED(graph_->AddFilter(first.Get(), u"Again")));

    ComPtr<IBaseFilter> found;
    ASSERT_EQ(graph_->FindFilterByName(u"Source 0001", found.Put()), com::S_OK);
    EXPECT_EQ(found, second);
    EXPECT_EQ(graph_->FindFilterByName(u"Absent", found.Put()), VFW_E_NOT_FOUND);

    std::u16string name;
    IFilterGraph* joined = nullptr;
    second->QueryFilterInfo(&name, &joined);
    EXPECT_EQ(name, u"Source 0001");
    // Both sides reach IUnknown by way of IFilterGraph, so the comparison is between pointers to
    // the same base of the graph object.
    EXPECT_EQ(static_cast<IUnknown*>(joined),
              static_cast<IUnknown*>(static_cast<IFilterGraph*>(graph_.Get())));
}

TEST_F(GraphTest, RemoveFilterDisconnectsBothEndsAndLeavesTheGraph) {
    auto source = Add(MakeTestSource({.audio = false}), u"Source");
    SinkRecord record;
    auto sink = Add(MakeTestSink({}, &record), u"Sink");
    auto out = PinOf(source.Get(), u"Video");
    ASSERT_EQ(graph_->ConnectDirect(out.Get(), PinOf(sink.Get(), u"In").Get(), nullptr), com::S_OK);
    EXPECT_EQ(PeerOf(out.Get()), "Sink.In");

    ASSERT_EQ(graph_->RemoveFilter(sink.Get()), com::S_OK);
    EXPECT_EQ(PeerOf(out.Get()), "");
    EXPECT_EQ(PeerOf(PinOf(sink.Get(), u"In").Get()), "");
    EXPECT_EQ(FilterNames(), (Names{u"Source"}));
    // Starts as a non-null dummy, so the null check below can pass only if QueryFilterInfo really
    // writes null for a filter outside a graph. The name is not wanted here, and null is passed
    // for it.
    IFilterGraph* joined = reinterpret_cast<IFilterGraph*>(1);
    sink->QueryFilterInfo(nullptr, &joined);
    EXPECT_EQ(joined, nullptr);
    EXPECT_EQ(graph_->RemoveFilter(sink.Get()), VFW_E_NOT_FOUND);
}

// Runs the refusals on one graph with the pins still free, then makes a valid connection to show
// that the refusals left the input pin usable. The order matters: once the input pin is taken, a
// later attempt meets VFW_E_ALREADY_CONNECTED instead of the code under test.
TEST_F(GraphTest, ConnectDirectRefusesWhatCannotBeLinked) {
    auto source = Add(MakeTestSource({.encoded = true}), u"Source");
    SinkRecord record;
    auto video_sink = Add(MakeTestSink({}, &record), u"VideoSink");
    auto outside = MakeTestSink({}, &record);
    auto video = PinOf(source.Get(), u"Video");
    auto audio = PinOf(source.Get(), u"Audio");
    auto in = PinOf(video_sink.Get(), u"In");
    struct Case {
        IPin* out;
        IPin* in;
        HRESULT expected;
    } cases[] = {
        {nullptr, in.Get(), com::E_POINTER},
        {in.Get(), video.Get(), VFW_E_INVALID_DIRECTION},
        {video.Get(), PinOf(outside.Get(), u"In").Get(), VFW_E_NOT_IN_GRAPH},
        {video.Get(), in.Get(), VFW_E_NO_ACCEPTABLE_TYPES},  // compressed into a raw sink
        {audio.Get(), in.Get(), VFW_E_NO_ACCEPTABLE_TYPES},
    };
    for (const Case& c : cases) EXPECT_EQ(graph_->ConnectDirect(c.out, c.in, nullptr), c.expected);
    EXPECT_EQ(PeerOf(video.Get()), "");

    // An explicit media type is given for the connection that succeeds; the other calls in this
    // test pass null and leave the type open.
    AM_MEDIA_TYPE raw{com::MEDIATYPE_Video, {}, {}, {}, "video/x-raw"};
    auto raw_source = Add(MakeTestSource({.audio = false}), u"Raw");
    ASSERT_EQ(graph_->ConnectDirect(PinOf(raw_source.Get(), u"Video").Get(), in.Get(), &raw), com::S_OK);
    EXPECT_EQ(graph_->ConnectDirect(PinOf(raw_source.Get(), u"Video").Get(), in.Get(), nullptr),
              VFW_E_ALREADY_CONNECTED);
    // Disconnecting works on one pin at a time. The first call finds a connection to end; the
    // second finds none and answers S_FALSE, which is still a success.
    EXPECT_EQ(graph_->Disconnect(in.Get()), com::S_OK);
    EXPECT_EQ(graph_->Disconnect(in.Get()), com::S_FALSE);
}

// One row of the render table. The name becomes the test's suffix, so it must be unique and hold
// only characters GoogleTest accepts. The filters are listed in the order FilterNames reports
// them, and the peers are written as "Filter.Pin", the form PeerOf returns.
struct RenderCase {
    const char* name;
    GUID major;
    bool encoded;
    Names filters;
    std::string source_peer;
    std::string sink_peer;
};

class RenderStreamToSink : public GraphFixture, public ::testing::WithParamInterface<RenderCase> {};

TEST_P(RenderStreamToSink, InsertsADecoderOnlyForCompressedStreams) {
    const RenderCase& c = GetParam();
    const bool video = c.major == com::MEDIATYPE_Video;
    // The source offers both video and audio here, so the major type given to RenderStream has to
    // pick the right pin.
    auto source = Add(MakeTestSource({.encoded = c.encoded}), u"Source");
    SinkRecord record;
    auto sink = Add(MakeTestSink({.major = c.major, .caps = video ? "video/x-raw" : "audio/x-raw"}, &record),
                    u"Sink");
    ASSERT_EQ(builder_->RenderStream(nullptr, &c.major, source.Get(), nullptr, sink.Get()), com::S_OK);
    EXPECT_EQ(FilterNames(), c.filters);
    EXPECT_EQ(PeerOf(PinOf(source.Get(), video ? u"Video" : u"Audio").Get()), c.source_peer);
    EXPECT_EQ(PeerOf(PinOf(sink.Get(), u"In").Get()), c.sink_peer);
    // The stream's pin is taken now: a second render of the same type finds none free.
    EXPECT_EQ(builder_->RenderStream(nullptr, &c.major, source.Get(), nullptr, sink.Get()), VFW_E_NOT_FOUND);
}

// In the raw rows the source and sink are each other's peers. In the encoded rows the chain has
// one more link: Source.Video goes to Video Decoder.In, and Video Decoder.Out goes to Sink.In. The
// decoder stands last in the list because the test adds the source and sink before RenderStream
// inserts it.
INSTANTIATE_TEST_SUITE_P(
    Streams, RenderStreamToSink,
    ::testing::Values(
        RenderCase{"RawVideo", com::MEDIATYPE_Video, false, {u"Source", u"Sink"}, "Sink.In", "Source.Video"},
        RenderCase{"RawAudio", com::MEDIATYPE_Audio, false, {u"Source", u"Sink"}, "Sink.In", "Source.Audio"},
        RenderCase{"EncodedVideo",
                   com::MEDIATYPE_Video,
                   true,
                   {u"Source", u"Sink", u"Video Decoder"},
                   "Video Decoder.In",
                   "Video Decoder.Out"},
        RenderCase{"EncodedAudio",
                   com::MEDIATYPE_Audio,
                   true,
                   {u"Source", u"Sink", u"Audio Decoder"},
                   "Audio Decoder.In",
                   "Audio Decoder.Out"}),
    [](const auto& info) { return info.param.name; });

TEST_F(GraphTest, RenderStreamWithoutASinkAddsTheDefaultRenderers) {
    auto source = Add(MakeTestSource({.encoded = true}), u"Source");
    ASSERT_EQ(builder_->RenderStream(nullptr, &com::MEDIATYPE_Video, source.Get(), nullptr, nullptr),
              com::S_OK);
    ASSERT_EQ(builder_->RenderStream(nullptr, &com::MEDIATYPE_Audio, source.Get(), nullptr, nullptr),
              com::S_OK);
    // The order is part of the check: for each stream the renderer is listed ahead of the decoder
    // that feeds it.
    EXPECT_EQ(FilterNames(), (Names{u"Source", u"Video Renderer", u"Video Decoder",
                                    u"Default DirectSound Device", u"Audio Decoder"}));
    EXPECT_EQ(PeerOf(PinOf(source.Get(), u"Audio").Get()), "Audio Decoder.In");
}

// The cases share one graph and run in turn, so anything left behind by a failed render, such as a
// decoder or a half-made connection, would show in the checks after that case. The second case is
// the demanding one: the video can be decoded, but the result still does not fit the audio sink,
// so the inserted decoder has to go again.
TEST_F(GraphTest, RenderStreamFailuresLeaveTheGraphAsItWas) {
    auto source = Add(MakeTestSource({.audio = false, .encoded = true, .text = true}), u"Source");
    SinkRecord record;
    auto audio_sink =
        Add(MakeTestSink({.major = com::MEDIATYPE_Audio, .caps = "audio/x-raw"}, &record), u"AudioSink");
    auto outside = MakeTestSink({}, &record);
    // Taken after the source and audio sink have joined; the list must be the same after each
    // failure. The outside sink is left out on purpose, for the case that expects
    // VFW_E_NOT_IN_GRAPH.
    const Names before = FilterNames();
    GUID text_major = com::MakeGuid("{73747874-0000-0010-8000-00AA00389B71}");
    struct Case {
        const GUID* type;
        IBaseFilter* sink;
        HRESULT expected;
    } cases[] = {
        {&com::MEDIATYPE_Audio, audio_sink.Get(), VFW_E_NOT_FOUND},       // no audio pin
        {&com::MEDIATYPE_Video, audio_sink.Get(), VFW_E_CANNOT_CONNECT},  // decoded, still video
        {&com::MEDIATYPE_Video, outside.Get(), VFW_E_NOT_IN_GRAPH},
        {&text_major, nullptr, VFW_E_CANNOT_RENDER},  // nobody renders text
    };
    for (const Case& c : cases) {
        EXPECT_EQ(builder_->RenderStream(nullptr, c.type, source.Get(), nullptr, c.sink), c.expected);
        EXPECT_EQ(FilterNames(), before);
        EXPECT_EQ(PeerOf(PinOf(source.Get(), u"Video").Get()), "");
        EXPECT_EQ(PeerOf(PinOf(audio_sink.Get(), u"In").Get()), "");
    }
    // A builder that was never given a graph refuses to render, even though the source itself sits
    // in one.
    auto unbound = Create<ICaptureGraphBuilder2>(com::CLSID_CaptureGraphBuilder2);
    EXPECT_EQ(unbound->RenderStream(nullptr, &com::MEDIATYPE_Video, source.Get(), nullptr, nullptr),
              com::E_UNEXPECTED);
}

// Compares the whole JSON string, so key order and the lack of spaces count as well as the values.
// The one connection appears twice, once from each end, and there is no "missing" key when no
// decoder is lacking.
TEST_F(GraphTest, DescriptionListsFiltersPinsConnectionsAndState) {
    auto source = Add(MakeTestSource({.audio = false}), u"Source");
    SinkRecord record;
    auto sink = Add(MakeTestSink({}, &record), u"Sink");
    ASSERT_EQ(builder_->RenderStream(nullptr, &com::MEDIATYPE_Video, source.Get(), nullptr, sink.Get()),
              com::S_OK);
    std::string json;
    ASSERT_EQ(com::InterfaceCast<com::IRunningObjectDescription>(graph_)->Describe(&json), com::S_OK);
    EXPECT_EQ(
        json,
        "{\"state\":\"stopped\",\"filters\":["
        "{\"name\":\"Source\",\"kind\":\"Test Source\",\"pins\":[{\"id\":\"Video\",\"direction\":\"out\","
        "\"type\":\"video/x-raw\",\"connected\":{\"filter\":\"Sink\",\"pin\":\"In\"}}]},"
        "{\"name\":\"Sink\",\"kind\":\"Test Sink\",\"pins\":[{\"id\":\"In\",\"direction\":\"in\","
        "\"type\":\"video/x-raw\",\"connected\":{\"filter\":\"Source\",\"pin\":\"Video\"}}]}]}");
}

// A decoder ranked out of decodebin's choice for as long as it lives, as on a machine without the
// package that installs it.
class RankedOut {
public:
    // The lookup returns a reference of its own, which is held until the destructor, or null when
    // the registry has no such feature. In the null case nothing is changed, and Ok() tells the
    // test so.
    explicit RankedOut(const char* name) : feature_(gst_registry_lookup_feature(gst_registry_get(), name)) {
        if (!feature_) return;
        rank_ = gst_plugin_feature_get_rank(feature_);
        // Automatic plugging skips elements of this rank, though the element stays in the
        // registry. The registry is shared by the whole process, so the old rank is saved first
        // and put back by the destructor; otherwise later tests would lack the decoder too.
        gst_plugin_feature_set_rank(feature_, GST_RANK_NONE);
    }
    ~RankedOut() {
        if (!feature_) return;
        gst_plugin_feature_set_rank(feature_, rank_);
        gst_object_unref(feature_);
    }
    bool Ok() const { return feature_ != nullptr; }

private:
    GstPluginFeature* feature_;
    guint rank_ = 0;
};

TEST_F(GraphTest, AStreamNoDecoderTakesStaysUnconnectedAndItsDecoderIsNamed) {
    // Must outlive both RenderStream calls below, since the decoder's rank counts when decodebin
    // chooses.
    RankedOut video_decoder("avdec_wmv2");
    ASSERT_TRUE(video_decoder.Ok());
    auto source = Add(MakeTestSource({.encoded = true}), u"Source");
    SinkRecord video, audio;
    auto video_sink = Add(MakeTestSink({}, &video), u"VideoSink");
    auto audio_sink =
        Add(MakeTestSink({.major = com::MEDIATYPE_Audio, .caps = "audio/x-raw"}, &audio), u"AudioSink");
    ::testing::internal::CaptureStderr();
    // The results are kept and checked after the capture ends. A fatal assertion in between would
    // leave the test with stderr still captured.
    const HRESULT video_hr =
        builder_->RenderStream(nullptr, &com::MEDIATYPE_Video, source.Get(), nullptr, video_sink.Get());
    const HRESULT audio_hr =
        builder_->RenderStream(nullptr, &com::MEDIATYPE_Audio, source.Get(), nullptr, audio_sink.Get());
    const std::string said = ::testing::internal::GetCapturedStderr();

    EXPECT_TRUE(com::FAILED(video_hr));
    EXPECT_EQ(audio_hr, com::S_OK);
    // No decoder left behind for the video, whose pin stays free; the sound has its decoder.
    EXPECT_EQ(PeerOf(PinOf(source.Get(), u"Video").Get()), "");
    EXPECT_EQ(FilterNames(), (Names{u"Source", u"VideoSink", u"AudioSink", u"Audio Decoder"}));
    const std::string line =
        "no decoder for the video stream (WMV2): GStreamer's avdec_wmv2 is missing "
        "(Debian package gstreamer1.0-libav)";
    // Equality, not a search: the notice is printed once, after the program's short name, and the
    // audio stream, which finds its decoder, adds nothing to stderr.
    EXPECT_EQ(said, std::string(program_invocation_short_name) + ": " + line + "\n");
    std::string json;
    ASSERT_EQ(com::InterfaceCast<com::IRunningObjectDescription>(graph_)->Describe(&json), com::S_OK);
    // The same line, without the program name, is also kept in the graph's description, where
    // "missing" is the last key.
    EXPECT_TRUE(json.ends_with(",\"missing\":[\"" + line + "\"]}")) << json;
}

// The inner scope drops the test's own pointer to the source before the count. After that the
// builder and graph are released, and a reference cycle among graph, filters and pins would keep
// the number of live objects above the fixture's starting count.
TEST_F(GraphTest, ReleasingTheGraphReleasesEveryFilter) {
    {
        auto source = Add(MakeTestSource({.encoded = true}), u"Source");
        builder_->RenderStream(nullptr, &com::MEDIATYPE_Video, source.Get(), nullptr, nullptr);
        builder_->RenderStream(nullptr, &com::MEDIATYPE_Audio, source.Get(), nullptr, nullptr);
    }
    builder_ = nullptr;
    graph_ = nullptr;
    EXPECT_EQ(com::LiveObjects(), live_before_);
}

}  // namespace
}  // namespace media::testing
