// User names and passwords of URLs stay out of logs and shown details, whatever else the text holds,
// and so do the control characters in what a server sent.
#include "platform/asf/protocol/redact.h"

#include <gtest/gtest.h>

namespace {

using asf::protocol::kMaxServerText;
using asf::protocol::PrintableText;
using asf::protocol::ServerText;
using asf::protocol::WithoutUserInfo;

std::string Times(std::string_view piece, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += piece;
    return text;
}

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

// Texts of 100 KB with a colon every few bytes, each colon a URL that could start there, end to
// end in one word: a walk that looks at the rest of the word again for each of them takes minutes on
// these (and the test its time limit), one that looks once takes a millisecond.
TEST(WithoutUserInfo, LongTextsOfManyColons) {
    const std::string reason = "HTTP/1.0 404 " + Times("ab:", 34 * 1024);
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {reason, reason},
        // An '@' at the end: the first scheme's authority holds all of it, no '/' cuts it short.
        {reason + "@h/x", "HTTP/1.0 404 ab:h/x"},
        // Each colon ends a scheme whose authority is a bracketed host reaching to the '/'.
        {"http://[" + Times("ab:[", 25 * 1024) + "]/a@b", "http://[" + Times("ab:[", 25 * 1024) + "]/a@b"},
        // Many words, each with its own URL and user information.
        {Times("http://u:p@h/ ", 7 * 1024), Times("http://h/ ", 7 * 1024)},
    };
    for (const Case& c : cases) {
        std::string out = WithoutUserInfo(c.text);
        EXPECT_EQ(out.size(), c.expected.size()) << c.text.substr(0, 40);
        EXPECT_TRUE(out == c.expected) << c.text.substr(0, 40);
    }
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

TEST(ServerText, KeepsTheStartWholeAndPrintable) {
    const std::string limit(kMaxServerText, 'a');
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"Not Found", "Not Found"},
        {limit, limit},
        {limit + "b", limit + "..."},
        // A two-byte character across the limit is left out whole, not cut in half.
        {limit.substr(1) + "\xc3\xa9" + "tail", limit.substr(1) + "..."},
        {limit.substr(2) + "\xc3\xa9" + "tail", limit.substr(2) + "\xc3\xa9..."},
        // Cut, and still no control character.
        {"\x1b[2J" + limit, "?[2J" + limit.substr(4) + "..."},
    };
    for (const Case& c : cases) EXPECT_EQ(ServerText(c.text), c.expected) << c.text;
}

}  // namespace
