#include "platform/asf/protocol/redact.h"

#include <algorithm>
#include <cctype>

namespace asf::protocol {
namespace {

// Where a URL ends in free text.
constexpr std::string_view kUrlEnd = " \t\r\n\"'<>";
// Where its authority ends: the path, the query, the fragment.
constexpr std::string_view kAuthorityEnd = "/?#\\";

bool IsSchemeChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// Where the authority of a URL starts when `colon` ends its scheme: past the slashes, however many
// were typed ("http:/host", "http:host"); npos when no scheme of two or more characters ends there.
size_t AuthorityAfter(std::string_view text, size_t colon) {
    size_t start = colon;
    while (start > 0 && IsSchemeChar(text[start - 1])) --start;
    while (start < colon && !std::isalpha(static_cast<unsigned char>(text[start]))) ++start;
    if (colon - start < 2) return std::string_view::npos;
    size_t at = colon + 1;
    while (at < text.size() && (text[at] == '/' || text[at] == '\\')) ++at;
    return at;
}

// "host", "host:port", "[v6]" or "[v6]:port": an authority with nothing in it that could be a
// password, so that an '@' after it belongs to the path, query or fragment.
bool IsPlainHost(std::string_view authority) {
    size_t port = authority.size();
    if (!authority.empty() && authority.front() == '[') {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) return false;
        port = close + 1;
        if (port < authority.size() && authority[port] != ':') return false;
    } else {
        port = std::min(authority.find(':'), authority.size());
        for (char c : authority.substr(0, port))
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_')
                return false;
    }
    for (char c : authority.substr(std::min(port + 1, authority.size())))
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// The length of the user information at the start of `url` (the text after the scheme, up to
// where the URL ends), including its '@'; 0 when there is none. It ends at the last '@' before the
// host: in the authority, or, when the authority is no plain host (a password holding '/', '?' or
// '#' cut it short), anywhere in the URL.
size_t UserInfoLength(std::string_view url) {
    size_t authority_end = std::min(url.find_first_of(kAuthorityEnd), url.size());
    size_t last = url.rfind('@');
    if (last == std::string_view::npos) return 0;
    if (last < authority_end) return last + 1;
    return IsPlainHost(url.substr(0, authority_end)) ? 0 : last + 1;
}

}  // namespace

std::string WithoutUserInfo(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    for (size_t colon = text.find(':'); colon != std::string_view::npos; colon = text.find(':', colon + 1)) {
        if (colon < at) continue;
        size_t authority = AuthorityAfter(text, colon);
        if (authority == std::string_view::npos) continue;
        size_t end = std::min(text.find_first_of(kUrlEnd, authority), text.size());
        size_t user = UserInfoLength(text.substr(authority, end - authority));
        if (user == 0) continue;
        out.append(text.substr(at, authority - at));
        at = authority + user;
        colon = at - 1;
    }
    out.append(text.substr(at));
    return out;
}

std::string PrintableText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        // Sequence length of a UTF-8 lead byte; 0 for a byte that cannot start one.
        size_t length = c < 0x80             ? 1
                        : (c & 0xE0) == 0xC0 ? 2
                        : (c & 0xF0) == 0xE0 ? 3
                        : (c & 0xF8) == 0xF0 ? 4
                                             : 0;
        bool whole = length > 0 && i + length <= text.size();
        for (size_t k = 1; whole && k < length; ++k)
            whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        // C0 controls and DEL, and the C1 controls (U+0080 to U+009F), which terminals also obey.
        bool control = c < 0x20 || c == 0x7F ||
                       (whole && length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0);
        if (!whole || control) {
            out += '?';
            i += whole ? length : 1;
            continue;
        }
        out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

}  // namespace asf::protocol
