// The main window as its stored description builds it, seen by assistive technology: the URL box is
// named by its label and the button by its caption, and the tab order stays video area, box, button;
// and its close handler, which leaves the close action to the window.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <string>

#include "app/uMain.h"
#include "platform/components/register.h"
#include "platform/forms/application.h"

namespace {

// What a screen reader is told the widget is called.
std::string AccessibleName(QWidget* widget) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible ? accessible->text(QAccessible::Name).toStdString() : "(no interface)";
}

TEST(MainWindow, TheUrlBoxAndPlayAreNamedAndTheTabOrderStays) {
    TForm1 form;
    QWidget* box = form.edtURL->Widget();
    QWidget* button = form.btnPlay->Widget();
    QWidget* video = form.VideoWindow1->Widget();
    EXPECT_EQ(static_cast<QLabel*>(form.Label1->Widget())->buddy(), box);
    EXPECT_EQ(AccessibleName(box), "URL");
    EXPECT_EQ(AccessibleName(button), "Play");
    EXPECT_EQ(form.Label1->Widget()->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(video->nextInFocusChain(), box);
    EXPECT_EQ(box->nextInFocusChain(), button);
}

TEST(MainWindow, ClosingLeavesTheCloseActionAsItWas) {
    TForm1 form;
    forms::TCloseAction action = forms::TCloseAction::caFree;
    form.FormClose(&form, action);
    EXPECT_EQ(action, forms::TCloseAction::caFree);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    forms::TApplication application(argc, argv);
    components::RegisterComponentClasses(forms::FormClasses::Process());
    return RUN_ALL_TESTS();
}
