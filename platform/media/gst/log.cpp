/*
 * Registers each debug category once, through a shared helper, and puts media types into words for
 * log lines.
 */
#include "platform/media/gst/log.h"

namespace media::gst {
namespace {

GstDebugCategory* Category(const char* name, const char* description) {
    GstDebugCategory* made = nullptr;
    GST_DEBUG_CATEGORY_INIT(made, name, 0, description);
    return made;
}

}  // namespace

GstDebugCategory* GraphLog() {
    // A function's static is initialized once even when several threads make the first call
    // together; the others wait for it.
    static GstDebugCategory* category =
        Category("zavgraph", "filter graph: filters, connections, state changes, errors");
    return category;
}

GstDebugCategory* XRenderSinkLog() {
    static GstDebugCategory* category =
        Category("zavxrendersink", "pictures scaled by the X server: display, format, pool, resizes");
    return category;
}

std::string TypeText(const AM_MEDIA_TYPE& type) {
    if (!type.caps.empty()) return type.caps;
    return "major " + com::FormatGuid(type.majortype) + ", subtype " + com::FormatGuid(type.subtype);
}

}  // namespace media::gst
