// Shared by the running-object-table tests: a private per-user directory for each test, a
// described object, and a way to run another program while this thread keeps serving as the
// main thread (the table asks objects for their description there).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/com/rot.h"

namespace com::testing {

// Sets XDG_RUNTIME_DIR to a fresh 0700 directory, so tests never see each other's entries or
// those of a player running on the same machine; removes it afterwards.
class RotTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The directory the table publishes into.
    std::string EntryDirectory() const { return runtime_dir_ + "/zavuveraz"; }
    std::string EntryPath(const std::string& item) const;

    std::string runtime_dir_;
};

// Answers Describe with a fixed text or result, and notes on which thread it was asked.
class DescribedObject : public ComObject<IRunningObjectDescription> {
public:
    explicit DescribedObject(std::string json, HRESULT result = S_OK)
        : json_(std::move(json)), result_(result) {}
    HRESULT Describe(std::string* json) override {
        ++calls;
        asked_on = std::this_thread::get_id();
        *json = json_;
        return result_;
    }
    int calls = 0;
    std::thread::id asked_on;

private:
    std::string json_;
    HRESULT result_;
};

class PlainObject : public ComObject<IUnknown> {};

// Registers `object` under the item text; the cookie is 0 on failure.
uint32_t RegisterItem(IUnknown* object, const std::string& item);

struct ProgramResult {
    int exit_code = -1;  // -1: killed at the time limit
    std::string out;
    std::string err;
};

// Runs `argv` and collects its output while running this thread's queued main-thread tasks,
// at most `limit_ms` (then the program is killed).
ProgramResult RunProgram(const std::vector<std::string>& argv, bool serve_main_thread = true,
                         int limit_ms = 20000);

// The zavuveraz-graphs binary of this build.
std::string GraphsTool();

}  // namespace com::testing
