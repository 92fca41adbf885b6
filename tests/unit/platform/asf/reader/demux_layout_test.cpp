// The demuxer builds its streams from the header the reader hands it, not from the one the server
// sent: for headers that declare a stream more than once, or where the reader does not look, the
// streams the demuxer shows (their caps) are exactly those the reader parsed and selected.
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "platform/asf/protocol/header.h"
#include "platform/asf/protocol/select.h"
#include "platform/asf/reader/streamer.h"
#include "tests/unit/platform/asf/protocol/asf_builder.h"

namespace asf::testing {
namespace {

using namespace asf_test;

constexpr uint32_t kPacketSize = 3200;

Bytes Wmv2() {
    return VideoFormat(320, 240, "WMV2", {0xc9, 0x24, 0xb4, 0x80});
}
// The picture format that must not win: the reader selects no picture when this is the declaration
// that counts, so seeing it in the demuxer's caps means a declaration the reader passed over got
// through.
Bytes Cinepak() {
    return VideoFormat(320, 240, "cvid");
}
// The sound in every layout, declared at the top level as stream 1, so that the layouts differ
// only in how the picture is declared.
Bytes Wma2() {
    return AudioFormat(0x0161, 1, 44100, 8000, 371, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0});
}
FileOptions NoPreroll() {
    FileOptions options;
    options.preroll_ms = 0;
    return options;
}

// Handed to OnPadAdded by pointer, so it has to stay alive until the pipeline has been set to
// NULL.
struct Shown {
    GstElement* pipeline = nullptr;
    std::map<std::string, std::string> caps;  // by pad name
};

// Gives each stream the demuxer exposes a sink of its own. Data pushed to an unlinked pad is
// refused, and the pipeline reports its end only once its sinks have seen it.
void OnPadAdded(GstElement*, GstPad* pad, gpointer data) {
    auto* shown = static_cast<Shown*>(data);
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    // The sink joins while the pipeline is already starting; without this the state change would
    // wait for its first buffer.
    g_object_set(sink, "async", FALSE, nullptr);
    gst_bin_add(GST_BIN(shown->pipeline), sink);
    // A sink added to a running pipeline does not start by itself, and it has to be running before
    // the link lets data in.
    gst_element_sync_state_with_parent(sink);
    GstPad* target = gst_element_get_static_pad(sink, "sink");
    gst_pad_link(pad, target);
    gst_object_unref(target);
}

// What the demuxer shows for `header` as the reader would hand it over, with a few packets for each
// stream the reader selected: caps text by pad name.
std::map<std::string, std::string> DemuxerStreams(const reader::OpenedStream& opened) {
    Bytes header = reader::DemuxHeader(opened);
    EXPECT_FALSE(header.empty());
    Shown shown;
    shown.pipeline = gst_pipeline_new(nullptr);
    GstElement* source = gst_element_factory_make("appsrc", nullptr);
    GstElement* demux = gst_element_factory_make("asfdemux", nullptr);
    GstCaps* asf = gst_caps_new_empty_simple("video/x-ms-asf");
    // The caps tell the demuxer what it is fed, since no typefinder sits in front of it; the
    // source works in bytes, not in time.
    g_object_set(source, "caps", asf, "format", GST_FORMAT_BYTES, nullptr);
    gst_caps_unref(asf);
    gst_bin_add_many(GST_BIN(shown.pipeline), source, demux, nullptr);
    gst_element_link(source, demux);
    // Connected before the pipeline starts, so that no pad can appear unnoticed.
    g_signal_connect(demux, "pad-added", G_CALLBACK(OnPadAdded), &shown);
    gst_element_set_state(shown.pipeline, GST_STATE_PLAYING);

    auto push = [&](const Bytes& bytes) {
        // The bytes are copied into the buffer and appsrc takes ownership of it, so the caller's
        // vector may go right after the call.
        gst_app_src_push_buffer(GST_APP_SRC(source), gst_buffer_new_memdup(bytes.data(), bytes.size()));
    };
    push(header);
    // Four rounds, one packet for each selected stream in each, with object numbers 0 to 3 and
    // times 100, 200, 300 and 400. A kind the reader did not select has no number and gets no
    // packet.
    for (uint8_t object = 0; object < 4; ++object)
        for (auto number : {opened.selection.video, opened.selection.audio})
            if (number)
                push(DataPacket(kPacketSize, static_cast<uint8_t>(*number), object, 100 + 100 * object,
                                Bytes(200, 0)));
    gst_app_src_end_of_stream(GST_APP_SRC(source));

    GstBus* bus = gst_element_get_bus(shown.pipeline);
    // Waiting for the end means the demuxer has handled the whole input, so the pads listed below
    // are final. After 10 s without either message the result is null, which fails the test but
    // still lets the cleanup run.
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, 10 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    EXPECT_NE(message, nullptr) << "the demuxer neither ended nor failed";
    if (message) {
        EXPECT_EQ(GST_MESSAGE_TYPE(message), GST_MESSAGE_EOS) << "the demuxer failed";
        gst_message_unref(message);
    }
    gst_object_unref(bus);

    std::map<std::string, std::string> caps;
    // Read before the pipeline goes to NULL, which takes the demuxer's streams down.
    GstIterator* pads = gst_element_iterate_src_pads(demux);
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(pads, &item) == GST_ITERATOR_OK) {
        auto* pad = GST_PAD(g_value_get_object(&item));
        GstCaps* current = gst_pad_get_current_caps(pad);
        gchar* name = gst_pad_get_name(pad);
        // A pad without caps is kept with an empty text, so that it still counts as a stream
        // shown.
        gchar* text = current ? gst_caps_to_string(current) : g_strdup("");
        caps[name] = text;
        g_free(text);
        g_free(name);
        if (current) gst_caps_unref(current);
        // Drops the iterator's reference to the pad before the value is filled again.
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(pads);
    // Elements must be in NULL before their last reference goes; the pipeline owns the source, the
    // demuxer and the sinks, so one unref frees them all.
    gst_element_set_state(shown.pipeline, GST_STATE_NULL);
    gst_object_unref(shown.pipeline);
    return caps;
}

struct Layout {
    const char* name;
    Bytes header;
    const char* video;  // the media type the reader must select for picture, "" for none

