// Text from servers and users: playlists, answer heads, URLs, body sniffing and redaction must
// never crash or hang, whatever the bytes.
#include <algorithm>
#include <string_view>

#include "platform/asf/protocol/playlist.h"
#include "platform/asf/protocol/redact.h"
#include "platform/asf/protocol/response.h"
#include "platform/asf/protocol/sniff.h"
#include "platform/asf/protocol/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)asf::protocol::SniffBody({data, size}, size % 2 == 0);
    (void)asf::protocol::ClassifyUrl(text);
    (void)asf::protocol::ResolveReference("http://127.0.0.1:8080/dir/list.asx?q", text);
    auto entries = asf::protocol::ParsePlaylist(text, "http://127.0.0.1/dir/list.asx");
    if (entries) {
        (void)asf::protocol::FirstPlayableEntry(*entries);
        for (const auto& e : *entries) (void)asf::protocol::ClassifyUrl(e);
    }
    asf::protocol::ResponseHead head;
    for (size_t at = 0; at <= text.size();) {
        size_t end = std::min(text.find('\n', at), text.size());
        (void)asf::protocol::FeedResponseLine(head, text.substr(at, end - at));
        at = end + 1;
    }
    (void)asf::protocol::IsLive(head, std::nullopt);
    // Redaction only ever takes out, and what is kept of a server's text stays short.
    if (asf::protocol::WithoutUserInfo(text).size() > text.size()) __builtin_trap();
    if (asf::protocol::WithoutUserInfoOf(text, text).size() > text.size()) __builtin_trap();
    if (asf::protocol::ServerText(text).size() > asf::protocol::kMaxServerText + 3) __builtin_trap();
    return 0;
}
