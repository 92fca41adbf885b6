// The start the command line asks for: an answer printed without any window (--help, --version,
// a usage error), or the window with a URL in its box that plays once the window shows; and the
// window's place on the desktop beside it.
#pragma once

#include <optional>
#include <string>

#include "platform/forms/rules.h"

class TForm1;

namespace app {

// What the window starts with.
struct WindowStart {
    // The text for the URL box; empty when no URL or file was given.
    std::string url;
    // For the application object.
    forms::ShowCommand show = forms::ShowCommand::kNormal;
};

// Reads the program's arguments. For --help and --version prints to stdout and returns 0, for a
// usage error prints one line to stderr and returns 2; neither needs a display. Otherwise returns
// nothing and sets `*start`. Main thread, before the application object exists.
std::optional<int> AnswerWithoutWindow(int argc, char** argv, WindowStart* start);

// Puts `url` into the form's URL box and presses its Play button, through the button's own click,
// once the window has first been shown (queued behind that show). Does nothing for an empty
// `url`. The form must outlive the message loop. Main thread.
void PlayWhenShown(TForm1& form, const std::string& url);

// The main window's place on the desktop (desktop.cpp): the screen kept on while a stream plays,
// the player's media controls on the session bus, and a failed press of "Play" shown as a
// notification when nobody reads stderr. It watches the graph component from beside the window's
// handlers, which know nothing of it. The form owns it from then on (with its components).
// Missing desktop services are passed over without a word. Main thread, once the form exists.
void StartDesktop(TForm1& form);

}  // namespace app
