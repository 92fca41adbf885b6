// Telling an answer body by its first bytes, and reading the playlists a web server may answer with.
#include <gtest/gtest.h>

#include "platform/asf/protocol/playlist.h"
#include "platform/asf/protocol/sniff.h"
#include "tests/unit/platform/asf/protocol/asf_builder.h"

namespace {

using namespace asf::protocol;
using asf_test::Bytes;

Bytes Text(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

TEST(SniffBody, Table) {
    Bytes header = asf_test::PlainHeader();
    Bytes framed = asf_test::PacketFrame('H', 0, 0x0C, header);
    struct Case {
        std::string name;
        Bytes body;
        BodyKind kind;
    } cases[] = {
        {"framed header", framed, BodyKind::kFramed},
        {"framed with the B bit", asf_test::PacketFrame('D', 0, 0, {1}, true), BodyKind::kFramed},
        {"raw ASF file", header, BodyKind::kRawAsf},
        {"XML playlist", Text("<ASX version=\"3.0\"><Entry><Ref href=\"x\"/></Entry></ASX>"),
         BodyKind::kXmlPlaylist},
        {"XML playlist after a BOM, prolog and comment",
         Text("\xEF\xBB\xBF <?xml version=\"1.0\"?>\r\n<!-- made by hand -->\n<asx>"),
         BodyKind::kXmlPlaylist},
        {"reference playlist", Text("[Reference]\r\nRef1=http://h/x?MSWMExt=.asf\r\n"),
         BodyKind::kReferencePlaylist},
        {"web page", Text("<!DOCTYPE html><html><body>Not here</body></html>"), BodyKind::kHtml},
        {"web page in lower case", Text("\n<html>"), BodyKind::kHtml},
        {"another playlist format", Text("[playlist]\nFile1=http://h/x\n"), BodyKind::kOther},
        {"binary that is not ASF", Bytes{0x1A, 0x45, 0xDF, 0xA3, 0, 0, 0, 0}, BodyKind::kOther},
        {"empty body", {}, BodyKind::kOther},
        {"lone marker byte", Bytes{0x24}, BodyKind::kOther},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SniffBody(c.body, true), c.kind) << c.name;
        // Byte by byte: undecided or already right, never a wrong guess on the way.
        for (size_t n = 0; n < c.body.size(); ++n) {
            BodyKind early = SniffBody(std::span(c.body).first(n), false);
            EXPECT_TRUE(early == BodyKind::kNeedMore || early == c.kind)
                << c.name << " after " << n << " bytes";
        }
    }
}

TEST(SniffBody, GivesUpOnLongTextWithoutATag) {
    Bytes spaces(kSniffLimit + 10, ' ');
    EXPECT_EQ(SniffBody(spaces, false), BodyKind::kOther);
    EXPECT_EQ(SniffBody(Text("<as"), false), BodyKind::kNeedMore);
}

// "a | b | c" or the error name.
std::string Parse(std::string_view text, std::string_view base = "http://h/lists/l.asx") {
    auto entries = ParsePlaylist(text, base);
    if (!entries) return std::string(ErrorName(entries.Failure().code));
    std::string out;
    for (const std::string& e : *entries) out += (out.empty() ? "" : " | ") + e;
    return out;
}

TEST(ParsePlaylist, Table) {
    struct Case {
        std::string name;
        std::string_view text;
        std::string expected;
    } cases[] = {
        {"XML in document order",
         "<ASX version=\"3.0\"><ENTRY><REF HREF=\"mms://a/1\"/><REF HREF=\"http://a/2\"/></ENTRY>"
         "<Entry><ref href='rel/3.asf'></Entry></ASX>",
         "http://a/1 | http://a/2 | http://h/lists/rel/3.asf"},
        {"unquoted values, odd spacing, entities, entry references",
         "<asx><entry><ref  Href = http://a/x?b=1&amp;c=2 ></entry><EntryRef href=\"more.asx\" /></asx>",
         "http://a/x?b=1&c=2 | http://h/lists/more.asx"},
        {"numeric entities", "<asx><ref href=\"http://a/&#120;&#x79;\"/></asx>", "http://a/xy"},
        {"comments are not read", "<asx><!-- <ref href=\"http://no/\"/> --><ref href=\"http://yes/\"/></asx>",
         "http://yes/"},
        {"unclosed tags still give their reference", "<asx><entry><ref href=\"http://a/1\"", "http://a/1"},
        {"attributes other than href are ignored",
         "<asx><ref title=\"t\" xhref=\"no\" href=\"http://a/\"></asx>", "http://a/"},
        {"reference form", "[Reference]\r\nRef1=http://a/1?MSWMExt=.asf\r\nRef2 = mms://a/2\r\nBAD\r\n",
         "http://a/1?MSWMExt=.asf | http://a/2"},
        {"reference form, lower case, relative", "[reference]\nref1=clip.wmv\n", "http://h/lists/clip.wmv"},
        {"no references", "<asx><entry><title>nothing</title></entry></asx>", "EmptyPlaylist"},
        {"empty href", "<asx><ref href=\"\"/></asx>", "EmptyPlaylist"},
        {"empty", "", "EmptyPlaylist"},
    };
    for (const Case& c : cases) EXPECT_EQ(Parse(c.text), c.expected) << c.name;
}

TEST(ParsePlaylist, FirstPlayableEntrySkipsWhatCannotBePlayed) {
    EXPECT_EQ(FirstPlayableEntry({"rtsp://a/1", "", "http://a/2", "http://a/3"}).Value(), "http://a/2");
    auto none = FirstPlayableEntry({"rtsp://a/1", "ftp://a/2"});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.Failure().code, ErrorCode::kEmptyPlaylist);
}

}  // namespace
