/*
 * Turns an ErrorCode into the two fixed texts kept for it, a short name for logs and tests and a
 * sentence for people. Both lookups go through one switch, so the two texts of a code stand side
 * by side, and Text() builds the user-facing message on the sentence.
 */
#include "platform/asf/protocol/error.h"

namespace asf::protocol {
namespace {

// Both views point at string literals, so they stay valid for the whole run and callers may keep
// them.
struct Entry {
    std::string_view name;
    std::string_view sentence;
};

// The switch has no default, which lets a compiler warn when a new enumerator gets no case here. A
// value outside the enumeration falls through to the "Unknown" pair at the end.
Entry Describe(ErrorCode code) {
    switch (code) {
        case ErrorCode::kEmptyUrl:
            return {"EmptyUrl", "no URL was given"};
        case ErrorCode::kUnsupportedScheme:
            return {"UnsupportedScheme", "the kind of URL is not supported"};
        case ErrorCode::kMalformedUrl:
            return {"MalformedUrl", "the URL is malformed"};
        case ErrorCode::kMalformedResponse:
            return {"MalformedResponse", "the server's answer cannot be read"};
        case ErrorCode::kNotAsf:
            return {"NotAsf", "not an ASF stream"};
        case ErrorCode::kMalformedFrame:
            return {"MalformedFrame", "the stream's framing is broken"};
        case ErrorCode::kDataBeforeHeader:
            return {"DataBeforeHeader", "the stream sent data before its header"};
        case ErrorCode::kPacketTooLarge:
            return {"PacketTooLarge", "a data packet is larger than the stream's packet size"};
        case ErrorCode::kHeaderTooLarge:
            return {"HeaderTooLarge", "the stream header is too large"};
        case ErrorCode::kTruncatedHeader:
            return {"TruncatedHeader", "the stream header is truncated"};
        case ErrorCode::kMalformedHeader:
            return {"MalformedHeader", "the stream header is malformed"};
        case ErrorCode::kVariablePacketSize:
            return {"VariablePacketSize", "the stream's packets do not have a fixed size"};
        case ErrorCode::kNoStreams:
            return {"NoStreams", "the stream has no audio or video"};
        case ErrorCode::kNoPlayableStream:
            return {"NoPlayableStream", "none of the stream's audio or video can be decoded"};
        case ErrorCode::kEmptyPlaylist:
            return {"EmptyPlaylist", "the playlist has no playable entry"};
        case ErrorCode::kHeaderInData:
            return {"HeaderInData", "the stream's data holds a stream header of its own"};
    }
    return {"Unknown", "unknown error"};
}

}  // namespace

std::string_view ErrorName(ErrorCode code) {
    return Describe(code).name;
}

std::string_view ErrorSentence(ErrorCode code) {
    return Describe(code).sentence;
}

// For kNotAsf with the detail "no header object" this gives "not an ASF stream (no header
// object)"; with an empty detail the parentheses are left out too.
std::string Error::Text() const {
    std::string text(ErrorSentence(code));
    if (!detail.empty()) text += " (" + detail + ")";
    return text;
}

}  // namespace asf::protocol
