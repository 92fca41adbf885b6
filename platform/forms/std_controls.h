// The standard controls a form description may name: a label, a single-line edit box and a push
// button. Main thread only.
#pragma once

#include <string>

#include "platform/forms/control.h"
#include "platform/forms/form_reader.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace forms {

// Caption: the text shown. Never takes the focus.
class TLabel : public TControl {
public:
    explicit TLabel(TComponent& owner);
    bool SetProperty(const std::string& name, const FormValue& value, ReadContext& context) override;

private:
    QLabel* label_;
};

// Text: the contents, which the user edits freely.
class TEdit : public TControl {
public:
    explicit TEdit(TComponent& owner);
    std::string Text() const;  // UTF-8
    void SetText(const std::string& text);
    bool SetProperty(const std::string& name, const FormValue& value, ReadContext& context) override;

private:
    QLineEdit* edit_;
};

// Caption: the button's text. OnClick runs inside the handler boundary.
class TButton : public TControl {
public:
    explicit TButton(TComponent& owner);
    TNotifyEvent OnClick;
    // Presses the button as a click of the user would.
    void Click();
    bool SetProperty(const std::string& name, const FormValue& value, ReadContext& context) override;

private:
    QPushButton* button_;
};

// Registers TLabel, TEdit and TButton. Main thread, at start-up.
void RegisterStandardClasses(FormClasses& classes);

}  // namespace forms
