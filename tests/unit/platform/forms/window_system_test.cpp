/*
 * Checks which environment changes are chosen before Qt starts, and when a message says that no
 * window can be shown. Each case is a map standing in for the environment: Applied lets
 * ChooseWindowSystem read it, carries out the changes it returns, and hands back the resulting map
 * with the message. The process's own environment is not written, so the cases cannot affect one
 * another.
 */
#include "platform/forms/window_system.h"

#include <gtest/gtest.h>

#include <map>

namespace forms {
namespace {

using Environment = std::map<std::string, std::string>;

// The environment after the choice is applied to `before`, and the line when there is no window.
std::pair<Environment, std::string> Applied(Environment before) {
    // Null stands for an unset variable and "" for one set to nothing, so cases can tell the two
    // apart. The pointer leads into `before`, which stays unchanged until the choice has been
    // returned.
    WindowSystemChoice choice = ChooseWindowSystem([&before](const char* name) -> const char* {
        auto it = before.find(name);
        return it == before.end() ? nullptr : it->second.c_str();
    });
    // An entry without a value removes the variable; one with a value adds or overwrites it.
    for (const auto& [name, value] : choice.environment) {
        if (value)
            before[name] = *value;
        else
            before.erase(name);
    }
    return {before, choice.unavailable};
}

TEST(WindowSystem, PicksXUnlessAPlatformIsNamedAndSaysSoWhenAWaylandSessionHasNoX) {
    struct Case {
        const char* what;
        Environment before;
        const char* platform;  // null: left unset
        bool unavailable;
    };
    // The message is due when WAYLAND_DISPLAY or the session type points to Wayland, DISPLAY is
    // unset or empty, and no platform is named. Even then the platform becomes xcb.
    const Case cases[] = {
        {"X session", {{"DISPLAY", ":0"}}, "xcb", false},
        {"Wayland session with XWayland",
         {{"DISPLAY", ":1"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "wayland"}},
         "xcb",
         false},
        {"empty platform counts as none", {{"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", ""}}, "xcb", false},
        {"the user's platform stays",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"QT_QPA_PLATFORM", "wayland"}},
         "wayland",
         false},
        {"the user's offscreen platform stays", {{"QT_QPA_PLATFORM", "offscreen"}}, "offscreen", false},
        {"Wayland without XWayland", {{"WAYLAND_DISPLAY", "wayland-0"}}, "xcb", true},
        {"Wayland session type only, empty DISPLAY",
         {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ""}},
         "xcb",
         true},
        // Without any display Qt's own failure gives the usual line.
        {"nothing at all", {}, "xcb", false},
        {"X session type without DISPLAY", {{"XDG_SESSION_TYPE", "x11"}}, "xcb", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto [after, line] = Applied(c.before);
        // Checked first, as the operator[] below would insert a missing name with an empty value.
        ASSERT_TRUE(after.count("QT_QPA_PLATFORM"));
        EXPECT_EQ(after["QT_QPA_PLATFORM"], c.platform);
        EXPECT_EQ(!line.empty(), c.unavailable) << line;
        if (c.unavailable) {
            EXPECT_NE(line.find("DISPLAY is not set"), std::string::npos) << line;
            EXPECT_NE(line.find("XWayland"), std::string::npos) << line;
            // The message has to stay a single line.
            EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        }
    }
}

TEST(WindowSystem, LeavesScalingToTheFormsWhateverTheDesktopExported) {
    const Environment cases[] = {
        {},
        {{"QT_SCREEN_SCALE_FACTORS", "screen=2;"}},
        {{"QT_SCALE_FACTOR", "2"}},
        {{"QT_ENABLE_HIGHDPI_SCALING", "1"}, {"QT_SCALE_FACTOR", "1.5"}},
        {{"QT_AUTO_SCREEN_SCALE_FACTOR", "1"}, {"QT_DEVICE_PIXEL_RATIO", "auto"}},
        {{"QT_SCALE_FACTOR", ""}, {"QT_SCREEN_SCALE_FACTORS", ""}},
    };
    for (const Environment& before : cases) {
        auto [after, line] = Applied(before);
        // Counting the name rather than reading its value means a variable left set but empty
        // fails too, as the last case needs.
        for (const char* name : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR",
                                 "QT_DEVICE_PIXEL_RATIO"})
            EXPECT_EQ(after.count(name), 0u) << name;
        // Holds even for the empty environment, so the "0" must be written each time, not just
        // replace an exported "1".
        EXPECT_EQ(after["QT_ENABLE_HIGHDPI_SCALING"], "0");
    }
    // The pixels per inch the user set for fonts is what the forms scale by: it stays.
    auto [after, line] = Applied({{"QT_FONT_DPI", "144"}});
    EXPECT_EQ(after["QT_FONT_DPI"], "144");
}

}  // namespace
}  // namespace forms
