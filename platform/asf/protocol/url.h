// What the text handed to the reader names: a network stream (http, https, or mmsh and mms as
// synonyms of http for the streaming protocol) or a local file (a path or a file:// URL). Also resolves the
// references found in playlists and redirects against the URL they came from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/asf/protocol/error.h"

namespace asf::protocol {

enum class LocationKind { kNetwork, kLocalFile };

struct Location {
    LocationKind kind = LocationKind::kNetwork;

    // Network only. `url` is the normalised URL to fetch: mms:// and mmsh:// become http://, the default port
    // is dropped, spaces and bytes outside ASCII in the path are percent-escaped.
    std::string url;
    std::string scheme;    // "http" or "https"
    std::string host;      // as written; an IPv6 literal keeps its brackets
    uint16_t port = 0;     // explicit or the scheme's default
    std::string target;    // path and query, never empty ("/" at least), for the request line
    std::string userinfo;  // "user:password" when the URL carried one, else empty

    // Local file only: the path with file:// escapes decoded; may be relative to the working folder.
    std::string file_path;
};

// Classifies and normalises `text` (surrounding blanks ignored). Fails with kEmptyUrl,
// kUnsupportedScheme (named in the detail) or kMalformedUrl. Pure; any thread.
Result<Location> ClassifyUrl(std::string_view text);

// The value of a Host header for `location`: "host:port", as the streaming servers expect it.
std::string HostHeader(const Location& location);

// Resolves `reference` (absolute, scheme-relative, host-relative or relative) against `base`, and
// maps mms:// and mmsh:// to http://. Against a local file, a relative reference is taken from the
// file's folder. Returns the reference unchanged when `base` is unusable. Pure; any thread.
std::string ResolveReference(std::string_view base, std::string_view reference);

}  // namespace asf::protocol
