// The start the command line asks for: an answer printed without any window (--help, --version,
// a usage error), or the window with a URL in its box that plays once the window shows.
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

}  // namespace app
