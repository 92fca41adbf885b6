// How long the redaction of a URL's user information takes on a server's text of many colons (a
// reason phrase of "ab:" repeated), the worst case of a walk that looks again at the rest of the
// text for each colon. Prints; asserts nothing.
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/asf/protocol/redact.h"

int main() {
    for (size_t size : {10 * 1024, 100 * 1024}) {
        std::string text = "HTTP/1.0 404 ";
        while (text.size() < size) text += "ab:";
        const auto start = std::chrono::steady_clock::now();
        const std::string out = asf::protocol::WithoutUserInfo(text);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        std::printf("%zu bytes: %.2f ms (%zu bytes out)\n", text.size(), took.count(), out.size());
    }
}
