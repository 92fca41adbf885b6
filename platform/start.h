// The layer's start-up for a program that stands on it: one call brings up the application object
// and readies every unit of the layer before the program creates its forms. What each step is
// for is said where it is taken.
#pragma once

#include <memory>

#include "platform/forms/application.h"

namespace platform {

// Limits the allocator's arenas, creates the application object (see forms::TApplication, which
// ends the process without a window system) with `show` for its main window, and readies the
// units on it, lower layers first: the main thread's apartment, started by Initialize and ended
// at Halt after the forms are gone, with work posted from other threads carried through Qt's
// event queue; the media layer's and the reader's classes in the process's class registry; the
// plug-in preload, ended at Halt; the pump that keeps the window painting while a reader waits;
// the components, for form descriptions. The caller owns the application object and calls its
// Initialize before creating forms. Main thread, once, first thing after the command line is read.
std::unique_ptr<forms::TApplication> Start(int argc, char** argv, forms::ShowCommand show);

}  // namespace platform
