#include "platform/asf/protocol/response.h"

#include <cctype>
#include <charconv>

#include "platform/asf/protocol/redact.h"

namespace asf::protocol {
namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

template <typename T>
std::optional<T> Number(std::string_view s) {
    T value{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return value;
}

std::optional<Error> ReadStatusLine(ResponseHead& head, std::string_view line) {
    head = ResponseHead{};
    size_t space = line.find(' ');
    std::string_view rest = space == std::string_view::npos ? std::string_view() : Trim(line.substr(space));
    std::string_view code = rest.substr(0, rest.find(' '));
    auto status = Number<int>(code);
    if (!status || *status < 100 || *status > 999 || code.size() != 3)
        return MakeError(ErrorCode::kMalformedResponse, "status line \"" + ServerText(line) + "\"");
    head.status = *status;
    // The reason, the server's name and the content type end up in details and on stderr.
    head.reason = ServerText(Trim(rest.substr(code.size())));
    return std::nullopt;
}

// One Pragma value: comma-separated tokens, features="a,b" quoted with commas inside.
void ReadPragma(ResponseHead& head, std::string_view value) {
    std::string text = Lower(value);
    if (size_t at = text.find("features="); at != std::string::npos) {
        head.features_seen = true;
        std::string_view features = std::string_view(text).substr(at + 9);
        if (!features.empty() && features.front() == '"') {
            features.remove_prefix(1);
            features = features.substr(0, features.find('"'));
        } else {
            features = features.substr(0, features.find(','));
        }
        head.broadcast = head.broadcast || features.find("broadcast") != std::string_view::npos;
        head.seekable = head.seekable || features.find("seekable") != std::string_view::npos;
    }
    if (size_t at = text.find("client-id="); at != std::string::npos) {
        std::string_view id = std::string_view(text).substr(at + 10);
        size_t end = 0;
        while (end < id.size() && std::isdigit(static_cast<unsigned char>(id[end]))) ++end;
        if (auto n = Number<uint32_t>(id.substr(0, end))) head.client_id = *n;
    }
    if (text.find("xresetstrm=1") != std::string::npos) head.reset_stream = true;
}

}  // namespace

std::optional<Error> FeedResponseLine(ResponseHead& head, std::string_view line) {
    line = Trim(line);
    if (line.empty()) return std::nullopt;
    if (line.size() >= 5 && Lower(line.substr(0, 5)) == "http/") return ReadStatusLine(head, line);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string name = Lower(Trim(line.substr(0, colon)));
    std::string_view value = Trim(line.substr(colon + 1));
    if (name == "content-type") {
        head.content_type = ServerText(Lower(Trim(value.substr(0, value.find(';')))));
    } else if (name == "content-length") {
        head.content_length = Number<uint64_t>(value);
    } else if (name == "location") {
        head.location = std::string(value);
    } else if (name == "server") {
        head.server = ServerText(value);
    } else if (name == "pragma") {
        ReadPragma(head, value);
    }
    return std::nullopt;
}

bool IsLive(const ResponseHead& head, std::optional<bool> header_broadcast) {
    if (header_broadcast.value_or(false) || head.broadcast) return true;
    if (head.seekable) return false;
    // Nothing said either way: a header that is not flagged broadcast is a file.
    return !header_broadcast.has_value();
}

}  // namespace asf::protocol
