// Conversions between the locale's text (UTF-8 here) and the UTF-16 strings that object-model
// calls take. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace com {

// Malformed or truncated sequences become U+FFFD, so text from a user or a peer never throws.
std::u16string Utf8ToUtf16(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace com
