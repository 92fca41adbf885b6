/*
 * Wraps Qt widgets as components whose properties a form description can set. Each control creates
 * its widget, hands it to TControl and keeps a typed pointer to it; SetProperty deals with the
 * control's own names and passes the others to TControl. Enter in an edit box goes through the
 * owner's component list to a default button, whose Click then runs the same handler as a mouse
 * click.
 */
#include "platform/forms/std_controls.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "platform/forms/application.h"

namespace forms {

namespace {

QString Text(const FormValue& value) {
    return QString::fromStdString(value.AsString());
}

// T needs a constructor that takes the owner; the factory runs once for each component of that
// class in a description.
template <class T>
void RegisterControl(FormClasses& classes, const std::string& name) {
    classes.Register(name, [](TComponent& owner) { return std::make_unique<T>(owner); });
}

}  // namespace

TLabel::TLabel(TComponent& owner) : TControl(owner, new QLabel), label_(static_cast<QLabel*>(Widget())) {
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Plain text makes a caption that contains markup appear exactly as written.
    label_->setTextFormat(Qt::PlainText);
    label_->setFocusPolicy(Qt::NoFocus);
}

bool TLabel::SetProperty(const std::string& name, const FormValue& value, ReadContext& context) {
    if (name == "Caption") {
        label_->setText(Text(value));
    } else if (name == "FocusControl") {
        // Resolve may return the form itself or a component that is not a control, so both the
        // type and the owner are checked.
        auto* control = dynamic_cast<TControl*>(&context.Resolve(value));
        if (!control || control->Owner() != &context.Form())
            throw FormError(0, "\"" + value.text + "\" is not a control of this form");
        label_->setBuddy(control->Widget());
    } else {
        return TControl::SetProperty(name, value, context);
    }
    // Runs after a change of either property, so the buddy gets its name whichever of the two is
    // set first.
    NameBuddy();
    return true;
}

// A screen reader says a box's name when it takes the focus; the label beside the box is that
// name. A name the box was given of its own stays.
void TLabel::NameBuddy() {
    QWidget* buddy = label_->buddy();
    if (!buddy) return;
    // A name equal to the one this label gave last is still the label's to change, so a new
    // caption replaces it.
    if (buddy->accessibleName().isEmpty() || buddy->accessibleName() == buddy_name_) {
        buddy_name_ = label_->text();
        buddy->setAccessibleName(buddy_name_);
    }
}

TEdit::TEdit(TComponent& owner) : TControl(owner, new QLineEdit), edit_(static_cast<QLineEdit*>(Widget())) {
    // Using edit_ as the context object ends the connection when the widget is destroyed.
    QObject::connect(edit_, &QLineEdit::returnPressed, edit_, [this] { PressDefaultButton(); });
}

void TEdit::PressDefaultButton() {
    TComponent* form = Owner();
    if (!form) return;
    // The first default button in component order wins, and the return keeps a second one from
    // being pressed too. Without one, Enter does nothing here.
    for (TComponent* component : form->Components()) {
        auto* button = dynamic_cast<TButton*>(component);
        if (button && button->IsDefault()) return button->Click();
    }
}

std::string TEdit::Text() const {
    return edit_->text().toStdString();
}
void TEdit::SetText(const std::string& text) {
    edit_->setText(QString::fromStdString(text));
}

bool TEdit::SetProperty(const std::string& name, const FormValue& value, ReadContext& context) {
    if (name != "Text") return TControl::SetProperty(name, value, context);
    // Qualified because the member Text() hides the free function of that name.
    edit_->setText(forms::Text(value));
    return true;
}

TButton::TButton(TComponent& owner)
    : TControl(owner, new QPushButton), button_(static_cast<QPushButton*>(Widget())) {
    // Turns off Qt's own auto-default behaviour in dialogs; Enter reaches the button through TEdit
    // instead.
    button_->setAutoDefault(false);
    QObject::connect(button_, &QPushButton::clicked, button_, [this] { Click(); });
}

// Calls the handler directly and does not emit the widget's clicked signal, so a press from an
// edit box runs OnClick once. With no handler set it does nothing.
void TButton::Click() {
    if (OnClick) RunHandler([this] { OnClick(this); });
}

bool TButton::SetProperty(const std::string& name, const FormValue& value, ReadContext& context) {
    if (name == "Caption") {
        button_->setText(Text(value));
        button_->setAccessibleName(button_->text());
    } else if (name == "OnClick") {
        OnClick = context.Handler<TNotifyEvent>(value);
    } else if (name == "Default") {
        default_ = value.AsBool();
    } else {
        return TControl::SetProperty(name, value, context);
    }
    return true;
}

// Has to run before ReadForm is given this table, since ReadForm rejects a class name it cannot
// find.
void RegisterStandardClasses(FormClasses& classes) {
    RegisterControl<TLabel>(classes, "TLabel");
    RegisterControl<TEdit>(classes, "TEdit");
    RegisterControl<TButton>(classes, "TButton");
}

}  // namespace forms
