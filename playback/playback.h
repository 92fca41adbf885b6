// What "Play" and closing the main window do, over the parts of the window they use: the graph
// component, the video window, the URL box and the window's two filter references. The window's
// handlers make a Playback of their own members and call it, so that this unit knows nothing of
// the window class.
#pragma once

#include "platform/com/unknown.h"
#include "platform/components/graph_component.h"
#include "platform/components/video_window.h"
#include "platform/forms/std_controls.h"
#include "platform/media/interfaces.h"

namespace playback {

// Borrows everything it names for the length of one call; the window owns the components and the
// URL box, and the two references stay the window's fields, which these calls fill and release.
// Main thread only.
struct Playback {
    components::TFilterGraph* FilterGraph1;
    components::TVideoWindow* VideoWindow1;
    forms::TEdit* edtURL;
    com::ComPtr<media::IBaseFilter>& AsfReader;
    com::ComPtr<media::IBaseFilter>& AudioRenderer;

    // A press of "Play": whatever graph exists goes, a fresh one is built for the URL now in the
    // box and run. Throws on the steps that can fail (an interface refused, the reader missing,
    // the graph refusing to run); what was built until then stays for the next press or the close.
    void Play();
    // Stops the graph, deactivates the component and releases both references. A failing stop
    // throws and leaves the graph active and the references held.
    void StopPlayback();
};

}  // namespace playback
