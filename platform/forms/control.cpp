/*
 * Ties a component to a Qt widget. An event filter on the widget turns resizes and double-clicks
 * into calls on the control, while properties from a description go either straight to the widget
 * or into fields that the form reads when it lays out. Geometry does both: it is stored as the
 * design place and applied at once.
 */
#include "platform/forms/control.h"

#include <QApplication>
#include <QEvent>
#include <QPalette>

#include "platform/forms/application.h"
#include "platform/forms/form.h"

namespace forms {

// Forwards the widget's resizes and double-clicks to the control, inside the handler boundary.
class WidgetWatcher : public QObject {
public:
    WidgetWatcher(TControl& control, QObject* parent) : QObject(parent), control_(control) {}

    // Returns false on each path, so the widget still handles the event itself after the control
    // has heard of it.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != control_.Widget()) return false;
        if (event->type() == QEvent::Resize) RunHandler([this] { control_.Resized(); });
        if (event->type() == QEvent::MouseButtonDblClick) RunHandler([this] { control_.DblClicked(); });
        return false;
    }

private:
    TControl& control_;
};

TControl::TControl(QWidget* top_level) : widget_(top_level) {
    // The watcher is a child of the widget it filters, so Qt deletes the two together.
    top_level->installEventFilter(new WidgetWatcher(*this, top_level));
}

TControl::TControl(TComponent& owner, QWidget* widget) : TControl(widget) {
    if (auto* parent = dynamic_cast<TControl*>(&owner)) widget->setParent(parent->Widget());
}

TControl::~TControl() {
    // The parent widget may have taken the widget with it already; QPointer knows.
    delete widget_.data();
}

void TControl::SetBoundsRect(const Rect& r) {
    widget_->setGeometry(r.left, r.top, r.width, r.height);
}

Rect TControl::BoundsRect() const {
    QRect g = widget_->geometry();
    return {g.x(), g.y(), g.width(), g.height()};
}

uintptr_t TControl::Handle() const {
    return widget_ ? static_cast<uintptr_t>(widget_->winId()) : 0;
}

// Climbs the owner chain to the nearest form, which alone decides; forms further out are not
// asked. The climb starts at the owner, so the control itself is not considered.
void TControl::DblClicked() {
    if (!dbl_click_full_screen_) return;
    for (TComponent* owner = Owner(); owner; owner = owner->Owner()) {
        if (auto* form = dynamic_cast<TForm*>(owner)) {
            if (form->AllowsFullScreen()) form->SetFullScreen(!form->FullScreen());
            return;
        }
    }
}

int32_t TControl::WindowStyle() const {
    int32_t style = WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
    // isVisible is true only when the ancestors are shown too, so the same control can report
    // different bits before and after its form opens.
    if (widget_->isVisible()) style |= WS_VISIBLE;
    if (widget_->focusPolicy() & Qt::TabFocus) style |= WS_TABSTOP;
    return style;
}

namespace {

Anchors ParseAnchors(const FormValue& value) {
    // Starting with no edges makes the list replace the default anchors: naming only left and
    // right turns top and bottom off.
    Anchors a{false, false, false, false};
    for (const std::string& edge : value.AsIdentifiers()) {
        if (edge == "left")
            a.left = true;
        else if (edge == "top")
            a.top = true;
        else if (edge == "right")
            a.right = true;
        else if (edge == "bottom")
            a.bottom = true;
        else
            throw FormError(0, "unknown edge \"" + edge + "\"");
    }
    return a;
}

// Colours are words ("black") or quoted "#rrggbb" texts.
std::string ColorName(const FormValue& value) {
    return value.kind == FormValue::Kind::kString ? value.AsString() : value.AsIdentifier();
}

void SetColor(QWidget& widget, const QColor& color) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, color);
    widget.setPalette(palette);
    // Without this a child widget would leave its background unpainted and show its parent's
    // instead of the colour.
    widget.setAutoFillBackground(true);
}

}  // namespace

QColor NamedColor(const std::string& name) {
    QPalette palette = QApplication::palette();
    if (name == "black") return Qt::black;
    if (name == "button_face") return palette.color(QPalette::Button);
    if (name == "window") return palette.color(QPalette::Base);
    if (name == "window_text") return palette.color(QPalette::WindowText);
    QColor color(QString::fromStdString(name));
    // QColor also accepts words such as "red" and short forms, so the length and '#' tests narrow
    // it to six digits: "#ff8000" passes, "#f80" throws.
    if (name.size() == 7 && name[0] == '#' && color.isValid()) return color;
    throw FormError(0, "unknown colour \"" + name + "\"");
}

bool TControl::SetProperty(const std::string& name, const FormValue& value, ReadContext& context) {
    if (SetGeometryProperty(name, value)) {
        // The widget follows each geometry property as it arrives, so Left followed by Width moves
        // it twice; the form's layout later starts from the same design_bounds_.
        SetBoundsRect(design_bounds_);
        return true;
    }
    if (name == "Anchors")
        anchors_ = ParseAnchors(value);
    else if (name == "Color")
        SetColor(*widget_, NamedColor(ColorName(value)));
    else if (name == "TabOrder")
        tab_order_ = value.AsInt();
    else if (name == "TabStop")
        widget_->setFocusPolicy(value.AsBool() ? Qt::StrongFocus : Qt::ClickFocus);
    else if (name == "Visible")
        widget_->setVisible(value.AsBool());
    else if (name == "Hint")
        widget_->setToolTip(QString::fromStdString(value.AsString()));
    else if (name == "DblClickFullScreen")
        dbl_click_full_screen_ = value.AsBool();
    else
        return TComponent::SetProperty(name, value, context);
    return true;
}

// Changes only the design rectangle and tells the caller whether the name was a geometry one;
// moving the widget is left to SetProperty.
bool TControl::SetGeometryProperty(const std::string& name, const FormValue& value) {
    if (name == "Left")
        design_bounds_.left = value.AsInt();
    else if (name == "Top")
        design_bounds_.top = value.AsInt();
    else if (name == "Width")
        design_bounds_.width = value.AsInt();
    else if (name == "Height")
        design_bounds_.height = value.AsInt();
    else if (name == "Bounds") {
        std::vector<int> v = value.AsInts(4);
        // The order is left, top, width, height: 10, 20, 100, 30 places a control 100 wide and 30
        // high at (10, 20).
        design_bounds_ = {v[0], v[1], v[2], v[3]};
    } else {
        return false;
    }
    return true;
}

}  // namespace forms