    // Makes a failing case print its name; gtest would otherwise dump the struct's raw bytes.
    friend void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }
};

class DemuxerSees : public ::testing::TestWithParam<Layout> {
protected:
    // GStreamer has to be initialised before the first element is made; once for the whole suite
    // is enough.
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

TEST_P(DemuxerSees, TheStreamsTheReaderSelected) {
    const Layout& layout = GetParam();
    reader::OpenedStream opened;
    // The raw bytes, the parsed header and the selection are filled in from the same source, as
    // DemuxHeader gets all of them through this one object.
    opened.header_bytes = layout.header;
    auto parsed = protocol::ParseHeader(opened.header_bytes);
    ASSERT_TRUE(parsed) << parsed.Failure().Text();
    opened.header = *parsed;
    auto selection = protocol::SelectStreams(opened.header, 0);
    ASSERT_TRUE(selection) << selection.Failure().Text();
    opened.selection = *selection;

    const protocol::StreamInfo* video =
        opened.selection.video ? opened.header.Find(*opened.selection.video) : nullptr;
    // Keeps only the media type: caps of "video/x-wmv, width=320" become "video/x-wmv", and caps
    // without a comma stay whole.
    std::string expected_video = video ? video->caps.substr(0, video->caps.find(',')) : "";
    // Checked first, because the comparison below only shows that demuxer and reader agree, not
    // that the reader chose the declaration this layout is about.
    EXPECT_EQ(expected_video, layout.video) << "the reader's own choice changed";

    std::map<std::string, std::string> shown = DemuxerStreams(opened);
    size_t selected = (opened.selection.video ? 1 : 0) + (opened.selection.audio ? 1 : 0);
    // The loop below looks only at pads that exist, so a selected stream the demuxer leaves out is
    // caught here. With picture and sound selected the count must be 2.
    EXPECT_EQ(shown.size(), selected);
    for (const auto& [pad, caps_text] : shown) {
        // The demuxer names its pads by kind, so a name starting with "video" is the picture and
        // anything else is held against the sound.
        const bool is_video = pad.rfind("video", 0) == 0;
        auto number = is_video ? opened.selection.video : opened.selection.audio;
        // Has to stop the test here, since the number is dereferenced below.
        ASSERT_TRUE(number) << "the demuxer shows " << pad << " (" << caps_text
                            << "), which the reader did not select";
        GstCaps* got = gst_caps_from_string(caps_text.c_str());
        GstCaps* want = gst_caps_from_string(opened.header.Find(*number)->caps.c_str());
        ASSERT_NE(got, nullptr) << pad;
        ASSERT_NE(want, nullptr);
        // Intersection rather than equality, because either side may carry fields the other lacks.
        // Different media types, such as those of WMV2 and Cinepak, never intersect.
        EXPECT_TRUE(gst_caps_can_intersect(got, want))
            << pad << ": the demuxer shows " << caps_text << ", the reader checked "
            << opened.header.Find(*number)->caps;
        gst_caps_unref(got);
        gst_caps_unref(want);
    }
}

// The picture is stream 2 in every layout. WMV2 is the declaration that must count, with Cinepak
// as the rival placed around it; only RepeatedNumberUnknownFirst puts Cinepak where it counts, and
// there no picture may be shown at all.
INSTANTIATE_TEST_SUITE_P(
    HandMade, DemuxerSees,
    ::testing::Values(
        Layout{"Plain",
               Header({FileProperties(NoPreroll()), StreamProperties(kVideoId, 2, Wmv2()),
                       StreamProperties(kAudioId, 1, Wma2())}),
               "video/x-wmv"},
        // Where the reader does not look for one: loose in the extension, before the real one.
        Layout{
            "LooseInExtensionBefore",
            Header({FileProperties(NoPreroll()), HeaderExtension({StreamProperties(kVideoId, 2, Cinepak())}),
                    StreamProperties(kVideoId, 2, Wmv2()), StreamProperties(kAudioId, 1, Wma2())}),
            "video/x-wmv"},
        Layout{"LooseInExtensionAfter",
               Header({FileProperties(NoPreroll()), StreamProperties(kVideoId, 2, Wmv2()),
                       StreamProperties(kAudioId, 1, Wma2()),
                       HeaderExtension({StreamProperties(kVideoId, 2, Cinepak())})}),
               "video/x-wmv"},
        // The same number declared twice at the top level: the first one counts.
        Layout{"RepeatedNumber",
               Header({FileProperties(NoPreroll()), StreamProperties(kVideoId, 2, Wmv2()),
                       StreamProperties(kVideoId, 2, Cinepak()), StreamProperties(kAudioId, 1, Wma2())}),
               "video/x-wmv"},
        Layout{"RepeatedNumberUnknownFirst",
               Header({FileProperties(NoPreroll()), StreamProperties(kVideoId, 2, Cinepak()),
                       StreamProperties(kVideoId, 2, Wmv2()), StreamProperties(kAudioId, 1, Wma2())}),
               ""},
        // Embedded in the extended properties of a stream declared at the top level, before it.
        Layout{"EmbeddedForATopLevelStream",
               Header({FileProperties(NoPreroll()),
                       HeaderExtension({ExtendedStream(2, 300000, 400000,
                                                       StreamProperties(kVideoId, 2, Cinepak()))}),
                       StreamProperties(kVideoId, 2, Wmv2()), StreamProperties(kAudioId, 1, Wma2())}),
               "video/x-wmv"},
        // Embedded under another stream's number (the sound's).
        Layout{"EmbeddedUnderAnotherNumber",
               Header({FileProperties(NoPreroll()), StreamProperties(kVideoId, 2, Wmv2()),
                       StreamProperties(kAudioId, 1, Wma2()),
                       HeaderExtension({ExtendedStream(1, 64000, 0,
                                                       StreamProperties(kVideoId, 2, Cinepak()))})}),
               "video/x-wmv"},
        // A stream declared only embedded, twice: the first declaration counts.
        Layout{"HiddenDeclaredTwice",
               Header({FileProperties(NoPreroll()), StreamProperties(kAudioId, 1, Wma2()),
                       HeaderExtension(
                           {ExtendedStream(2, 300000, 400000, StreamProperties(kVideoId, 2, Wmv2())),
                            ExtendedStream(2, 300000, 400000, StreamProperties(kVideoId, 2, Cinepak()))})}),
               "video/x-wmv"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace asf::testing
