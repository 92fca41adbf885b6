// What the desktop is told of the stream that plays, in the forms its media controls and
// notifications take: an MPRIS track's metadata from the address and the stream's content
// description, and a notification's body text. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop {

struct TrackMetadata {
    std::string track_id;  // an object path, new for every stream played
    std::string url;       // without user name or password
    std::optional<std::string> title;
    std::vector<std::string> artists;
};

// The metadata of the `number`th stream played from `url`, whose content description names
// `title` and `author` (either may be empty: the key is then left out).
TrackMetadata MetadataOf(int number, std::string_view url, std::string_view title, std::string_view author);

// `url` with any "user:password@" before its host taken out: every program on the session bus
// reads the metadata. Anything that is not scheme://authority... is kept as it is.
std::string WithoutUserInfo(std::string_view url);

// `text` as a notification body: notification services read a little markup there, so "&", "<"
// and ">" are escaped to show as written.
std::string NotificationBody(std::string_view text);

}  // namespace desktop
