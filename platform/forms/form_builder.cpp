/*
 * Builds a live form from its text, with ReadForm running the steps in order. It parses the text,
 * looks up a factory for each class name in the given FormClasses, and hands the new components to
 * the form. Properties are then applied through a ReadContext, which turns names in values into
 * components and bound handlers. Errors met while a property is set need no line of their own,
 * because SetProperties adds it.
 */
#include "platform/forms/form_builder.h"

#include <algorithm>

namespace forms {

void FormClasses::Register(const std::string& class_name, Factory factory) {
    factories_[class_name] = std::move(factory);
}

// The pointer leads into the map, whose entries do not move, so registering other classes leaves
// it valid.
const FormClasses::Factory* FormClasses::Find(const std::string& class_name) const {
    auto it = factories_.find(class_name);
    return it == factories_.end() ? nullptr : &it->second;
}

FormClasses& FormClasses::Process() {
    static FormClasses classes;
    return classes;
}

TComponent& ReadContext::Resolve(const FormValue& reference) const {
    if (reference.kind != FormValue::Kind::kReference) throw FormError(0, "expects a @reference");
    if (reference.text == form_.Name()) return form_;
    TComponent* found = form_.FindComponent(reference.text);
    if (!found) throw FormError(0, "no component named \"" + reference.text + "\"");
    return *found;
}

EventHandler ReadContext::FindHandler(const std::string& name) const {
    for (const PublishedMethod& m : form_.PublishedMethods()) {
        if (m.name == name) return m.bind(form_);
    }
    throw FormError(0, "the form has no published method \"" + name + "\"");
}

namespace {

bool IsReference(const FormValue& v) {
    return v.kind == FormValue::Kind::kReference;
}

void SetProperties(TComponent& target, const ObjectDescription& object, bool references,
                   ReadContext& context) {
    for (const PropertyDescription& p : object.properties) {
        if (IsReference(p.value) != references) continue;
        bool known = false;
        try {
            known = target.SetProperty(p.name, p.value, context);
        } catch (const std::exception& e) {
            throw FormError(p.line, object.name + "." + p.name + ": " + e.what());
        }
        // Thrown outside the try block, so this message does not get the object and property
        // prefix added above.
        if (!known) throw FormError(p.line, object.class_name + " has no property \"" + p.name + "\"");
    }
}

void BindFields(TComponent& form, const FormDescription& description) {
    for (const PublishedField& field : form.PublishedFields()) {
        // The search starts after the form's own entry, so a field cannot match the form. The
        // entry found supplies the line if binding fails.
        auto it = std::find_if(description.objects.begin() + 1, description.objects.end(),
                               [&](const ObjectDescription& o) { return o.name == field.name; });
        if (it == description.objects.end()) {
            throw FormError(0, "the form description has no component \"" + field.name + "\"");
        }
        try {
            field.bind(form, form.FindComponent(field.name));
        } catch (const std::exception& e) {
            throw FormError(it->line, e.what());
        }
    }
}

}  // namespace

void ReadForm(TComponent& form, const std::string& form_class, std::string_view text,
              const FormClasses& classes) {
    // Parsing and the class check come before the first change to the form, so a malformed or
    // mismatched description leaves it untouched.
    FormDescription description = ParseFormText(text);
    const ObjectDescription& head = description.objects.front();
    if (head.class_name != form_class) {
        throw FormError(head.line, "the description is for " + head.class_name + ", not " + form_class);
    }
    form.SetName(head.name);

    // Runs parallel to description.objects, with the form at index 0. The pointers do not own; the
    // form does.
    std::vector<TComponent*> created{&form};
    for (size_t i = 1; i < description.objects.size(); ++i) {
        const ObjectDescription& object = description.objects[i];
        const FormClasses::Factory* factory = classes.Find(object.class_name);
        if (!factory) throw FormError(object.line, "unknown class \"" + object.class_name + "\"");
        std::unique_ptr<TComponent> component = (*factory)(form);
        component->SetName(object.name);
        created.push_back(form.InsertComponent(std::move(component)));
    }

    ReadContext context(form);
    // References last, so that a component may name one that the description creates after it.
    for (bool references : {false, true}) {
        for (size_t i = 0; i < created.size(); ++i) {
            SetProperties(*created[i], description.objects[i], references, context);
        }
    }
    BindFields(form, description);
    for (size_t i = 1; i < created.size(); ++i) created[i]->Loaded();
    form.Loaded();
}

}  // namespace forms
