// Feeds arbitrary text to the form description parser and reader: any input must end in a
// description or a FormError, never a crash, a leak or undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/forms/form_builder.h"

namespace {

// Each property name leads to a different value conversion, so the input text chooses which one
// runs; the converted values are mostly dropped.
class Part : public forms::TComponent {
public:
    bool SetProperty(const std::string& name, const forms::FormValue& value,
                     forms::ReadContext& context) override {
        // A list is asked for exactly as many integers as it holds, three items giving AsInts(3);
        // any other kind is asked for one.
        if (name == "Count")
            value.AsInts(value.kind == forms::FormValue::Kind::kList ? value.items.size() : 1);
        else if (name == "Caption")
            value.AsString();
        else if (name == "Flag")
            value.AsBool();
        else if (name == "Anchors")
            value.AsIdentifiers();
        else if (name == "Link")
            context.Resolve(value);
        else if (name == "OnClick")
            click_ = context.Handler<forms::TNotifyEvent>(value);
        else
            return TComponent::SetProperty(name, value, context);
        return true;
    }

private:
    forms::TNotifyEvent click_;
};

class Form : public forms::TComponent {
public:
    // Runs while the Form part of the object still exists, before the base destructor.
    ~Form() override { DestroyComponents(); }
    void Clicked(forms::TComponent*) {}
    const std::vector<forms::PublishedMethod>& PublishedMethods() const override {
        static const std::vector<forms::PublishedMethod> methods = {forms::Method("Clicked", &Form::Clicked)};
        return methods;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built on the first input and shared by later ones.
    static const forms::FormClasses classes = [] {
        forms::FormClasses c;
        c.Register("TPart", [](forms::TComponent&) { return std::make_unique<Part>(); });
        return c;
    }();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // The form lives inside the try block, so it is destroyed even when reading throws halfway;
    // any exception other than FormError escapes and ends the run.
    try {
        Form form;
        forms::ReadForm(form, "TForm", text, classes);
    } catch (const forms::FormError&) {
    }
    return 0;
}
