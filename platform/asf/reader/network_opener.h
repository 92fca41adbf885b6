// Opening a network URL: the describe request, its redirects, and playlists followed to their first
// playable entry, up to the stream header of a framed stream or a plain web file. Private to the
// reader; Open is the way in.
#pragma once

#include "platform/asf/reader/opener.h"

namespace asf::reader {

// Describes `location` (a network one) and fills `out`; S_OK or a failure as Open describes it,
// with `failure` filled. Any thread; blocks it, each wait bounded by `options` and `canceller`.
HRESULT OpenNetwork(const protocol::Location& location, const OpenOptions& options, net::Canceller& canceller,
                    OpenedStream& out, OpenFailure& failure);

}  // namespace asf::reader
