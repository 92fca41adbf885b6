/*
 * Runs one X window on a connection of its own and judges each change by a round trip: the next
 * request's serial is noted, the requests go out, and Sync compares the last recorded error with
 * it. Meanwhile a second thread reads input events and resends them to the drain window. Both
 * threads use the connection under mutex_, which NextSerial, Sync and Forward expect to be held
 * already. The destructor wakes that thread through a pipe and joins it before it closes anything.
 */
#include "platform/media/gst/x_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include "platform/media/gst/x_errors.h"

namespace media::gst {
namespace {

Display* D(void* display) {
    return static_cast<Display*>(display);
}

// Forward has a case for each event type selected here; a type added only here would be read and
// dropped.
constexpr long kInputMask =
    KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask;

}  // namespace

XWindow::XWindow() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    TrackXErrors(display);
    display_ = display;
    int screen = DefaultScreen(display);
    unsigned long black = BlackPixel(display, screen);
    window_ = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 320, 240, 0, black, black);
    XSelectInput(display, window_, kInputMask);
    XStoreName(display, window_, "Video Renderer");
    XSync(display, False);
    // Without the pipe the thread could not be told to stop, so it is not started; the window then
    // works but passes no input on.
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
    UntrackXErrors(D(display_));
    XDestroyWindow(D(display_), window_);
    XCloseDisplay(D(display_));
}

unsigned long XWindow::NextSerial() {
    return NextRequest(D(display_));
}

bool XWindow::Sync(unsigned long since) {
    XSync(D(display_), False);
    // With `since` 42, a recorded error 41 belongs to an earlier call and counts as success, 42 or
    // 43 as failure.
    return LastXError(D(display_)) < since;
}

bool XWindow::SetOwner(uintptr_t owner) {
    if (!display_) return false;
    std::lock_guard lock(mutex_);
    Display* display = D(display_);
    const unsigned long since = NextSerial();
    Window parent = owner ? owner : RootWindow(display, DefaultScreen(display));
    XWindowAttributes attributes;
    bool exists = XGetWindowAttributes(display, parent, &attributes) != 0;
    // Asked before anything moves: a parent that does not exist leaves the window where it was.
    if (!Sync(since) || !exists) return false;
    XReparentWindow(display, window_, parent, 0, 0);
    owner_ = owner;
    return Sync(since);
}

bool XWindow::SetGeometry(int left, int top, int width, int height) {
    // X refuses a size of zero, and a negative one would become a huge number in the casts.
    if (!display_ || width <= 0 || height <= 0) return false;
    std::lock_guard lock(mutex_);
    const unsigned long since = NextSerial();
    XMoveResizeWindow(D(display_), window_, left, top, static_cast<unsigned>(width),
                      static_cast<unsigned>(height));
    return Sync(since);
}

bool XWindow::SetCaption(const std::string& caption) {
    if (!display_) return false;
    std::lock_guard lock(mutex_);
    const unsigned long since = NextSerial();
    XStoreName(D(display_), window_, caption.c_str());
    return Sync(since);
}

bool XWindow::SetVisible(bool visible) {
    if (!display_) return false;
    std::lock_guard lock(mutex_);
    const unsigned long since = NextSerial();
    if (visible) {
        XMapRaised(D(display_), window_);
    } else {
        XUnmapWindow(D(display_), window_);
    }
    return Sync(since);
}

void XWindow::InputLoop() {
    pollfd fds[2] = {{ConnectionNumber(D(display_)), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (;;) {
        {
            // Not held across poll, or the setters would wait for the next input event.
            std::lock_guard lock(mutex_);
            // Round trips in Forward can move events from the socket into Xlib's queue, where poll
            // does not see them, so the queue is emptied before each wait.
            while (XPending(D(display_))) {
                XEvent event;
                XNextEvent(D(display_), &event);
                Forward(&event);
            }
        }
        if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN)) return;
        // The X server went away: the connection stays readable for good and Xlib reads nothing
        // more from it, so waiting on it again would spin.
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return;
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
    const unsigned long since = NextSerial();
    // The old position is passed by value, so the same event fields can take the result: with the
    // window at 10,20 in the drain, a click at 5,5 becomes 15,25.
    XTranslateCoordinates(D(display_), window_, drain, *x, *y, x, y, &child);
    // An empty mask delivers to the client that made the drain window, whatever it selected.
    XSendEvent(D(display_), drain, False, 0, event);
    Sync(since);  // a drain that went away is not an error of the next window call
}

}  // namespace media::gst
