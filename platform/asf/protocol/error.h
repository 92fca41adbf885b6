// Named failures of the stream protocol code and a small value-or-error result. Every parser and
// builder in this folder reports through these, so the reader can show a sentence to the user and
// log the developer detail next to it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace asf::protocol {

enum class ErrorCode {
    kEmptyUrl,            // nothing was given
    kUnsupportedScheme,   // a scheme other than http, https, mmsh, mms or file
    kMalformedUrl,        // host, port or escapes unusable
    kMalformedResponse,   // the HTTP answer head cannot be read
    kNotAsf,              // the body is neither framing, an ASF file nor a playlist
    kMalformedFrame,      // a framing header is impossible (bad marker, bad lengths)
    kDataBeforeHeader,    // a data packet came before any stream header
    kPacketTooLarge,      // a data packet is larger than the header's packet size
    kHeaderTooLarge,      // the stream header is beyond any sane size
    kTruncatedHeader,     // the stream header ends before its objects do
    kMalformedHeader,     // the stream header breaks the format's rules
    kVariablePacketSize,  // minimum and maximum packet size differ
    kNoStreams,           // the header lists no stream
    kNoPlayableStream,    // no listed stream can be decoded
    kEmptyPlaylist,       // the playlist has no entry that can be played
    kHeaderInData,        // a data packet opens with a stream header (a real server sends $C, $H)
};

// The code's name as written above without the k ("TruncatedHeader"), for logs and tests.
std::string_view ErrorName(ErrorCode code);

// A sentence for people ("the stream header is truncated").
std::string_view ErrorSentence(ErrorCode code);

struct Error {
    ErrorCode code = ErrorCode::kMalformedFrame;
    std::string detail;  // for developers: which field, which offset, which value

    // The sentence, then the detail in parentheses when there is one.
    std::string Text() const;
};

// Either a value or an Error. Reading the side that is not there is a programming error (asserts).
template <typename T>
class Result {
public:
    Result(T value) : value_(std::move(value)) {}      // NOLINT: implicit on purpose, like a return
    Result(Error error) : error_(std::move(error)) {}  // NOLINT

    bool Ok() const { return value_.has_value(); }
    explicit operator bool() const { return Ok(); }

    const T& Value() const& { return *value_; }
    T& Value() & { return *value_; }
    T&& Value() && { return std::move(*value_); }
    const T& operator*() const& { return *value_; }
    T& operator*() & { return *value_; }
    const T* operator->() const { return &*value_; }
    T* operator->() { return &*value_; }

    const Error& Failure() const { return error_; }

private:
    std::optional<T> value_;
    Error error_;
};

inline Error MakeError(ErrorCode code, std::string detail = {}) {
    return Error{code, std::move(detail)};
}

}  // namespace asf::protocol
