/*
 * Drives two independent blockers from one on/off wish. KeepScreenOn toggles the X suspension
 * directly, then passes the wish to the inhibit state, whose returned step Call turns into bus
 * messages. An Inhibit answer arrives later through the event loop, is fed back to that state, and
 * the step it yields goes through Call again.
 */
#include "platform/desktop/screen_saver.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <utility>

// After Qt's: Xlib's macros (Bool, Status) break Qt's headers.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace desktop {
namespace {

const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");

// The application's X connection when it runs on X and the server can suspend its saver (1.1).
Display* SuspendableDisplay() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    // The order matters: each query runs only if the one before succeeded, so major and minor are
    // set before they are compared. Version 1.0 is refused; 1.1 and 2.0 pass.
    if (!display || !XScreenSaverQueryExtension(display, &event_base, &error_base) ||
        !XScreenSaverQueryVersion(display, &major, &minor) || (major == 1 && minor < 1) || major < 1)
        return nullptr;
    return display;
}

}  // namespace

ScreenSaver::ScreenSaver(QString application, QString reason)
    : application_(std::move(application)), reason_(std::move(reason)), display_(SuspendableDisplay()) {}

ScreenSaver::~ScreenSaver() {
    KeepScreenOn(false);
}

void ScreenSaver::KeepScreenOn(bool on) {
    SuspendX(on);
    Call(inhibit_.Want(on));
}

void ScreenSaver::SuspendX(bool on) {
    // The server counts suspensions per client: one held at most keeps them balanced.
    if (!display_ || suspended_ == on) return;
    XScreenSaverSuspend(display_, on ? True : False);
    // Xlib buffers requests; without the flush the change could wait until something else is sent.
    XFlush(display_);
    suspended_ = on;
}

void ScreenSaver::Call(InhibitState::Step step) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    if (step.uninhibit) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("UnInhibit"));
        call << *step.uninhibit;
        bus.send(call);
    }
    if (step.inhibit) Inhibit();
}

void ScreenSaver::Inhibit() {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Inhibit"));
    call << application_ << reason_;
    // replies_ is both the watcher's parent and the connection's context: destroying it drops
    // pending watchers, so the lambda cannot run on a dead object.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), &replies_);
    QObject::connect(
        watcher, &QDBusPendingCallWatcher::finished, &replies_, [this](QDBusPendingCallWatcher* done) {
            QDBusPendingReply<uint32_t> reply = *done;
            // Deferred because the watcher is still emitting this signal.
            done->deleteLater();
            Call(inhibit_.Replied(reply.isValid() ? std::optional<uint32_t>(reply.value()) : std::nullopt));
        });
}

}  // namespace desktop
