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

// The first entry that names a network stream or a file (see ClassifyUrl); kEmptyPlaylist if none.
Result<std::string> FirstPlayableEntry(const std::vector<std::string>& entries);

}  // namespace asf::protocol
