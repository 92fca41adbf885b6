// A line for the person at the desktop, through the session's notification service
// (org.freedesktop.Notifications), for messages that would otherwise reach only a terminal.
#pragma once

#include <QString>

namespace desktop {

struct Notice {
    QString application;    // the program's name, as the service shows it
    QString icon;           // an icon name of the icon theme
    QString desktop_entry;  // the desktop entry's name without ".desktop"
    QString summary;
    QString body;  // plain text; escaped here
};

// Sends `notice` without waiting for an answer. Without a session bus or a service nothing
// happens, and nothing is said. Main thread, after the application object exists.
void Notify(const Notice& notice);

}  // namespace desktop
