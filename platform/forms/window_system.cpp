#include "platform/forms/window_system.h"

#include <cstdlib>
#include <string_view>

namespace forms {

namespace {

// Qt's scale factors of its own, as desktops and users export them. The pixels per inch that the
// desktop sets (Xft.dpi, QT_FONT_DPI) stay: they are what the forms scale by.
constexpr const char* kScaleVariables[] = {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS",
                                           "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_DEVICE_PIXEL_RATIO"};

bool IsSet(const char* value) {
    return value && *value;
}

}  // namespace

WindowSystemChoice ChooseWindowSystem(const std::function<const char*(const char*)>& lookup) {
    WindowSystemChoice choice;
    choice.environment.emplace_back("QT_ENABLE_HIGHDPI_SCALING", "0");
    for (const char* name : kScaleVariables)
        if (lookup(name)) choice.environment.emplace_back(name, std::nullopt);

    if (IsSet(lookup("QT_QPA_PLATFORM"))) return choice;  // the user's own choice
    choice.environment.emplace_back("QT_QPA_PLATFORM", "xcb");
    const char* session = lookup("XDG_SESSION_TYPE");
    const bool wayland =
        IsSet(lookup("WAYLAND_DISPLAY")) || (session && std::string_view(session) == "wayland");
    if (wayland && !IsSet(lookup("DISPLAY")))
        choice.unavailable =
            "no X display to show the window on: this Wayland session offers no XWayland (DISPLAY is not "
            "set); turn XWayland on in the desktop's settings, or start the program in an X session";
    return choice;
}

std::string PrepareWindowSystem() {
    WindowSystemChoice choice = ChooseWindowSystem([](const char* name) { return std::getenv(name); });
    for (const auto& [name, value] : choice.environment) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    return choice.unavailable;
}

}  // namespace forms
