// The application object: the program's title, its start-up and exit hooks, its forms (the first
// created is the main window), the message loop, and the error box that reports any exception
// escaping an event handler. One per process, made first thing in main; main thread only.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/forms/rules.h"

class QApplication;

namespace forms {

class TForm;

class TApplication {
public:
    // Brings up the window system connection (Qt's X platform unless the environment names another,
    // with Qt's own scaling off: see window_system.h) and computes the title once from the real path
    // of the running executable. Sets Application. Of the program's arguments only its name is
    // read: none reaches Qt, whose options would otherwise change the title, style or geometry;
    // the program reads the others and hands over how the main window is first shown. Without a
    // window system to connect to it ends the process with exit code 1 and one line on stderr that
    // says so. Main thread, once.
    TApplication(int argc, char** argv, ShowCommand show = ShowCommand::kNormal);
    // Halts first if Run's caller did not.
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    // The title as text for people (UTF-8) and for the window system.
    const std::string& Title() const { return title_; }
    QString TitleText() const { return QString::fromStdString(title_); }

    // The initialisation hook: run by Initialize. One; a later call replaces it.
    void SetInitProc(std::function<void()> hook) { init_proc_ = std::move(hook); }
    // Runs at Halt after the forms are gone, the last added first.
    void AddExitProc(std::function<void()> proc) { exit_procs_.push_back(std::move(proc)); }
    void Initialize();

    // Constructs T (which reads its description), sets `reference` to it, and keeps it until Halt.
    // The first form created is the main window. Exceptions of T's constructor propagate and
    // leave `reference` untouched.
    template <class T>
    void CreateForm(T*& reference) {
        auto form = std::make_unique<T>();
        reference = form.get();
        AdoptForm(std::move(form));
    }
    TForm* MainForm() const { return main_form_; }

    // Shows the main window as the constructor's show command asks, then runs the message loop
    // until Terminate. Returns at once without a main window.
    void Run();
    // Ends the message loop (and any modal loop inside it) without closing any window. Also what
    // SIGTERM, SIGHUP, SIGINT and the session manager's end of session do.
    void Terminate();
    bool Terminated() const { return terminated_; }

    // The modal error box: caption the title, error icon, one "OK" button, `message` with the
    // full-stop rule. Blocks in a nested loop until dismissed.
    void ShowException(const std::string& message);

    // Destroys the forms (the main window last), runs the exit procedures and restores the
    // signals. Returns the exit code, 0. Idempotent.
    int Halt();

    ShowCommand StartupShowCommand() const { return show_command_; }

private:
    void AdoptForm(std::unique_ptr<TForm> form);
    void WatchSignals();
    void UnwatchSignals();

    // Qt keeps a reference to its argument list for its whole life: the program's name only.
    int qt_argc_ = 1;
    char* qt_argv_[2] = {nullptr, nullptr};
    std::unique_ptr<QApplication> qt_;
    std::string title_;
    ShowCommand show_command_ = ShowCommand::kNormal;
    std::function<void()> init_proc_;
    std::vector<std::function<void()>> exit_procs_;
    std::vector<std::unique_ptr<TForm>> forms_;
    TForm* main_form_ = nullptr;
    bool terminated_ = false;
    bool halted_ = false;
};

// The process's application object while it exists, else null.
extern TApplication* Application;

// The boundary between the window system's frames and our handlers: runs `handler`, and an
// exception escaping it goes to Application->ShowException (or stderr without an application),
// never further. Main thread.
void RunHandler(const std::function<void()>& handler);

// Whether a handler runs inside RunHandler now, its error box included. A reader's wait lets the
// loop run inside a press: work that would start a handler of its own from there waits until this
// is false. Main thread.
bool HandlerRunning();

// The real path of the running executable, decoded with the locale's encoding.
std::wstring ExecutablePath();

}  // namespace forms
