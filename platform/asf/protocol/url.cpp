/*
 * ClassifyUrl trims the text, reads its scheme and passes the remainder to ParseNetwork or
 * ParseFile; text without a scheme becomes a local path as it stands. ParseNetwork builds a
 * normalised URL that ends with exactly its target, and ResolveReference depends on this when it
 * cuts the target off to get the origin. SplitNetwork is shared by the parsing and by
 * WithoutUserInfoOf, so what is redacted is the same user information that was parsed.
 */
#include "platform/asf/protocol/url.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <vector>

#include "platform/asf/protocol/redact.h"

namespace asf::protocol {
namespace {

// A fixed set of characters, unlike isspace, which depends on the locale and needs a cast for
// negative char values.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The scheme before the first ':', lower case, or empty when the text does not start with one.
std::string SchemeOf(std::string_view s) {
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return {};
    for (size_t i = 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == ':') return Lower(s.substr(0, i));
        // A character no scheme may hold ends the search: in "clips/a:b.asf" the '/' comes before
        // the colon, so the text has no scheme and is taken as a path.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
    }
    return {};
}

// Returns -1 for anything but a hex digit, which PercentDecode reports as a bad escape.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Escapes what may not travel in a request line; existing escapes are kept.
std::string EscapeTarget(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : s) {
        // Plain char may be negative, which would break both the range test and the index into
        // kHex. A space, 0x20, gives digits 2 and 0 and so "%20".
        auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b >= 0x7F || c == '"' || c == '<' || c == '>') {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        } else {
            out += c;
        }
    }
    return out;
}

Result<std::string> PercentDecode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // Both digits must lie inside the text: "%4" at the end gives -1 and fails, while "%41"
        // gives 4 * 16 + 1 = 65, the letter A.
        int hi = i + 2 < s.size() ? HexValue(s[i + 1]) : -1;
        int lo = i + 2 < s.size() ? HexValue(s[i + 2]) : -1;
        if (hi < 0 || lo < 0) return MakeError(ErrorCode::kMalformedUrl, "bad percent escape");
        char c = static_cast<char>(hi * 16 + lo);
        // A NUL would end the path early wherever it is used as a C string, so that another file
        // would be opened than the one named.
        if (c == '\0') return MakeError(ErrorCode::kMalformedUrl, "escaped NUL in path");
        out += c;
        i += 2;
    }
    return out;
}

bool ValidHostChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '%' ||
           c == '~';
}

// Fills loc.host and, when a port is written, loc.port. The caller sets the scheme's default port
// beforehand, as "host" and "host:" both leave it untouched. Returns nullopt on success.
std::optional<Error> ParseHostPort(std::string_view hostport, Location& loc) {
    std::string_view port_text;
    // The colons of an IPv6 literal would be mistaken for the port separator, so a bracketed host
    // is cut at its ']' and only what follows may hold a port.
    if (!hostport.empty() && hostport.front() == '[') {
        size_t close = hostport.find(']');
        if (close == std::string_view::npos) return MakeError(ErrorCode::kMalformedUrl, "unclosed [ in host");
        loc.host = std::string(hostport.substr(0, close + 1));
        std::string_view rest = hostport.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') return MakeError(ErrorCode::kMalformedUrl, "text after ]");
        if (!rest.empty()) port_text = rest.substr(1);
    } else {
        // The last colon separates the port. An earlier one stays in the host, where ValidHostChar
        // refuses it, so an IPv6 address without brackets is an error.
        size_t colon = hostport.rfind(':');
        loc.host = std::string(hostport.substr(0, colon));
        if (colon != std::string_view::npos) port_text = hostport.substr(colon + 1);
        if (!std::all_of(loc.host.begin(), loc.host.end(), ValidHostChar))
            return MakeError(ErrorCode::kMalformedUrl, "bad character in host");
    }
    if (loc.host.empty() || loc.host == "[]") return MakeError(ErrorCode::kMalformedUrl, "no host");
    if (port_text.empty()) return std::nullopt;
    unsigned port = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // Three kinds of bad port end here: one from_chars cannot read or hold, one with text after
    // the digits such as "80x", and one outside 1 to 65535 such as 70000, which would be cut short
    // by the cast below.
    if (ec != std::errc() || end != port_text.data() + port_text.size() || port == 0 || port > 65535)
        return MakeError(ErrorCode::kMalformedUrl, "bad port \"" + std::string(port_text) + "\"");
    loc.port = static_cast<uint16_t>(port);
    return std::nullopt;
}

// A network URL's text after its scheme's colon, taken apart the one way both the reading of a URL
// and the redaction of its user information use: the user information runs to the last '@' of the
// authority, whatever else it holds.
struct NetworkParts {
    std::string_view rest;  // after "//", without a fragment
    std::string_view userinfo;
    std::string_view hostport;
    size_t path_at = std::string_view::npos;  // in `rest`
};

