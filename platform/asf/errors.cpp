/*
 * Pairs the two download failure codes with readable sentences and registers them with the object
 * model, after the media layer's own texts.
 */
#include "platform/asf/errors.h"

namespace asf {
namespace {

constexpr com::ErrorTextEntry kTexts[] = {
    {INET_E_DOWNLOAD_FAILURE,
     "The download has failed: the server answered with an error or the connection broke"},
    {INET_E_REDIRECT_FAILED, "The server redirected too often or to a place that cannot be played"},
};

}  // namespace

void RegisterErrorTexts() {
    media::RegisterErrorTexts();
    com::RegisterErrorTexts(kTexts);
}

}  // namespace asf
