// Makes the ASF reader creatable by its class id.
#pragma once

#include "platform/com/apartment.h"
#include "platform/media/preload.h"

namespace asf {

// Registers CLSID_WMAsfReader ("WM ASF Reader") in `registry` and the reader's error texts. Main
// thread, at start-up or in tests.
void RegisterClasses(com::ClassRegistry& registry);

// The elements a reader runs on and the decoders of the formats it carries, for loading ahead.
media::PreloadList Plugins();

}  // namespace asf
