// Opening a network URL: the describe request, its redirects, and playlists followed to their first
// playable entry, up to the stream header of a framed stream or a plain web file; also the entries
// of a playlist from elsewhere. Private to the reader; Open is the way in.
#pragma once

#include "platform/asf/reader/opener.h"

namespace asf::reader {

// Describes `location` (a network one) and fills `out`; S_OK or a failure as Open describes it,
// with `failure` filled. Any thread; blocks it, each wait bounded by `options` and `canceller`.
HRESULT OpenNetwork(const protocol::Location& location, const OpenOptions& options, net::Canceller& canceller,
                    OpenedStream& out, OpenFailure& failure);

// Describes `entries` (network locations, taken from the playlist named `list_name`, which was read
// from somewhere else than the network) in turn, up to the first that plays, as the entries of a
// playlist from a server are: under the same limits, the list itself counting as the open's first
// request. S_OK or a failure as Open describes it. Any thread; blocks it.
HRESULT OpenPlaylistEntries(const std::vector<std::string>& entries, const std::string& list_name,
                            const OpenOptions& options, net::Canceller& canceller, OpenedStream& out,
                            OpenFailure& failure);

}  // namespace asf::reader
