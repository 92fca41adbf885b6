/*
 * Checks GUIDs in both directions, from text to fields and back, against ids whose text is widely
 * published. A table pairs constants from ids.h with separately typed text, so that a mistake in
 * the constants, the formatter or the parser shows as a mismatch. The remaining tests pin down the
 * field layout, the spellings the parser accepts and the near misses it must refuse.
 */
#include <gtest/gtest.h>

#include "platform/com/guid.h"
#include "platform/com/ids.h"

namespace com {
namespace {

// The published text of each id, typed independently of ids.h so a wrong digit there shows.
struct PublishedId {
    const char* name;
    GUID id;
    const char* text;
};

// The text must be in braces and upper case, because the formatter's output is compared with it
// character by character.
const PublishedId kPublished[] = {
    {"CLSID_WMAsfReader", CLSID_WMAsfReader, "{187463A0-5BB7-11D3-ACBE-0080C75E246E}"},
    {"CLSID_DSoundRender", CLSID_DSoundRender, "{79376820-07D0-11CF-A24D-0020AFD79767}"},
    {"CLSID_CaptureGraphBuilder2", CLSID_CaptureGraphBuilder2, "{BF87B6E1-8C27-11D0-B3F0-00AA003761C5}"},
    {"CLSID_FilterGraph", CLSID_FilterGraph, "{E436EBB3-524F-11CE-9F53-0020AF0BA770}"},
    {"CLSID_VideoRenderer", CLSID_VideoRenderer, "{70E102B0-5556-11CE-97C0-00AA0055595A}"},
    {"IID_IBaseFilter", IID_IBaseFilter, "{56A86895-0AD4-11CE-B03A-0020AF0BA770}"},
    {"IID_IGraphBuilder", IID_IGraphBuilder, "{56A868A9-0AD4-11CE-B03A-0020AF0BA770}"},
    {"IID_IFileSourceFilter", IID_IFileSourceFilter, "{56A868A6-0AD4-11CE-B03A-0020AF0BA770}"},
    {"IID_IVideoWindow", IID_IVideoWindow, "{56A868B4-0AD4-11CE-B03A-0020AF0BA770}"},
    {"IID_ICaptureGraphBuilder2", IID_ICaptureGraphBuilder2, "{93E5A4E0-2D50-11D2-ABFA-00A0C9C6E38D}"},
    {"MEDIATYPE_Video", MEDIATYPE_Video, "{73646976-0000-0010-8000-00AA00389B71}"},
    {"MEDIATYPE_Audio", MEDIATYPE_Audio, "{73647561-0000-0010-8000-00AA00389B71}"},
};

TEST(Guid, PublishedIdsFormatAndParseToTheirText) {
    for (const PublishedId& p : kPublished) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(FormatGuid(p.id), p.text);
        EXPECT_EQ(ParseGuid(p.text), p.id);
    }
}

TEST(Guid, FieldsLandInTheirPlaces) {
    GUID g = MEDIATYPE_Video;
    EXPECT_EQ(g.Data1, 0x73646976u);  // "vids" as a little-endian four-character code
    EXPECT_EQ(g.Data2, 0x0000);
    EXPECT_EQ(g.Data3, 0x0010);
    // The last two groups of the text are bytes in written order: 8000 gives 0x80, 0x00, and
    // 00AA00389B71 gives the other six.
    EXPECT_EQ(g.Data4, (std::array<uint8_t, 8>{0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}));
}

TEST(Guid, ParsingIgnoresCaseAndBracesButFormattingIsAlwaysBracedUpperCase) {
    // Neither braces nor capitals here; the formatter puts both back.
    auto lower = ParseGuid("e436ebb3-524f-11ce-9f53-0020af0ba770");
    ASSERT_TRUE(lower);
    EXPECT_EQ(*lower, CLSID_FilterGraph);
    EXPECT_EQ(FormatGuid(*lower), "{E436EBB3-524F-11CE-9F53-0020AF0BA770}");
    // Zero fields keep their full width, with no leading zeros dropped.
    EXPECT_EQ(FormatGuid(GUID_NULL), "{00000000-0000-0000-0000-000000000000}");
    EXPECT_EQ(ParseGuid("{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"),
              MakeGuid("FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"));
}

TEST(Guid, MalformedTextIsRefused) {
    // Most entries are one slip away from a valid id. Those with a moved dash still have 36
    // characters between the braces, as a valid id does, so checking the length alone would let
    // them through; the position of each dash counts. Braces must come as a pair or not at all.
    const char* kBad[] = {
        "",
        "{}",
        "{E436EBB3-524F-11CE-9F53-0020AF0BA770",    // one brace
        "E436EBB3-524F-11CE-9F53-0020AF0BA770}",    // the other
        "(E436EBB3-524F-11CE-9F53-0020AF0BA770)",   // wrong brackets
        "{E436EBB3-524F-11CE-9F53-0020AF0BA77}",    // a digit short
        "{E436EBB3-524F-11CE-9F53-0020AF0BA7700}",  // a digit long
        "{E436EBB3524F-11CE-9F53-0020AF0BA770-}",   // dash moved
        "{E436EBB3-524F-11CE-9F530-020AF0BA770}",   // dash moved inside the last group
        "{G436EBB3-524F-11CE-9F53-0020AF0BA770}",   // not hex
        "{E436EBB3-524F-11CE-9F53-0020AF0BA77 }",   // space
        "{+436EBB3-524F-11CE-9F53-0020AF0BA770}",   // sign a number parser would take
        "{E436EBB3-524F-11CE-9F53-0020AF0BA770}x",
    };
    for (const char* text : kBad) EXPECT_FALSE(ParseGuid(text)) << text;
}

}  // namespace
}  // namespace com
