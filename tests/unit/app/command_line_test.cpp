#include "app/command_line.h"

#include <gtest/gtest.h>

namespace app {
namespace {

using Action = StartRequest::Action;

TEST(UrlFromArgument, FilesBecomeAbsoluteEscapedFileUrlsAndUrlsStayAsTheyAre) {
    struct Case {
        const char* target;
        bool existing_file;
        const char* url;
    };
    const Case cases[] = {
        // URLs, whatever their scheme, reach the box untouched.
        {"http://127.0.0.1:8080/live?id=1#x", false, "http://127.0.0.1:8080/live?id=1#x"},
        {"mms://media.example/D11Cam4", false, "mms://media.example/D11Cam4"},
        {"mmsh://h/a%20b", false, "mmsh://h/a%20b"},
        {"file:///tmp/a%20b.wmv", false, "file:///tmp/a%20b.wmv"},
        // Files, relative to the working folder or absolute, with "." and empty segments gone.
        {"clip.wmv", true, "file:///home/u/clip.wmv"},
        {"./sub//clip.wmv", true, "file:///home/u/sub/clip.wmv"},
        {"../clip.wmv", true, "file:///home/u/../clip.wmv"},
        {"/srv/media/clip.asf", true, "file:///srv/media/clip.asf"},
        // Everything that would end the path or be read as an escape is escaped, bytes as they are.
        {"a b#c?d%e.wmv", true, "file:///home/u/a%20b%23c%3Fd%25e.wmv"},
        {"\xC3\xA9t\xC3\xA9.wma", true, "file:///home/u/%C3%A9t%C3%A9.wma"},
        {"bad\xFF.wmv", true, "file:///home/u/bad%FF.wmv"},
        {"-_.~+,;=:@!$&'()*", true, "file:///home/u/-_.~%2B%2C%3B%3D%3A%40%21%24%26%27%28%29%2A"},
        // A file that looks like a URL is still the file it names.
        {"http:clip.wmv", true, "file:///home/u/http%3Aclip.wmv"},
        // An absolute path of a file that is not there is still a file, so that the reader names it.
        {"/gone/clip.wmv", false, "file:///gone/clip.wmv"},
        // Anything else is left for the reader to judge.
        {"gone.wmv", false, "gone.wmv"},
        {"127.0.0.1:48080/D11Cam4", false, "127.0.0.1:48080/D11Cam4"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UrlFromArgument(c.target, "/home/u", c.existing_file), c.url) << "target: " << c.target;
    EXPECT_EQ(UrlFromArgument("clip.wmv", "/", true), "file:///clip.wmv");
}

TEST(ParseArguments, TakesOneTargetTheShowCommandsAndAnswersHelpVersionAndMistakes) {
    using enum forms::ShowCommand;
    using enum Action;
    struct Case {
        std::vector<std::string> arguments;
        Action action;
        const char* target;
        forms::ShowCommand show;
        const char* error;
    };
    const Case cases[] = {
        {{}, kRun, "", kNormal, ""},
        {{"http://h/x"}, kRun, "http://h/x", kNormal, ""},
        {{"-maximized", "http://h/x"}, kRun, "http://h/x", kMaximized, ""},
        {{"-iconic"}, kRun, "", kMinimizedNoActivate, ""},
        // The last show command given wins.
        {{"-maximized", "http://h/x", "-iconic"}, kRun, "http://h/x", kMinimizedNoActivate, ""},
        {{"-iconic", "-maximized"}, kRun, "", kMaximized, ""},
        // After "--" a show command is a file, for the window as for the URL box.
        {{"--", "-odd name.wmv"}, kRun, "-odd name.wmv", kNormal, ""},
        {{"--", "-iconic"}, kRun, "-iconic", kNormal, ""},
        {{"-maximized", "--", "-iconic"}, kRun, "-iconic", kMaximized, ""},
        {{"--help"}, kHelp, "", kNormal, ""},
        {{"http://h/x", "--version"}, kVersion, "", kNormal, ""},
        {{"--version", "--bogus"}, kVersion, "", kNormal, ""},
        {{"--bogus", "--help"}, kUsageError, "", kNormal, "unknown option \"--bogus\""},
        {{"-"}, kUsageError, "", kNormal, "unknown option \"-\""},
        {{"-h"}, kUsageError, "", kNormal, "unknown option \"-h\""},
        {{"-Maximized"}, kUsageError, "", kNormal, "unknown option \"-Maximized\""},
        {{"--maximized"}, kUsageError, "", kNormal, "unknown option \"--maximized\""},
        {{"a", "b"}, kUsageError, "", kNormal, "one URL or file at a time, not \"b\" as well"},
        {{"--", "a", "--"}, kUsageError, "", kNormal, "one URL or file at a time, not \"--\" as well"},
        // A quoted argument reaches the terminal without the controls it would obey (a title
        // change, C1's CSI) and without invalid UTF-8.
        {{"-\x1B]0;X\a"}, kUsageError, "", kNormal, "unknown option \"-?]0;X?\""},
        {{"-\xC2\x9B[2J\xFF"}, kUsageError, "", kNormal, "unknown option \"-?[2J?\""},
        {{"a", "b\a"}, kUsageError, "", kNormal, "one URL or file at a time, not \"b?\" as well"},
    };
    for (const Case& c : cases) {
        StartRequest request = ParseArguments(c.arguments);
        const std::string context = testing::PrintToString(c.arguments);
        EXPECT_EQ(request.action, c.action) << context;
        EXPECT_EQ(request.target, c.target) << context;
        EXPECT_EQ(request.show, c.show) << context;
        EXPECT_EQ(request.error, c.error) << context;
    }
}

TEST(HelpAndVersion, NameTheProgramAndEveryOption) {
    EXPECT_EQ(VersionText("zavuveraz", "1.2.3.4"), "zavuveraz 1.2.3.4\n");
    const std::string help = HelpText("zavuveraz");
    EXPECT_TRUE(help.starts_with("Usage: zavuveraz [-maximized | -iconic] [URL | FILE]\n")) << help;
    for (const char* option : {"-maximized", "-iconic", "--help", "--version", "URL", "FILE"})
        EXPECT_NE(help.find("\n  " + std::string(option) + " "), std::string::npos) << option;
}

}  // namespace
}  // namespace app
