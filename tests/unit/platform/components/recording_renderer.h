// A stand-in for the Video Renderer that records the video-window calls made on it, in order, and
// fails one of them on request; for tests where the point is the binding sequence. It joins graphs
// like any filter of the layer (a null sink behind an input pin "In" for raw video).
#pragma once

#include <string>
#include <vector>

#include "platform/media/interfaces.h"

namespace components::testing {

struct RendererLog {
    std::vector<std::string> calls;  // e.g. "put_Owner(4194305)", "SetWindowPosition(20,30,320,240)"
    std::string fail_call;           // a method name, e.g. "put_WindowStyle"; empty: none fails
    com::HRESULT fail_with = com::E_UNEXPECTED;
};

// `log` must outlive the renderer.
com::ComPtr<media::IBaseFilter> MakeRecordingRenderer(RendererLog* log);

}  // namespace components::testing
