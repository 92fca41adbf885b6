// The component model of forms: components own the components created for them, are told when a
// component they watch goes away, take their settings from a form description by property name,
// and call the form's handlers through events. No window system here: controls add that on top.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/forms/form_text.h"

namespace forms {

class TComponent;
class ReadContext;

enum class TOperation { opInsert, opRemove };
enum class TCloseAction { caNone, caHide, caFree, caMinimize };

// Event types; an empty function means "no handler".
using TNotifyEvent = std::function<void(TComponent* sender)>;
using TCloseEvent = std::function<void(TComponent* sender, TCloseAction& action)>;
using EventHandler = std::variant<TNotifyEvent, TCloseEvent>;

// A method of a form that a description may name as a handler.
struct PublishedMethod {
    std::string name;
    std::function<EventHandler(TComponent& form)> bind;
};

// A field of a form that receives the component of the same name when the form is read.
struct PublishedField {
    std::string name;
    std::function<void(TComponent& form, TComponent* component)> bind;  // throws on a wrong class
};

// Builds a table entry for `T::method`, e.g. Method("btnPlayClick", &TForm1::btnPlayClick).
template <class T>
PublishedMethod Method(std::string name, void (T::*method)(TComponent*)) {
    return {std::move(name), [method](TComponent& form) -> EventHandler {
                T* self = static_cast<T*>(&form);
                return TNotifyEvent([self, method](TComponent* sender) { (self->*method)(sender); });
            }};
}
template <class T>
PublishedMethod Method(std::string name, void (T::*method)(TComponent*, TCloseAction&)) {
    return {std::move(name), [method](TComponent& form) -> EventHandler {
                T* self = static_cast<T*>(&form);
                return TCloseEvent([self, method](TComponent* sender, TCloseAction& action) {
                    (self->*method)(sender, action);
                });
            }};
}

// Builds a table entry for the field `T::*field` of type C*, e.g. Field("btnPlay", &TForm1::btnPlay).
template <class T, class C>
PublishedField Field(std::string name, C* T::*field) {
    return {name, [name, field](TComponent& form, TComponent* component) {
                C* typed = dynamic_cast<C*>(component);
                if (!typed) throw FormError(0, "component \"" + name + "\" is not of the field's class");
                static_cast<T&>(form).*field = typed;
            }};
}

class TComponent {
public:
    TComponent() = default;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;
    // Tells every watcher, then destroys the owned components (see DestroyComponents).
    virtual ~TComponent();

    const std::string& Name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }
    // The component that owns this one, or null. Borrowed.
    TComponent* Owner() const { return owner_; }

    // Takes ownership of `component`; returns it borrowed. Main thread.
    TComponent* InsertComponent(std::unique_ptr<TComponent> component);
    // Null when no owned component has the name.
    TComponent* FindComponent(std::string_view name) const;
    // Owned components in creation order; borrowed.
    std::vector<TComponent*> Components() const;
    // Destroys the owned components: controls first, then the rest, each group newest first.
    // Forms call this from their destructor while their window still exists.
    void DestroyComponents();

    // Asks to be told, through Notification(this, opRemove) on `watcher`, when this component
    // goes away. Either side may go first; neither keeps a dangling pointer.
    void FreeNotification(TComponent* watcher);
    void RemoveFreeNotification(TComponent* watcher);

    // Sets one property from a description. False when the class has no such property; throws
    // (any std::exception) for a value it cannot take. Derived classes fall back to their base.
    virtual bool SetProperty(const std::string& name, const FormValue& value, ReadContext& context);
    // Runs once every component of the description has all its properties and references.
    virtual void Loaded() {}
    virtual bool IsControl() const { return false; }
    // The tables a form publishes for its description; empty for other components.
    virtual const std::vector<PublishedMethod>& PublishedMethods() const;
    virtual const std::vector<PublishedField>& PublishedFields() const;

protected:
    // `component` goes away (opRemove) or was inserted into this owner (opInsert).
    virtual void Notification(TComponent* component, TOperation operation);

private:
    std::string name_;
    TComponent* owner_ = nullptr;
    std::vector<std::unique_ptr<TComponent>> components_;
    std::set<TComponent*> watchers_;
    std::set<TComponent*> watching_;
};

}  // namespace forms
