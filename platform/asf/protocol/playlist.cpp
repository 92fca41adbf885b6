/*
 * Turns the text of a playlist into stream URLs and judges the entries. ParsePlaylist picks one of
 * two scanners by the start of the text, either lines of key=value or XML-like tags, and resolves
 * what the scanner collects against the playlist's own URL. Both scanners are lenient: they step
 * over what they don't recognise, and only a playlist that yields no reference is an error.
 * RefusedLocalEntry and FirstPlayableEntry then work on single entries through ClassifyUrl;
 * nothing here keeps state between calls.
 */
#include "platform/asf/protocol/playlist.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "platform/asf/protocol/url.h"
#include "platform/com/text.h"

namespace asf::protocol {
namespace {

// The cast matters: std::tolower is undefined for negative values, which a plain char above 0x7F
// may be.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool IsSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// A character reference names a code point; only text survives into a URL.
void AppendCodePoint(std::string& out, uint32_t cp) {
    // Zero, surrogates and values past 0x10FFFF add nothing, yet the caller still counts the
    // reference as decoded, so it vanishes from the output.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return;
    com::AppendUtf8(out, cp);
}

// Decodes the entities a hand-written playlist uses; an unknown one is kept as written.
std::string DecodeEntities(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        size_t semi = s[i] == '&' ? s.find(';', i) : std::string_view::npos;
        // The semicolon must come within ten characters, enough for "&#x10FFFF;" where it is the
        // ninth after the ampersand. A bare ampersand in a query string is thus kept.
        if (semi == std::string_view::npos || semi - i > 10) {
            out += s[i];
            continue;
        }
        std::string name = Lower(s.substr(i + 1, semi - i - 1));
        static constexpr std::pair<std::string_view, char> kNamed[] = {
            {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
        bool done = false;
        for (auto [n, c] : kNamed)
            if (name == n) out += c, done = true;
        if (!done && name.size() > 1 && name[0] == '#') {
            bool hex = name[1] == 'x';
            uint32_t cp = 0;
            std::string_view digits = std::string_view(name).substr(hex ? 2 : 1);
            auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
            // The digits must be used up to the last one: "&#12z;" stops early and a number too
            // big for 32 bits sets ec, so both stay as written.
            done = ec == std::errc() && end == digits.data() + digits.size() && !digits.empty();
            if (done) AppendCodePoint(out, cp);
        }
        // Only the ampersand is output and the scan resumes right behind it, so "&foo&amp;" still
        // becomes "&foo&".
        if (!done) {
            out += s[i];
            continue;
        }
        // Continues behind the semicolon, so decoded text is not decoded again: "&amp;lt;" gives
        // "&lt;".
        i = semi;
    }
    return out;
}

// The value of attribute `name` inside the tag text `tag` (after the tag name), quoted or not.
std::string Attribute(std::string_view tag, std::string_view name) {
    size_t pos = 0;
    while (pos < tag.size()) {
        while (pos < tag.size() && (IsSpace(tag[pos]) || tag[pos] == '/')) ++pos;
        size_t key_start = pos;
        while (pos < tag.size() && !IsSpace(tag[pos]) && tag[pos] != '=' && tag[pos] != '/') ++pos;
        std::string key = Lower(tag.substr(key_start, pos - key_start));
        while (pos < tag.size() && IsSpace(tag[pos])) ++pos;
        // A name without '=' carries no value; the position already stands at the next name or at
        // the end.
        if (pos >= tag.size() || tag[pos] != '=') {
            if (key.empty()) ++pos;
            continue;
        }
        ++pos;
        while (pos < tag.size() && IsSpace(tag[pos])) ++pos;
        std::string_view value;
        if (pos < tag.size() && (tag[pos] == '"' || tag[pos] == '\'')) {
            size_t close = tag.find(tag[pos], pos + 1);
            // An unclosed quote takes the rest of the tag; pos then ends up one past the size,
            // which ends the loop.
            if (close == std::string_view::npos) close = tag.size();
            value = tag.substr(pos + 1, close - pos - 1);
            pos = close + 1;
        } else {
            // Only whitespace ends an unquoted value, because a URL contains slashes.
            size_t end = pos;
            while (end < tag.size() && !IsSpace(tag[end])) ++end;
            value = tag.substr(pos, end - pos);
            pos = end;
        }
        if (key == name) return DecodeEntities(value);
    }
    return {};
}

std::vector<std::string> XmlReferences(std::string_view text) {
    std::vector<std::string> refs;
    for (size_t pos = text.find('<'); pos != std::string_view::npos; pos = text.find('<', pos)) {
        // Skipped whole, so that a commented-out entry is not collected; an unclosed comment ends
        // the scan.
        if (text.substr(pos, 4) == "<!--") {
            size_t end = text.find("-->", pos);
            pos = end == std::string_view::npos ? text.size() : end + 3;
            continue;
        }
        size_t end = text.find('>', pos);
        std::string_view tag =
            text.substr(pos + 1, (end == std::string_view::npos ? text.size() : end) - pos - 1);
        pos = end == std::string_view::npos ? text.size() : end + 1;
        size_t name_end = 0;
        while (name_end < tag.size() && !IsSpace(tag[name_end]) && tag[name_end] != '/') ++name_end;
        std::string name = Lower(tag.substr(0, name_end));
        // A closing tag such as "</ref>" has an empty name here, since the name stops at the
        // slash.
        if (name != "ref" && name != "entryref") continue;
        std::string href = Attribute(tag.substr(name_end), "href");
        if (!href.empty()) refs.push_back(std::move(href));
    }
    return refs;
}

std::vector<std::string> IniReferences(std::string_view text) {
    std::vector<std::string> refs;
    while (!text.empty()) {
        size_t end = text.find_first_of("\r\n");
        // CRLF leaves an empty line between its two characters, which the test for '=' drops.
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Splits at the first '=', so later ones stay in the URL's query.
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string key = Lower(line.substr(0, eq));
        while (!key.empty() && IsSpace(key.back())) key.pop_back();
        // Takes numbered keys such as "Ref1", whatever their case; a bare "ref" is too short.
        if (key.size() < 4 || key.compare(0, 3, "ref") != 0) continue;
        std::string_view value = line.substr(eq + 1);
        while (!value.empty() && IsSpace(value.front())) value.remove_prefix(1);
        while (!value.empty() && IsSpace(value.back())) value.remove_suffix(1);
        if (!value.empty()) refs.emplace_back(value);
    }
    return refs;
}

}  // namespace

Result<std::vector<std::string>> ParsePlaylist(std::string_view text, std::string_view playlist_url) {
    // Only the first 256 bytes are searched for the section name, in any case.
    bool ini =
        Lower(text.substr(0, std::min<size_t>(text.size(), 256))).find("[reference]") != std::string::npos;
    std::vector<std::string> refs = ini ? IniReferences(text) : XmlReferences(text);
    if (refs.empty()) return MakeError(ErrorCode::kEmptyPlaylist, "no reference found");
    for (std::string& ref : refs) ref = ResolveReference(playlist_url, ref);
    return refs;
}

// An empty result means the entry is allowed; otherwise it is the reason to show.
std::string RefusedLocalEntry(std::string_view entry) {
    auto location = ClassifyUrl(entry);
    if (location && location->kind == LocationKind::kNetwork) return {};
    std::string why = location ? "a file of this machine" : location.Failure().Text();
    return why + "; a playlist on this machine may name http, https, mms and mmsh streams only";
}

// Returns the first entry that ClassifyUrl accepts, of whatever kind and unchanged.
Result<std::string> FirstPlayableEntry(const std::vector<std::string>& entries) {
    for (const std::string& entry : entries)
        if (ClassifyUrl(entry)) return entry;
    return MakeError(ErrorCode::kEmptyPlaylist, std::to_string(entries.size()) + " entries, none playable");
}

}  // namespace asf::protocol
