// The component tests need a display and an event loop: a private Xvfb, a Qt application on it,
// an apartment, and the main-thread hop through Qt's queue.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMetaObject>
#include <cstdlib>

#include "platform/com/apartment.h"
#include "platform/com/main_thread.h"
#include "tests/support/media/test_env.h"
#include "tests/unit/platform/components/component_fixture.h"

namespace components::testing {
std::atomic<int> g_posted_tasks{0};
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    media::testing::XvfbServer x;
    if (!x.Ok()) {
        std::fprintf(stderr, "no X server could be started\n");
        return 1;
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // No sound device here: the sound renderer must not go looking for one.
    setenv("PULSE_SERVER", "unix:/nonexistent/zav-no-sound", 1);
    setenv("ALSA_CONFIG_PATH", "/dev/null", 1);
    QApplication app(argc, argv);
    com::CoInitialize(nullptr);
    com::SetMainThreadPoster([](com::Task task) {
        ++components::testing::g_posted_tasks;
        QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection);
    });
    int result = RUN_ALL_TESTS();
    com::SetMainThreadPoster(nullptr);
    com::CoUninitialize();
    return result;
}
