// What the reader makes of the text it is given, and how playlist and redirect references resolve.
#include "platform/asf/protocol/url.h"

#include <gtest/gtest.h>

#include "platform/asf/protocol/redact.h"

namespace {

using namespace asf::protocol;

// "net <url> host=<h> port=<p> target=<t>", "file <path>" or the error name.
std::string Classify(std::string_view text) {
    auto loc = ClassifyUrl(text);
    if (!loc) return std::string(ErrorName(loc.Failure().code));
    if (loc->kind == LocationKind::kLocalFile) return "file " + loc->file_path;
    return "net " + loc->url + " host=" + loc->host + " port=" + std::to_string(loc->port) +
           " target=" + loc->target + (loc->userinfo.empty() ? "" : " user=" + loc->userinfo);
}

TEST(ClassifyUrl, Table) {
    struct Case {
        std::string_view text;
        std::string expected;
    } cases[] = {
        {"http://127.0.0.1:48080/stream",
         "net http://127.0.0.1:48080/stream host=127.0.0.1 port=48080 target=/stream"},
        {"  HTTP://Example.test/a?b=c#frag \n",
         "net http://Example.test/a?b=c host=Example.test port=80 target=/a?b=c"},
        {"http://example.test", "net http://example.test/ host=example.test port=80 target=/"},
        {"http://example.test?x", "net http://example.test/?x host=example.test port=80 target=/?x"},
        {"http://example.test:80/", "net http://example.test/ host=example.test port=80 target=/"},
        {"https://example.test/s", "net https://example.test/s host=example.test port=443 target=/s"},
        {"mmsh://example.test:8080/live",
         "net http://example.test:8080/live host=example.test port=8080 target=/live"},
        {"http://[::1]:9000/x", "net http://[::1]:9000/x host=[::1] port=9000 target=/x"},
        {"http://user:pw@host/x", "net http://user:pw@host/x host=host port=80 target=/x user=user:pw"},
        {"http://host/a b/\xC3\xA9", "net http://host/a%20b/%C3%A9 host=host port=80 target=/a%20b/%C3%A9"},
        {"file:///tmp/a%20b.asf", "file /tmp/a b.asf"},
        {"file://localhost/tmp/x.wmv", "file /tmp/x.wmv"},
        {"file:/tmp/x.wmv", "file /tmp/x.wmv"},
        {"/srv/media/clip.asf", "file /srv/media/clip.asf"},
        {"clips/clip.asf", "file clips/clip.asf"},
        {"", "EmptyUrl"},
        {"   ", "EmptyUrl"},
        {"rtsp://host/x", "UnsupportedScheme"},
        // The TCP protocol rolls over to the HTTP streaming protocol on the same host: port 80
        // unless given, never the TCP protocol's own port. One-transport forms stay refused.
        {"mms://host/x", "net http://host/x host=host port=80 target=/x"},
        {"MMS://host:8080/live?a=1", "net http://host:8080/live?a=1 host=host port=8080 target=/live?a=1"},
        {"mms://host", "net http://host/ host=host port=80 target=/"},
        {"mms://user@host:1755/x", "net http://user@host:1755/x host=host port=1755 target=/x user=user"},
        {"mms:/host/x", "MalformedUrl"},
        {"mms://host:0/x", "MalformedUrl"},
        {"mmst://host/x", "UnsupportedScheme"},
        {"mmsu://host/x", "UnsupportedScheme"},
        {"MMST://host:1755/x", "UnsupportedScheme"},
        {"ftp://host/x", "UnsupportedScheme"},
        {"http:/host/x", "MalformedUrl"},
        {"http://", "MalformedUrl"},
        {"http://:80/x", "MalformedUrl"},
        {"http://host:0/", "MalformedUrl"},
        {"http://host:65536/", "MalformedUrl"},
        {"http://host:8o/", "MalformedUrl"},
        {"http://ho st/", "MalformedUrl"},
        {"http://[::1/", "MalformedUrl"},
        {"http://host/\x01", "MalformedUrl"},
        {"file://otherhost/x", "MalformedUrl"},
        {"file:///a%2", "MalformedUrl"},
        {"file:///a%00b", "MalformedUrl"},
        {"file://", "MalformedUrl"},
    };
    for (const Case& c : cases) EXPECT_EQ(Classify(c.text), c.expected) << c.text;
    EXPECT_EQ(Classify(std::string_view("/a\0b", 4)), "MalformedUrl");
}

TEST(ClassifyUrl, ErrorsNameTheCause) {
    auto error = ClassifyUrl("rtsp://host/x").Failure();
    EXPECT_EQ(error.Text(), "the kind of URL is not supported (rtsp://)");
    EXPECT_EQ(ClassifyUrl("mmst://host/x").Failure().Text(), "the kind of URL is not supported (mmst://)");
    EXPECT_EQ(ClassifyUrl("").Failure().Text(), "no URL was given");
    EXPECT_EQ(ClassifyUrl("http://host:99999/").Failure().Text(),
              "the URL is malformed (bad port \"99999\")");
}

TEST(ResolveReference, Table) {
    struct Case {
        std::string_view base, reference, expected;
    } cases[] = {
        {"http://h:81/dir/list.asx", "http://other/s", "http://other/s"},
        {"http://h:81/dir/list.asx", "mms://other/s", "http://other/s"},
        {"http://h:81/dir/list.asx", "MMSH://other:8080/s", "http://other:8080/s"},
        {"http://h:81/dir/list.asx", "//other/s", "http://other/s"},
        {"http://h:81/dir/list.asx", "/root.asf", "http://h:81/root.asf"},
        {"http://h:81/dir/list.asx?q=1", "clip.asf", "http://h:81/dir/clip.asf"},
        {"http://h:81/dir/sub/list.asx", "../up.asf?x=1", "http://h:81/dir/up.asf?x=1"},
        {"http://h:81/dir/list.asx", "./a/./b/../c.asf", "http://h:81/dir/a/c.asf"},
        {"http://h:81/dir/list.asx", "../../../x", "http://h:81/x"},
        {"http://h:81/dir/list.asx", "?other", "http://h:81/dir/list.asx?other"},
        {"mmsh://h/dir/list.asx", "clip.asf", "http://h/dir/clip.asf"},
        {"/srv/lists/list.asx", "clip.asf", "/srv/lists/clip.asf"},
        {"file:///srv/lists/list.asx", "clip.asf", "/srv/lists/clip.asf"},
        {"/srv/lists/list.asx", "/abs/clip.asf", "/abs/clip.asf"},
        {"rtsp://h/x", "clip.asf", "clip.asf"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResolveReference(c.base, c.reference), c.expected) << c.base << " + " << c.reference;
}

// A password with a blank, a quote or an angle bracket ends a URL early for a redaction that reads
// free text, but the reading of the URL takes all of it into the user information; the URL's own
// reading says what to take out, wherever the URL stands in a detail.
TEST(WithoutUserInfoOf, TakesOutWhatTheUrlsOwnReadingCallsUserInformation) {
    for (std::string_view scheme : {"http", "mms"}) {
        for (std::string_view password : {"se cret", "p<ss", "p>ss", "a\"b", "it's", "a b\"c<d>e'f"}) {
            const std::string typed = std::string(scheme) + "://bob:" + std::string(password) + "@h:81/x";
            const std::string url = ClassifyUrl(typed).Value().url;
            struct Case {
                std::string text;
                std::string expected;
            } cases[] = {
                {url, "http://h:81/x"},
                {url + ": HTTP 404 Not Found", "http://h:81/x: HTTP 404 Not Found"},
                {"\"" + typed + "\": bad port", "\"" + std::string(scheme) + "://h:81/x\": bad port"},
                {url + ": 302 to http://eve:pw@other/y", "http://h:81/x: 302 to http://other/y"},
                {"no URL here", "no URL here"},
            };
            for (const Case& c : cases) EXPECT_EQ(WithoutUserInfoOf(c.text, typed), c.expected) << c.text;
        }
    }
    // Without user information of its own, a URL leaves the text to the free-text reading.
    EXPECT_EQ(WithoutUserInfoOf("http://u:p@h/x", "http://h/y"), "http://h/x");
    EXPECT_EQ(WithoutUserInfoOf("http://u:p@h/x", "/srv/clip.asf"), "http://h/x");
}

}  // namespace
