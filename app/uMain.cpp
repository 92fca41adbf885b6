/*
 * Ties the stored form description to the window's members and passes its events on to playback.
 * The two Published tables pair names with methods and fields; the Play and close handlers build a
 * playback::Playback from the window's parts and call it. With ZAV_TEST_HOOKS defined, those two
 * handlers go through a wrapper that can log or throw first.
 */
#include "app/uMain.h"

#include "platform/forms/application.h"

#ifdef ZAV_TEST_HOOKS
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#endif

TForm1* Form1 = nullptr;

TForm1::TForm1() {
    // In this constructor's body the virtual Published tables already resolve to TForm1's own;
    // from a base constructor they would not.
    ReadDescription("TForm1", QStringLiteral(":/forms/uMain.form"));
}

TForm1::~TForm1() {
    // Before the filter references go, as the window's teardown has always done it.
    DestroyComponents();
    // Another window may have taken the global, so it is cleared only when it points here.
    if (Form1 == this) Form1 = nullptr;
}

void TForm1::FormCreate(forms::TComponent*) {
    SetCaption(forms::Application->Title());
}

void TForm1::btnPlayClick(forms::TComponent*) {
    Playback().Play();
}

// The action is left as it came; the desktop link counts on this to stop playback without closing
// the window.
void TForm1::FormClose(forms::TComponent*, forms::TCloseAction&) {
    StopPlayback();
}

void TForm1::StopPlayback() {
    Playback().StopPlayback();
}

// Each call makes a new object, so nothing kept only inside it lasts from Play to StopPlayback.
playback::Playback TForm1::Playback() {
    return {FilterGraph1, VideoWindow1, edtURL, AsfReader, AudioRenderer};
}

namespace {

#ifdef ZAV_TEST_HOOKS
// Test builds let a test watch and break handlers from outside: each handler appends its name to
// the file $ZAV_TEST_HANDLER_LOG, and the handler named by $ZAV_TEST_THROW throws
// $ZAV_TEST_THROW_MESSAGE (or "Interface not supported") instead of running.
void BeforeHandler(const std::string& name) {
    // Logging comes before the throw, so a handler made to fail is still recorded.
    if (const char* log = std::getenv("ZAV_TEST_HANDLER_LOG"))
        std::ofstream(log, std::ios::app) << name << '\n';
    const char* thrower = std::getenv("ZAV_TEST_THROW");
    if (thrower && name == thrower) {
        const char* message = std::getenv("ZAV_TEST_THROW_MESSAGE");
        throw std::runtime_error(message ? message : "Interface not supported");
    }
}

// The visitor wraps whichever handler type bind returns in a lambda of that same type, so the
// signature is unchanged. If BeforeHandler throws, the real handler is not called.
forms::PublishedMethod Hooked(forms::PublishedMethod method) {
    return {method.name, [name = method.name, bind = method.bind](forms::TComponent& form) {
                return std::visit(
                    [&name](auto handler) -> forms::EventHandler {
                        return decltype(handler)([name, handler](auto&&... args) {
                            BeforeHandler(name);
                            handler(std::forward<decltype(args)>(args)...);
                        });
                    },
                    bind(form));
            }};
}
#else
forms::PublishedMethod Hooked(forms::PublishedMethod method) {
    return method;
}
#endif

}  // namespace

const std::vector<forms::PublishedMethod>& TForm1::PublishedMethods() const {
    // Built on the first call and shared by later ones; the form is supplied only when bind is
    // called. FormCreate is listed without the wrapper, so the test hooks do not touch it.
    static const std::vector<forms::PublishedMethod> methods = {
        forms::Method("FormCreate", &TForm1::FormCreate),
        Hooked(forms::Method("btnPlayClick", &TForm1::btnPlayClick)),
        Hooked(forms::Method("FormClose", &TForm1::FormClose)),
    };
    return methods;
}

const std::vector<forms::PublishedField>& TForm1::PublishedFields() const {
    static const std::vector<forms::PublishedField> fields = {
        forms::Field("FilterGraph1", &TForm1::FilterGraph1),
        forms::Field("VideoWindow1", &TForm1::VideoWindow1),
        forms::Field("Label1", &TForm1::Label1),
        forms::Field("edtURL", &TForm1::edtURL),
        forms::Field("btnPlay", &TForm1::btnPlay),
    };
    return fields;
}
