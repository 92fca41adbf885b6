// What the media controls and notifications are told: metadata from a stream's address and
// content description, addresses without their passwords, bodies without markup.
#include "platform/desktop/track.h"

#include <gtest/gtest.h>

namespace {

using desktop::MetadataOf;
using desktop::NotificationBody;
using desktop::WithoutUserInfo;

TEST(Track, MetadataTakesWhatTheDescriptionNames) {
    auto full = MetadataOf(3, "http://host/live", "News", "Channel 5");
    EXPECT_EQ(full.track_id, "/io/github/zavuveraz/Zavuveraz/track/3");
    EXPECT_EQ(full.url, "http://host/live");
    EXPECT_EQ(full.title, "News");
    EXPECT_EQ(full.artists, std::vector<std::string>{"Channel 5"});

    auto bare = MetadataOf(4, "mms://host/live", "", "");
    EXPECT_FALSE(bare.title.has_value());
    EXPECT_TRUE(bare.artists.empty());
    EXPECT_NE(bare.track_id, full.track_id);
}

TEST(Track, AddressesLoseTheirUserInformation) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"http://user:secret@host:8080/live?x=1", "http://host:8080/live?x=1"},
        {"mmsh://user@host/live", "mmsh://host/live"},
        {"http://a@b@host/", "http://host/"},
        {"http://host/path@not-user-info", "http://host/path@not-user-info"},
        {"http://host?q=a@b", "http://host?q=a@b"},
        {"file:///home/me/a@b.asf", "file:///home/me/a@b.asf"},
        {"not a url @ all", "not a url @ all"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(WithoutUserInfo(c.in), c.out) << c.in;
    EXPECT_EQ(MetadataOf(1, "http://u:p@host/x", "", "").url, "http://host/x");
}

TEST(Track, NotificationBodiesShowMarkupAsWritten) {
    EXPECT_EQ(NotificationBody("cannot open http://h/a?x=1&y=<b>"),
              "cannot open http://h/a?x=1&amp;y=&lt;b&gt;");
    EXPECT_EQ(NotificationBody("plain"), "plain");
}

}  // namespace
