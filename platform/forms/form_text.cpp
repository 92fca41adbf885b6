/*
 * Parses the form text line by line and gives typed access to the values. ParseFormText sends
 * lines that start with "[" to ParseHeader, which appends an object, and other lines to
 * ParseProperty, which adds to the object appended last. ValueReader turns the part after "=" into
 * a FormValue whose kind follows from how it is written. Whether that kind suits the property is
 * checked only later, when a component calls one of the As methods.
 */
#include "platform/forms/form_text.h"

#include <cctype>
#include <charconv>
#include <limits>

namespace forms {

FormError::FormError(int line, const std::string& message)
    : std::runtime_error(line > 0 ? "form description, line " + std::to_string(line) + ": " + message
                                  : message),
      line_(line) {}

namespace {

using Kind = FormValue::Kind;

const char* KindName(Kind kind) {
    switch (kind) {
        case Kind::kInteger:
            return "an integer";
        case Kind::kString:
            return "a quoted text";
        case Kind::kBoolean:
            return "true or false";
        case Kind::kIdentifier:
            return "a word";
        case Kind::kReference:
            return "a @reference";
        case Kind::kList:
            return "a list";
    }
    return "a value";
}

// Hands its argument back so that an accessor can check and read in one expression. The result
// refers to the caller's value and lives no longer than it.
const FormValue& Expect(const FormValue& v, Kind kind) {
    if (v.kind != kind)
        throw FormError(0, std::string("expects ") + KindName(kind) + ", got " + KindName(v.kind));
    return v;
}

// The cast matters for bytes above 127: passing a negative char to the C character functions is
// undefined.
bool IsNameStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool IsNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// With `dotted`, a dot is accepted only between two parts that each start like a name: "Font.Name"
// passes, while "Font.", ".Name" and "Font.1" do not.
bool IsName(std::string_view s, bool dotted) {
    if (s.empty() || !IsNameStart(s.front())) return false;
    for (size_t i = 1; i < s.size(); ++i) {
        if (s[i] == '.' && dotted && i + 1 < s.size() && IsNameStart(s[i + 1])) continue;
        if (!IsNameChar(s[i])) return false;
    }
    return true;
}

// Reads one value from the front of `s` and removes it.
class ValueReader {
public:
    ValueReader(std::string_view s, int line) : s_(s), line_(line) {}

    // The comma makes the list: "8" gives a plain integer, "8, 32" a list of two, so a list never
    // has fewer than two items. "8," fails with a missing value and "8 32" for want of a comma.
    FormValue ReadAll() {
        FormValue first = ReadItem();
        Skip();
        if (s_.empty()) return first;
        FormValue list;
        list.kind = Kind::kList;
        list.items.push_back(std::move(first));
        while (!s_.empty()) {
            if (s_.front() != ',') Fail("expected \",\" between list items");
            s_.remove_prefix(1);
            list.items.push_back(ReadItem());
            Skip();
        }
        return list;
    }

private:
    // Never returns, which is why ReadItem may end in a call to it without returning a value.
    [[noreturn]] void Fail(const std::string& message) { throw FormError(line_, message); }
    void Skip() { s_ = Trim(s_); }

    FormValue ReadItem() {
        Skip();
        if (s_.empty()) Fail("missing value");
        char c = s_.front();
        if (c == '"') return ReadString();
        if (c == '@') return ReadReference();
        if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) return ReadInteger();
        if (IsNameStart(c)) return ReadWord();
        Fail(std::string("unexpected character \"") + c + "\"");
    }

    // Starts at 1 to step over the opening quote. Commas and "#" inside the quotes are ordinary
    // text.
    FormValue ReadString() {
        FormValue v;
        v.kind = Kind::kString;
        size_t i = 1;
        for (; i < s_.size() && s_[i] != '"'; ++i) {
            if (s_[i] == '\\') {
                // Steps onto the escaped character, which is then stored without its backslash.
                // The end test comes first, so a backslash at the end of the line does not read
                // past it.
                if (++i == s_.size() || (s_[i] != '"' && s_[i] != '\\'))
                    Fail("only \\\" and \\\\ may be escaped");
            }
            v.text.push_back(s_[i]);
        }
        if (i == s_.size()) Fail("unterminated text");
        s_.remove_prefix(i + 1);
        return v;
    }

    std::string_view TakeName() {
        size_t n = 0;
        while (n < s_.size() && IsNameChar(s_[n])) ++n;
        std::string_view name = s_.substr(0, n);
        s_.remove_prefix(n);
        return name;
    }

    // The name stops at the first character that cannot belong to one. For "@A.B" it is "A", and
    // ReadAll then rejects ".B" because it expects a comma.
    FormValue ReadReference() {
        s_.remove_prefix(1);
        if (s_.empty() || !IsNameStart(s_.front())) Fail("\"@\" must be followed by a component name");
        FormValue v;
        v.kind = Kind::kReference;
        v.text = TakeName();
        return v;
    }

    FormValue ReadWord() {
        FormValue v;
        v.text = TakeName();
        v.kind = Kind::kIdentifier;
        // These two words never become identifiers, so neither can name a handler. The match is
        // case-sensitive: "True" stays an identifier.
        if (v.text == "true" || v.text == "false") {
            v.kind = Kind::kBoolean;
            v.boolean = v.text == "true";
            v.text.clear();
        }
        return v;
    }

