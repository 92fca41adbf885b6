/*
 * Carries the command line's outcome to the window in two steps. AnswerWithoutWindow either yields
 * an exit code or fills a WindowStart; PlayWhenShown later writes that URL into the box and
 * installs an event filter, which queues one click of Play at the first show event.
 */
#include "app/start.h"

#include <unistd.h>

#include <QEvent>
#include <QMetaObject>
#include <QPointer>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "app/command_line.h"
#include "app/uMain.h"

namespace app {
namespace {

// A folder that cannot be read gives "/" and no exception, so the result stays absolute, as
// UrlFromArgument requires.
std::string WorkingFolder() {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::current_path(error);
    return error ? std::string("/") : folder.native();
}

// Sees the window's first show, then steps aside; the press runs from the queue after the show
// has been handled, focus included, as a click of the user's would.
class PressAfterFirstShow : public QObject {
public:
    PressAfterFirstShow(TForm1& form, QObject* parent) : QObject(parent), form_(form) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show) return false;
        watched->removeEventFilter(this);
        // The queued call can run after this filter is deleted, so it captures the form and not
        // the filter.
        TForm1* form = &form_;
        QMetaObject::invokeMethod(
            watched, [form] { form->btnPlay->Click(); }, Qt::QueuedConnection);
        // The filter is still running its own method here, so its deletion has to wait for the
        // event loop.
        deleteLater();
        return false;
    }

private:
    TForm1& form_;
};

}  // namespace

std::optional<int> AnswerWithoutWindow(int argc, char** argv, WindowStart* start) {
    // With argc 0 there is no program name to skip, and the range is empty.
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    StartRequest request = ParseArguments(arguments);
    const char* program = program_invocation_short_name;
    switch (request.action) {
        case StartRequest::Action::kHelp:
            std::fputs(HelpText(program).c_str(), stdout);
            return 0;
        case StartRequest::Action::kVersion:
            std::fputs(VersionText(program, ZAV_VERSION).c_str(), stdout);
            return 0;
        case StartRequest::Action::kUsageError:
            std::fprintf(stderr, "%s: %s (see %s --help)\n", program, request.error.c_str(), program);
            return 2;
        case StartRequest::Action::kRun:
            break;
    }
    start->url.clear();
    start->show = request.show;
    if (!request.target.empty()) {
        std::error_code error;
        // An error during the check counts as not existing, so a relative target then passes
        // through as written.
        const bool existing = std::filesystem::exists(request.target, error);
        start->url = UrlFromArgument(request.target, WorkingFolder(), existing);
    }
    return std::nullopt;
}

void PlayWhenShown(TForm1& form, const std::string& url) {
    if (url.empty()) return;
    form.edtURL->SetText(url);
    QWidget* window = form.Widget();
    // The window is the filter's parent and deletes it if no show event ever comes.
    window->installEventFilter(new PressAfterFirstShow(form, window));
}

}  // namespace app