// The parts are views into the caller's text, which must outlive them. "//me:a@b@host:81/x" gives
// the user information "me:a@b", the host and port "host:81" and path_at 14.
std::optional<NetworkParts> SplitNetwork(std::string_view rest) {
    if (rest.substr(0, 2) != "//") return std::nullopt;
    rest.remove_prefix(2);
    NetworkParts parts;
    parts.rest = rest.substr(0, rest.find('#'));
    // npos is the largest size_t, so min picks whichever separator exists, and npos when there is
    // neither. In that case the substr below takes the whole remainder as the authority.
    parts.path_at = std::min(parts.rest.find('/'), parts.rest.find('?'));
    parts.hostport = parts.rest.substr(0, parts.path_at);
    // The search covers the authority alone, so an '@' in the path or query is not taken for the
    // end of user information.
    if (size_t at = parts.hostport.rfind('@'); at != std::string_view::npos) {
        parts.userinfo = parts.hostport.substr(0, at);
        parts.hostport.remove_prefix(at + 1);
    }
    return parts;
}

bool IsNetworkScheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "mmsh" || scheme == "mms";
}

Result<Location> ParseNetwork(std::string_view scheme, std::string_view text) {
    std::optional<NetworkParts> parts = SplitNetwork(text);
    if (!parts) return MakeError(ErrorCode::kMalformedUrl, "no // after the scheme");
    std::string_view rest = parts->rest;
    // A line break let through here would split the request line or a header built from these
    // parts. Spaces pass and are escaped later in the path, while ValidHostChar refuses them in a
    // host without brackets.
    for (char c : rest)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return MakeError(ErrorCode::kMalformedUrl, "control character");
    size_t path_at = parts->path_at;
    std::string_view authority = parts->hostport;
    Location loc;
    loc.scheme = scheme == "https" ? "https" : "http";
    loc.port = scheme == "https" ? 443 : 80;
    loc.userinfo = std::string(parts->userinfo);
    if (auto error = ParseHostPort(authority, loc)) return *error;
    std::string_view path = path_at == std::string_view::npos ? std::string_view() : rest.substr(path_at);
    loc.target = EscapeTarget(path);
    // A request line needs a path: an empty target becomes "/", and "?a=1" becomes "/?a=1".
    if (loc.target.empty() || loc.target.front() == '?') loc.target.insert(loc.target.begin(), '/');
    uint16_t default_port = loc.scheme == "https" ? 443 : 80;
    // Appended piece by piece: GCC 12 warns (wrongly) about a literal prepended to a temporary.
    loc.url = loc.scheme + "://";
    if (!loc.userinfo.empty()) loc.url.append(loc.userinfo).append("@");
    loc.url += loc.host;
    if (loc.port != default_port) loc.url.append(":").append(std::to_string(loc.port));
    loc.url += loc.target;
    return loc;
}

Result<Location> ParseFile(std::string_view rest) {
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        size_t slash = rest.find('/');
        std::string host = Lower(rest.substr(0, slash));
        if (!host.empty() && host != "localhost")
            return MakeError(ErrorCode::kMalformedUrl, "file URL names the host \"" + host + "\"");
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    // The query and fragment are cut before decoding, so an escaped "%3F" or "%23" stays part of
    // the file name.
    rest = rest.substr(0, std::min(rest.find('?'), rest.find('#')));
    if (rest.empty() || rest.front() != '/')
        return MakeError(ErrorCode::kMalformedUrl, "file URL without a path");
    auto path = PercentDecode(rest);
    if (!path) return path.Failure();
    Location loc;
    loc.kind = LocationKind::kLocalFile;
    loc.file_path = std::move(path).Value();
    return loc;
}

// RFC 3986 dot-segment removal on a path that starts with '/'.
std::string RemoveDotSegments(std::string_view path) {
    std::vector<std::string_view> out;
    size_t pos = 1;
    // pos may equal the size once: after a final '/' this yields one last empty segment, which
    // keeps the slash of "/a/".
    while (pos <= path.size()) {
        size_t next = std::min(path.find('/', pos), path.size());
        std::string_view seg = path.substr(pos, next - pos);
        bool last = next == path.size();
        if (seg == "..") {
            // A ".." above the root has nothing to remove and is dropped, so "/../a" becomes "/a".
            if (!out.empty()) out.pop_back();
            // A final ".." or "." names a folder; the empty segment gives it its closing slash, so
            // "/a/b/.." becomes "/a/".
            if (last) out.emplace_back();
        } else if (seg == ".") {
            if (last) out.emplace_back();
        } else {
            out.push_back(seg);
        }
        pos = next + 1;
    }
    std::string result;
    for (auto seg : out) result.append("/").append(seg);
    return result.empty() ? "/" : result;
}

}  // namespace

