/*
 * Gives the application object a start hook and an exit procedure that share com_started, with
 * PostThroughQt as the poster between them.
 */
#include "app/com_support.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "platform/com/apartment.h"
#include "platform/com/main_thread.h"

namespace app {

namespace {

// Whether the hook's CoInitialize succeeded and so must be matched at exit.
bool com_started = false;

void PostThroughQt(com::Task task) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [task = std::move(task)] { forms::RunHandler(task); },
        Qt::QueuedConnection);
}

}  // namespace

void InstallComSupport(forms::TApplication& application) {
    application.SetInitProc([] {
        com_started = com::SUCCEEDED(com::CoInitialize(nullptr));
        com::SetMainThreadPoster(PostThroughQt);
    });
    application.AddExitProc([] {
        // The poster is taken away first, so that no new task is routed through Qt while the
        // apartment is being closed.
        com::SetMainThreadPoster(nullptr);
        if (com_started) com::CoUninitialize();
        com_started = false;
    });
}

}  // namespace app
