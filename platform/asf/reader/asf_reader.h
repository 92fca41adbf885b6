// The ASF reader filter: Load opens a URL or file and gives the filter one output pin per chosen
// stream; at run a streaming thread feeds the stream through appsrc into GStreamer's ASF demuxer,
// whose pads feed the pins. Private to platform/asf (it includes GStreamer).
#pragma once

#include "platform/com/unknown.h"

namespace asf::reader {

// A new, empty reader (first reference owned by the caller). Main thread.
com::ComPtr<com::IUnknown> CreateAsfReader();

}  // namespace asf::reader
