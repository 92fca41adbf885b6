/*
 * Turns GUID text into its fields and back. ParseGuid strips the braces first, so that one set of
 * offsets serves both accepted forms, then checks the dashes and reads each field through ReadHex.
 * The first mismatch ends the parse with an empty result.
 */
#include "platform/com/guid.h"

#include <cstdio>

namespace com {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reads `digits` hex digits at `pos`; false on anything that is not a hex digit.
bool ReadHex(std::string_view text, size_t pos, size_t digits, uint32_t& value) {
    value = 0;
    for (size_t i = 0; i < digits; ++i) {
        int v = HexValue(text[pos + i]);
        if (v < 0) return false;
        // Each digit moves the value up four bits: 1F gives 1, then 16 + 15 = 31. Eight digits
        // fill it.
        value = (value << 4) | static_cast<uint32_t>(v);
    }
    return true;
}

}  // namespace

std::optional<GUID> ParseGuid(std::string_view text) {
    if (text.size() == 38) {
        if (text.front() != '{' || text.back() != '}') return std::nullopt;
        text = text.substr(1, 36);
    }
    if (text.size() != 36) return std::nullopt;
    for (size_t dash : {8u, 13u, 18u, 23u})
        if (text[dash] != '-') return std::nullopt;

    GUID guid;
    uint32_t v = 0;
    if (!ReadHex(text, 0, 8, v)) return std::nullopt;
    guid.Data1 = v;
    if (!ReadHex(text, 9, 4, v)) return std::nullopt;
    guid.Data2 = static_cast<uint16_t>(v);
    if (!ReadHex(text, 14, 4, v)) return std::nullopt;
    guid.Data3 = static_cast<uint16_t>(v);
    // Offsets of the last eight bytes in the unbraced text; the step from 21 to 24 passes the dash
    // at 23.
    static constexpr size_t kBytePos[8] = {19, 21, 24, 26, 28, 30, 32, 34};
    for (size_t i = 0; i < 8; ++i) {
        if (!ReadHex(text, kBytePos[i], 2, v)) return std::nullopt;
        guid.Data4[i] = static_cast<uint8_t>(v);
    }
    return guid;
}

std::string FormatGuid(const GUID& g) {
    // 32 digits, four dashes, two braces and the terminating null make 39.
    char buf[39];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                  g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

}  // namespace com
