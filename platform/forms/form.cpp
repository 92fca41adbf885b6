/*
 * Runs a top-level window from a stored description. While the description is read, sizes, font
 * and resolution gather in design fields; Loaded then scales them to the screen, sizes the window
 * and places the controls, and later resizes repeat only the placing, from the same design values.
 * FormWindow passes the window's close, resize, first show and full screen keys to the form, and
 * Close turns a request to close into hiding, minimizing or ending the application.
 */
#include "platform/forms/form.h"

#include <QCloseEvent>
#include <QFile>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <algorithm>
#include <cmath>

#include "platform/forms/application.h"
#include "platform/forms/desktop_entry.h"
#include "platform/forms/form_builder.h"

namespace forms {

// The form's top-level widget; hands the window's own events to the form inside the boundary.
class FormWindow : public QWidget {
public:
    explicit FormWindow(TForm& form) : form_(form) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        // The form decides; the window itself stays until the loop has ended.
        event->ignore();
        RunHandler([this] { form_.Close(); });
    }
    void resizeEvent(QResizeEvent*) override {
        RunHandler([this] { form_.LayOut(); });
    }
    void showEvent(QShowEvent*) override {
        // A window gets a show event each time it is shown again, so the flag keeps a later show
        // from moving the focus away from where the user left it.
        if (form_.shown_) return;
        form_.shown_ = true;
        RunHandler([this] { form_.FocusFirstControl(); });
    }
    // Keys no control took come up to the window.
    void keyPressEvent(QKeyEvent* event) override {
        // The keypad bit is masked out because it tells where a key sits, not that a modifier is
        // held. Ctrl+F11 is not plain and goes to QWidget, as does Esc outside full screen.
        const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (form_.allow_full_screen_ && plain && event->key() == Qt::Key_F11) {
            form_.SetFullScreen(!form_.FullScreen());
        } else if (form_.allow_full_screen_ && plain && event->key() == Qt::Key_Escape &&
                   form_.FullScreen()) {
            form_.SetFullScreen(false);
        } else {
            QWidget::keyPressEvent(event);
        }
    }

private:
    TForm& form_;
};

namespace {

int ScreenPixelsPerInch() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? static_cast<int>(std::lround(screen->logicalDotsPerInch())) : 96;
}

// Forms store the character height as a negative pixel height.
int TextHeight(QFont font, int height) {
    // The sign is dropped, so -11 becomes 11 pixels, and zero is raised to 1 because Qt rejects a
    // pixel size below that. The font is a copy; the caller's stays as it was.
    font.setPixelSize(std::max(1, std::abs(height)));
    return QFontMetrics(font).height();
}

Qt::WindowFlags BorderFlags(const std::string& border) {
    // CustomizeWindowHint switches off the default decorations, so just the hints listed here
    // count: "single" gets a minimize button but no maximize button, and "dialog" gets neither.
    Qt::WindowFlags flags = Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                            Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint;
    if (border == "sizeable") return flags | Qt::WindowMinMaxButtonsHint;
    if (border == "single") return flags | Qt::WindowMinimizeButtonHint | Qt::MSWindowsFixedSizeDialogHint;
    if (border == "dialog") return flags | Qt::MSWindowsFixedSizeDialogHint;
    if (border == "none") return Qt::Window | Qt::FramelessWindowHint;
    throw FormError(0, "unknown border \"" + border + "\"");
}

}  // namespace

// The window is created before the form's bases and members exist, so FormWindow's constructor may
// do no more than store the reference. Widget() can be used for window_ because the TControl base
// is complete by then.
TForm::TForm() : TControl(new FormWindow(*this)), window_(static_cast<FormWindow*>(Widget())) {
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
}

TForm::~TForm() {
    // This cannot wait for the base destructors: ~TControl deletes the widget before ~TComponent
    // would get to the owned components.
    DestroyComponents();
}

std::string TForm::Caption() const {
    return window_->windowTitle().toStdString();
}
void TForm::SetCaption(const std::string& caption) {
    window_->setWindowTitle(QString::fromStdString(caption));
}

