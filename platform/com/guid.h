// Globally unique identifiers as the object model uses them: class, interface and media-type ids.
// Parsing and formatting use the braced upper-case text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace com {

struct GUID {
    uint32_t Data1 = 0;
    uint16_t Data2 = 0;
    uint16_t Data3 = 0;
    std::array<uint8_t, 8> Data4{};

    friend constexpr bool operator==(const GUID&, const GUID&) = default;
    friend constexpr auto operator<=>(const GUID&, const GUID&) = default;
};

using IID = GUID;
using CLSID = GUID;

inline constexpr GUID GUID_NULL{};

// Parses "{...}" or the same text without braces; case-insensitive. Empty on any malformed input.
std::optional<GUID> ParseGuid(std::string_view text);

// Always the braced, upper-case form.
std::string FormatGuid(const GUID& guid);

// Compile-time literal from the text form; a malformed literal fails to compile.
consteval GUID MakeGuid(std::string_view t) {
    auto hex = [](char c) -> uint32_t {
        if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
        if (c >= 'A' && c <= 'F') return static_cast<uint32_t>(c - 'A' + 10);
        if (c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
        throw "bad hex digit in GUID literal";
    };
    if (t.size() == 38) t = t.substr(1, 36);
    if (t.size() != 36 || t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-')
        throw "bad GUID literal";
    auto field = [&](size_t pos, size_t digits) {
        uint32_t v = 0;
        for (size_t i = 0; i < digits; ++i) v = (v << 4) | hex(t[pos + i]);
        return v;
    };
    GUID g;
    g.Data1 = field(0, 8);
    g.Data2 = static_cast<uint16_t>(field(9, 4));
    g.Data3 = static_cast<uint16_t>(field(14, 4));
    g.Data4[0] = static_cast<uint8_t>(field(19, 2));
    g.Data4[1] = static_cast<uint8_t>(field(21, 2));
    for (size_t i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<uint8_t>(field(24 + 2 * i, 2));
    return g;
}

}  // namespace com
