// zavuveraz-graphs: lists the filter graphs that the current user's programs have registered, and
// shows one of them as text or as a Graphviz graph.
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/com/rot_client.h"
#include "tools/graphs/json.h"
#include "tools/graphs/render.h"

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

constexpr const char* kUsageText =
    "usage: zavuveraz-graphs                  list the running graphs of this user\n"
    "       zavuveraz-graphs show [--dot] ITEM  show one graph (--dot: as Graphviz)\n"
    "       zavuveraz-graphs --help | --version\n";

int Usage() {
    std::fputs(kUsageText, stderr);
    return kUsage;
}

int Help() {
    std::fputs(kUsageText, stdout);
    std::fputs(
        "\nThe graphs are those that players of this user registered while they play; ITEM is\n"
        "one line of the list, as printed.\n",
        stdout);
    return 0;
}

// Options come before the command; a graph's item never starts with "-".
int UnknownOption(std::string_view option) {
    std::fprintf(stderr, "zavuveraz-graphs: unknown option \"%.*s\" (see zavuveraz-graphs --help)\n",
                 static_cast<int>(option.size()), option.data());
    return kUsage;
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "zavuveraz-graphs: %s\n", message.c_str());
    return kFailed;
}

int List() {
    com::RunningObjectList list = com::ListRunningObjects();
    if (!list.error.empty()) return Fail(list.error);
    for (const std::string& item : list.items) std::printf("%s\n", item.c_str());
    return 0;
}

int Show(const std::string& item, bool dot) {
    com::RunningObjectDescription reply = com::DescribeRunningObject(item);
    using Status = com::RunningObjectDescription::Status;
    if (reply.status == Status::kError) return Fail(reply.error);
    if (reply.status == Status::kUndescribed) {
        // Still a graph Graphviz can read, so a pipeline into dot does not break.
        std::string note = item + " does not describe itself";
        std::string out = dot ? graphs::RenderNoteDot(item, note) : note + "\n";
        std::fwrite(out.data(), 1, out.size(), stdout);
        return 0;
    }
    graphs::JsonResult parsed = graphs::ParseJson(reply.json);
    if (!parsed.value)
        return Fail("malformed description of \"" + item + "\": " + parsed.error + " at byte " +
                    std::to_string(parsed.offset));
    if (parsed.value->kind != graphs::JsonValue::Kind::kObject)
        return Fail("the description of \"" + item + "\" is not a JSON object");
    std::string out = dot ? graphs::RenderDot(item, *parsed.value)
                          : graphs::RenderText(item, *parsed.value);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 1) return List();
    std::string_view command = argv[1];
    if (command == "--help") return Help();
    if (command == "--version") {
        std::printf("zavuveraz-graphs %s\n", ZAV_VERSION);
        return 0;
    }
    if (command.starts_with('-')) return UnknownOption(command);
    if (command == "show" && argc == 3) return Show(argv[2], false);
    if (command == "show" && argc == 4 && std::string_view(argv[2]) == "--dot")
        return Show(argv[3], true);
    return Usage();
}
