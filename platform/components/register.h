// Makes the graph component and the video window known to form descriptions by their class names.
#pragma once

#include "platform/forms/form_builder.h"

namespace components {

// Registers TFilterGraph and TVideoWindow. Main thread, at start-up, before any form is read.
void RegisterComponentClasses(forms::FormClasses& classes);

}  // namespace components
