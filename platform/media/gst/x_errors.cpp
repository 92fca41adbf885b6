#include "platform/media/gst/x_errors.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

namespace media::gst {
namespace {

// Xlib reports errors to one process-wide handler whose default ends the process; a bad owner
// handle from a caller, or a window destroyed under a sink, must come back as a failed call
// instead. Other X connections share that handler, and the memory of a closed connection is soon
// handed to the next one opened, at the same address: errors are therefore kept only for the
// connections tracked here, from when they open until they close, and a call counts only the
// errors of its own requests.
std::mutex g_errors_mutex;
// The serial of the latest failed request on each tracked connection (0: none). Never destroyed:
// threads that may outlive main (the preload's probe, the picture window's input thread, the
// streaming threads of a graph given up on its stop) look their connections up here, and static
// destruction would pull the map from under them.
std::map<Display*, unsigned long>& Errors() {
    static auto& errors = *new std::map<Display*, unsigned long>;
    return errors;
}
// The handler that was there before ours, for the errors of connections that are not ours; null
// where that was Xlib's default, which would end the process over another library's request.
std::atomic<XErrorHandler> g_previous{nullptr};

int RecordError(Display* display, XErrorEvent* error) {
    {
        std::lock_guard lock(g_errors_mutex);
        auto it = Errors().find(display);
        if (it != Errors().end()) {
            it->second = std::max(it->second, error->serial);
            return 0;
        }
    }
    XErrorHandler previous = g_previous.load();
    return previous ? previous(display, error) : 0;
}

bool Tracked(Display* display) {
    std::lock_guard lock(g_errors_mutex);
    return Errors().count(display) != 0;
}

// A connection of ours that breaks (the X server went away) stays open, dead: Xlib then answers
// every call on it at once, and the thread that met the break goes on to its end as usual. The
// default would exit() from that thread, a streaming thread as often as not, and run the static
// destructors while every other thread still plays. Xlib locks the connection to that thread for
// its exit(); since the process goes on, the lock is let go, or every other thread that uses the
// connection (the sink's stop, the window's input thread) would wait on it for good.
void KeepDeadConnection(Display* display, void*) {
    XUnlockDisplay(display);
}

std::atomic<XIOErrorHandler> g_previous_io{nullptr};

// Xlib calls this for every connection that breaks, before the connection's own exit handler. The
// break of one of ours is for its owner to notice, not worth a line; another library's connection
// gets what that library expects.
int OnConnectionBroken(Display* display) {
    if (Tracked(display)) return 0;
    XIOErrorHandler previous = g_previous_io.load();
    return previous ? previous(display) : 0;
}

void InstallHandler() {
    // Setting none restores Xlib's default and answers the handler before; setting ours then
    // answers the default itself, so the two can be told apart.
    XErrorHandler previous = XSetErrorHandler(nullptr);
    XErrorHandler fallback = XSetErrorHandler(&RecordError);
    g_previous.store(previous == fallback ? nullptr : previous);
    // Xlib's default handler only reports; ending the process is its exit handler's part.
    g_previous_io.store(XSetIOErrorHandler(&OnConnectionBroken));
}

}  // namespace

void TrackXErrors(_XDisplay* display) {
    static std::once_flag once;
    std::call_once(once, InstallHandler);
    XSetIOErrorExitHandler(display, &KeepDeadConnection, nullptr);
    std::lock_guard lock(g_errors_mutex);
    Errors()[display] = 0;
}

void UntrackXErrors(_XDisplay* display) {
    std::lock_guard lock(g_errors_mutex);
    Errors().erase(display);
}

unsigned long LastXError(_XDisplay* display) {
    std::lock_guard lock(g_errors_mutex);
    auto it = Errors().find(display);
    return it == Errors().end() ? 0 : it->second;
}

}  // namespace media::gst