    // Counts the digits first, so that the conversion must use up exactly those characters. A lone
    // "-" and a number beyond 64 bits both fail in from_chars, and "12ab" fails on the letter that
    // follows.
    FormValue ReadInteger() {
        size_t n = s_.front() == '-' ? 1 : 0;
        while (n < s_.size() && std::isdigit(static_cast<unsigned char>(s_[n]))) ++n;
        FormValue v;
        v.kind = Kind::kInteger;
        // from_chars takes an explicit end, which is needed because the view is not
        // null-terminated.
        auto [end, error] = std::from_chars(s_.data(), s_.data() + n, v.integer);
        if (error != std::errc() || end != s_.data() + n || n == 0) Fail("bad integer");
        if (n < s_.size() && IsNameChar(s_[n])) Fail("bad integer");
        s_.remove_prefix(n);
        return v;
    }

    std::string_view s_;
    int line_;
};

void ParseHeader(std::string_view line, int number, FormDescription& form) {
    // The caller passes a trimmed, non-empty line that starts with "[", so back() is valid. A line
    // of just "[" fails here, which leaves at least two characters for the substr below.
    if (line.back() != ']') throw FormError(number, "a component header ends with \"]\"");
    std::string_view inside = line.substr(1, line.size() - 2);
    size_t colon = inside.find(':');
    if (colon == std::string_view::npos) throw FormError(number, "expected [Name: Class]");
    std::string_view name = Trim(inside.substr(0, colon));
    std::string_view class_name = Trim(inside.substr(colon + 1));
    if (!IsName(name, false)) throw FormError(number, "bad component name \"" + std::string(name) + "\"");
    if (!IsName(class_name, false))
        throw FormError(number, "bad class name \"" + std::string(class_name) + "\"");
    // Names are unique across the whole description, the form's included, because references and
    // published fields find components by name alone.
    for (const ObjectDescription& o : form.objects) {
        if (o.name == name) throw FormError(number, "a second component named \"" + std::string(name) + "\"");
    }
    form.objects.push_back({std::string(name), std::string(class_name), number, {}});
}

void ParseProperty(std::string_view line, int number, FormDescription& form) {
    // Splits at the first "=", so a later one belongs to the value, as in Caption = "a=b".
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) throw FormError(number, "expected Property = value");
    std::string_view name = Trim(line.substr(0, equals));
    if (!IsName(name, true)) throw FormError(number, "bad property name \"" + std::string(name) + "\"");
    if (form.objects.empty()) throw FormError(number, "a property before the first [Name: Class] header");
    ObjectDescription& object = form.objects.back();
    for (const PropertyDescription& p : object.properties) {
        if (p.name == name) throw FormError(number, "property \"" + std::string(name) + "\" given twice");
    }
    FormValue value = ValueReader(line.substr(equals + 1), number).ReadAll();
    object.properties.push_back({std::string(name), std::move(value), number});
}

}  // namespace

// The parser accepts any 64-bit integer, so the range is checked here before narrowing; with a
// 32-bit int, 3000000000 parses but is refused.
int FormValue::AsInt() const {
    Expect(*this, Kind::kInteger);
    if (integer < std::numeric_limits<int>::min() || integer > std::numeric_limits<int>::max()) {
        throw FormError(0, "integer out of range");
    }
    return static_cast<int>(integer);
}

bool FormValue::AsBool() const {
    return Expect(*this, Kind::kBoolean).boolean;
}
const std::string& FormValue::AsString() const {
    return Expect(*this, Kind::kString).text;
}
const std::string& FormValue::AsIdentifier() const {
    return Expect(*this, Kind::kIdentifier).text;
}

std::vector<std::string> FormValue::AsIdentifiers() const {
    if (kind == Kind::kIdentifier) return {text};
    std::vector<std::string> out;
    for (const FormValue& item : Expect(*this, Kind::kList).items) out.push_back(item.AsIdentifier());
    return out;
}

// A lone integer counts as a list of one, since the parser makes no one-item lists. Three numbers
// where four are asked for give "expects 4 integers"; a list item that is not an integer fails in
// AsInt with its own message.
std::vector<int> FormValue::AsInts(size_t count) const {
    std::vector<int> out;
    if (kind == Kind::kInteger) out.push_back(AsInt());
    if (kind == Kind::kList) {
        for (const FormValue& item : items) out.push_back(item.AsInt());
    }
    if (out.size() != count) throw FormError(0, "expects " + std::to_string(count) + " integers");
    return out;
}

FormDescription ParseFormText(std::string_view text) {
    FormDescription form;
    int number = 0;
    while (!text.empty()) {
        size_t end = text.find('\n');
        // Trimming also removes the "\r" of Windows line ends. Without a final newline `end` is
        // npos, and substr then takes the rest of the text.
        std::string_view line = Trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Counted before blank and comment lines are skipped, so that reported numbers match the
        // text as an editor shows it.
        ++number;
        // "#" starts a comment only at the beginning of a line; after a value it is a parse error.
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            ParseHeader(line, number, form);
        } else {
            ParseProperty(line, number, form);
        }
    }
    // Reached when the text holds nothing but blanks and comments. ReadForm relies on this check
    // when it takes the first object.
    if (form.objects.empty()) throw FormError(0, "form description is empty");
    return form;
}

}  // namespace forms
