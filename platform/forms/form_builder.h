// Applies a form description to a form: creates the components by class name, sets their
// properties, resolves references between them, binds handler names to the form's published
// methods and its published fields to the components. Any fault is a FormError that names the line.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/forms/component.h"
#include "platform/forms/form_text.h"

namespace forms {

// The classes a description may name. Filled at start-up on the main thread, read afterwards.
class FormClasses {
public:
    // Makes a component for `owner` (the form), which takes ownership right after.
    using Factory = std::function<std::unique_ptr<TComponent>(TComponent& owner)>;

    void Register(const std::string& class_name, Factory factory);
    // Null when the class is not registered.
    const Factory* Find(const std::string& class_name) const;

    // The process-wide table; the application object registers the standard controls in it.
    static FormClasses& Process();

private:
    std::map<std::string, Factory> factories_;
};

// What a component may ask while its properties are set.
class ReadContext {
public:
    explicit ReadContext(TComponent& form) : form_(form) {}

    TComponent& Form() const { return form_; }
    // The form itself or one of its components by name; throws FormError when there is none.
    TComponent& Resolve(const FormValue& reference) const;
    // The form's published method named by `value` as an event of type E; throws FormError for an
    // unknown name or a method of another event type.
    template <class E>
    E Handler(const FormValue& value) const {
        EventHandler handler = FindHandler(value.AsIdentifier());
        if (E* typed = std::get_if<E>(&handler)) return std::move(*typed);
        throw FormError(0, "method \"" + value.text + "\" does not fit this event");
    }

private:
    EventHandler FindHandler(const std::string& name) const;
    TComponent& form_;
};

// Reads `text` into `form`, whose class must be the description's first entry `form_class`.
// Components are created in order, then properties set (references last), fields bound, and
// Loaded run on each component, the form last. Throws FormError; what was created stays owned
// by the form and goes with it.
void ReadForm(TComponent& form, const std::string& form_class, std::string_view text,
              const FormClasses& classes);

}  // namespace forms
