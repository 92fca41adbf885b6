/*
 * Keeps two relations between components: ownership, held in components_, and watching, recorded
 * on both sides in watchers_ and watching_ so that whichever component dies first can strike
 * itself from the other. Insertion reports opInsert to the new owner, and destruction reports
 * opRemove to the watchers. Property lookup ends here: a derived class passes on the names it does
 * not take, and false from this level means that no class in the chain knows the name.
 */
#include "platform/forms/component.h"

#include <algorithm>
#include <utility>

namespace forms {

TComponent::~TComponent() {
    // The set is emptied before the loop, so a watcher that calls RemoveFreeNotification from its
    // Notification erases from an empty set and cannot disturb the iteration.
    for (TComponent* watcher : std::exchange(watchers_, {})) {
        watcher->watching_.erase(this);
        watcher->Notification(this, TOperation::opRemove);
    }
    for (TComponent* watched : std::exchange(watching_, {})) watched->watchers_.erase(this);
    DestroyComponents();
}

TComponent* TComponent::InsertComponent(std::unique_ptr<TComponent> component) {
    TComponent* raw = component.get();
    raw->owner_ = this;
    components_.push_back(std::move(component));
    Notification(raw, TOperation::opInsert);
    return raw;
}

TComponent* TComponent::FindComponent(std::string_view name) const {
    for (const auto& c : components_) {
        if (c->Name() == name) return c.get();
    }
    return nullptr;
}

std::vector<TComponent*> TComponent::Components() const {
    std::vector<TComponent*> out;
    for (const auto& c : components_) out.push_back(c.get());
    return out;
}

void TComponent::DestroyComponents() {
    for (bool controls : {true, false}) {
        // Counting down keeps the lower indices valid after an erase, and testing before the
        // decrement stops at zero without wrapping: three components are visited as 2, 1, 0.
        for (size_t i = components_.size(); i-- > 0;) {
            if (components_[i]->IsControl() != controls) continue;
            // Moved out first, so a destructor that looks the component up no longer finds it.
            std::unique_ptr<TComponent> doomed = std::move(components_[i]);
            components_.erase(components_.begin() + static_cast<ptrdiff_t>(i));
            doomed.reset();
        }
    }
}

void TComponent::FreeNotification(TComponent* watcher) {
    if (!watcher || watcher == this) return;
    watchers_.insert(watcher);
    watcher->watching_.insert(this);
}

void TComponent::RemoveFreeNotification(TComponent* watcher) {
    if (!watcher) return;
    watchers_.erase(watcher);
    watcher->watching_.erase(this);
}

bool TComponent::SetProperty(const std::string& name, const FormValue& value, ReadContext&) {
    if (name == "Name") {
        // The name comes from the header; repeating it is allowed, changing it is not.
        if (value.AsIdentifier() != name_) throw FormError(0, "Name differs from the header");
        return true;
    }
    return false;
}

const std::vector<PublishedMethod>& TComponent::PublishedMethods() const {
    static const std::vector<PublishedMethod> none;
    return none;
}

const std::vector<PublishedField>& TComponent::PublishedFields() const {
    static const std::vector<PublishedField> none;
    return none;
}

void TComponent::Notification(TComponent*, TOperation) {}

}  // namespace forms
