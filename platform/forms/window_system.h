// Which of Qt's window systems the program starts on, and the scale settings it leaves to the forms,
// decided from the environment before Qt reads it. Pure rules plus one function that applies them
// to this process; no Qt.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace forms {

struct WindowSystemChoice {
    // The variables to set (a value) or remove (none), in order.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    // Empty when the window can be shown; else why not and what to do, as one line for people.
    std::string unavailable;
};

// From `lookup` (a variable's value, or null when it is not set):
// - Qt's X platform "xcb" unless QT_QPA_PLATFORM names one: the picture is laid into the window as
//   an X child window, which a native Wayland window cannot take, and every Wayland desktop offers
//   X through XWayland. In a Wayland session without an X display that is `unavailable`.
// - Qt's own scaling off and its scale factors removed, whatever the desktop exported: the forms
//   scale themselves by the screen's pixels per inch, and a second scaling by Qt would leave the
//   layout and the picture's window, which takes the window system's pixels, at different sizes.
WindowSystemChoice ChooseWindowSystem(const std::function<const char*(const char*)>& lookup);

// Applies ChooseWindowSystem to this process's environment; returns its `unavailable`. Main
// thread, before Qt starts and before any other thread that reads the environment.
std::string PrepareWindowSystem();

}  // namespace forms
