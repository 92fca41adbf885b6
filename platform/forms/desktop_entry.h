// The desktop entry a window belongs to, named on the window itself: desktops group a window with
// its entry (its name and icon in the task switcher and the dock) by these properties, and Qt sets
// them on X only in later versions. Main thread only.
#pragma once

class QWidget;

namespace forms {

// Writes the entry's name (QGuiApplication::desktopFileName(), e.g. "org.example.Player") to the
// X window of the top-level `window` as _GTK_APPLICATION_ID and _KDE_NET_WM_DESKTOP_FILE, creating
// the native window if it has none yet. Call before the window is first shown, so that the window
// manager finds them when it takes the window on. Does nothing without a name or outside X.
void NameDesktopEntry(QWidget& window);

}  // namespace forms
