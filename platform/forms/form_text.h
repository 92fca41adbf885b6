// The stored description of a form: a small line-based text that names the form and each of its
// components with their properties. Parsing is pure (text in, a description or a FormError out) so
// that a broken description is found and reported before any window exists.
//
//   # comment
//   [Form1: TForm1]              the form itself comes first
//   Caption = "Form1"
//   [VideoWindow1: TVideoWindow] then each component the form owns, in creation order
//   Bounds = 8, 32, 384, 260     a list: comma-separated values
//   Anchors = left, top          identifiers are plain words
//   FilterGraph = @FilterGraph1  a reference to another component of the form
//   OnClick = btnPlayClick       a handler: the name of a published method of the form
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace forms {

// A description that cannot be read or applied. `line` is 0 when no line is to blame.
class FormError : public std::runtime_error {
public:
    FormError(int line, const std::string& message);
    int line() const { return line_; }

private:
    int line_;
};

struct FormValue {
    enum class Kind { kInteger, kString, kBoolean, kIdentifier, kReference, kList };
    Kind kind = Kind::kInteger;
    int64_t integer = 0;
    bool boolean = false;
    std::string text;              // string contents, identifier or referenced component name
    std::vector<FormValue> items;  // list items (never lists themselves)

    // Typed access; each throws FormError (line 0) naming what was expected.
    int AsInt() const;
    bool AsBool() const;
    const std::string& AsString() const;
    const std::string& AsIdentifier() const;
    // An identifier alone or a list of identifiers.
    std::vector<std::string> AsIdentifiers() const;
    // Exactly `count` integers.
    std::vector<int> AsInts(size_t count) const;
};

struct PropertyDescription {
    std::string name;  // may be dotted: "Font.Name"
    FormValue value;
    int line = 0;
};

struct ObjectDescription {
    std::string name;
    std::string class_name;
    int line = 0;
    std::vector<PropertyDescription> properties;
};

struct FormDescription {
    std::vector<ObjectDescription> objects;  // [0] is the form; never empty after parsing
};

// Parses a whole description. Throws FormError with the line of the first fault.
FormDescription ParseFormText(std::string_view text);

}  // namespace forms
