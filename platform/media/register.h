// Puts the media layer's creatable classes into a class registry: the filter graph manager, the
// capture graph builder, the Video Renderer and the DirectSound renderer, under their class ids.
#pragma once

#include "platform/com/apartment.h"

namespace media {

// Registers the four classes in `registry` and, the first time, starts GStreamer and adds the
// layer's error texts. Main thread, at start-up or in a test's set-up.
void RegisterClasses(com::ClassRegistry& registry);

}  // namespace media
