#include "platform/forms/layout.h"

#include <gtest/gtest.h>

namespace forms {

// Found by argument-dependent lookup, so failures show rectangles rather than bytes.
void PrintTo(const Rect& r, std::ostream* os) {
    *os << r.left << ", " << r.top << ", " << r.width << " x " << r.height;
}
void PrintTo(const Size& s, std::ostream* os) {
    *os << s.width << " x " << s.height;
}

namespace {

constexpr Size kDesignClient{397, 299};
constexpr Anchors kLeftTop{true, true, false, false};
constexpr Anchors kAllSides{true, true, true, true};

TEST(AnchorLayout, OnlyTheVideoAreaFollowsTheWindow) {
    struct Case {
        const char* control;
        Rect design;
        Anchors anchors;
        Size client;
        Rect expected;
    };
    const Case cases[] = {
        {"video area, design size", {8, 32, 384, 260}, kAllSides, kDesignClient, {8, 32, 384, 260}},
        {"video area, +100 x 50", {8, 32, 384, 260}, kAllSides, {497, 349}, {8, 32, 484, 310}},
        {"URL box, +100 x 50", {32, 4, 305, 21}, kLeftTop, {497, 349}, {32, 4, 305, 21}},
        {"button, +100 x 50", {342, 4, 51, 21}, kLeftTop, {497, 349}, {342, 4, 51, 21}},
        {"video area, smaller", {8, 32, 384, 260}, kAllSides, {300, 200}, {8, 32, 287, 161}},
        {"video area, collapsed", {8, 32, 384, 260}, kAllSides, {10, 20}, {8, 32, 0, 0}},
        {"right and bottom only",
         {342, 4, 51, 21},
         {false, false, true, true},
         {497, 349},
         {442, 54, 51, 21}},
        {"no anchors keeps the centre",
         {100, 100, 50, 20},
         {false, false, false, false},
         {794, 598},
         {225, 210, 50, 20}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AnchorRect(c.design, c.anchors, kDesignClient, c.client), c.expected) << c.control;
    }
}

TEST(MulDivRounding, RoundsHalvesAwayFromZero) {
    EXPECT_EQ(MulDiv(5, 1, 2), 3);
    EXPECT_EQ(MulDiv(-5, 1, 2), -3);
    EXPECT_EQ(MulDiv(5, -1, 2), -3);
    EXPECT_EQ(MulDiv(4, 1, 3), 1);
    EXPECT_EQ(MulDiv(1 << 30, 4, 8), 1 << 29);  // the product does not fit an int
    EXPECT_EQ(MulDiv(7, 3, 0), -1);
}

// The form is designed at 96 pixels per inch with text height 13; the font's text height on the
// screen decides the factor for every control and the client area.
TEST(FormScaling, ScalesByTextHeightForTheScreensResolution) {
    struct Case {
        int ppi;
        int font_height;  // what the font's design height -11 becomes
        int text_height;  // the stand-in font measured at that height
        Rect video;
        Rect button;
        Size client;
    };
    const Case cases[] = {
        {96, -11, 13, {8, 32, 384, 260}, {342, 4, 51, 21}, {397, 299}},
        {120, -14, 16, {10, 39, 473, 320}, {421, 5, 63, 26}, {489, 368}},
        {144, -17, 20, {12, 49, 591, 400}, {526, 6, 78, 32}, {611, 460}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ppi);
        EXPECT_EQ(ScaledFontHeight(-11, c.ppi, 96), c.font_height);
        EXPECT_EQ(ScaleRect({8, 32, 384, 260}, c.text_height, 13), c.video);
        EXPECT_EQ(ScaleRect({342, 4, 51, 21}, c.text_height, 13), c.button);
        EXPECT_EQ(ScaleSize({397, 299}, c.text_height, 13), c.client);
    }
}

TEST(FormScaling, AStandInFontMeasuredAtTheDesignResolutionMovesNothing) {
    // DejaVu Sans at 11 pixels measures 13 or 14 rather than 13: it counts as the design height.
    EXPECT_EQ(ScaleRect({8, 32, 384, 260}, 14, 14), (Rect{8, 32, 384, 260}));
    EXPECT_EQ(ScaleRect({8, 32, 384, 260}, 17, 0), (Rect{8, 32, 384, 260}));
    EXPECT_EQ(ScaledFontHeight(-11, 144, 0), -11);
}

}  // namespace
}  // namespace forms
