/*
 * Builds the names objects are registered under and quotes text for JSON. A moniker keeps the two
 * parts of its name and joins them on request. The JSON side copies recognised UTF-8 sequences
 * whole and hands every other byte to the escaper.
 */
#include <cinttypes>
#include <cstdio>

#include "platform/com/rot.h"

namespace com {
namespace {

// Both parts are copied from the caller's views and never change afterwards, so threads can read
// them without a lock.
class ItemMoniker : public ComObject<IMoniker> {
public:
    ItemMoniker(std::string_view delimiter, std::string_view item)
        : delimiter_(delimiter), item_(item) {}

    HRESULT GetDisplayName(std::string* name) override {
        if (!name) return E_POINTER;
        *name = delimiter_ + item_;
        return S_OK;
    }
    HRESULT GetItem(std::string* delimiter, std::string* item) override {
        if (!delimiter || !item) return E_POINTER;
        *delimiter = delimiter_;
        *item = item_;
        return S_OK;
    }

private:
    const std::string delimiter_;
    const std::string item_;
};

// Appends `c` as a JSON escape, or as itself when JSON allows it bare.
void AppendEscaped(std::string& out, unsigned char c) {
    switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
    }
    if (c < 0x20 || c >= 0x80) {
        char buf[7];
        std::snprintf(buf, sizeof buf, "\\u%04X", c);
        out += buf;
    } else {
        out += static_cast<char>(c);
    }
}

// Length of the well-formed UTF-8 sequence at `i`, or 0 when the bytes there are not one.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char lead = byte(i);
    size_t n = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    // Must precede the reads below: past this line, byte(i + 1) lies inside `s`.
    if (n == 0 || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Overlong forms, surrogates and code points past U+10FFFF are not text.
    if (lead == 0xE0 && byte(i + 1) < 0xA0) return 0;
    // ED A0 80 would decode to U+D800, the first surrogate.
    if (lead == 0xED && byte(i + 1) >= 0xA0) return 0;
    if (lead == 0xF0 && byte(i + 1) < 0x90) return 0;
    if (lead == 0xF4 && byte(i + 1) >= 0x90) return 0;
    return n;
}

}  // namespace

HRESULT CreateItemMoniker(std::string_view delimiter, std::string_view item, IMoniker** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (item.empty()) return E_INVALIDARG;
    *out = MakeObject<ItemMoniker>(delimiter, item).Detach();
    return S_OK;
}

std::string GraphItemText(const void* graph, uint32_t pid) {
    char buf[64];
    // With 8-byte pointers, 0x7F00 and process 500 give "FilterGraph 0000000000007F00 pid 1F4".
    // The client parses the process id back out of this text, so both must change together.
    std::snprintf(buf, sizeof buf, "FilterGraph %0*" PRIXPTR " pid %" PRIX32,
                  static_cast<int>(sizeof(void*) * 2), reinterpret_cast<uintptr_t>(graph), pid);
    return buf;
}

std::string JsonQuote(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        size_t n = c >= 0x80 ? Utf8SequenceLength(text, i) : 0;
        if (n > 0) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            AppendEscaped(out, c);
            // Moves on by one byte, so a sequence starting right after a bad byte is still
            // recognised.
            ++i;
        }
    }
    return out + "\"";
}

}  // namespace com
