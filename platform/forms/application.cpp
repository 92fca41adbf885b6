#include "platform/forms/application.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QMessageBox>
#include <QSocketNotifier>
#include <array>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "platform/forms/form.h"
#include "platform/forms/std_controls.h"
#include "platform/forms/window_system.h"

namespace forms {

TApplication* Application = nullptr;

namespace {

constexpr std::array kEndSignals{SIGTERM, SIGHUP, SIGINT};

// The program's icon, when its resources carry one: every window and the taskbar show it.
const QString kMainIcon = QStringLiteral(":/icons/MAINICON");

// The self-pipe: the signal handler only writes a byte, the loop reads it on the main thread.
int signal_pipe[2] = {-1, -1};

void OnEndSignal(int) {
    int saved = errno;
    char byte = 1;
    [[maybe_unused]] ssize_t n = write(signal_pipe[1], &byte, 1);
    errno = saved;
}

// The session's end reaches Qt as a Quit event; it must end the loop without closing windows.
class QuitFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Quit || watched != QCoreApplication::instance()) return false;
        if (Application) Application->Terminate();
        return true;
    }
};

std::string ToUtf8(const std::wstring& text) {
    return QString::fromStdWString(text).toStdString();
}

// Qt's messages while it connects to the window system are held back. Once connected they go out
// as they would have; when it cannot connect, Qt ends the process with several lines about its
// plugins, which one line saying what is missing replaces when that is the display; when it is
// anything else, the held warnings that name it go out after that line.
struct HeldMessage {
    QtMsgType type;
    QString text;
    QByteArray category;
};
std::vector<HeldMessage> held_messages;
std::string startup_title;

std::string WhyNoWindowSystem() {
    QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb"))
        return "cannot start the window system \"" + platform.toStdString() + "\"";
    QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) return "no X display to show the window on (DISPLAY is not set)";
    return "cannot open the X display \"" + display.toStdString() + "\"";
}

// Whether what ends the start is the X display: none named, or none answering where it points. Qt's
// fatal message is the same whatever failed; the messages before it tell.
bool DisplayIsTheCause() {
    QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb")) return false;
    if (qgetenv("DISPLAY").isEmpty()) return true;
    for (const HeldMessage& message : held_messages)
        if (message.text.contains("could not connect to display", Qt::CaseInsensitive)) return true;
    return false;
}

void HoldStartupMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) {
        held_messages.push_back({type, text, QByteArray(context.category ? context.category : "default")});
        return;
    }
    if (DisplayIsTheCause()) {
        std::cerr << startup_title << ": " << WhyNoWindowSystem() << '\n';
        std::_Exit(1);
    }
    // Something else failed (a plugin or a library it needs): Qt's own warnings name it.
    QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    std::cerr << startup_title << ": cannot start the window system \""
              << (platform.isEmpty() ? QByteArray("xcb") : platform).toStdString() << "\"\n";
    for (const HeldMessage& message : held_messages)
        if (message.type != QtDebugMsg && message.type != QtInfoMsg)
            std::cerr << startup_title << ": " << message.text.toStdString() << '\n';
    std::cerr << startup_title << ": " << text.section('\n', 0, 0).toStdString() << '\n';
    std::_Exit(1);
}

void ReleaseStartupMessages(QtMessageHandler previous) {
    qInstallMessageHandler(previous);
    for (const HeldMessage& message : held_messages) {
        QMessageLogContext context(nullptr, 0, nullptr, message.category.constData());
        qt_message_output(message.type, context, message.text);
    }
    held_messages.clear();
}

// Qt ends the process with exit() when an X connection of its breaks, as when the X server goes
// away (XWayland at the end of a Wayland session, a server that crashed). exit() runs the static
// destructors while the graph's streaming threads still play and use them, and a second exit() from
// another thread that met the break races the first. Qt's warning just before is the only hook it
// offers: the process ends there instead, through quick_exit, whose handlers withdraw what other
// programs see of the process; the sound stops with it.
QtMessageHandler message_handler_before = nullptr;

[[noreturn]] void EndAtOnce(int status) {
    static std::atomic_flag ending;
    if (ending.test_and_set()) {
        for (;;) pause();  // another thread is ending the process
    }
    std::fflush(nullptr);
    std::quick_exit(status);
}

