/*
 * Checks how work reaches the main thread. Tasks go into a queue that the main thread empties on
 * request, or to an installed poster that takes them over, and window messages travel the same
 * way. The tests act as the main thread themselves, so nothing posted runs until they call
 * RunPendingMainThreadTasks.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/main_thread.h"

namespace com {
namespace {

// The queue and the poster are process-wide: each test starts and ends with neither in use.
class MainThreadHop : public ::testing::Test {
protected:
    void SetUp() override {
        // The poster goes first, so that whatever is left lies in the queue when the next line
        // empties it.
        SetMainThreadPoster(nullptr);
        RunPendingMainThreadTasks();
    }
    void TearDown() override {
        SetMainThreadPoster(nullptr);
        RunPendingMainThreadTasks();
    }
    std::vector<std::string> log_;
};

TEST_F(MainThreadHop, QueuedTasksRunInOrderOnTheThreadThatRunsThem) {
    std::thread::id ran_on;
    std::thread poster([&] {
        // The index is captured by value because the loop has ended by the time the tasks run.
        for (int i = 0; i < 3; ++i) PostToMainThread([&, i] { log_.push_back(std::to_string(i)); });
        PostToMainThread([&] { ran_on = std::this_thread::get_id(); });
    });
    poster.join();
    EXPECT_TRUE(log_.empty());  // nothing runs until the main thread asks
    // Three logging tasks plus the one that notes the thread make 4.
    EXPECT_EQ(RunPendingMainThreadTasks(), 4u);
    EXPECT_EQ(log_, (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_EQ(RunPendingMainThreadTasks(), 0u);
}

TEST_F(MainThreadHop, ATaskPostedWhileRunningWaitsForTheNextRound) {
    // The task refers to this local variable by reference, so no copy of it may run after the test
    // body ends.
    std::function<void()> again = [&] {
        log_.push_back("ran");
        PostToMainThread(again);
    };
    PostToMainThread(again);
    EXPECT_EQ(RunPendingMainThreadTasks(), 1u);
    EXPECT_EQ(RunPendingMainThreadTasks(), 1u);
    EXPECT_EQ(log_.size(), 2u);
    // Installing a poster hands it the queued task at once, and this one discards it. Otherwise
    // TearDown would run the task after `again` is gone.
    SetMainThreadPoster([](Task) {});  // drop the endless task
}

TEST_F(MainThreadHop, APosterTakesOverQueuedTasksFirstAndGivesBackWhenRemoved) {
    PostToMainThread([&] { log_.push_back("early"); });
    std::vector<Task> handed;
    SetMainThreadPoster([&](Task t) { handed.push_back(std::move(t)); });
    PostToMainThread([&] { log_.push_back("late"); });
    // Both arrived: "early" when the poster was installed, "late" directly when it was posted.
    ASSERT_EQ(handed.size(), 2u);
    for (Task& t : handed) t();
    EXPECT_EQ(log_, (std::vector<std::string>{"early", "late"}));
    EXPECT_EQ(RunPendingMainThreadTasks(), 0u);

    SetMainThreadPoster(nullptr);
    PostToMainThread([&] { log_.push_back("queued"); });
    EXPECT_EQ(handed.size(), 2u);
    EXPECT_EQ(RunPendingMainThreadTasks(), 1u);
}

TEST_F(MainThreadHop, MessageWindowsReceiveTheirMessagesOnlyWhileTheyExist) {
    WindowHandle a = CreateMessageWindow([&](uint32_t m, intptr_t w, intptr_t l) {
        log_.push_back("a " + std::to_string(m) + " " + std::to_string(w) + " " + std::to_string(l));
    });
    WindowHandle b = CreateMessageWindow([&](uint32_t m, intptr_t, intptr_t) {
        log_.push_back("b " + std::to_string(m));
    });
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);

    std::thread([&] {
        EXPECT_TRUE(PostMessage(a, WM_APP + 1, 7, -3));
        EXPECT_TRUE(PostMessage(b, WM_APP + 1, 0, 0));
    }).join();
    EXPECT_TRUE(log_.empty());
    RunPendingMainThreadTasks();
    // WM_APP is 0x8000, or 32768, so WM_APP + 1 reads 32769; the negative last argument must keep
    // its sign.
    EXPECT_EQ(log_, (std::vector<std::string>{"a 32769 7 -3", "b 32769"}));

    EXPECT_TRUE(PostMessage(a, WM_APP + 2, 0, 0));
    DestroyMessageWindow(a);  // with a message still queued: dropped
    RunPendingMainThreadTasks();
    EXPECT_EQ(log_.size(), 2u);

    EXPECT_FALSE(PostMessage(a, WM_APP, 0, 0));
    WindowHandle c = CreateMessageWindow([](uint32_t, intptr_t, intptr_t) {});
    EXPECT_NE(c, a);  // a handle is never handed out twice
    DestroyMessageWindow(b);
    DestroyMessageWindow(c);
    DestroyMessageWindow(c);  // twice is harmless
}

TEST_F(MainThreadHop, AHandlerMayDestroyItsOwnWindow) {
    WindowHandle window = 0;
    int calls = 0;
    // The handler captures the handle by reference, since its value is known only once this call
    // returns.
    window = CreateMessageWindow([&](uint32_t, intptr_t, intptr_t) {
        ++calls;
        DestroyMessageWindow(window);
    });
    PostMessage(window, WM_APP, 0, 0);
    PostMessage(window, WM_APP, 0, 0);
    RunPendingMainThreadTasks();
    // Two messages were queued, but the first destroyed the window, so the second is dropped.
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace com
