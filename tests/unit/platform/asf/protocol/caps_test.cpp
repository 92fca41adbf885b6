// The caps the header parser predicts for each stream, held against what the installed demuxer
// really puts on its pads for a small file built from the same header: the reader decides from
// these caps which streams get a decoder, so a disagreement would leave a playable stream unplayed.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/asf/protocol/header.h"
#include "tests/unit/platform/asf/protocol/asf_builder.h"

namespace {

using namespace asf_test;

// Compares two readings of the same small two-stream file, one file for each pair of codecs: the
// caps strings ParseHeader derives from the header alone, and the caps asfdemux has set on its
// source pads once it has read the file to the end. SmallFile makes the bytes, DemuxerCaps runs
// them through a pipeline, and ExpectAgrees and ExpectDecoder then judge the predicted strings.
// The file passes between them through a temporary directory. GStreamer has to be initialised
// before a helper touches it, and the caps DemuxerCaps returns belong to the caller.
constexpr uint32_t kPacket = 3200;

// The header followed by a few seconds of packets of both streams (video 1 at 25 frames per second
// by its extended properties, audio 2).
Bytes SmallFile(const Bytes& video_format, const Bytes& audio_format) {
    FileOptions file;
    file.preroll_ms = 0;
    // Only the video stream gets extended properties: 400000 is its time per frame in units of 100
    // ns, so 10000000 / 400000 gives the 25 frames per second.
    Bytes bytes = Header({FileProperties(file), StreamProperties(kVideoId, 1, video_format),
                          StreamProperties(kAudioId, 2, audio_format),
                          HeaderExtension({ExtendedStream(1, 200000, 400000)})});
    // Both streams get the same times, 100 ms apart, so the last packets stand at 4900 ms.
    for (uint8_t i = 0; i < 50; ++i) {
        Append(bytes, DataPacket(kPacket, 1, i, i * 100u, Bytes(200, 0x11)));
        // 742 bytes is one whole block for the audio cases that declare a block align of 742. The
        // content is filler, as no decoder runs.
        Append(bytes, DataPacket(kPacket, 2, i, i * 100u, Bytes(742, 0x22)));
    }
    return bytes;
}

// The demuxer makes its pads only after reading the header, so each is linked here as it appears.
// With nothing linked the demuxer could not push its data, and the run would end in an error
// instead of end of stream.
void OnPadAdded(GstElement*, GstPad* pad, gpointer pipeline) {
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    // Without clock sync the buffers are dropped as they come, so five seconds of media do not
    // take five seconds.
    g_object_set(sink, "sync", FALSE, nullptr);
    gst_bin_add(GST_BIN(pipeline), sink);
    // An element added to a running pipeline stays in its own state until told otherwise, and
    // would refuse the data about to arrive.
    gst_element_sync_state_with_parent(sink);
    GstPad* sink_pad = gst_element_get_static_pad(sink, "sink");
    gst_pad_link(pad, sink_pad);
    gst_object_unref(sink_pad);
}

// Pad name prefix ("video", "audio") -> caps, read once the demuxer has gone through the file.
std::map<std::string, GstCaps*> DemuxerCaps(const std::string& path) {
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* source = gst_element_factory_make("filesrc", nullptr);
    GstElement* demux = gst_element_factory_make("asfdemux", nullptr);
    g_object_set(source, "location", path.c_str(), nullptr);
    // The bin takes over both elements, so the one unref of the pipeline at the end releases them
    // too.
    gst_bin_add_many(GST_BIN(pipeline), source, demux, nullptr);
    gst_element_link(source, demux);
    // This has to be connected before the pipeline starts, or the pads could appear with nobody to
    // link them.
    g_signal_connect(demux, "pad-added", G_CALLBACK(OnPadAdded), pipeline);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    // The pipeline posts end of stream only when its sinks have all received it, so by then the
    // caps are set. After 20 seconds without either message the result is null.
    GstMessage* done = gst_bus_timed_pop_filtered(
        bus, 20 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    EXPECT_NE(done, nullptr) << "the demuxer neither finished nor failed";
    if (done) {
        EXPECT_EQ(GST_MESSAGE_TYPE(done), GST_MESSAGE_EOS) << "the demuxer refused the file";
        gst_message_unref(done);
    }
    std::map<std::string, GstCaps*> caps;
    // The pads are read before the pipeline goes back to NULL, because that shutdown takes the
    // demuxer's pads and their caps away.
    GstIterator* pads = gst_element_iterate_src_pads(demux);
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(pads, &item) == GST_ITERATOR_OK) {
        auto* pad = GST_PAD(g_value_get_object(&item));
        gchar* name = gst_pad_get_name(pad);
        // Keeps what stands before the underscore: "video_0" becomes "video".
        std::string kind(name, std::string(name).find('_'));
        g_free(name);
        // This call returns a reference of its own, so the caps outlive the pipeline. A pad
        // without caps gets no entry.
        if (GstCaps* current = gst_pad_get_current_caps(pad)) caps[kind] = current;
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(pads);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return caps;
}

// Every field we state has the demuxer's value; the demuxer may add fields of its own.
void ExpectAgrees(GstCaps* demuxer, const std::string& ours, const std::string& what) {
    // A kind without a pad arrives here as null. These assertions leave only this helper, so the
    // caller goes on with its other checks.
    ASSERT_NE(demuxer, nullptr) << what << ": the demuxer made no pad";
    ASSERT_FALSE(ours.empty()) << what << ": no caps predicted";
    GstCaps* predicted = gst_caps_from_string(ours.c_str());
    ASSERT_NE(predicted, nullptr) << what << ": not a caps string: " << ours;
    gchar* text = gst_caps_to_string(demuxer);
    // A subset must meet each field of the predicted caps, while a field that only the demuxer has
    // does not matter. A field predicted but absent from the demuxer's caps fails.
    EXPECT_TRUE(gst_caps_is_subset(demuxer, predicted))
        << what << "\n demuxer: " << text << "\n ours:    " << ours;
    g_free(text);
    gst_caps_unref(predicted);
}

// An installed decoder (or a parser in front of one) takes the caps.
void ExpectDecoder(const std::string& ours, const std::string& what) {
    GstCaps* caps = gst_caps_from_string(ours.c_str());
    ASSERT_NE(caps, nullptr) << what;
    GList* all = gst_element_factory_list_get_elements(
        GST_ELEMENT_FACTORY_TYPE_DECODER | GST_ELEMENT_FACTORY_TYPE_PARSER, GST_RANK_MARGINAL);
    // FALSE asks only that the caps intersect an element's sink template, not that the template
    // covers them entirely.
    GList* able = gst_element_factory_list_filter(all, caps, GST_PAD_SINK, FALSE);
    EXPECT_NE(able, nullptr) << what << ": no installed element takes " << ours;
    gst_plugin_feature_list_free(able);
    gst_plugin_feature_list_free(all);
    gst_caps_unref(caps);
}

TEST(StreamCaps, AgreeWithTheDemuxer) {
    gst_init(nullptr, nullptr);
    struct Case {
        std::string name;
        Bytes video, audio;
    } cases[] = {
        {"WMV2 and WMA2", VideoFormat(320, 240, "WMV2", {0xc9, 0x24, 0xb4, 0x80}),
         AudioFormat(0x0161, 1, 44100, 8000, 742, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0})},
        {"WMV1 and WMA1", VideoFormat(176, 144, "WMV1"),
         AudioFormat(0x0160, 2, 22050, 4000, 742, {0, 0, 0, 0})},
        {"WMV3 with a sequence header and WMA Pro", VideoFormat(640, 480, "WMV3", {0x4f, 0x29, 0x1a, 0x01}),
         AudioFormat(0x0162, 2, 48000, 24000, 742, Bytes(18, 0))},
        {"MPEG-4 part 2 and MP3", VideoFormat(320, 240, "MP4S"), AudioFormat(0x0055, 2, 44100, 16000, 1)},
        // Advanced profile: a byte of its own, then the sequence header and the entry point.
        {"VC-1 advanced profile and WMA Lossless",
         VideoFormat(1204, 720, "WVC1", {0x29, 0x00, 0x00, 0x01, 0x0f, 0xdb, 0xfe, 0x3b, 0xf2, 0x1b,
                                         0xca, 0x3f, 0x00, 0x00, 0x01, 0x0e, 0x5a, 0xe7, 0xf9, 0x20}),
         AudioFormat(0x0163, 2, 44100, 88200, 4459, Bytes(18, 0))},
        {"MS-MPEG4 v3 and WMA Voice", VideoFormat(322, 242, "MP43"),
         AudioFormat(0x000A, 1, 16000, 2500, 640, Bytes(46, 0))},
        {"MS-MPEG4 v2 and WMA2", VideoFormat(176, 144, "MP42"),
         AudioFormat(0x0161, 2, 44100, 8000, 742, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0})},
        {"MS-MPEG4 v1 and MP3", VideoFormat(176, 144, "MPG4"), AudioFormat(0x0055, 1, 22050, 4000, 1)},
        {"DivX 3 and WMA1", VideoFormat(320, 240, "DIV3"),
         AudioFormat(0x0160, 1, 22050, 4000, 742, {0, 0, 0, 0})},
        {"MPEG-4 part 2 as another writer tags it", VideoFormat(330, 250, "M4S2"),
         AudioFormat(0x0161, 1, 22050, 4000, 742, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0})},
    };
    // The process id keeps test runs going on at the same time from overwriting each other's clip.
    auto dir = std::filesystem::temp_directory_path() / ("asf_caps_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (const Case& c : cases) {
        Bytes bytes = SmallFile(c.video, c.audio);
        std::string path = (dir / "clip.asf").string();
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the demuxer opens it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        auto header =
            asf::protocol::ParseHeader(std::span(bytes).first(asf::protocol::ExpectedHeaderSize(bytes)));
        ASSERT_TRUE(header) << c.name;
        auto caps = DemuxerCaps(path);
        ExpectAgrees(caps["video"], header->Find(1)->caps, c.name + ", video");
        ExpectAgrees(caps["audio"], header->Find(2)->caps, c.name + ", audio");
        ExpectDecoder(header->Find(1)->caps, c.name + ", video");
        ExpectDecoder(header->Find(2)->caps, c.name + ", audio");
        for (auto& [kind, value] : caps) gst_caps_unref(value);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
