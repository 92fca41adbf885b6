#include "platform/start.h"

#include <malloc.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMetaObject>

#include "platform/asf/register.h"
#include "platform/asf/wait.h"
#include "platform/com/apartment.h"
#include "platform/com/main_thread.h"
#include "platform/components/register.h"
#include "platform/media/preload.h"
#include "platform/media/register.h"

namespace platform {

namespace {

// Whether the hook's CoInitialize succeeded and so must be matched at exit.
bool com_started = false;

void PostThroughQt(com::Task task) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [task = std::move(task)] { forms::RunHandler(task); },
        Qt::QueuedConnection);
}

void InstallComSupport(forms::TApplication& application) {
    application.SetInitProc([] {
        com_started = com::SUCCEEDED(com::CoInitialize(nullptr));
        com::SetMainThreadPoster(PostThroughQt);
    });
    application.AddExitProc([] {
        com::SetMainThreadPoster(nullptr);
        if (com_started) com::CoUninitialize();
        com_started = false;
    });
}

// The preload runs beside the window from the start; it ends with the application, before main
// returns, since static destructors must not run under it.
void StartPreload(forms::TApplication& application) {
    media::PreloadInBackground(asf::Plugins());
    application.AddExitProc(media::EndPreload);
}

}  // namespace

std::unique_ptr<forms::TApplication> Start(int argc, char** argv, forms::ShowCommand show) {
    // Every streaming thread of every graph would otherwise get a heap arena of its own, and
    // glibc keeps what each arena once held: memory grew by 7 MiB over 100 presses of "Play" with
    // the default and by under 3 MiB with two arenas, at the same CPU.
    mallopt(M_ARENA_MAX, 2);
    auto application = std::make_unique<forms::TApplication>(argc, argv, show);

    InstallComSupport(*application);
    media::RegisterClasses(com::ClassRegistry::Process());
    asf::RegisterClasses(com::ClassRegistry::Process());
    StartPreload(*application);
    // While the reader waits for a server the window keeps painting, but takes no input that
    // could start another press inside this one. The input held back (a close among it) is only
    // looked at again when the loop wakes up, so the pump leaves it a wake-up for after the wait.
    asf::SetWaitPump([] {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QAbstractEventDispatcher::instance()->wakeUp();
    });
    components::RegisterComponentClasses(forms::FormClasses::Process());
    return application;
}

}  // namespace platform