void WatchForDisplayLoss(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (message_handler_before)
        message_handler_before(type, context, text);
    else
        std::cerr << qFormatLogMessage(type, context, text).toStdString() << '\n';
    if (text.startsWith(QLatin1String("The X11 connection broke"))) EndAtOnce(1);
}

}  // namespace

std::wstring ExecutablePath() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return DecodeLocale(error ? std::string() : path.native());
}

TApplication::TApplication(int argc, char** argv, ShowCommand show) : show_command_(show) {
    std::setlocale(LC_ALL, "");
    std::wstring path = ExecutablePath();
    if (path.empty() && argc > 0) path = DecodeLocale(argv[0]);
    title_ = ToUtf8(ApplicationTitleFromPath(path));
    if (std::string unavailable = PrepareWindowSystem(); !unavailable.empty()) {
        std::cerr << title_ << ": " << unavailable << '\n';
        std::exit(1);
    }

    startup_title = title_;
    qt_argv_[0] = argc > 0 ? argv[0] : nullptr;
    qt_argc_ = argc > 0 ? 1 : 0;
    QtMessageHandler previous = qInstallMessageHandler(HoldStartupMessage);
    qt_ = std::make_unique<QApplication>(qt_argc_, qt_argv_);
    ReleaseStartupMessages(previous);
    if (QtMessageHandler before = qInstallMessageHandler(WatchForDisplayLoss); before != WatchForDisplayLoss)
        message_handler_before = before;
    QApplication::setApplicationName(TitleText());
    QApplication::setQuitOnLastWindowClosed(false);
    qt_->installEventFilter(new QuitFilter(qt_.get()));
    if (QFile::exists(kMainIcon)) QApplication::setWindowIcon(QIcon(kMainIcon));
    RegisterStandardClasses(FormClasses::Process());
    Application = this;
    WatchSignals();
}

TApplication::~TApplication() {
    Halt();
    Application = nullptr;
}

void TApplication::Initialize() {
    if (init_proc_) init_proc_();
}

void TApplication::AdoptForm(std::unique_ptr<TForm> form) {
    if (!main_form_) main_form_ = form.get();
    forms_.push_back(std::move(form));
}

void TApplication::Run() {
    if (!main_form_) return;
    main_form_->ShowFirst(show_command_);
    if (!terminated_) qt_->exec();
}

void TApplication::Terminate() {
    terminated_ = true;
    QCoreApplication::exit(0);
}

void TApplication::ShowException(const std::string& message) {
    QWidget* owner = main_form_ ? main_form_->Widget() : nullptr;
    QMessageBox box(QMessageBox::Critical, TitleText(), QString::fromStdString(WithFullStop(message)),
                    QMessageBox::Ok, owner);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

int TApplication::Halt() {
    if (halted_) return 0;
    halted_ = true;
    // Later forms first, so the main window is the last to go.
    while (!forms_.empty()) forms_.pop_back();
    main_form_ = nullptr;
    for (auto it = exit_procs_.rbegin(); it != exit_procs_.rend(); ++it) (*it)();
    exit_procs_.clear();
    UnwatchSignals();
    return 0;
}

void TApplication::WatchSignals() {
    if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, qt_.get());
    QObject::connect(notifier, &QSocketNotifier::activated, qt_.get(), [this] {
        char bytes[16];
        while (read(signal_pipe[0], bytes, sizeof bytes) > 0) {
        }
        Terminate();
    });
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kEndSignals) sigaction(signal, &action, nullptr);
}

void TApplication::UnwatchSignals() {
    if (signal_pipe[0] < 0) return;
    for (int signal : kEndSignals) std::signal(signal, SIG_DFL);
    close(signal_pipe[0]);
    close(signal_pipe[1]);
    signal_pipe[0] = signal_pipe[1] = -1;
}

namespace {
int g_handler_depth = 0;
}  // namespace

bool HandlerRunning() {
    return g_handler_depth > 0;
}

void RunHandler(const std::function<void()>& handler) {
    struct Depth {
        Depth() { ++g_handler_depth; }
        ~Depth() { --g_handler_depth; }
    } depth;
    std::string message;
    try {
        handler();
        return;
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "Unknown error";
    }
    try {
        if (Application) {
            Application->ShowException(message);
            return;
        }
    } catch (...) {
        // Even the report failed; stderr is all that is left, and unwinding into Qt is not allowed.
    }
    std::cerr << WithFullStop(message) << '\n';
}

}  // namespace forms
