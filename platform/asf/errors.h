// The result codes the ASF reader reports beyond the object model's and the media layer's own,
// with their published values, and the registration of a readable text for each.
#pragma once

#include "platform/com/hresult.h"

namespace asf {

using com::HRESULT;
using com::MakeHresult;

inline constexpr HRESULT VFW_E_INVALID_FILE_FORMAT = MakeHresult(0x8004022F);
inline constexpr HRESULT VFW_E_UNKNOWN_FILE_TYPE = MakeHresult(0x80040240);
inline constexpr HRESULT VFW_E_UNSUPPORTED_STREAM = MakeHresult(0x80040265);
inline constexpr HRESULT INET_E_DOWNLOAD_FAILURE = MakeHresult(0x800C0008);
inline constexpr HRESULT INET_E_REDIRECT_FAILED = MakeHresult(0x800C0014);

// Adds the texts of the codes above. Idempotent; any thread (asf::RegisterClasses calls it at start-up).
void RegisterErrorTexts();

}  // namespace asf
