#include "platform/asf/reader/local_playlist.h"

#include "platform/asf/errors.h"
#include "platform/asf/protocol/playlist.h"
#include "platform/asf/protocol/redact.h"
#include "platform/asf/protocol/sniff.h"
#include "platform/asf/reader/network_opener.h"
#include "platform/asf/reader/regular_file.h"
#include "platform/media/notices.h"

namespace asf::reader {
namespace {

// Up to `limit` bytes of the regular file at `path`. False for a file that cannot be read so.
bool ReadHead(const std::string& path, size_t limit, std::vector<uint8_t>& bytes) {
    OpenFailure not_read;  // the ASF open's reason is the one told
    File file(OpenRegularFile(path, not_read));
    if (file.Fd() < 0) return false;
    bytes.resize(limit);
    const ssize_t got = ReadFull(file.Fd(), bytes);
    if (got < 0) return false;
    bytes.resize(static_cast<size_t>(got));
    return true;
}

// The entries a list from this machine may name; the others are told on stderr, each in a line.
std::vector<std::string> NetworkEntries(const std::vector<std::string>& entries, const std::string& path) {
    std::vector<std::string> network;
    for (size_t i = 0; i < entries.size(); ++i) {
        std::string refused = protocol::RefusedLocalEntry(entries[i]);
        if (refused.empty()) {
            network.push_back(entries[i]);
            continue;
        }
        media::Say("playlist " + protocol::PrintableText(path) + ": entry " + std::to_string(i + 1) + " \"" +
                   protocol::ServerText(protocol::WithoutUserInfo(entries[i])) + "\" refused: " + refused);
    }
    return network;
}

}  // namespace

HRESULT OpenLocalPlaylist(const protocol::Location& location, const OpenOptions& options,
                          net::Canceller& canceller, OpenedStream& out, OpenFailure& failure) {
    const std::string& path = location.file_path;
    std::vector<uint8_t> bytes;
    // One byte more than a list may have tells a list that is too large. What is no playlist
    // either keeps the reason the ASF open gave.
    if (!ReadHead(path, kMaxPlaylistBytes + 1, bytes)) return VFW_E_UNKNOWN_FILE_TYPE;
    protocol::BodyKind kind = protocol::SniffBody(bytes, true);
    if (kind != protocol::BodyKind::kXmlPlaylist && kind != protocol::BodyKind::kReferencePlaylist)
        return VFW_E_UNKNOWN_FILE_TYPE;
    if (bytes.size() > kMaxPlaylistBytes)
        return FailOpen(
            failure, VFW_E_INVALID_FILE_FORMAT,
            path + ": a playlist larger than " + std::to_string(kMaxPlaylistBytes / 1024) + " KiB");
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Against no base: a relative reference stays one, and is refused as the path it is.
    auto entries = protocol::ParsePlaylist(text, "");
    if (!entries) return FailOpen(failure, VFW_E_INVALID_FILE_FORMAT, path + ": " + entries.Failure().Text());
    std::vector<std::string> network = NetworkEntries(entries.Value(), path);
    if (network.empty())
        return FailOpen(failure, VFW_E_INVALID_FILE_FORMAT,
                        path + ": the playlist names no network stream to play");
    return OpenPlaylistEntries(network, path, options, canceller, out, failure);
}

}  // namespace asf::reader