Result<Location> ClassifyUrl(std::string_view text) {
    text = Trim(text);
    if (text.empty()) return MakeError(ErrorCode::kEmptyUrl);
    // Checked before the text is taken apart, so no host, target or plain file path can hold a raw
    // NUL.
    if (text.find('\0') != std::string_view::npos) return MakeError(ErrorCode::kMalformedUrl, "NUL in URL");
    std::string scheme = SchemeOf(text);
    if (scheme.empty()) {
        Location loc;
        loc.kind = LocationKind::kLocalFile;
        // A plain path is kept as typed: a '%' or '?' in it belongs to the file name, unlike in a
        // file URL.
        loc.file_path = std::string(text);
        return loc;
    }
    std::string_view rest = text.substr(scheme.size() + 1);
    // mms:// asks for the TCP streaming protocol, which this reader does not speak yet. As when
    // that protocol is not available, it rolls over to the HTTP streaming protocol on the same
    // host: port 80 unless the URL gives one. mmst:// and mmsu:// name one transport each and do
    // not roll over.
    if (IsNetworkScheme(scheme)) return ParseNetwork(scheme, rest);
    if (scheme == "file") return ParseFile(rest);
    return MakeError(ErrorCode::kUnsupportedScheme, scheme + "://");
}

// Declared with the other redactions (redact.h); here for the URL reading it shares.
std::string WithoutUserInfoOf(std::string_view text, std::string_view url) {
    // Trimmed as in ClassifyUrl, so that both find the same scheme and user information in the
    // typed text.
    url = Trim(url);
    std::string scheme = SchemeOf(url);
    std::optional<NetworkParts> parts;
    if (IsNetworkScheme(scheme)) parts = SplitNetwork(url.substr(scheme.size() + 1));
    if (!parts || parts->userinfo.empty()) return WithoutUserInfo(text);
    const std::string secret = std::string(parts->userinfo) + "@";
    std::string out;
    out.reserve(text.size());
    size_t copied = 0;
    for (size_t at = text.find(secret); at != std::string_view::npos; at = text.find(secret, copied)) {
        out.append(text.substr(copied, at - copied));
        copied = at + secret.size();
    }
    out.append(text.substr(copied));
    return WithoutUserInfo(out);
}

std::string HostHeader(const Location& location) {
    return location.host + ":" + std::to_string(location.port);
}

std::string ResolveReference(std::string_view base, std::string_view reference) {
    reference = Trim(reference);
    std::string scheme = SchemeOf(reference);
    if (!scheme.empty()) {
        if (scheme == "mms" || scheme == "mmsh") return "http" + std::string(reference.substr(scheme.size()));
        return std::string(reference);
    }
    auto parsed = ClassifyUrl(base);
    if (!parsed) return std::string(reference);
    if (parsed->kind == LocationKind::kLocalFile) {
        const std::string& dir = parsed->file_path;
        // An absolute path needs no folder, and a base without a slash has none to give. Otherwise
        // "/music/list.asx" and "a.asf" make "/music/a.asf".
        if (reference.empty() || reference.front() == '/' || dir.rfind('/') == std::string::npos)
            return std::string(reference);
        return dir.substr(0, dir.rfind('/') + 1) + std::string(reference);
    }
    const Location& b = *parsed;
    if (reference.substr(0, 2) == "//") return b.scheme + ":" + std::string(reference);
    // The origin keeps user information and a port other than the default, so a reference on the
    // same host is fetched with them too.
    std::string origin = b.url.substr(0, b.url.size() - b.target.size());
    std::string_view base_path = std::string_view(b.target).substr(0, b.target.find('?'));
    // Comes before the front() calls below, which need a character to read.
    if (reference.empty()) return b.url;
    if (reference.front() == '?') return origin + std::string(base_path) + std::string(reference);
    // The query is set aside so that slashes and dots in it are not treated as path segments.
    std::string_view ref_path = reference.substr(0, reference.find('?'));
    std::string query =
        ref_path.size() < reference.size() ? std::string(reference.substr(ref_path.size())) : "";
    // For the base path "/a/b/list.asx" and the reference "../c.asf?y=2" this joins
    // "/a/b/../c.asf", which becomes "/a/c.asf" before the query is put back.
    std::string joined =
        reference.front() == '/'
            ? std::string(ref_path)
            : std::string(base_path.substr(0, base_path.rfind('/') + 1)) + std::string(ref_path);
    return origin + RemoveDotSegments(joined) + query;
}

}  // namespace asf::protocol
