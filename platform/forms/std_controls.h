// The standard controls a form description may name: a label, a single-line edit box and a push
// button. Main thread only.
#pragma once

#include <QString>
#include <string>

#include "platform/forms/control.h"
#include "platform/forms/form_builder.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace forms {

// Caption: the text shown. FocusControl: the control of the same form the label names (its
// buddy), which takes the caption as its accessible name unless it has one of its own. Never takes
// the focus.
class TLabel : public TControl {
public:
    explicit TLabel(TComponent& owner);
    bool SetProperty(const std::string& name, const FormValue& value, ReadContext& context) override;

private:
    void NameBuddy();
    QLabel* label_;
    QString buddy_name_;  // the name this label gave its buddy
};

// Text: the contents, which the user edits freely. Enter (Return or the keypad's Enter) presses the
// form's default button, if it has one, as a click would.
class TEdit : public TControl {
public:
    explicit TEdit(TComponent& owner);
    std::string Text() const;  // UTF-8
    void SetText(const std::string& text);
    bool SetProperty(const std::string& name, const FormValue& value, ReadContext& context) override;

private:
    void PressDefaultButton();
    QLineEdit* edit_;
};

// Caption: the button's text, also its accessible name. OnClick runs inside the handler boundary.
// Default: Enter in an edit box of the same form presses this button (its look stays the same).
class TButton : public TControl {
public:
    explicit TButton(TComponent& owner);
    TNotifyEvent OnClick;
    // Presses the button as a click of the user would.
    void Click();
    bool IsDefault() const { return default_; }
    bool SetProperty(const std::string& name, const FormValue& value, ReadContext& context) override;

private:
    QPushButton* button_;
    bool default_ = false;
};

// Registers TLabel, TEdit and TButton. Main thread, at start-up.
void RegisterStandardClasses(FormClasses& classes);

}  // namespace forms
