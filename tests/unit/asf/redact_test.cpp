// User names and passwords of URLs stay out of logs and shown details, whatever else the text holds,
// and so do the control characters in what a server sent.
#include "platform/asf/protocol/redact.h"

#include <gtest/gtest.h>

namespace {

using asf::protocol::PrintableText;
using asf::protocol::WithoutUserInfo;

TEST(WithoutUserInfo, Table) {
    struct Case {
        std::string_view text;
        std::string_view expected;
    } cases[] = {
        {"http://user:secret@host/x", "http://host/x"},
        {"http://user@host:8080/x?y=z", "http://host:8080/x?y=z"},
        {"https://user:secret@host", "https://host"},
        {"mmsh://u:p@[::1]:9000/live", "mmsh://[::1]:9000/live"},
        {"http://user:p@ss@host/x", "http://host/x"},  // an '@' typed into the password
        {"http://user:secret@host?q", "http://host?q"},
        {"http://user:secret@host#f", "http://host#f"},
        // An '@' after the host is part of the path or query, not user information.
        {"http://host/a@b?c=d@e", "http://host/a@b?c=d@e"},
        {"http://host", "http://host"},
        {"/srv/media/a@b.asf: cannot open the file", "/srv/media/a@b.asf: cannot open the file"},
        // Details: every URL in them, also a redirect's target, in quotes or not.
        {"http://a:1@h1/x: HTTP 302 to http://b:2@h2/y", "http://h1/x: HTTP 302 to http://h2/y"},
        {"\"http://u:p@h/x\": malformed URL", "\"http://h/x\": malformed URL"},
        {"http://u:p@h: Could not resolve host", "http://h: Could not resolve host"},
        {"ends with a scheme http://", "ends with a scheme http://"},
        {"http://user:secret@", "http://"},
        {"", ""},
        // Malformed URLs: the password holds a character that would end the authority, or the
        // scheme lacks a slash; the user information still ends at the last '@' before the host.
        {"http://bob:pa#ss@host/", "http://host/"},
        {"http://bob:pa/ss@host/", "http://host/"},
        {"http://bob:pa?ss@host/x", "http://host/x"},
        {"http://bob:pa\\ss@host/", "http://host/"},
        {"http:/bob:secret@host/", "http:/host/"},
        {"http:bob:secret@host/", "http:host/"},
        {"http:///bob:secret@host/", "http:///host/"},
        {"\"http://bob:pa/ss@host/x\": malformed URL", "\"http://host/x\": malformed URL"},
        {"mms://bob:pa#ss@host/a then http://c:d@e/", "mms://host/a then http://e/"},
        // A plain host (and port) before a '/': an '@' after it is still part of the path.
        {"http://host:8080/a@b", "http://host:8080/a@b"},
        {"http://[::1]:8080/a@b", "http://[::1]:8080/a@b"},
        {"Reader: a@b", "Reader: a@b"},
    };
    for (const Case& c : cases) EXPECT_EQ(WithoutUserInfo(c.text), c.expected) << c.text;
}

TEST(PrintableText, Table) {
    struct Case {
        std::string_view text;
        std::string_view expected;
    } cases[] = {
        {"Not Found", "Not Found"},
        // Clearing the screen, setting the window title and ringing the bell.
        {"\x1b[2J \x1b]0;spoofed title\x07 Not Found", "?[2J ?]0;spoofed title? Not Found"},
        {"a\r\nb\tc\x7f", "a??b?c?"},
        {std::string_view("nul\0byte", 8), "nul?byte"},
        // The C1 controls: one byte that is no UTF-8 on its own, and U+009B written in UTF-8.
        {"\x9b"
         "31m",
         "?31m"},
        {"\xc2\x9b"
         "31m",
         "?31m"},
        // Other text passes whole: accents, a no-break space, an emoji; cut-off sequences do not.
        {"caf\xc3\xa9 \xc2\xa0 \xf0\x9f\x8e\xb5", "caf\xc3\xa9 \xc2\xa0 \xf0\x9f\x8e\xb5"},
        {"cut \xe2\x82", "cut ??"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(PrintableText(c.text), c.expected) << c.text;
}

}  // namespace
