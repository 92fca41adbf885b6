// The result codes the ASF reader reports beyond the object model's and the media layer's own,
// with their published values, and the registration of a readable text for each. The media
// layer's codes the reader reports are named here too, defined there.
#pragma once

#include "platform/com/hresult.h"
#include "platform/media/errors.h"

namespace asf {

using com::HRESULT;
using com::MakeHresult;

using media::VFW_E_INVALID_FILE_FORMAT;
using media::VFW_E_UNKNOWN_FILE_TYPE;
using media::VFW_E_UNSUPPORTED_STREAM;

inline constexpr HRESULT INET_E_DOWNLOAD_FAILURE = MakeHresult(0x800C0008);
inline constexpr HRESULT INET_E_REDIRECT_FAILED = MakeHresult(0x800C0014);

// Adds the texts of the codes above, the media layer's with them. Idempotent; any thread
// (asf::RegisterClasses calls it at start-up).
void RegisterErrorTexts();

}  // namespace asf
