// The program's COM support: starts the main thread's apartment from the application's
// initialisation hook and ends it after the forms are gone, and carries work posted from other
// threads onto the main thread through Qt's event queue.
#pragma once

#include "platform/forms/application.h"

namespace app {

// Installs the hook and the matching exit procedure. Main thread, before application.Initialize().
void InstallComSupport(forms::TApplication& application);

}  // namespace app
