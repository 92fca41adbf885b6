// Controls: components with a window (a Qt widget) inside their form. A control keeps its design
// place and anchors so that its form can lay it out again whenever the client area changes, and it
// hears about its own resizes and double-clicks. Main thread only, like every widget.
#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>

#include "platform/forms/component.h"
#include "platform/forms/layout.h"

namespace forms {

// Window style bits a native window is described with when another window is bound into it.
inline constexpr int32_t WS_TABSTOP = 0x00010000;
inline constexpr int32_t WS_CLIPCHILDREN = 0x02000000;
inline constexpr int32_t WS_CLIPSIBLINGS = 0x04000000;
inline constexpr int32_t WS_VISIBLE = 0x10000000;
inline constexpr int32_t WS_CHILD = 0x40000000;

class TControl : public TComponent {
public:
    // Takes ownership of `widget`, which is made a child of the owner's widget when the owner is a
    // control (normally the form). The widget is deleted with the control.
    TControl(TComponent& owner, QWidget* widget);
    ~TControl() override;

    QWidget* Widget() const { return widget_; }
    bool IsControl() const override { return true; }

    // The place given by the description, in the form's design client coordinates (scaled with it).
    const Rect& DesignBounds() const { return design_bounds_; }
    void SetDesignBounds(const Rect& r) { design_bounds_ = r; }
    Anchors GetAnchors() const { return anchors_; }
    int TabOrder() const { return tab_order_; }
    // Moves the widget; the form calls this while laying out.
    void SetBoundsRect(const Rect& r);
    Rect BoundsRect() const;

    // The control's own native window, created on first use. 0 before the form's window exists.
    uintptr_t Handle() const;
    // Style bits of the control's window: child, clipping its siblings and children, visible,
    // a tab stop when it takes the focus by tab.
    virtual int32_t WindowStyle() const;
    virtual int32_t WindowStyleEx() const { return 0; }

    // Left, Top, Width, Height, Bounds, Anchors, Color, TabOrder, TabStop, Visible, Hint, and
    // DblClickFullScreen: a double-click on the control toggles its form's full screen, where the
    // form allows it (TForm::AllowsFullScreen).
    bool SetProperty(const std::string& name, const FormValue& value, ReadContext& context) override;

protected:
    // For windows without a parent control (forms).
    explicit TControl(QWidget* top_level);
    // The widget got a new size (layout, window resize). Exceptions are reported, not propagated.
    virtual void Resized() {}

private:
    friend class WidgetWatcher;
    void DblClicked();
    bool SetGeometryProperty(const std::string& name, const FormValue& value);
    QPointer<QWidget> widget_;
    Rect design_bounds_;
    Anchors anchors_;
    int tab_order_ = -1;
    bool dbl_click_full_screen_ = false;
};

// A colour by name as descriptions give it: black, button_face, window, window_text or "#rrggbb". Throws
// FormError for anything else.
QColor NamedColor(const std::string& name);

}  // namespace forms
