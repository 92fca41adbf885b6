// Text from the URL box and from peers crosses between UTF-8 and UTF-16 here; whatever it holds,
// the conversion must not throw or read past the end, and valid text must come back unchanged.
#include <gtest/gtest.h>

#include "platform/com/text.h"

namespace com {
namespace {

TEST(Text, ValidTextRoundTripsThroughUtf16) {
    for (std::string text : {"", "http://127.0.0.1:48080/D11Cam4", "Kanäle/日本語", "😀 and 𝄞", "\x7f\xc2\x80\xef\xbf\xbd"}) {
        EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text);
    }
    EXPECT_EQ(Utf8ToUtf16("a😀"), (std::u16string{u'a', 0xD83D, 0xDE00}));
}

TEST(Text, MalformedUtf8BecomesReplacementCharacters) {
    struct Case {
        std::string in;
        std::u16string out;
    };
    const Case cases[] = {
        {"\x80", u"\uFFFD"},                   // a lone continuation byte
        {"a\xc3", u"a\uFFFD"},                 // truncated at the end
        {"\xc0\xaf", u"\uFFFD\uFFFD"},         // overlong "/"
        {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
        {"\xf5\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
        {"\xe2\x82x", u"\uFFFD\uFFFDx"},       // a sequence broken by ASCII
    };
    for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(Text, UnpairedSurrogatesBecomeReplacementCharacters) {
    EXPECT_EQ(Utf16ToUtf8(std::u16string{0xD83D}), "\xef\xbf\xbd");
    EXPECT_EQ(Utf16ToUtf8(std::u16string{0xDE00, u'a'}), "\xef\xbf\xbd" "a");
}

}  // namespace
}  // namespace com
