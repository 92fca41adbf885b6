// What the player makes of its command line before any window exists: --help and --version, the
// show commands the application object takes, and one URL or file to play at start. Pure rules,
// free of Qt, so that they run without a display and are tested alone; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/forms/rules.h"

namespace app {

struct StartRequest {
    enum class Action { kRun, kHelp, kVersion, kUsageError };
    Action action = Action::kRun;
    // kRun: the one URL or path given as it was written; empty when none was.
    std::string target;
    // kRun: how the window is first shown.
    forms::ShowCommand show = forms::ShowCommand::kNormal;
    // kUsageError: what was wrong, for one line after the program's name, with the control
    // characters of the arguments it quotes replaced.
    std::string error;
};

// Reads the program's arguments (argv[0] excluded), the one reading of them that the application
// object is handed too. "--help" and "--version" win at the first of them; "-maximized" and
// "-iconic" (as X terminals also take them) set the show command, the last one given winning;
// "--" ends the options, so that after it "-iconic" is a file; any other argument that starts with
// "-" is a usage error, and so is a second URL.
StartRequest ParseArguments(const std::vector<std::string>& arguments);

// The text the URL box gets for `target`. A path that names an existing file (`existing_file`),
// relative to `working_folder` or absolute, becomes an absolute file:// URL with every byte but
// letters, digits, "-._~" and "/" percent-escaped; so does an absolute path of a file that is not
// there, so that the reader names the missing file. Anything else, a URL above all, is kept as it
// is. `working_folder` is absolute.
std::string UrlFromArgument(std::string_view target, std::string_view working_folder, bool existing_file);

// What --help and --version print, for the program named `program`.
std::string HelpText(std::string_view program);
std::string VersionText(std::string_view program, std::string_view version);

}  // namespace app
