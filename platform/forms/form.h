// Forms: top-level windows read from a stored description. A form owns its components, lays its
// controls out by their anchors, scales a design made for one screen to the screen it opens on, and
// routes its creation and close to the handlers the description names. Main thread only.
#pragma once

#include <QFont>
#include <string>

#include "platform/forms/control.h"
#include "platform/forms/rules.h"

namespace forms {

class FormWindow;

class TForm : public TControl {
public:
    TForm();
    // Destroys the components while the window still exists, then the window.
    ~TForm() override;

    // The window's title (UTF-8).
    std::string Caption() const;
    void SetCaption(const std::string& caption);
    // The current client area and the design client area the anchors are measured against.
    Size ClientSize() const;
    Size DesignClientSize() const { return design_client_; }

    // Shows the window for the first time as `command` asks.
    void ShowFirst(ShowCommand command);
    // What the window's close button does: OnClose decides (caNone keeps the window); the main
    // form then ends the application. Does nothing once the application is terminating.
    void Close();
    // Full screen: the window covers its screen, its controls laid out by their anchors as at any
    // other size; leaving it brings back the state before (normal or maximized). With
    // AllowFullScreen, F11 toggles it and Esc leaves it, wherever the focus is, unless the focused
    // control takes the key itself.
    bool FullScreen() const;
    void SetFullScreen(bool on);
    bool AllowsFullScreen() const { return allow_full_screen_; }

    TNotifyEvent OnCreate;
    TCloseEvent OnClose;

    bool SetProperty(const std::string& name, const FormValue& value, ReadContext& context) override;
    void Loaded() override;

protected:
    // Reads the description of class `form_class` from the Qt resource `resource`, then runs
    // OnCreate. Call from the derived constructor. Throws FormError for a missing or bad
    // description and whatever OnCreate throws.
    void ReadDescription(const std::string& form_class, const QString& resource);

private:
    friend class FormWindow;
    bool SetFontProperty(const std::string& name, const FormValue& value);
    void Scale();
    void ApplyTabOrder();
    void FocusFirstControl();
    void LayOut();
    std::vector<TControl*> Controls() const;
    std::vector<TControl*> TabOrdered() const;

    FormWindow* window_;
    Size design_client_{0, 0};
    Rect design_frame_{0, 0, 0, 0};  // position and outer size; the frame is the window manager's
    QFont font_;
    int font_height_ = -11;
    int design_ppi_ = 96;
    int design_text_height_ = 13;
    bool shown_ = false;
    bool allow_full_screen_ = false;
};

}  // namespace forms
