// The media layer's GStreamer debug categories, all set up here. Silent unless asked for, e.g.
// with GST_DEBUG=zavgraph:5,zavxrendersink:5. Each line is logged on the pipeline or element it
// concerns, as GStreamer's own elements log.
#pragma once

#include <gst/gst.h>

#include <string>

#include "platform/media/interfaces.h"

namespace media::gst {

// "zavgraph": filters added and removed, connections made and refused with their media type,
// state changes asked and reached, errors with their text. Registered on first use; any thread.
GstDebugCategory* GraphLog();

// "zavxrendersink": the X connection, the format and size negotiated, the pool's images, resizes,
// and every frame refused with the reason. Registered on first use; any thread.
GstDebugCategory* XRenderSinkLog();

// A media type for a log line: its caps, or its major and subtype where it has none.
std::string TypeText(const AM_MEDIA_TYPE& type);

}  // namespace media::gst
