// Reading the head of an HTTP answer from a streaming server, one header line at a time (the way
// libcurl hands them over): status, content type and length, the server's feature list (live or
// on demand), its client id, redirects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/asf/protocol/error.h"

namespace asf::protocol {

struct ResponseHead {
    int status = 0;            // 0 until a status line was read
    std::string reason;        // "Not Found"
    std::string content_type;  // lower case, parameters dropped
    std::optional<uint64_t> content_length;
    std::string location;  // Location header as given (may be relative)
    std::string server;    // "Cougar/9.01.01.3814"

    bool features_seen = false;         // a Pragma features="..." arrived
    bool broadcast = false;             // features contains broadcast
    bool seekable = false;              // features contains seekable
    std::optional<uint32_t> client_id;  // Pragma client-id=N
    bool reset_stream = false;          // Pragma xResetStrm=1

    bool IsRedirect() const {
        return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    }
};

// Feeds one line of the head ("HTTP/1.0 200 OK", "Pragma: client-id=5", with or without the line
// end). A status line starts a new head, so the lines of a redirected transfer can all be fed in
// order. Returns kMalformedResponse only for a status line that cannot be read, else nothing;
// unknown or odd header lines are ignored. The reason, content type and server name are kept as
// ServerText keeps them (cut, printable). Pure; any thread.
std::optional<Error> FeedResponseLine(ResponseHead& head, std::string_view line);

// Live broadcast or on demand. The server's features decide for the protocol; a header flag that
// says broadcast (`header_broadcast`) wins a disagreement, because treating a live stream as a file
// breaks it while the reverse only loses seeking. With no features at all the header decides.
bool IsLive(const ResponseHead& head, std::optional<bool> header_broadcast);

}  // namespace asf::protocol
