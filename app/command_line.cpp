/*
 * Turns the argument list into one StartRequest in a single pass from left to right, and a target
 * into the text for the URL box. ParseArguments leaves early through Answer for help, version and
 * usage errors; otherwise it returns the request it filled on the way. UrlFromArgument is told by
 * its caller whether the file exists, so nothing here touches the file system.
 */
#include "app/command_line.h"

#include <optional>

#include "platform/asf/protocol/redact.h"

namespace app {
namespace {

std::optional<forms::ShowCommand> ShowCommandOption(std::string_view argument) {
    if (argument == "-maximized") return forms::ShowCommand::kMaximized;
    if (argument == "-iconic") return forms::ShowCommand::kMinimizedNoActivate;
    return std::nullopt;
}

// An argument as a usage error quotes it: a terminal must not obey what it holds.
std::string Quoted(std::string_view argument) {
    std::string quoted(1, '"');
    quoted += asf::protocol::PrintableText(argument);
    return quoted + '"';
}

// The target and the show command keep their defaults, so what was read before an early answer is
// dropped: "-iconic --help" comes back with kNormal.
StartRequest Answer(StartRequest::Action action, std::string error = {}) {
    StartRequest request;
    request.action = action;
    request.error = std::move(error);
    return request;
}

StartRequest UsageError(std::string error) {
    return Answer(StartRequest::Action::kUsageError, std::move(error));
}

// "%" is not kept, so a file really named "a%20b" becomes "a%2520b" and decodes to its own name
// again.
bool KeptInFileUrl(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/';
}

// The absolute path with empty and "." segments left out. ".." stays: across a symbolic link it
// does not cancel the segment before it.
std::string AbsolutePath(std::string_view path, std::string_view working_folder) {
    // With "a/./b//c" in "/home/u" the joined text is "/home/u/a/./b//c" and the result
    // "/home/u/a/b/c".
    std::string joined =
        path.starts_with('/') ? std::string(path) : std::string(working_folder) + "/" + std::string(path);
    std::string out;
    size_t at = 0;
    while (at < joined.size()) {
        size_t end = joined.find('/', at);
        if (end == std::string::npos) end = joined.size();
        std::string_view segment = std::string_view(joined).substr(at, end - at);
        if (!segment.empty() && segment != ".") out.append("/").append(segment);
        // Steps over the slash; after the last segment this is one past the size, which ends the
        // loop.
        at = end + 1;
    }
    // A path of only empty and "." segments, such as "/./", leaves nothing, yet the root needs its
    // slash.
    return out.empty() ? "/" : out;
}

std::string FileUrl(const std::string& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    // The unsigned type keeps the shift from going negative and indexing before kHex: byte 0xC3
    // gives digits 0xC and 0x3, so "%C3".
    for (unsigned char c : path) {
        if (KeptInFileUrl(c)) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 0xF];
        }
    }
    return url;
}

}  // namespace

StartRequest ParseArguments(const std::vector<std::string>& arguments) {
    StartRequest request;
    bool options_ended = false;
    // A flag of its own, because an empty argument is accepted as a target and a second one after
    // it must still be refused.
    bool have_target = false;
    for (const std::string& argument : arguments) {
        // A lone "-" comes in here too and ends as an unknown option.
        if (!options_ended && argument.starts_with('-')) {
            if (argument == "--help") return Answer(StartRequest::Action::kHelp);
            if (argument == "--version") return Answer(StartRequest::Action::kVersion);
            if (argument == "--")
                options_ended = true;
            else if (std::optional<forms::ShowCommand> show = ShowCommandOption(argument))
                request.show = *show;
            else
                return UsageError("unknown option " + Quoted(argument));
            continue;
        }
        if (have_target) return UsageError("one URL or file at a time, not " + Quoted(argument) + " as well");
        request.target = argument;
        have_target = true;
    }
    return request;
}

std::string UrlFromArgument(std::string_view target, std::string_view working_folder, bool existing_file) {
    if (existing_file || target.starts_with('/')) return FileUrl(AbsolutePath(target, working_folder));
    return std::string(target);
}

std::string HelpText(std::string_view program) {
    const std::string name(program);
    return "Usage: " + name + " [-maximized | -iconic] [URL | FILE]\n" +
           "Plays an ASF stream (Windows Media audio and video) in a window, the sound on the\n"
           "default sound device.\n"
           "\n"
           "  URL         an http://, https://, mms:// or mmsh:// URL of a stream or of an ASX or\n"
           "              [Reference] playlist; it goes into the URL box and plays as soon as the\n"
           "              window shows, as if Play had been pressed\n"
           "  FILE        a local ASF file, played the same way as its file:// URL\n"
           "  -maximized  start with the window maximized\n"
           "  -iconic     start with the window minimized\n"
           "  --help      show this help and exit\n"
           "  --version   show the version and exit\n"
           "\n"
           "Without a URL the window opens with its built-in URL in the box, waiting for Play.\n";
}

std::string VersionText(std::string_view program, std::string_view version) {
    return std::string(program) + " " + std::string(version) + "\n";
}

}  // namespace app
