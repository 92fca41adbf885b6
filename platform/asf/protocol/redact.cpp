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

bool IsAuthorityEnd(char c) {
    return kAuthorityEnd.find(c) != std::string_view::npos;
}

// Where the URL candidates of one text reach: the end of the word a position is in, the last '@'
// of that word, and the end of an authority. Each is found once per word or authority and then
// kept while later positions fall inside it, so one walk over a text reads each character a fixed
// number of times however many colons it holds (a server's reason phrase of 100 KB of "ab:" once
// cost seconds of the window's thread).
class Reach {
public:
    explicit Reach(std::string_view text) : text_(text) {}

    // The end of the word `from` is in, and the last '@' in [from, that end), npos when none.
    size_t WordEnd(size_t from) {
        if (from >= word_end_ || word_end_ == std::string_view::npos) FindWord(from);
        return word_end_;
    }
    size_t LastAt(size_t from) {
        return last_at_ != std::string_view::npos && last_at_ >= from ? last_at_ : std::string_view::npos;
    }

    // The end of the authority starting at `from` (within its word ending at `word_end`).
    size_t AuthorityEnd(size_t from, size_t word_end) {
        if (authority_end_ == std::string_view::npos || from > authority_end_) {
            authority_end_ = from;
            while (authority_end_ < word_end && !IsAuthorityEnd(text_[authority_end_])) ++authority_end_;
        }
        return std::min(authority_end_, word_end);
    }

private:
    void FindWord(size_t from) {
        last_at_ = std::string_view::npos;
        size_t end = from;
        for (; end < text_.size() && kUrlEnd.find(text_[end]) == std::string_view::npos; ++end)
            if (text_[end] == '@') last_at_ = end;
        word_end_ = end;
    }

    std::string_view text_;
    size_t word_end_ = std::string_view::npos;
    size_t last_at_ = std::string_view::npos;
    size_t authority_end_ = std::string_view::npos;
};

}  // namespace

std::string WithoutUserInfo(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    Reach reach(text);
    size_t copied = 0;
    for (size_t colon = text.find(':'); colon != std::string_view::npos; colon = text.find(':', colon + 1)) {
        size_t authority = AuthorityAfter(text, colon);
        if (authority == std::string_view::npos) continue;
        size_t word_end = reach.WordEnd(authority);
        size_t last_at = reach.LastAt(authority);
        // With no '@' left in the word, nothing more of it can be user information.
        if (last_at == std::string_view::npos) {
            colon = word_end;
            continue;
        }
        size_t authority_end = reach.AuthorityEnd(authority, word_end);
        // The user information ends at the last '@' before the host: in the authority, or, when
        // the authority is no plain host (a password holding '/', '?' or '#' cut it short),
        // anywhere in the URL. A plain host's own colon is its port's, so the walk goes on after it.
        if (last_at > authority_end && IsPlainHost(text.substr(authority, authority_end - authority))) {
            colon = authority_end;
            continue;
        }
        out.append(text.substr(copied, authority - copied));
        copied = last_at + 1;
        // That was the word's last '@'.
        colon = word_end;
    }
    out.append(text.substr(copied));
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

std::string ServerText(std::string_view text) {
    if (text.size() <= kMaxServerText) return PrintableText(text);
    size_t cut = kMaxServerText;
    // Back to the start of the character the limit falls in, so the kept part ends whole.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return PrintableText(text.substr(0, cut)) + "...";
}

}  // namespace asf::protocol
