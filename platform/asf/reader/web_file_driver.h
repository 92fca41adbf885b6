// The driver of an ASF file on a plain web server: the file is fetched again from where its header
// ends and fed as it is, and a transfer that breaks off is picked up where it stopped, under the
// reconnect rules of an on-demand stream. Private to the reader.
#pragma once

#include "platform/asf/reader/driver.h"

namespace asf::reader {

// The Driver of SourceKind::kRawHttp.
void DriveWebFile(OpenedStream& opened, const StreamOptions& options, net::Canceller& canceller,
                  DemuxFeed& feed, StreamCounters& counters);

}  // namespace asf::reader
