/*
 * Supplies the wording for the media layer's result codes and builds the message that reports a
 * failing call. The table goes to the com layer at start-up, and MediaErrorMessage reads it back
 * through com::ErrorText, so a message built before registration cannot count on these texts.
 */
#include "platform/media/errors.h"

#include <cstdio>

namespace media {
namespace {

// Worded as the published texts are, so that a person who searches for one finds the code.
constexpr com::ErrorTextEntry kTexts[] = {
    {VFW_S_DUPLICATE_NAME, "An attempt to add a filter with a duplicate name succeeded with a modified name"},
    {VFW_S_STATE_INTERMEDIATE, "The state transition is not complete"},
    {VFW_E_INVALIDMEDIATYPE, "The media type is not valid"},
    {VFW_E_ALREADY_CONNECTED, "The operation cannot be performed because the pins are already connected"},
    {VFW_E_NO_ACCEPTABLE_TYPES, "There is no common media type between these pins"},
    {VFW_E_INVALID_DIRECTION, "Two pins of the same direction cannot be connected together"},
    {VFW_E_NOT_CONNECTED, "The operation cannot be performed because the pins are not connected"},
    {VFW_E_RUNTIME_ERROR, "A run-time error occurred"},
    {VFW_E_NOT_FOUND, "An object or name was not found"},
    {VFW_E_CANNOT_CONNECT, "No combination of intermediate filters could be found to make the connection"},
    {VFW_E_CANNOT_RENDER, "No combination of filters could be found to render the stream"},
    {VFW_E_NOT_STOPPED, "The operation could not be performed because the filter is not stopped"},
    {VFW_E_WRONG_STATE, "The operation could not be performed because the filter is in the wrong state"},
    {VFW_E_TYPE_NOT_ACCEPTED, "This media type is not accepted"},
    {VFW_E_DUPLICATE_NAME, "An attempt to add a filter with a duplicate name failed"},
    {VFW_E_INVALID_FILE_FORMAT, "The file format is invalid"},
    {VFW_E_UNKNOWN_FILE_TYPE, "The media type of this file is not recognized"},
    {VFW_E_NO_AUDIO_HARDWARE,
     "Cannot play back the audio stream: no audio hardware is available, or the hardware is not responding"},
    {VFW_E_NOT_IN_GRAPH,
     "Cannot perform the requested function on an object that is not in the filter graph"},
    {VFW_E_UNSUPPORTED_STREAM, "Cannot play back the file: the format is not supported"},
};

}  // namespace

void RegisterErrorTexts() {
    // The table has static storage, so it stays valid for the whole run, after this call returns.
    com::RegisterErrorTexts(kTexts);
}

std::string MediaErrorMessage(HRESULT hr) {
    std::string text = com::ErrorText(hr);
    // The empty test must come first, because back() on an empty string is undefined. A code
    // without a text still gives a message, such as ". ($80040216).".
    if (text.empty() || text.back() != '.') text += '.';
    // A 32-bit code takes at most eight hex digits plus the terminator, so it fits. Leading zeros
    // are not printed: VFW_S_STATE_INTERMEDIATE comes out as "40237", VFW_E_NOT_FOUND as
    // "80040216".
    char code[16];
    std::snprintf(code, sizeof code, "%X", static_cast<uint32_t>(hr));
    return text + " ($" + code + ").";
}

}  // namespace media
