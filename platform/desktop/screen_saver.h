// Keeps the screen on while a stream plays, in both ways desktops offer: the X server's own screen
// saver is suspended on the program's X connection (the server ends a suspension with the
// connection, so a killed player leaves nothing behind), and the screen saver service on the
// session bus is asked to inhibit blanking. Either may be missing: that part then does nothing,
// and says nothing.
#pragma once

#include <QObject>
#include <QString>
#include <optional>

#include "platform/desktop/inhibit_state.h"

struct _XDisplay;

namespace desktop {

class ScreenSaver {
public:
    // `application` names the program to the service; `reason` says why the screen stays on.
    // Main thread, after the application object exists.
    ScreenSaver(QString application, QString reason);
    // Gives back whatever is held.
    ~ScreenSaver();
    ScreenSaver(const ScreenSaver&) = delete;
    ScreenSaver& operator=(const ScreenSaver&) = delete;

    // Whether the screen is to stay on from now; repeating a value changes nothing. The session
    // bus is called without waiting for its answer. Main thread.
    void KeepScreenOn(bool on);

private:
    void SuspendX(bool on);
    void Call(InhibitState::Step step);
    void Inhibit();

    QString application_;
    QString reason_;
    _XDisplay* display_ = nullptr;  // Qt's own connection; null off X or without the extension
    bool suspended_ = false;
    InhibitState inhibit_;
    QObject replies_;  // answers arrive here while this object lives, and no later
};

}  // namespace desktop
