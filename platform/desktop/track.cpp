/*
 * Turns stream details into text for other desktop programs: MetadataOf passes the address through
 * WithoutUserInfo, and NotificationBody escapes message text.
 */
#include "platform/desktop/track.h"

namespace desktop {

TrackMetadata MetadataOf(int number, std::string_view url, std::string_view title, std::string_view author) {
    TrackMetadata metadata;
    metadata.track_id = "/io/github/zavuveraz/Zavuveraz/track/" + std::to_string(number);
    metadata.url = WithoutUserInfo(url);
    if (!title.empty()) metadata.title = std::string(title);
    if (!author.empty()) metadata.artists.emplace_back(author);
    return metadata;
}

std::string WithoutUserInfo(std::string_view url) {
    const size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::string(url);
    const size_t authority = scheme_end + 3;
    const size_t authority_end = url.find_first_of("/?#", authority);
    // Bounded to the authority, so an @ in a path or query is left alone; with no delimiter,
    // substr clamps the count to the end.
    const std::string_view host_part = url.substr(authority, authority_end - authority);
    // The last @ counts, since a password may hold one: for u:p@q@h, at is 5 and only h is kept.
    const size_t at = host_part.rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    return std::string(url.substr(0, authority)) + std::string(url.substr(authority + at + 1));
}

std::string NotificationBody(std::string_view text) {
    std::string body;
    // A single pass over the input, so the ampersand of an inserted entity is not escaped again.
    for (char c : text) {
        if (c == '&')
            body += "&amp;";
        else if (c == '<')
            body += "&lt;";
        else if (c == '>')
            body += "&gt;";
        else
            body += c;
    }
    return body;
}

}  // namespace desktop
