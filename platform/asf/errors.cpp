#include "platform/asf/errors.h"

namespace asf {
namespace {

constexpr com::ErrorTextEntry kTexts[] = {
    {VFW_E_INVALID_FILE_FORMAT, "The file format is invalid"},
    {VFW_E_UNKNOWN_FILE_TYPE, "The media type of this file is not recognized"},
    {VFW_E_UNSUPPORTED_STREAM, "Cannot play back the file: the format is not supported"},
    {INET_E_DOWNLOAD_FAILURE,
     "The download has failed: the server answered with an error or the connection broke"},
    {INET_E_REDIRECT_FAILED, "The server redirected too often or to a place that cannot be played"},
};

}  // namespace

void RegisterErrorTexts() {
    com::RegisterErrorTexts(kTexts);
}

}  // namespace asf
