/*
 * Checks how a program path becomes a title, how bytes in the locale's encoding become wide
 * characters, when a message gains a full stop, and which numbers the show commands have. The
 * title and full stop rules run over tables, one row per input and expected result. The title and
 * decoding tests share a fixture, as both need a UTF-8 locale.
 */
#include "platform/forms/rules.h"

#include <gtest/gtest.h>

#include <clocale>

namespace forms {
namespace {

class TitleRule : public ::testing::Test {
protected:
    // Non-ASCII names are decoded and lower-cased as the program does under a UTF-8 locale.
    void SetUp() override { ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr); }
    // The locale belongs to the whole process: left set, it would carry over into later tests.
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(TitleRule, TakesTheNameBeforeTheFirstDotAndLowersAllButTheFirstCharacter) {
    struct Case {
        const wchar_t* path;
        const wchar_t* title;
    };
    // Both slashes separate directories, and dots count only after the last one:
    // "/some.dir/with.dots/Player" gives "Player", "My.Player.V2.exe" gives "My".
    const Case cases[] = {
        {L"/opt/a.b.exe", L"a"},
        {L"/usr/bin/ZAVUVERAZ.EXE", L"Zavuveraz"},
        {L"C:\\Program Files\\ZAVUVERAZ.EXE", L"Zavuveraz"},
        {L"/work/build/zavuveraz", L"zavuveraz"},
        {L"/tmp/NoDot", L"Nodot"},
        {L"/tmp/My.Player.V2.exe", L"My"},
        {L"/some.dir/with.dots/Player", L"Player"},
        {L"/mixed\\sep/arators\\LAST.x", L"Last"},
        {L"/tmp/ÉCRAN.bin", L"Écran"},
        {L"/tmp/élan", L"élan"},
        {L"/tmp/ΠΑΙΧΝΙΔΙ", L"Παιχνιδι"},
        {L"/tmp/.hidden", L""},
        {L"/tmp/", L""},
        {L"", L""},
        {L"bare.NAME", L"bare"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ApplicationTitleFromPath(c.path), c.title)
            << "path: " << testing::PrintToString(std::wstring(c.path));
    }
}

TEST_F(TitleRule, DecodesTheLocaleEncodingAndReplacesBrokenBytes) {
    // The literal is split because a hex escape takes every hex digit after it: unsplit, \x89
    // would swallow the C.
    EXPECT_EQ(DecodeLocale("\xC3\x89"
                           "CRAN"),
              L"ÉCRAN");
    EXPECT_EQ(DecodeLocale("a\xFF"
                           "b"),
              L"a\uFFFDb");
    EXPECT_EQ(DecodeLocale("cut\xC3"), L"cut\uFFFD");
    EXPECT_EQ(DecodeLocale(""), L"");
}

TEST(FullStopRule, AppendsOnlyAfterCharactersAboveTheFullStop) {
    struct Case {
        const char* message;
        const char* shown;
    };
    // The last byte is compared with '.' (0x2E): '-' (0x2D) gets no stop, '/' (0x2F) does. The é
    // ends in byte 0xA9, which must compare as unsigned, since as a negative char it would get
    // none.
    const Case cases[] = {
        {"Interface not supported", "Interface not supported."},
        {"Done.", "Done."},
        {"Stop!", "Stop!"},
        {"code ($80004005)", "code ($80004005)"},
        {"list,", "list,"},
        {"dash-", "dash-"},
        {"", ""},
        {"Really?", "Really?."},
        {"ends in digit 7", "ends in digit 7."},
        {"slash/", "slash/."},
        {"caf\xC3\xA9", "caf\xC3\xA9."},
    };
    for (const Case& c : cases) EXPECT_EQ(WithFullStop(c.message), c.shown) << "message: " << c.message;
}

TEST(ShowCommand, KeepsTheNumbersLaunchersPass) {
    EXPECT_EQ(static_cast<int>(ShowCommand::kNormal), 1);
    EXPECT_EQ(static_cast<int>(ShowCommand::kMaximized), 3);
    EXPECT_EQ(static_cast<int>(ShowCommand::kMinimizedNoActivate), 7);
}

}  // namespace
}  // namespace forms
