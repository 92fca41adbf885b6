/*
 * Makes video buffers whose pixels lie in shared memory that the X server has attached too. A
 * connection is opened and tried out with a one-pixel image, a pool is built on it, and once caps
 * have set the picture size the pool wraps a new ShmImage in a GstMemory for each buffer it
 * allocates. A tag on that memory leads ShmImageOf back to the image. The pool and each image hold
 * a share of the connection, so it closes with the last of them.
 */
#include "platform/media/gst/xrender_pool.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include "platform/media/gst/log.h"
#include "platform/media/gst/x_errors.h"

namespace media::gst {

XRenderConnection::~XRenderConnection() {
    if (!display) return;
    UntrackXErrors(display);
    XCloseDisplay(display);
}

ShmImage::~ShmImage() {
    if (attached) {
        // Whichever thread drops the last reference to a picture gets here, so it must not hold
        // this lock already.
        std::lock_guard lock(connection->mutex);
        XShmDetach(connection->display, &segment);
        XSync(connection->display, False);
    }
    if (image) {
        image->data = nullptr;  // not Xlib's to free
        XDestroyImage(image);
    }
    if (segment.shmaddr) shmdt(segment.shmaddr);
    // Left to do only where shmat failed; past that point CreateShmImage has marked the segment
    // itself.
    if (segment.shmid >= 0 && !removed) shmctl(segment.shmid, IPC_RMID, nullptr);
}

namespace {

// Null when the server cannot attach the memory (a remote server, a refused segment). Any thread;
// takes the connection's lock, which the caller must not hold.
std::unique_ptr<ShmImage> CreateShmImage(const std::shared_ptr<XRenderConnection>& connection, int width,
                                         int height) {
    // Every early return leaves the cleanup to ~ShmImage, which reads from the fields how far the
    // work got.
    auto shm = std::make_unique<ShmImage>();
    shm->connection = connection;
    std::lock_guard lock(connection->mutex);
    Display* display = connection->display;
    shm->image = XShmCreateImage(display, connection->visual, connection->depth, ZPixmap, nullptr,
                                 &shm->segment, width, height);
    if (!shm->image) return nullptr;
    // Xlib chooses the line length, so the image comes before the memory: 1280x720 at 32 bits
    // gives 5120 * 720 = 3686400 bytes.
    const size_t size = size_t(shm->image->bytes_per_line) * size_t(height);
    shm->segment.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (shm->segment.shmid < 0) return nullptr;
    void* address = shmat(shm->segment.shmid, nullptr, 0);
    // shmat reports failure as -1, not null; stored in shmaddr it would be passed to shmdt later.
    if (address == reinterpret_cast<void*>(-1)) return nullptr;
    shm->segment.shmaddr = shm->image->data = static_cast<char*>(address);
    const unsigned long since = NextRequest(display);
    XShmAttach(display, &shm->segment);
    // The server must be done attaching before the segment is marked below, as not every system
    // lets a marked one be attached.
    XSync(display, False);
    // Marked now, the segment goes when both sides have let go, even if this process dies.
    shmctl(shm->segment.shmid, IPC_RMID, nullptr);
    shm->removed = true;
    if (LastXError(display) >= since) return nullptr;
    shm->attached = true;
    return shm;
}

// The pixel format of the default visual's 32-bit images; unknown when GStreamer has none.
GstVideoFormat VisualFormat(Display* display, Visual* visual, int depth) {
    int count = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
    // Depth is not storage: 24 bits of colour usually sit in 32-bit pixels. Stays 0, and so ends
    // as unknown, when the server lists no such depth.
    int bpp = 0;
    for (int i = 0; i < count; ++i)
        if (formats[i].depth == depth) bpp = formats[i].bits_per_pixel;
    if (formats) XFree(formats);
    if (visual->c_class != TrueColor || bpp != 32) return GST_VIDEO_FORMAT_UNKNOWN;
    const int endianness = ImageByteOrder(display) == LSBFirst ? G_LITTLE_ENDIAN : G_BIG_ENDIAN;
    // Depth 24 with red 0xff0000, green 0xff00 and blue 0xff gives BGRx for a little-endian
    // server, xRGB for a big-endian one.
    return gst_video_format_from_masks(depth, bpp, endianness, visual->red_mask, visual->green_mask,
                                       visual->blue_mask, 0);
}

}  // namespace

// Each reason is stored before its check, so `why` holds a text on success as well: only the
// returned pointer tells the outcome.
std::shared_ptr<XRenderConnection> OpenXRenderConnection(const char** why) {
    auto connection = std::make_shared<XRenderConnection>();
    {
        // Ends with the block: an early return unlocks the mutex before `connection` destroys it,
        // and CreateShmImage below takes it again.
        std::lock_guard lock(connection->mutex);
        Display* display = XOpenDisplay(nullptr);
        *why = "cannot open the X display";
        if (!display) return nullptr;
        TrackXErrors(display);
        connection->display = display;
        int event_base = 0, error_base = 0;
        *why = "the X server has no RENDER extension";
        if (!XRenderQueryExtension(display, &event_base, &error_base)) return nullptr;
        *why = "the X server has no shared memory extension";
        if (!XShmQueryExtension(display)) return nullptr;
        const int screen = DefaultScreen(display);
        connection->visual = DefaultVisual(display, screen);
        connection->depth = DefaultDepth(display, screen);
        connection->video_format = VisualFormat(display, connection->visual, connection->depth);
        connection->format = XRenderFindVisualFormat(display, connection->visual);
        *why = "the X server's default visual is not 32-bit TrueColor";
        if (connection->video_format == GST_VIDEO_FORMAT_UNKNOWN || !connection->format) return nullptr;
    }
    *why = "the X server cannot attach this process's shared memory";
    // The extension may be there and the attach still fail, so one is tried; the trial image goes
    // at once.
    if (!CreateShmImage(connection, 1, 1)) return nullptr;
    return connection;
}

namespace {

GQuark ShmQuark() {
    static const GQuark quark = g_quark_from_static_string("zav-xrender-shm-image");
    return quark;
}

struct ZavXRenderPool {
    GstBufferPool parent;
    // A pointer, since GObject only zeroes an instance and runs no C++ constructor; init and
    // finalize do that work.
    std::shared_ptr<XRenderConnection>* connection;
    GstVideoInfo info;
};
struct ZavXRenderPoolClass {
    GstBufferPoolClass parent_class;
};

G_DEFINE_TYPE(ZavXRenderPool, zav_xrender_pool, GST_TYPE_BUFFER_POOL)

ZavXRenderPool* AsPool(gpointer object) {
    return reinterpret_cast<ZavXRenderPool*>(object);
}

void zav_xrender_pool_init(ZavXRenderPool* pool) {
    pool->connection = new std::shared_ptr<XRenderConnection>();
    gst_video_info_init(&pool->info);
}

void PoolFinalize(GObject* object) {
    delete AsPool(object)->connection;
    G_OBJECT_CLASS(zav_xrender_pool_parent_class)->finalize(object);
}

gboolean PoolSetConfig(GstBufferPool* pool, GstStructure* config) {
    GstCaps* caps = nullptr;
    guint size = 0, min = 0, max = 0;
    if (!gst_buffer_pool_config_get_params(config, &caps, &size, &min, &max) || !caps) return FALSE;
    // PoolAllocBuffer takes the picture size from here, so a configuration without usable caps is
    // refused.
    if (!gst_video_info_from_caps(&AsPool(pool)->info, caps)) return FALSE;
    return GST_BUFFER_POOL_CLASS(zav_xrender_pool_parent_class)->set_config(pool, config);
}

GstFlowReturn PoolAllocBuffer(GstBufferPool* pool, GstBuffer** buffer, GstBufferPoolAcquireParams*) {
    const GstVideoInfo& info = AsPool(pool)->info;
    std::unique_ptr<ShmImage> shm =
        CreateShmImage(*AsPool(pool)->connection, GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info));
    if (!shm) {
        GST_CAT_WARNING_OBJECT(XRenderSinkLog(), pool,
                               "no shared-memory image: the X server cannot attach one");
        return GST_FLOW_ERROR;
    }
    // The converter writes with GStreamer's own line stride; X's for 32-bit pixels is the same.
    if (shm->image->bytes_per_line != GST_VIDEO_INFO_PLANE_STRIDE(&info, 0)) return GST_FLOW_NOT_SUPPORTED;
    const gsize size = GST_VIDEO_INFO_SIZE(&info);
    GST_CAT_DEBUG_OBJECT(XRenderSinkLog(), pool,
                         "shared-memory image %dx%d, %" G_GSIZE_FORMAT " bytes, segment %d",
                         shm->image->width, shm->image->height, size, shm->segment.shmid);
    // From here on the GstMemory owns the image: its free function deletes it with the last
    // reference.
    ShmImage* owned = shm.release();
    GstMemory* memory = gst_memory_new_wrapped(GstMemoryFlags(0), owned->image->data, size, 0, size, owned,
                                               [](gpointer p) { delete static_cast<ShmImage*>(p); });
    // No free function for the tag, or the image would be deleted twice.
    gst_mini_object_set_qdata(GST_MINI_OBJECT(memory), ShmQuark(), owned, nullptr);
    *buffer = gst_buffer_new();
    gst_buffer_append_memory(*buffer, memory);
    return GST_FLOW_OK;
}

void zav_xrender_pool_class_init(ZavXRenderPoolClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = PoolFinalize;
    GST_BUFFER_POOL_CLASS(klass)->set_config = PoolSetConfig;
    GST_BUFFER_POOL_CLASS(klass)->alloc_buffer = PoolAllocBuffer;
}

}  // namespace

GstBufferPool* NewXRenderPool(std::shared_ptr<XRenderConnection> connection) {
    auto* pool = static_cast<GstBufferPool*>(g_object_new(zav_xrender_pool_get_type(), nullptr));
    // A new GstObject's reference is floating; sinking it makes it the caller's own.
    gst_object_ref_sink(pool);
    *AsPool(pool)->connection = std::move(connection);
    return pool;
}

ShmImage* ShmImageOf(GstBuffer* buffer) {
    if (gst_buffer_n_memory(buffer) != 1) return nullptr;
    GstMemory* memory = gst_buffer_peek_memory(buffer, 0);
    // The tag sits on the memory, not the buffer; a memory without it yields null.
    return static_cast<ShmImage*>(gst_mini_object_get_qdata(GST_MINI_OBJECT(memory), ShmQuark()));
}

}  // namespace media::gst
