// A form with a graph component "FilterGraph1" (capture mode, announced to inspection tools) and a
// video window "VideoWindow1" linked to it, shown on the private X server that main() starts, and
// a class registry of the media layer in which a test may replace entries.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <memory>
#include <utility>

#include "platform/com/apartment.h"
#include "platform/components/graph_component.h"
#include "platform/components/video_window.h"
#include "platform/forms/form.h"
#include "platform/media/register.h"
#include "tests/support/wait.h"

namespace components::testing {

// Tasks posted to the main thread so far (the graph's event announcements among them).
extern std::atomic<int> g_posted_tasks;

// Runs the Qt loop until `condition` holds, at most `limit`.
template <class F>
bool PumpUntil(F&& condition, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    return test_support::WaitUntil(std::forward<F>(condition), limit,
                                   [] { QApplication::processEvents(QEventLoop::AllEvents, 20); });
}

class ComponentFixture : public ::testing::Test {
protected:
    void SetUp() override {
        media::RegisterClasses(registry_);
        live_before_ = com::LiveObjects();
        form_ = std::make_unique<forms::TForm>();
        form_->Widget()->setGeometry(0, 0, 640, 480);
        graph_ = static_cast<TFilterGraph*>(form_->InsertComponent(std::make_unique<TFilterGraph>()));
        graph_->SetName("FilterGraph1");
        graph_->SetMode(TGraphMode::gmCapture);
        graph_->SetGraphEdit(true);
        video_ = static_cast<TVideoWindow*>(form_->InsertComponent(std::make_unique<TVideoWindow>(*form_)));
        video_->SetName("VideoWindow1");
        video_->SetBoundsRect({20, 30, 320, 240});
        video_->SetFilterGraph(graph_);
        form_->Widget()->show();
        PumpUntil([&] { return form_->Widget()->isVisible() && video_->Handle() != 0; });
    }

    void TearDown() override {
        form_.reset();
        QApplication::processEvents();
        EXPECT_EQ(com::LiveObjects(), live_before_);
    }

    template <class I>
    com::ComPtr<I> Graph() {
        return com::InterfaceCast<I>(static_cast<com::IUnknown*>(graph_));
    }

    com::ClassRegistry registry_;
    com::ScopedClassRegistry scoped_{registry_};
    int64_t live_before_ = 0;
    std::unique_ptr<forms::TForm> form_;
    TFilterGraph* graph_ = nullptr;
    TVideoWindow* video_ = nullptr;
};

}  // namespace components::testing
