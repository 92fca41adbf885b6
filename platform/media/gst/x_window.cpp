#include "platform/media/gst/x_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <map>

namespace media::gst {
namespace {

// Xlib reports errors to one process-wide handler whose default ends the process; a bad owner
// handle from a caller must come back as a failed call instead.
std::mutex g_errors_mutex;
std::map<Display*, int>& Errors() {
    static std::map<Display*, int> errors;
    return errors;
}

int RecordError(Display* display, XErrorEvent* error) {
    std::lock_guard lock(g_errors_mutex);
    Errors()[display] = error->error_code;
    return 0;
}

Display* D(void* display) {
    return static_cast<Display*>(display);
}

constexpr long kInputMask =
    KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask;

}  // namespace

XWindow::XWindow() {
    static std::once_flag once;
    std::call_once(once, [] { XSetErrorHandler(&RecordError); });
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    display_ = display;
    int screen = DefaultScreen(display);
    unsigned long black = BlackPixel(display, screen);
    window_ = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 320, 240, 0, black, black);
    XSelectInput(display, window_, kInputMask);
    XStoreName(display, window_, "Video Renderer");
    XSync(display, False);
    if (pipe(wake_) == 0) input_ = std::thread([this] { InputLoop(); });
}

XWindow::~XWindow() {
    if (input_.joinable()) {
        char stop = 1;
        [[maybe_unused]] ssize_t n = write(wake_[1], &stop, 1);
        input_.join();
    }
    for (int fd : wake_)
        if (fd >= 0) close(fd);
    if (!display_) return;
    XDestroyWindow(D(display_), window_);
    XCloseDisplay(D(display_));
    std::lock_guard lock(g_errors_mutex);
    Errors().erase(D(display_));
}

bool XWindow::Sync() {
    XSync(D(display_), False);
    std::lock_guard lock(g_errors_mutex);
    auto it = Errors().find(D(display_));
    if (it == Errors().end()) return true;
    Errors().erase(it);
    return false;
}

bool XWindow::SetOwner(uintptr_t owner) {
    if (!display_) return false;
    std::lock_guard lock(mutex_);
    Display* display = D(display_);
    Window parent = owner ? owner : RootWindow(display, DefaultScreen(display));
    XWindowAttributes attributes;
    bool exists = XGetWindowAttributes(display, parent, &attributes) != 0;
    if (!Sync() || !exists) return false;
    XReparentWindow(display, window_, parent, 0, 0);
    owner_ = owner;
    return Sync();
}

bool XWindow::SetGeometry(int left, int top, int width, int height) {
    if (!display_ || width <= 0 || height <= 0) return false;
    std::lock_guard lock(mutex_);
    XMoveResizeWindow(D(display_), window_, left, top, static_cast<unsigned>(width),
                      static_cast<unsigned>(height));
    return Sync();
}

bool XWindow::SetCaption(const std::string& caption) {
    if (!display_) return false;
    std::lock_guard lock(mutex_);
    XStoreName(D(display_), window_, caption.c_str());
    return Sync();
}

bool XWindow::SetVisible(bool visible) {
    if (!display_) return false;
    std::lock_guard lock(mutex_);
    if (visible) {
        XMapRaised(D(display_), window_);
    } else {
        XUnmapWindow(D(display_), window_);
    }
    return Sync();
}

void XWindow::InputLoop() {
    pollfd fds[2] = {{ConnectionNumber(D(display_)), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            while (XPending(D(display_))) {
                XEvent event;
                XNextEvent(D(display_), &event);
                Forward(&event);
            }
        }
        if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN)) return;
    }
}

void XWindow::Forward(void* raw) {
    auto* event = static_cast<XEvent*>(raw);
    Window drain = drain_.load();
    if (!drain) return;
    int *x = nullptr, *y = nullptr;
    switch (event->type) {
        case KeyPress:
        case KeyRelease:
            x = &event->xkey.x;
            y = &event->xkey.y;
            event->xkey.window = drain;
            break;
        case ButtonPress:
        case ButtonRelease:
            x = &event->xbutton.x;
            y = &event->xbutton.y;
            event->xbutton.window = drain;
            break;
        case MotionNotify:
            x = &event->xmotion.x;
            y = &event->xmotion.y;
            event->xmotion.window = drain;
            break;
        default:
            return;
    }
    Window child = 0;
    XTranslateCoordinates(D(display_), window_, drain, *x, *y, x, y, &child);
    // An empty mask delivers to the client that made the drain window, whatever it selected.
    XSendEvent(D(display_), drain, False, 0, event);
    Sync();  // a drain that went away is not an error of the next window call
}

}  // namespace media::gst
