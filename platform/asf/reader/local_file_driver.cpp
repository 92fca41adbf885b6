#include "platform/asf/reader/local_file_driver.h"

#include <fstream>

#include "platform/asf/errors.h"
#include "platform/asf/protocol/framing.h"
#include "platform/asf/protocol/packets.h"

namespace asf::reader {

HRESULT OpenLocalFile(const protocol::Location& location, const OpenOptions& options, OpenedStream& out,
                      OpenFailure& failure) {
    const std::string& path = location.file_path;
    std::ifstream file(path, std::ios::binary);
    if (!file) return FailOpen(failure, com::E_FILE_NOT_FOUND, path + ": cannot open the file");
    std::vector<uint8_t> bytes(30);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(file.gcount()));
    uint64_t need = protocol::ExpectedHeaderSize(bytes);
    if (need == 0) return FailOpen(failure, VFW_E_UNKNOWN_FILE_TYPE, path + ": not an ASF file");
    if (need > protocol::kMaxHeaderSize)
        return FailOpen(failure, VFW_E_INVALID_FILE_FORMAT, path + ": header too large");
    size_t had = bytes.size();
    bytes.resize(need);
    file.read(reinterpret_cast<char*>(bytes.data() + had), static_cast<std::streamsize>(need - had));
    if (static_cast<uint64_t>(file.gcount()) != need - had)
        return FailOpen(failure, VFW_E_INVALID_FILE_FORMAT, path + ": the ASF header is truncated");
    out.kind = SourceKind::kLocalFile;
    out.location = location;
    return AcceptHeader(std::move(bytes), options, out, failure);
}

void DriveLocalFile(OpenedStream& opened, const StreamOptions&, net::Canceller& canceller, DemuxFeed& feed,
                    StreamCounters&) {
    std::ifstream file(opened.location.file_path, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(opened.header_bytes.size()));
    protocol::PacketStartCheck starts(opened.header.packet_size);
    std::vector<uint8_t> chunk(64 * 1024);
    while (file && !canceller.Cancelled()) {
        file.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
        std::span<const uint8_t> got = std::span(chunk).first(static_cast<size_t>(file.gcount()));
        if (got.empty()) continue;
        if (auto error = starts.Push(got))
            return feed.Fail(VFW_E_INVALID_FILE_FORMAT, opened.location.file_path + ": " + error->Text());
        if (!feed.Push(got, false)) return;
    }
    if (!canceller.Cancelled()) feed.End();
}

}  // namespace asf::reader
