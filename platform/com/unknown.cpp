/*
 * Keeps one process-wide atomic tally, raised by ComObject's constructor and lowered by its
 * destructor.
 */
#include "platform/com/unknown.h"

namespace com {
namespace {
std::atomic<int64_t> live_objects{0};
}  // namespace

int64_t LiveObjects() { return live_objects.load(); }

namespace detail {
void CountObject(int delta) { live_objects.fetch_add(delta); }
}  // namespace detail

}  // namespace com
