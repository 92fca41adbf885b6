// A video sink that leaves the scaling to the X server: each picture goes at its own size into a
// pixmap, through shared memory that the upstream converter writes into directly, and is
// composited onto the window through RENDER with a bilinear filter, scaled to the render
// rectangle. Resizing changes only that scale; nothing is negotiated again. It implements the
// video overlay interface and keeps its own X connection.
#pragma once

namespace media::gst {

// The element's factory name.
inline constexpr char kXRenderSinkName[] = "zavxrendersink";

// Registers the element with GStreamer; later calls do nothing. Any thread, after gst_init.
void RegisterXRenderSink();

// Whether the sink gets ready on the X server that DISPLAY names: it needs RENDER, shared memory
// that the server can attach, and a 32-bit TrueColor default visual. Asked once, then remembered.
// Any thread.
bool HasXRender();

}  // namespace media::gst
