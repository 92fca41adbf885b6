// Makes the ASF reader creatable by its class id.
#pragma once

#include "platform/com/apartment.h"

namespace asf {

// Registers CLSID_WMAsfReader ("WM ASF Reader") in `registry` and the reader's error texts. Main
// thread, at start-up or in tests.
void RegisterClasses(com::ClassRegistry& registry);

}  // namespace asf
