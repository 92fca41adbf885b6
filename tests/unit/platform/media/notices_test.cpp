/*
 * Checks the text side of the notices about missing GStreamer elements, without building a
 * pipeline. DecoderFor maps a caps string to the decoder element and a readable format name, and
 * MissingText turns element names into a sentence that also names the Debian package, where one is
 * known.
 */
#include "platform/media/notices.h"

#include <gtest/gtest.h>

namespace media {
namespace {

// The media type alone does not settle the decoder. WMV3, WVC1 and WMVA all carry wmvversion 3, so
// the format field decides between avdec_wmv3 and avdec_vc1, while version 1 is recognised with no
// format field at all. Both results stay empty when nothing matches, as with wmvversion 9 or a
// media type that merely starts like a known one.
TEST(DecoderFor, NamesTheDecoderAndFormatOfEveryStreamTheReaderOffers) {
    struct Case {
        const char* caps;
        const char* element;
        const char* format;
    };
    // Caps as the reader writes them for its pins, sizes and codec data included.
    const Case cases[] = {
        {"video/x-wmv, wmvversion=(int)3, format=(string)WMV3, width=(int)640, height=(int)480, "
         "codec_data=(buffer)4ff1080a, framerate=(fraction)10000000/333333",
         "avdec_wmv3", "WMV3"},
        {"video/x-wmv, wmvversion=(int)3, format=(string)WVC1, width=(int)1280", "avdec_vc1", "WVC1"},
        {"video/x-wmv, wmvversion=(int)3, format=(string)WMVA", "avdec_vc1", "WMVA"},
        {"video/x-wmv, wmvversion=(int)2, format=(string)WMV2", "avdec_wmv2", "WMV2"},
        {"video/x-wmv, wmvversion=(int)1", "avdec_wmv1", "WMV1"},
        {"video/x-msmpeg, msmpegversion=(int)43, width=(int)320", "avdec_msmpeg4", "MPEG-4 v3"},
        {"video/x-divx, divxversion=(int)3", "avdec_msmpeg4", "DivX 3"},
        {"video/x-divx, divxversion=(int)5", "avdec_mpeg4", "DivX"},
        {"video/mpeg, mpegversion=(int)4, systemstream=(boolean)false", "avdec_mpeg4", "MPEG-4"},
        {"video/x-h264", "avdec_h264", "H.264"},
        {"audio/x-wma, wmaversion=(int)2, bitrate=(int)128000, depth=(int)16, rate=(int)44100, "
         "channels=(int)2, block_align=(int)5945, codec_data=(buffer)008800000f0000000000",
         "avdec_wmav2", "WMA 2"},
        {"audio/x-wma, wmaversion=(int)1, rate=(int)22050", "avdec_wmav1", "WMA 1"},
        {"audio/x-wma, wmaversion=(int)3", "avdec_wmapro", "WMA Pro"},
        {"audio/x-wma, wmaversion=(int)4", "avdec_wmalossless", "WMA Lossless"},
        {"audio/x-wms, rate=(int)8000", "avdec_wmavoice", "WMA Voice"},
        {"audio/mpeg, mpegversion=(int)1, layer=(int)3, rate=(int)44100", "avdec_mp3", "MP3"},
        {"audio/mpeg, mpegversion=(int)4, rate=(int)48000", "avdec_aac", "AAC"},
        {"audio/x-ac3, rate=(int)48000", "avdec_ac3", "AC-3"},
        // Raw sound needs no decoder; an unknown format names none.
        {"audio/x-raw, format=(string)S16LE, layout=(string)interleaved", "", ""},
        {"video/x-wmv, wmvversion=(int)9", "", ""},
        {"video/x-wmvish, wmvversion=(int)3", "", ""},
        // A field is matched whole, not inside another one's name.
        {"video/x-msmpeg, xmsmpegversion=(int)43", "", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        // The caps are printed on a mismatch, as the loop would not otherwise show which row
        // failed.
        DecoderName name = DecoderFor(c.caps);
        EXPECT_EQ(name.element, c.element) << c.caps;
        EXPECT_EQ(name.format, c.format) << c.caps;
    }
}

TEST(MissingText, NamesEachMissingElementWithTheDebianPackageThatInstallsIt) {
    EXPECT_EQ(MissingText("no decoder for the video stream (WMV3)", {"avdec_wmv3"}),
              "no decoder for the video stream (WMV3): GStreamer's avdec_wmv3 is missing (Debian package "
              "gstreamer1.0-libav)");
    EXPECT_EQ(MissingText("cannot read ASF streams", {"asfdemux"}),
              "cannot read ASF streams: GStreamer's asfdemux is missing (Debian package "
              "gstreamer1.0-plugins-ugly)");
    // With several elements the lead text appears once, and each element gets its own clause in
    // the order given, joined by "; ", because the packages can differ.
    EXPECT_EQ(MissingText("the sound goes nowhere", {"pulsesink", "alsasink"}),
              "the sound goes nowhere: GStreamer's pulsesink is missing (Debian package "
              "gstreamer1.0-plugins-good); "
              "GStreamer's alsasink is missing (Debian package gstreamer1.0-alsa)");
    // An element with no known package is still named; just the part in brackets is left out.
    EXPECT_EQ(MissingText("x", {"mysterysink"}), "x: GStreamer's mysterysink is missing");
}

}  // namespace
}  // namespace media
