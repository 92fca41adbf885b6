// Deciding what an answer body is by its first bytes, whatever its content type claims: the
// streaming protocol's framing, a raw ASF file from a plain web server, a playlist, or something
// that cannot be played (a web page, a different format).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace asf::protocol {

enum class BodyKind {
    kNeedMore,           // too few bytes to tell yet
    kFramed,             // streaming-protocol frames
    kRawAsf,             // starts with the ASF Header Object: play the body as it is
    kXmlPlaylist,        // <ASX ...> reference list
    kReferencePlaylist,  // [Reference] Ref1=... form
    kHtml,               // a web page
    kOther,              // anything else
};

// Bytes worth collecting before giving up on a text body's first tag.
inline constexpr size_t kSniffLimit = 1024;

// Classifies `first_bytes`. `complete` says the body ends there (a short body is then decided on
// what there is). Pure; any thread.
BodyKind SniffBody(std::span<const uint8_t> first_bytes, bool complete);

}  // namespace asf::protocol
