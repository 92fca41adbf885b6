/*
 * Each class id is paired with a small factory lambda, so registering builds no filter or graph.
 */
#include "platform/media/register.h"

#include "platform/com/ids.h"
#include "platform/media/errors.h"
#include "platform/media/gst/factories.h"
#include "platform/media/gst/filter_base.h"

namespace media {

void RegisterClasses(com::ClassRegistry& registry) {
    gst::EnsureInitialized();
    RegisterErrorTexts();
    registry.Register(com::CLSID_FilterGraph, "Filter Graph", [] { return gst::CreateFilterGraph(); });
    registry.Register(com::CLSID_CaptureGraphBuilder2, "Capture Graph Builder",
                      [] { return gst::CreateCaptureGraphBuilder(); });
    // The factory returns a more specific pointer type, so it is wrapped as IUnknown; the
    // temporary lives until the full expression ends, keeping the raw pointer valid meanwhile.
    registry.Register(com::CLSID_VideoRenderer, "Video Renderer",
                      [] { return ComPtr<IUnknown>(gst::CreateVideoRenderer().Get()); });
    registry.Register(com::CLSID_DSoundRender, "DirectSound Audio Renderer",
                      [] { return ComPtr<IUnknown>(gst::CreateAudioRenderer().Get()); });
}

}  // namespace media
