// User names and passwords of URLs stay out of logs and shown details, whatever else the text holds.
#include "platform/asf/protocol/redact.h"

#include <gtest/gtest.h>

namespace {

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
    };
    for (const Case& c : cases) EXPECT_EQ(WithoutUserInfo(c.text), c.expected) << c.text;
}

}  // namespace
