// The RENDER sink's X connection and its buffer pool: pictures in shared memory that the X server
// reads from directly, so that the upstream converter writes each picture where the server copies
// it from. Private to the sink (xrender_sink.cpp).
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrender.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <memory>
#include <mutex>

namespace media::gst {

// The sink's own X connection, shared with the pictures in flight: they detach their shared memory
// from it when they go, which may be after the sink closed.
struct XRenderConnection {
    Display* display = nullptr;
    std::mutex mutex;  // guards every use of display
    Visual* visual = nullptr;
    int depth = 0;
    XRenderPictFormat* format = nullptr;  // the visual's, for the pixmap
    GstVideoFormat video_format = GST_VIDEO_FORMAT_UNKNOWN;

    ~XRenderConnection();
};

// A picture's memory, shared with the X server, and the image that describes it there.
struct ShmImage {
    std::shared_ptr<XRenderConnection> connection;
    XShmSegmentInfo segment{.shmseg = 0, .shmid = -1, .shmaddr = nullptr, .readOnly = False};
    XImage* image = nullptr;
    bool attached = false;
    bool removed = false;

    ~ShmImage();
};

// A connection to the X server that DISPLAY names, with the default visual's formats; null, with
// the reason in `why` (a static text), when the server lacks what the sink needs: RENDER, shared
// memory it can attach, a 32-bit TrueColor default visual. Any thread.
std::shared_ptr<XRenderConnection> OpenXRenderConnection(const char** why);

// A pool of pictures in shared memory of `connection`, not yet configured; the caller owns the one
// reference. Its buffers hold one memory each, which ShmImageOf finds again. Any thread.
GstBufferPool* NewXRenderPool(std::shared_ptr<XRenderConnection> connection);

// The shared-memory image behind a buffer of such a pool; null for any other buffer. Borrowed for
// as long as the buffer. Any thread.
ShmImage* ShmImageOf(GstBuffer* buffer);

}  // namespace media::gst
