// Makers of the layer's objects, shared by the class registry and by the graph, which inserts
// decoders and default renderers itself. Each returns the first reference, owned by the caller.
#pragma once

#include "platform/media/interfaces.h"

namespace media::gst {

// Main thread for all of them. Null only when GStreamer lacks the elements the object needs.
ComPtr<IUnknown> CreateFilterGraph();
ComPtr<IUnknown> CreateCaptureGraphBuilder();
ComPtr<IBaseFilter> CreateVideoRenderer();
ComPtr<IBaseFilter> CreateAudioRenderer();
// A decoder for compressed streams of `major` type (video or audio); null for any other type.
ComPtr<IBaseFilter> CreateDecoder(const GUID& major);

// Whether the X server offers the video extension (asked once, then remembered). Any thread.
bool HasXVideo();
// Whether a new element of `factory` gets ready (a video sink refuses when the X server lacks what
// it needs). Leaves nothing behind. Any thread.
bool SinkGetsReady(const char* factory);

// Ids of the decoders, which are not created by class id but still named in descriptions.
inline constexpr GUID CLSID_VideoDecoder = com::MakeGuid("{5A7B0D3E-4C1F-4E8A-9B62-0D7E3F1A2C50}");
inline constexpr GUID CLSID_AudioDecoder = com::MakeGuid("{5A7B0D3E-4C1F-4E8A-9B62-0D7E3F1A2C51}");

}  // namespace media::gst
