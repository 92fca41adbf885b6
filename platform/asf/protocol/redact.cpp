#include "platform/asf/protocol/redact.h"

namespace asf::protocol {
namespace {

constexpr std::string_view kSchemeEnd = "://";
// Where the authority ends: the path, the query, the fragment, or the end of the URL in free text.
constexpr std::string_view kAuthorityEnd = "/?#\\ \t\r\n\"'<>";

}  // namespace

std::string WithoutUserInfo(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0;;) {
        size_t scheme_end = text.find(kSchemeEnd, at);
        if (scheme_end == std::string_view::npos) {
            out.append(text.substr(at));
            return out;
        }
        size_t authority = scheme_end + kSchemeEnd.size();
        out.append(text.substr(at, authority - at));
        size_t end = text.find_first_of(kAuthorityEnd, authority);
        if (end == std::string_view::npos) end = text.size();
        // The host follows the last '@': a password may hold one of its own.
        size_t user_end = text.substr(authority, end - authority).rfind('@');
        at = user_end == std::string_view::npos ? authority : authority + user_end + 1;
    }
}

}  // namespace asf::protocol
