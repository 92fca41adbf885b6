/*
 * Checks how an HRESULT turns into message text and into an exception. A message is the text
 * registered for the code followed by the code in brackets, and Check throws a MediaError that
 * carries the code and that same message. The first test registers the media texts before it looks
 * one up.
 */
#include "platform/media/errors.h"

#include <gtest/gtest.h>

namespace media {
namespace {

TEST(MediaErrorMessage, IsTheCodesTextAndTheCodeInUpperCaseHex) {
    RegisterErrorTexts();
    struct Case {
        HRESULT hr;
        const char* message;
    } cases[] = {
        {VFW_E_NOT_CONNECTED,
         "The operation cannot be performed because the pins are not connected. ($80040209)."},
        {VFW_E_CANNOT_CONNECT,
         "No combination of intermediate filters could be found to make the connection. ($80040217)."},
        {VFW_E_CANNOT_RENDER, "No combination of filters could be found to render the stream. ($80040218)."},
        {com::E_POINTER, "A required pointer was not given. ($80004003)."},
    };
    for (const Case& c : cases) EXPECT_EQ(MediaErrorMessage(c.hr), c.message);
}

TEST(MediaErrorMessage, NamesAnUnknownCodeAndKeepsAnExistingFullStop) {
    // Compares the first seven characters only, so the rest of the wording for an unknown code may
    // change.
    EXPECT_EQ(MediaErrorMessage(com::MakeHresult(0x8004ABCD)).substr(0, 7), "Unknown");
    EXPECT_NE(MediaErrorMessage(com::MakeHresult(0x8004ABCD)).find("($8004ABCD)."), std::string::npos);
    const com::ErrorTextEntry with_stop[] = {{com::MakeHresult(0x8004ABCE), "Ends with a stop."}};
    com::RegisterErrorTexts(with_stop);
    EXPECT_EQ(MediaErrorMessage(com::MakeHresult(0x8004ABCE)), "Ends with a stop. ($8004ABCE).");
}

TEST(Check, ThrowsMediaErrorForFailuresOnly) {
    // S_FALSE is a success code other than S_OK, so Check must hand it back unchanged instead of
    // throwing.
    EXPECT_EQ(Check(com::S_FALSE), com::S_FALSE);
    try {
        Check(VFW_E_NOT_CONNECTED);
        FAIL() << "no exception";
    } catch (const MediaError& e) {
        EXPECT_EQ(e.Code(), VFW_E_NOT_CONNECTED);
        EXPECT_EQ(std::string(e.what()), MediaErrorMessage(VFW_E_NOT_CONNECTED));
    }
}

}  // namespace
}  // namespace media
