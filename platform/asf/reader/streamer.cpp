/*
 * Sends the demuxer a header cut down to the selected streams, then hands the same feed, canceller
 * and counters to one driver picked by source kind. The driver call comes last, so nothing in
 * Stream runs once the driver returns.
 */
#include "platform/asf/reader/streamer.h"

#include <set>

#include "platform/asf/errors.h"
#include "platform/asf/protocol/header.h"
#include "platform/asf/reader/driver.h"
#include "platform/asf/reader/framed_driver.h"
#include "platform/asf/reader/local_file_driver.h"
#include "platform/asf/reader/web_file_driver.h"

namespace asf::reader {
namespace {

// Stream calls the result directly, so each kind that reaches it needs a case here.
Driver DriverFor(SourceKind kind) {
    switch (kind) {
        case SourceKind::kFramed:
            return DriveFramed;
        case SourceKind::kRawHttp:
            return DriveWebFile;
        case SourceKind::kLocalFile:
            return DriveLocalFile;
    }
    return nullptr;
}

}  // namespace

std::vector<uint8_t> DemuxHeader(const OpenedStream& opened) {
    std::set<uint16_t> keep;
    if (opened.selection.video) keep.insert(*opened.selection.video);
    if (opened.selection.audio) keep.insert(*opened.selection.audio);
    auto rewritten = protocol::RewriteHeader(opened.header_bytes, keep);
    if (!rewritten) return {};
    std::vector<uint8_t> bytes = std::move(rewritten.Value());
    // Web and local files keep their packet counts. A framed header shorter than 30 bytes is
    // passed on as it is.
    if (opened.kind == SourceKind::kFramed && bytes.size() >= 30) protocol::ClearPacketCounts(bytes);
    return bytes;
}

void Stream(OpenedStream& opened, const StreamOptions& options, net::Canceller& canceller, DemuxFeed& feed,
            StreamCounters& counters) {
    // Every kind begins with our rewritten header, which replaces the one the source has.
    std::vector<uint8_t> header = DemuxHeader(opened);
    // An empty header is DemuxHeader's one sign of failure, and it is reported before the demuxer
    // gets any byte.
    if (header.empty()) return feed.Fail(VFW_E_INVALID_FILE_FORMAT, "the stream header cannot be rewritten");
    if (!feed.Push(header, false)) return;
    DriverFor(opened.kind)(opened, options, canceller, feed, counters);
}

}  // namespace asf::reader
