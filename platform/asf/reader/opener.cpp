/*
 * Sorts the given text by location kind and passes it to the local or the network opener; a local
 * file of unknown type gets a second try as a playlist. The network opener sets the location in
 * `out`, then calls AcceptHeader to parse the header and choose streams. A failing step returns
 * its code and leaves the same code, with a detail, in OpenFailure.
 */
#include "platform/asf/reader/opener.h"

#include "platform/asf/errors.h"
#include "platform/asf/reader/local_file_driver.h"
#include "platform/asf/reader/local_playlist.h"
#include "platform/asf/reader/network_opener.h"

namespace asf::reader {

HRESULT FailOpen(OpenFailure& failure, HRESULT hr, std::string detail) {
    failure.hr = hr;
    failure.detail = std::move(detail);
    return hr;
}

HRESULT AcceptHeader(std::vector<uint8_t> bytes, const OpenOptions& options, OpenedStream& out,
                     OpenFailure& failure) {
    // `out.location` must be set before the call, as the failure details name it.
    const std::string& where =
        out.location.kind == protocol::LocationKind::kLocalFile ? out.location.file_path : out.location.url;
    auto header = protocol::ParseHeader(bytes);
    if (!header) return FailOpen(failure, VFW_E_INVALID_FILE_FORMAT, where + ": " + header.Failure().Text());
    auto selection = protocol::SelectStreams(header.Value(), options.bandwidth);
    if (!selection)
        return FailOpen(failure, VFW_E_UNSUPPORTED_STREAM, where + ": " + selection.Failure().Text());
    // Stored only once parsing and selection have both succeeded, so a failure leaves these three
    // fields as they were.
    out.header_bytes = std::move(bytes);
    out.header = std::move(header.Value());
    out.selection = std::move(selection.Value());
    return com::S_OK;
}

HRESULT Open(const std::string& text, const OpenOptions& options, net::Canceller& canceller,
             OpenedStream& out, OpenFailure& failure) {
    auto location = protocol::ClassifyUrl(text);
    if (!location)
        return FailOpen(failure, com::E_INVALIDARG, "\"" + text + "\": " + location.Failure().Text());
    if (location->kind == protocol::LocationKind::kLocalFile) {
        HRESULT hr = OpenLocalFile(location.Value(), options, out, failure);
        // A file that is no ASF file may be a playlist someone saved or sent.
        if (hr != VFW_E_UNKNOWN_FILE_TYPE) return hr;
        // `failure` still holds what the first try wrote, and must not be cleared here: it stands
        // if the file is no playlist either.
        return OpenLocalPlaylist(location.Value(), options, canceller, out, failure);
    }
    return OpenNetwork(location.Value(), options, canceller, out, failure);
}

}  // namespace asf::reader
