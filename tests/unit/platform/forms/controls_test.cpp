// The standard controls on a real (offscreen) Qt: what a label tied to a box and a button tell
// assistive technology, read back through Qt's accessibility interfaces as a screen reader would;
// and which button Enter in an edit box presses.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <string>
#include <vector>

#include "platform/forms/application.h"
#include "platform/forms/form.h"
#include "platform/forms/form_builder.h"
#include "platform/forms/std_controls.h"

namespace forms {
namespace {

class TTestForm : public TForm {};

std::unique_ptr<TTestForm> Read(const std::string& controls) {
    auto form = std::make_unique<TTestForm>();
    ReadForm(*form, "TTestForm", "[Form1: TTestForm]\nClientWidth = 300\nClientHeight = 100\n\n" + controls,
             FormClasses::Process());
    return form;
}

// What a screen reader is told the widget is called.
std::string AccessibleName(QWidget* widget) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible ? accessible->text(QAccessible::Name).toStdString() : "(no interface)";
}

QWidget* WidgetOf(const TForm& form, const char* name) {
    return static_cast<TControl*>(form.FindComponent(name))->Widget();
}

TEST(Label, NamesTheControlItIsTiedToAndTheButtonIsNamedByItsCaption) {
    auto form = Read(R"([Label1: TLabel]
Bounds = 8, 8, 22, 13
Caption = "URL"
FocusControl = @edtURL

[edtURL: TEdit]
Bounds = 32, 4, 150, 21
Text = "http://h/x"

[btnPlay: TButton]
Bounds = 190, 4, 51, 21
Caption = "Play"

[Unnamed: TEdit]
Bounds = 32, 40, 150, 21
)");
    auto* label = static_cast<QLabel*>(WidgetOf(*form, "Label1"));
    EXPECT_EQ(label->buddy(), WidgetOf(*form, "edtURL"));
    EXPECT_EQ(AccessibleName(WidgetOf(*form, "edtURL")), "URL");
    EXPECT_EQ(AccessibleName(WidgetOf(*form, "btnPlay")), "Play");
    // A box no label names has no name from the label's text.
    EXPECT_EQ(AccessibleName(WidgetOf(*form, "Unnamed")), "");
}

TEST(Label, RefusesToTieItselfToWhatIsNotAControlOfItsForm) {
    const char* bad[] = {"@Form1", "@Nowhere", "\"edtURL\""};
    for (const char* target : bad) {
        std::string text = std::string("[Label1: TLabel]\nCaption = \"URL\"\nFocusControl = ") + target +
                           "\n\n[edtURL: TEdit]\nBounds = 32, 4, 150, 21\n";
        EXPECT_THROW(Read(text), FormError) << target;
    }
}

TEST(Edit, EnterPressesTheFormsDefaultButtonAsItsClickDoesAndNoOther) {
    const std::string controls = R"([edtURL: TEdit]
Bounds = 32, 4, 150, 21

[btnOther: TButton]
Bounds = 190, 30, 51, 21

[btnPlay: TButton]
Bounds = 190, 4, 51, 21
)";
    for (bool with_default : {true, false}) {
        auto form = Read(controls + (with_default ? "Default = true\n" : ""));
        std::vector<std::string> pressed;
        for (const char* name : {"btnOther", "btnPlay"}) {
            auto* button = static_cast<TButton*>(form->FindComponent(name));
            button->OnClick = [&pressed, button, name](TComponent* sender) {
                pressed.push_back(sender == button ? name : "another sender");
            };
        }
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
            QKeyEvent event(QEvent::KeyPress, key,
                            key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
            QApplication::sendEvent(WidgetOf(*form, "edtURL"), &event);
        }
        const std::vector<std::string> expected =
            with_default ? std::vector<std::string>{"btnPlay", "btnPlay"} : std::vector<std::string>{};
        EXPECT_EQ(pressed, expected);
    }
}

}  // namespace
}  // namespace forms

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    forms::TApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
