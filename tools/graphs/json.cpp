/*
 * Turns JSON text into a tree of JsonValue in one left-to-right pass by recursive descent, and
 * looks members up in that tree. ParseJson runs one Parser, whose methods share a position in the
 * text and an error string. Each parsing method returns false on failure, and its callers pass
 * that straight up, so the first problem ends the parse. The methods for objects, arrays and
 * strings expect the position to be on the opening character, which ParseValue has already looked
 * at.
 */
#include "tools/graphs/json.h"

#include <charconv>
#include <cstdint>

namespace graphs {
namespace {

// Good for one Run(), as nothing resets the position or the error. It holds only a view, so the
// text must stay alive while it runs.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    // On failure the half-built tree is dropped and the offset is where reading stopped, which can
    // be just past the culprit: for "\x" in quotes it is 3, although the x is at 2.
    JsonResult Run() {
        JsonValue value;
        if (ParseValue(value, 0)) {
            SkipSpace();
            if (pos_ == text_.size()) return {std::move(value), {}, 0};
            Fail("unexpected text after the value");
        }
        return {std::nullopt, error_, pos_};
    }

private:
    // Returns false so that a caller can record the reason and leave in one statement. An earlier
    // reason is never overwritten.
    bool Fail(const char* error) {
        if (error_.empty()) error_ = error;
        return false;
    }
    void SkipSpace() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                       text_[pos_] == '\n' || text_[pos_] == '\r'))
            ++pos_;
    }
    // White space is skipped even when the character does not match, so a following error points
    // at the next real character: "[1 2]" fails at offset 3, on the 2.
    bool Consume(char c) {
        SkipSpace();
        if (pos_ < text_.size() && text_[pos_] == c) return ++pos_, true;
        return false;
    }
    // Near the end of the text substr gives a shorter piece, so "tru" simply fails to match.
    // Letters after the word, as in "nullx", are left for the caller to refuse.
    bool Literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return Fail("unknown word");
        pos_ += word.size();
        return true;
    }

    // Expects a freshly made v: the cases for false and null rely on its default fields.
    bool ParseValue(JsonValue& v, int depth) {
        // Bounds the recursion and so the stack use. The outermost value has depth 0, so 64 nested
        // arrays pass, but even a plain number inside the 64th is at depth 64 and is refused.
        if (depth >= kMaxJsonDepth) return Fail("nested too deeply");
        SkipSpace();
        if (pos_ == text_.size()) return Fail("unexpected end");
        switch (text_[pos_]) {
        case '{': v.kind = JsonValue::Kind::kObject; return ParseObject(v, depth);
        case '[': v.kind = JsonValue::Kind::kArray; return ParseArray(v, depth);
        case '"': v.kind = JsonValue::Kind::kString; return ParseString(v.string);
        case 't': v.kind = JsonValue::Kind::kBool; v.boolean = true; return Literal("true");
        case 'f': v.kind = JsonValue::Kind::kBool; return Literal("false");
        case 'n': return Literal("null");
        default: break;
        }
        if (text_[pos_] != '-' && (text_[pos_] < '0' || text_[pos_] > '9'))
            return Fail("unexpected character");
        v.kind = JsonValue::Kind::kNumber;
        return ParseNumber(v.number);
    }

    bool ParseObject(JsonValue& v, int depth) {
        ++pos_;
        // The empty object is handled before the loop, because after a comma the loop insists on
        // another name; that is what refuses {"a":1,}.
        if (Consume('}')) return true;
        do {
            std::string key;
            SkipSpace();
            if (pos_ == text_.size() || text_[pos_] != '"') return Fail("expected a member name");
            if (!ParseString(key)) return false;
            if (!Consume(':')) return Fail("expected ':'");
            // The member is added first and its value parsed in place, which saves moving a
            // finished subtree. The reference from back() stays valid, since nested parsing only
            // grows the child's own lists. Repeated keys are all kept.
            v.members.push_back({std::move(key), JsonValue{}});
            if (!ParseValue(v.members.back().value, depth + 1)) return false;
        } while (Consume(','));
        return Consume('}') || Fail("expected ',' or '}'");
    }

    bool ParseArray(JsonValue& v, int depth) {
        ++pos_;
        if (Consume(']')) return true;
        do {
            v.items.emplace_back();
            if (!ParseValue(v.items.back(), depth + 1)) return false;
        } while (Consume(','));
        return Consume(']') || Fail("expected ',' or ']'");
    }

    // The grammar is checked here; from_chars alone would take "01", "+1" or "1." as well.
    bool ParseNumber(double& number) {
        size_t start = pos_;
        auto digits = [&] {
            size_t from = pos_;
            while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
            return pos_ - from;
        };
        auto at = [&](char c) { return pos_ < text_.size() && text_[pos_] == c; };
        if (at('-')) ++pos_;
        size_t int_start = pos_;
        size_t int_digits = digits();
        // Refuses a missing integer part, as in "-", and a leading zero, as in "01", where two
        // digits start with 0. "0" and "0.5" pass.
        if (int_digits == 0 || (int_digits > 1 && text_[int_start] == '0'))
            return Fail("malformed number");
        // The comma operator steps over the point first and then demands at least one digit, so
        // "1." fails.
        if (at('.') && (++pos_, digits() == 0)) return Fail("malformed number");
        if (at('e') || at('E')) {
            ++pos_;
            if (at('+') || at('-')) ++pos_;
            if (digits() == 0) return Fail("malformed number");
        }
        auto [end, ec] = std::from_chars(text_.data() + start, text_.data() + pos_, number);
        // The grammar has been checked by now, so what is left to fail is the size of the number,
        // as with 1e999.
        if (ec != std::errc() || end != text_.data() + pos_) return Fail("number out of range");
        return true;
    }

    bool ParseHex4(uint32_t& unit) {
        // pos_ never exceeds the text's size, so this subtraction cannot wrap around.
        if (text_.size() - pos_ < 4) return Fail("short \\u escape");
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            char c = text_[pos_++];
            int d = c >= '0' && c <= '9' ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0) return Fail("bad \\u escape");
            unit = unit * 16 + static_cast<uint32_t>(d);
        }
        return true;
    }

    bool ParseUnicodeEscape(std::string& out) {
        uint32_t cp = 0;
        if (!ParseHex4(cp)) return false;
        // The low half of a surrogate pair is legal only straight after a high half, and that case
        // is consumed below.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return Fail("lone low surrogate");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low = 0;
            if (text_.substr(pos_, 2) != "\\u") return Fail("lone high surrogate");
            pos_ += 2;
            if (!ParseHex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return Fail("lone high surrogate");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        AppendUtf8(out, cp);
        return true;
    }

    // Writes one to four bytes depending on size; U+00E9 becomes 0xC0 | 3 and 0x80 | 0x29, that is
    // C3 A9. Surrogates never get here, because the caller joins or refuses them.
    static void AppendUtf8(std::string& out, uint32_t cp) {
        auto put = [&](uint32_t b) { out += static_cast<char>(b); };
        if (cp < 0x80) {
            put(cp);
        } else if (cp < 0x800) {
            put(0xC0 | (cp >> 6)), put(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            put(0xE0 | (cp >> 12)), put(0x80 | ((cp >> 6) & 0x3F)), put(0x80 | (cp & 0x3F));
        } else {
            put(0xF0 | (cp >> 18)), put(0x80 | ((cp >> 12) & 0x3F));
            put(0x80 | ((cp >> 6) & 0x3F)), put(0x80 | (cp & 0x3F));
        }
    }

    // Appends to out without clearing it, so callers pass an empty string.
    bool ParseString(std::string& out) {
        ++pos_;
        while (pos_ < text_.size()) {
            char c = text_[pos_++];
            if (c == '"') return true;
            // The cast matters where char is signed: bytes from 0x80 up would be negative and look
            // like control characters. As it is, they are copied unchanged.
            if (static_cast<unsigned char>(c) < 0x20) return Fail("control character in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            // A backslash as the very last character leaves the loop and ends as an unterminated
            // string.
            if (pos_ == text_.size()) break;
            char e = text_[pos_++];
            switch (e) {
            case '"': case '\\': case '/': out += e; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': if (!ParseUnicodeEscape(out)) return false; break;
            default: return Fail("bad escape");
            }
        }
        return Fail("unterminated string");
    }

    std::string_view text_;
    size_t pos_ = 0;
    std::string error_;
};

}  // namespace

// The result points into this value, so it lasts only as long as the value does and its member
// list is left alone.
const JsonValue* JsonValue::Find(std::string_view key) const {
    if (kind != Kind::kObject) return nullptr;
    for (const JsonMember& member : members)
        if (member.name == key) return &member.value;
    return nullptr;
}

// Returns a copy, which stays usable after the tree is gone.
std::string JsonValue::StringOr(std::string_view key, std::string fallback) const {
    const JsonValue* v = Find(key);
    return v && v->kind == Kind::kString ? v->string : fallback;
}

// The tree owns copies of its strings, so the text may be freed once this returns.
JsonResult ParseJson(std::string_view text) { return Parser(text).Run(); }

}  // namespace graphs
