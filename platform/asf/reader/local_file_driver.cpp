/*
 * Opening reads only the header and leaves its bytes in the OpenedStream; driving opens the same
 * path again and uses the size of those bytes to find where the data starts. No descriptor passes
 * between the two, so a file that has gone by then fails through the feed.
 */
#include "platform/asf/reader/local_file_driver.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/asf/errors.h"
#include "platform/asf/protocol/framing.h"
#include "platform/asf/protocol/packets.h"
#include "platform/asf/reader/regular_file.h"

namespace asf::reader {

HRESULT OpenLocalFile(const protocol::Location& location, const OpenOptions& options, OpenedStream& out,
                      OpenFailure& failure) {
    const std::string& path = location.file_path;
    File file(OpenRegularFile(path, failure));
    if (file.Fd() < 0) return failure.hr;
    std::vector<uint8_t> bytes(30);
    ssize_t got = ReadFull(file.Fd(), bytes);
    if (got < 0) return FailOpen(failure, VFW_E_INVALID_FILE_FORMAT, path + ": " + std::strerror(errno));
    // A file shorter than 30 bytes is judged by what it has: 12 bytes read leave a buffer of 12.
    bytes.resize(static_cast<size_t>(got));
    uint64_t need = protocol::ExpectedHeaderSize(bytes);
    if (need == 0) return FailOpen(failure, VFW_E_UNKNOWN_FILE_TYPE, path + ": not an ASF file");
    // The size comes from the file itself, so it is bounded before the buffer grows to it.
    if (need > protocol::kMaxHeaderSize)
        return FailOpen(failure, VFW_E_INVALID_FILE_FORMAT, path + ": header too large");
    size_t had = bytes.size();
    bytes.resize(need);
    // With 5000 needed and 30 had, exactly 4970 more must arrive; a read error counts as truncated
    // too.
    if (ReadFull(file.Fd(), std::span(bytes).subspan(had)) != static_cast<ssize_t>(need - had))
        return FailOpen(failure, VFW_E_INVALID_FILE_FORMAT, path + ": the ASF header is truncated");
    out.kind = SourceKind::kLocalFile;
    out.location = location;
    return AcceptHeader(std::move(bytes), options, out, failure);
}

void DriveLocalFile(OpenedStream& opened, const StreamOptions&, net::Canceller& canceller, DemuxFeed& feed,
                    StreamCounters&) {
    const std::string& path = opened.location.file_path;
    OpenFailure failure;
    File file(OpenRegularFile(path, failure));
    if (file.Fd() < 0) return feed.Fail(failure.hr, failure.detail);
    if (lseek(file.Fd(), static_cast<off_t>(opened.header_bytes.size()), SEEK_SET) < 0)
        return feed.Fail(VFW_E_INVALID_FILE_FORMAT, path + ": " + std::strerror(errno));
    // One checker for the whole file, since nothing here makes chunks end on packet boundaries.
    protocol::PacketStartCheck starts(opened.header.packet_size);
    std::vector<uint8_t> chunk(kChunk);
    while (!canceller.Cancelled()) {
        ssize_t n = ReadFull(file.Fd(), chunk);
        if (n < 0) return feed.Fail(VFW_E_INVALID_FILE_FORMAT, path + ": " + std::strerror(errno));
        if (n == 0) break;
        std::span<const uint8_t> got = std::span(chunk).first(static_cast<size_t>(n));
        // Checked before the push, so a chunk that fails never reaches the demuxer.
        if (auto error = starts.Push(got))
            return feed.Fail(VFW_E_INVALID_FILE_FORMAT, path + ": " + error->Text());
        if (!feed.Push(got, false)) return;
    }
    // Cancellation also leaves the loop, and must not pass for the end of the file.
    if (!canceller.Cancelled()) feed.End();
}

}  // namespace asf::reader
