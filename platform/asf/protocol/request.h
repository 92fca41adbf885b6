// The two requests of the streaming protocol: describe (asks for the stream header) and play (asks
// for the data of the selected streams), as header lines for an HTTP/1.0 GET. The lines are the
// ones streaming servers know from the usual players: one Pragma per token group, stream numbers
// in hexadecimal.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/asf/protocol/url.h"

namespace asf::protocol {

inline constexpr const char* kUserAgent = "NSPlayer/7.10.0.3059";

// What stays the same across the requests of one session, and the counter that does not.
struct Session {
    std::string client_guid;       // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", lower case
    uint32_t request_context = 0;  // the last one used; each Build* call counts it up first
};

// A session whose client GUID is made from 16 bytes the caller got from a random source.
Session MakeSession(const std::array<uint8_t, 16>& random_bytes);

// One entry of the stream switch: a stream number and whether it should be sent at all.
struct StreamSwitch {
    uint16_t number = 0;
    bool on = false;
};

struct Request {
    std::string target;                // request line target: "/path?query"
    std::string host;                  // the Host value: "host:port", as the streaming servers expect it
    // "Name: value", no line ends, in sending order; no Host line, which the HTTP client writes
    // itself and keeps right across redirects to other hosts.
    std::vector<std::string> headers;
};

// The describe request for `location` (network). Counts session.request_context up. Pure.
Request BuildDescribeRequest(const Location& location, Session& session);

// Where a play request starts: live streams always at the live point; on-demand at a time or at a
// byte offset into the data packets.
struct PlayStart {
    bool live = true;
    uint64_t stream_time_ms = 0;
    uint64_t byte_offset = 0;  // sent as "hi:lo", two 32-bit decimals
};

// The play request with one stream-switch entry per listed stream ("ffff:N:0" on, "ffff:N:2" off).
// Counts session.request_context up. Pure.
Request BuildPlayRequest(const Location& location, Session& session, const std::vector<StreamSwitch>& streams,
                         const PlayStart& start);

// The whole request as bytes for a plain socket: "GET target HTTP/1.0\r\n", the Host line, the
// headers, an empty line.
std::string FormatRequest(const Request& request);

}  // namespace asf::protocol
