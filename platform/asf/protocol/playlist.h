// Reading the playlists that web servers hand out instead of a stream: the XML reference list
// (<ASX><ENTRY><REF HREF="..."/>) and the older "[Reference]" form with Ref1=... lines. Both are
// often not well-formed; the reader takes what it can find.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/asf/protocol/error.h"

namespace asf::protocol {

// The references in document order, resolved against `playlist_url` and with mms:// and mmsh://
// mapped to http://. Tag and attribute names are matched in any case; entities (&amp; and
// numeric ones) are decoded. Fails with kEmptyPlaylist when nothing is found. Pure; any thread.
Result<std::vector<std::string>> ParsePlaylist(std::string_view text, std::string_view playlist_url);

// Why an entry of a playlist read from this machine (a file someone saved or sent) is refused, for
// a person to read; empty when it is not. Such a list may name network streams only (http, https,
// mms, mmsh), never a file here: not by a file: URL, not by a path, relative or not. Pure; any
// thread.
std::string RefusedLocalEntry(std::string_view entry);

// The first entry that names a network stream or a file (see ClassifyUrl); kEmptyPlaylist if none.
Result<std::string> FirstPlayableEntry(const std::vector<std::string>& entries);

}  // namespace asf::protocol
