/*
 * Keeps one process-wide pump pointer in an atomic; a later install replaces the earlier.
 */
#include "platform/asf/wait.h"

#include <atomic>

namespace asf {
namespace {
std::atomic<WaitPump> installed_pump{nullptr};
}  // namespace

void SetWaitPump(WaitPump pump) { installed_pump = pump; }
WaitPump CurrentWaitPump() { return installed_pump; }

}  // namespace asf
