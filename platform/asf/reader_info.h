// What the ASF reader tells besides its filter interfaces: why the last Load failed, in a
// developer's words, and what its network side has done. Ask the reader (the object made for
// CLSID_WMAsfReader) for IAsfReaderInfo.
#pragma once

#include <string>

#include "platform/com/unknown.h"

namespace asf {

struct ReaderCounts {
    int connections = 0;     // play requests sent (framed streams)
    int reconnects = 0;      // attempts to get a dropped stream back, successful or not
    int layout_changes = 0;  // new stream layouts handed to the demuxer mid-stream
    int packets = 0;         // data packets (or raw chunks) handed to the demuxer
    int early_pictures = 0;  // pictures left out before the stream's first key frame
};

struct IAsfReaderInfo : com::IUnknown {
    static constexpr com::GUID IID = com::MakeGuid("{9C1B0E52-7A43-4F0D-8E61-3B2A5D4C7F10}");
    // The URL (without its user information) or path and the cause of the last failure (HTTP
    // status, time-out, header fault); empty after a successful Load. Main thread.
    virtual std::string GetLastErrorDetail() = 0;
    // Any thread.
    virtual ReaderCounts GetCounts() = 0;
};

}  // namespace asf