Size TForm::ClientSize() const {
    return {window_->width(), window_->height()};
}

void TForm::ReadDescription(const std::string& form_class, const QString& resource) {
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FormError(0, "the form description " + resource.toStdString() + " is missing");
    }
    QByteArray text = file.readAll();
    // The view borrows the bytes of text, which therefore has to stay alive until ReadForm
    // returns.
    ReadForm(*this, form_class, std::string_view(text.constData(), static_cast<size_t>(text.size())),
             FormClasses::Process());
    // The handler may come from the description just read, so it can be tested only now.
    if (OnCreate) OnCreate(this);
}

// Left, Top, Width and Height are caught here so that TControl does not move the widget while the
// description is still being read. Bounds, Anchors and TabOrder are refused, although TControl
// would take them, since they place a control inside a form.
bool TForm::SetProperty(const std::string& name, const FormValue& value, ReadContext& context) {
    if (name.starts_with("Font.")) return SetFontProperty(name, value);
    if (name == "Left")
        design_frame_.left = value.AsInt();
    else if (name == "Top")
        design_frame_.top = value.AsInt();
    else if (name == "Width")
        design_frame_.width = value.AsInt();
    else if (name == "Height")
        design_frame_.height = value.AsInt();
    else if (name == "ClientWidth")
        design_client_.width = value.AsInt();
    else if (name == "ClientHeight")
        design_client_.height = value.AsInt();
    else if (name == "Caption")
        SetCaption(value.AsString());
    else if (name == "PixelsPerInch")
        design_ppi_ = value.AsInt();
    else if (name == "TextHeight")
        design_text_height_ = value.AsInt();
    else if (name == "BorderStyle")
        window_->setWindowFlags(BorderFlags(value.AsIdentifier()));
    else if (name == "AllowFullScreen")
        allow_full_screen_ = value.AsBool();
    else if (name == "Position") {
        if (value.AsIdentifier() != "designed") throw FormError(0, "only the designed position is known");
    } else if (name == "OnCreate")
        OnCreate = context.Handler<TNotifyEvent>(value);
    else if (name == "OnClose")
        OnClose = context.Handler<TCloseEvent>(value);
    else if (name == "Bounds" || name == "Anchors" || name == "TabOrder")
        return false;
    else
        return TControl::SetProperty(name, value, context);
    return true;
}

// Family and style gather in font_ and reach the window only in Scale, which knows the final pixel
// size; the colour goes to the palette at once. Styles only add: "none" is accepted but clears
// nothing set before it.
bool TForm::SetFontProperty(const std::string& name, const FormValue& value) {
    if (name == "Font.Name")
        font_.setFamily(QString::fromStdString(value.AsString()));
    else if (name == "Font.Height")
        font_height_ = value.AsInt();
    else if (name == "Font.Color") {
        QPalette palette = window_->palette();
        palette.setColor(QPalette::WindowText, NamedColor(value.AsIdentifier()));
        window_->setPalette(palette);
    } else if (name == "Font.Style") {
        for (const std::string& style : value.AsIdentifiers()) {
            if (style == "bold")
                font_.setBold(true);
            else if (style == "italic")
                font_.setItalic(true);
            else if (style == "underline")
                font_.setUnderline(true);
            else if (style != "none")
                throw FormError(0, "unknown font style \"" + style + "\"");
        }
    } else {
        return false;
    }
    return true;
}

// The order matters: Scale changes design_client_, which the resize then uses. LayOut is called
// directly because a hidden window gets its resize event only when it is shown.
void TForm::Loaded() {
    Scale();
    window_->move(design_frame_.left, design_frame_.top);
    window_->resize(design_client_.width, design_client_.height);
    ApplyTabOrder();
    LayOut();
}

