/*
 * Checks the result-code helpers: which codes count as success, how system error numbers turn into
 * result codes, how a code prints, and which sentence stands for it. The last test registers texts
 * that later lookups prefer to the built-in ones, so it covers both adding a sentence and
 * replacing one.
 */
#include <gtest/gtest.h>

#include <set>

#include "platform/com/hresult.h"

namespace com {
namespace {

TEST(Hresult, SuccessIsAnyNonNegativeCode) {
    EXPECT_TRUE(SUCCEEDED(S_OK));
    // S_FALSE is 1, so success has to be read from the sign and not by comparing with S_OK.
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
    EXPECT_FALSE(FAILED(S_FALSE));
    EXPECT_TRUE(FAILED(E_FAIL));
    EXPECT_TRUE(FAILED(HRESULT_FROM_WIN32(1)));
}

TEST(Hresult, Win32CodesMapOntoTheSystemFacility) {
    // The system's own codes are defined independently of the mapping; they must agree.
    EXPECT_EQ(HRESULT_FROM_WIN32(5), E_ACCESSDENIED);
    EXPECT_EQ(HRESULT_FROM_WIN32(14), E_OUTOFMEMORY);
    EXPECT_EQ(HRESULT_FROM_WIN32(87), E_INVALIDARG);
    // Zero passes through unchanged; merged with the facility like the others it would become the
    // failure 0x80070000.
    EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
    // The timeout is system code 1460, which is 0x5B4, in the low 16 bits below 0x8007.
    EXPECT_EQ(FormatHresult(E_TIMEOUT), "0x800705B4");
}

TEST(Hresult, FormatIsEightUpperCaseHexDigits) {
    EXPECT_EQ(FormatHresult(E_FAIL), "0x80004005");
    EXPECT_EQ(FormatHresult(E_UNEXPECTED), "0x8000FFFF");
    EXPECT_EQ(FormatHresult(S_FALSE), "0x00000001");
}

TEST(Hresult, EveryKnownCodeHasItsOwnSentence) {
    const HRESULT kKnown[] = {S_OK, S_FALSE, E_NOTIMPL, E_NOINTERFACE, E_POINTER, E_ABORT, E_FAIL,
                              E_UNEXPECTED, E_ACCESSDENIED, E_OUTOFMEMORY, E_INVALIDARG,
                              CLASS_E_NOAGGREGATION, REGDB_E_CLASSNOTREG, CO_E_NOTINITIALIZED,
                              RPC_E_CHANGED_MODE, MK_E_UNAVAILABLE, E_FILE_NOT_FOUND, E_TIMEOUT,
                              E_HOST_UNREACHABLE, E_CONNECTION_REFUSED};
    std::set<std::string> seen;
    for (HRESULT hr : kKnown) {
        std::string text = ErrorText(hr);
        SCOPED_TRACE(FormatHresult(hr) + " " + text);
        ASSERT_FALSE(text.empty());
        EXPECT_NE(text.back(), '.');  // the error box adds the full stop
        EXPECT_EQ(text.find("0x"), std::string::npos) << "a known code reads as unknown";
        EXPECT_TRUE(seen.insert(text).second) << "two codes share a sentence";
    }
}

TEST(Hresult, UnknownCodesNameTheirNumberAndRegisteredTextsWin) {
    HRESULT unknown = MakeHresult(0x8004FF42);
    EXPECT_NE(ErrorText(unknown).find("0x8004FF42"), std::string::npos);

    const ErrorTextEntry no_content[] = {{unknown, "The stream has no playable content"}};
    RegisterErrorTexts(no_content);
    EXPECT_EQ(ErrorText(unknown), "The stream has no playable content");
    // E_ABORT already has a built-in sentence, so this checks replacement, where the entry above
    // checked addition.
    const ErrorTextEntry stopped[] = {{E_ABORT, "Playback was stopped"}};
    RegisterErrorTexts(stopped);
    EXPECT_EQ(ErrorText(E_ABORT), "Playback was stopped");
    EXPECT_NE(ErrorText(E_FAIL), "Playback was stopped");
}

}  // namespace
}  // namespace com
