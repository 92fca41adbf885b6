// The program's entry point: the application object, each unit's start-up registrations, the main
// window, and the message loop; then the orderly end.
#include <malloc.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <iostream>
#include <optional>
#include <string>

#include "app/com_support.h"
#include "app/start.h"
#include "app/uMain.h"
#include "platform/asf/register.h"
#include "platform/asf/wait.h"
#include "platform/com/apartment.h"
#include "platform/components/register.h"
#include "platform/forms/application.h"
#include "platform/forms/form_reader.h"
#include "platform/media/preload.h"
#include "platform/media/register.h"

namespace {

// The preload runs beside the window from the start; it ends with the application, before main
// returns, since static destructors must not run under it.
void StartPreload(forms::TApplication& application) {
    media::PreloadInBackground(asf::Plugins());
    application.AddExitProc(media::EndPreload);
}

}  // namespace

int main(int argc, char** argv) {
    app::WindowStart start;
    if (std::optional<int> answered = app::AnswerWithoutWindow(argc, argv, &start)) return *answered;
    // Every streaming thread of every graph would otherwise get a heap arena of its own, and
    // glibc keeps what each arena once held: memory grew by 7 MiB over 100 presses of "Play" with
    // the default and by under 3 MiB with two arenas, at the same CPU.
    mallopt(M_ARENA_MAX, 2);
    forms::TApplication application(argc, argv, start.show);
    QCoreApplication::setApplicationVersion(QStringLiteral(ZAV_VERSION));

    // Unit initialisation, lower layers first.
    app::InstallComSupport(application);
    media::RegisterClasses(com::ClassRegistry::Process());
    asf::RegisterClasses(com::ClassRegistry::Process());
    StartPreload(application);
    // While the reader waits for a server the window keeps painting, but takes no input that
    // could start another press inside this one. The input held back (a close among it) is only
    // looked at again when the loop wakes up, so the pump leaves it a wake-up for after the wait.
    asf::SetWaitPump([] {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QAbstractEventDispatcher::instance()->wakeUp();
    });
    components::RegisterComponentClasses(forms::FormClasses::Process());

    application.Initialize();
    try {
        application.CreateForm(Form1);
    } catch (const std::exception& e) {
        // A broken description is a fault of the build, reported before any window shows.
        std::cerr << application.Title() << ": " << e.what() << '\n';
        application.ShowException(e.what());
        application.Halt();
        return 1;
    }
    app::PlayWhenShown(*Form1, start.url);
    application.Run();
    return application.Halt();
}
