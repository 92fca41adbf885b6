// A file on this machine: opened up to its stream header, then read on from there and fed to the
// demuxer, the framing of its packets checked on the way. Private to the reader.
#pragma once

#include "platform/asf/reader/driver.h"
#include "platform/asf/reader/opener.h"

namespace asf::reader {

// Reads the header of the file at `location` (a local one) and fills `out`; S_OK, or
// E_FILE_NOT_FOUND, VFW_E_UNKNOWN_FILE_TYPE (also for a named pipe, a directory, a device or a
// socket, refused without waiting on it), VFW_E_INVALID_FILE_FORMAT or VFW_E_UNSUPPORTED_STREAM
// with `failure` filled. Any thread; never waits on anything but the disk.
HRESULT OpenLocalFile(const protocol::Location& location, const OpenOptions& options, OpenedStream& out,
                      OpenFailure& failure);

// The Driver of SourceKind::kLocalFile; it has no connections to count or reconnect.
void DriveLocalFile(OpenedStream& opened, const StreamOptions& options, net::Canceller& canceller,
                    DemuxFeed& feed, StreamCounters& counters);

}  // namespace asf::reader
