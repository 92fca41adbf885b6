// The program's entry point: the command line, the platform with the application object, the
// main window, and the message loop; then the orderly end.
#include <QGuiApplication>
#include <iostream>
#include <memory>
#include <optional>

#include "app/start.h"
#include "app/uMain.h"
#include "platform/forms/application.h"
#include "platform/start.h"

int main(int argc, char** argv) {
    app::WindowStart start;
    if (std::optional<int> answered = app::AnswerWithoutWindow(argc, argv, &start)) return *answered;
    std::unique_ptr<forms::TApplication> application = platform::Start(argc, argv, start.show);
    QCoreApplication::setApplicationVersion(QStringLiteral(ZAV_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral(ZAV_DESKTOP_ENTRY));

    application->Initialize();
    try {
        application->CreateForm(Form1);
    } catch (const std::exception& e) {
        // A broken description is a fault of the build, reported before any window shows.
        std::cerr << application->Title() << ": " << e.what() << '\n';
        application->ShowException(e.what());
        application->Halt();
        return 1;
    }
    app::StartDesktop(*Form1);
    app::PlayWhenShown(*Form1, start.url);
    application->Run();
    return application->Halt();
}
