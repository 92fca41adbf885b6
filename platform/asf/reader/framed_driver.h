// The streaming protocol's driver: sends the play request, takes the frames apart, pads data
// packets, keeps the header the demuxer knows in step with the server's, reconnects a dropped live
// stream for as long as it runs (backing off while attempts bring nothing), and picks a dropped
// on-demand stream up where it broke off. Private to the reader.
#pragma once

#include "platform/asf/reader/driver.h"

namespace asf::reader {

// The Driver of SourceKind::kFramed. A reconnect describes the stream again with `options.open`
// before it plays, each within `options.attempt_deadline_ms`.
void DriveFramed(OpenedStream& opened, const StreamOptions& options, net::Canceller& canceller,
                 DemuxFeed& feed, StreamCounters& counters);

}  // namespace asf::reader
