// A small JSON reader for the descriptions that running graphs give: the whole text in, a value
// tree or a named error out. No I/O, bounded nesting, so a hostile description cannot hurt us.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace graphs {

struct JsonMember;

struct JsonValue {
    enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
    Kind kind = Kind::kNull;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<JsonValue> items;                            // kArray
    std::vector<JsonMember> members;  // kObject, in document order

    // The member `key` of an object (the first one when repeated); null for a missing key or a
    // value that is not an object.
    const JsonValue* Find(std::string_view key) const;
    // The string member `key`, or `fallback` when it is missing or not a string.
    std::string StringOr(std::string_view key, std::string fallback) const;
};

struct JsonMember {
    std::string name;
    JsonValue value;
};

inline constexpr int kMaxJsonDepth = 64;

struct JsonResult {
    std::optional<JsonValue> value;
    std::string error;  // what is wrong, when value is empty
    size_t offset = 0;  // where it went wrong
};

// Parses one JSON value filling all of `text` (white space around it allowed). Strings are
// returned in UTF-8; \u escapes (surrogate pairs included) are decoded.
JsonResult ParseJson(std::string_view text);

}  // namespace graphs
