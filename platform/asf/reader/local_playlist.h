// A playlist saved on this machine (a .asx, .wvx or .wax file a browser downloaded or someone
// sent), played as the same list from a web server is. Its entries may name network streams
// only: it must not get to open files here. Private to the reader; Open is the way in.
#pragma once

#include "platform/asf/reader/opener.h"

namespace asf::reader {

// Reads the file at `location` (a local one that is no ASF file) as a playlist, in the XML or the
// [Reference] form, and opens its first entry that plays under the limits of a list from a server.
// Every entry that is no http, https, mms or mmsh URL is refused with one line on stderr saying
// why. S_OK with `out` filled, or a failure as Open describes it: VFW_E_UNKNOWN_FILE_TYPE for a
// file that is no playlist either (or no regular file), with `failure` left as the ASF open filled
// it; VFW_E_INVALID_FILE_FORMAT for a list too large or without an entry to try. Any thread;
// blocks it, every network wait bounded by `options` and `canceller`.
HRESULT OpenLocalPlaylist(const protocol::Location& location, const OpenOptions& options,
                          net::Canceller& canceller, OpenedStream& out, OpenFailure& failure);

}  // namespace asf::reader