// The design font is often not installed: the font that stands in for it, measured at the design
// resolution, counts as the design text height, so that a screen like the design's moves nothing.
void TForm::Scale() {
    int ppi = ScreenPixelsPerInch();
    int height = ScaledFontHeight(font_height_, ppi, design_ppi_);
    int baseline = TextHeight(font_, font_height_);
    int now = TextHeight(font_, height);
    font_.setPixelSize(std::max(1, std::abs(height)));
    window_->setFont(font_);
    // Equal text heights leave the design untouched. Otherwise, with a baseline of 13 and a
    // present height of 16, the controls and the client area are all scaled with 16 and 13, which
    // keeps the anchor distances in step. The results overwrite the design values, so a second run
    // would scale them again.
    if (now == baseline) return;
    for (TControl* control : Controls())
        control->SetDesignBounds(ScaleRect(control->DesignBounds(), now, baseline));
    design_client_ = ScaleSize(design_client_, now, baseline);
}

// Sees only the components the form owns directly; a control owned by another control is neither
// laid out nor put in the tab order by the form.
std::vector<TControl*> TForm::Controls() const {
    std::vector<TControl*> out;
    for (TComponent* c : Components()) {
        if (auto* control = dynamic_cast<TControl*>(c)) out.push_back(control);
    }
    return out;
}

std::vector<TControl*> TForm::TabOrdered() const {
    std::vector<TControl*> order = Controls();
    // A negative order, which is the default, keeps a control out. Equal orders stay in creation
    // order: 2, -1, 0, 2 yields the third control, then the first, then the fourth.
    std::erase_if(order, [](TControl* c) { return c->TabOrder() < 0; });
    std::stable_sort(order.begin(), order.end(),
                     [](TControl* a, TControl* b) { return a->TabOrder() < b->TabOrder(); });
    return order;
}

void TForm::ApplyTabOrder() {
    std::vector<TControl*> order = TabOrdered();
    // Qt links the chain pair by pair, so the pairs must run front to back: a to b, then b to c.
    // With fewer than two controls the loop does nothing.
    for (size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1]->Widget(), order[i]->Widget());
}

void TForm::FocusFirstControl() {
    for (TControl* control : TabOrdered()) {
        QWidget* w = control->Widget();
        // isVisibleTo asks whether the control would show once the window does, so the answer does
        // not depend on the window being on screen yet.
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(window_)) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

// Each pass starts from the design bounds and not from the current ones, so repeated resizing
// builds up no rounding error. Until the design client size is known, a resize leaves the controls
// where they are.
void TForm::LayOut() {
    if (design_client_.width <= 0 || design_client_.height <= 0) return;
    Size client = ClientSize();
    for (TControl* control : Controls()) {
        control->SetBoundsRect(
            AnchorRect(control->DesignBounds(), control->GetAnchors(), design_client_, client));
    }
}

void TForm::ShowFirst(ShowCommand command) {
    NameDesktopEntry(*window_);
    switch (command) {
        case ShowCommand::kMaximized:
            window_->showMaximized();
            break;
        case ShowCommand::kMinimizedNoActivate:
            window_->showMinimized();
            break;
        case ShowCommand::kNormal:
            window_->show();
            break;
    }
}

bool TForm::FullScreen() const {
    return window_->isFullScreen();
}

void TForm::SetFullScreen(bool on) {
    if (on == FullScreen()) return;
    // Only the full screen bit changes; a maximized window keeps its maximized bit underneath and
    // returns to that state.
    window_->setWindowState(on ? window_->windowState() | Qt::WindowFullScreen
                               : window_->windowState() & ~Qt::WindowFullScreen);
}

void TForm::Close() {
    // Once termination has begun, a further close request must not run OnClose again.
    if (Application && Application->Terminated()) return;
    TCloseAction action = TCloseAction::caHide;
    if (OnClose) OnClose(this, action);
    if (action == TCloseAction::caNone) return;
    // For the main form any answer but caNone ends the application, so caMinimize minimizes only
    // other forms. Without a handler the action stays caHide.
    if (Application && Application->MainForm() == this) {
        Application->Terminate();
    } else if (action == TCloseAction::caMinimize) {
        window_->showMinimized();
    } else {
        window_->hide();
    }
}

}  // namespace forms
