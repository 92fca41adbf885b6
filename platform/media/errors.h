// Result codes of the media layer (their published values) and the exception the components raise
// for a failing media call. The message rule lives here, free of any window or pipeline, so that it
// can be tested alone.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/com/hresult.h"

namespace media {

using com::HRESULT;
using com::MakeHresult;

inline constexpr HRESULT VFW_S_DUPLICATE_NAME = MakeHresult(0x0004022D);
inline constexpr HRESULT VFW_S_STATE_INTERMEDIATE = MakeHresult(0x00040237);
inline constexpr HRESULT VFW_E_INVALIDMEDIATYPE = MakeHresult(0x80040200);
inline constexpr HRESULT VFW_E_ALREADY_CONNECTED = MakeHresult(0x80040204);
inline constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = MakeHresult(0x80040207);
inline constexpr HRESULT VFW_E_INVALID_DIRECTION = MakeHresult(0x80040208);
inline constexpr HRESULT VFW_E_NOT_CONNECTED = MakeHresult(0x80040209);
inline constexpr HRESULT VFW_E_RUNTIME_ERROR = MakeHresult(0x8004020B);
inline constexpr HRESULT VFW_E_NOT_FOUND = MakeHresult(0x80040216);
inline constexpr HRESULT VFW_E_CANNOT_CONNECT = MakeHresult(0x80040217);
inline constexpr HRESULT VFW_E_CANNOT_RENDER = MakeHresult(0x80040218);
inline constexpr HRESULT VFW_E_NOT_STOPPED = MakeHresult(0x80040224);
inline constexpr HRESULT VFW_E_WRONG_STATE = MakeHresult(0x80040227);
inline constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = MakeHresult(0x8004022A);
inline constexpr HRESULT VFW_E_DUPLICATE_NAME = MakeHresult(0x8004022D);
inline constexpr HRESULT VFW_E_INVALID_FILE_FORMAT = MakeHresult(0x8004022F);
inline constexpr HRESULT VFW_E_UNKNOWN_FILE_TYPE = MakeHresult(0x80040240);
inline constexpr HRESULT VFW_E_NO_AUDIO_HARDWARE = MakeHresult(0x80040256);
inline constexpr HRESULT VFW_E_NOT_IN_GRAPH = MakeHresult(0x8004025F);
inline constexpr HRESULT VFW_E_UNSUPPORTED_STREAM = MakeHresult(0x80040265);

// Adds the texts of the codes above to com::ErrorText. Idempotent; main thread, at start-up
// (media::RegisterClasses calls it).
void RegisterErrorTexts();

// "<error text of hr> ($<HR>)." with the code in upper-case hex, e.g.
// "The operation cannot be performed because the pins are not connected. ($80040209)."
// A text that already ends in a full stop keeps it; the one added closes the parenthesis.
std::string MediaErrorMessage(HRESULT hr);

// What the components throw for a failing media call. Carries the code for callers that look.
class MediaError : public std::runtime_error {
public:
    explicit MediaError(HRESULT hr) : std::runtime_error(MediaErrorMessage(hr)), hr_(hr) {}
    HRESULT Code() const { return hr_; }

private:
    HRESULT hr_;
};

// Throws MediaError when `hr` is a failure; returns it otherwise.
inline HRESULT Check(HRESULT hr) {
    if (com::FAILED(hr)) throw MediaError(hr);
    return hr;
}

}  // namespace media
