// How the reader waits on the main thread without freezing the window: Load opens the stream on a
// worker thread and, while it waits, calls a pump that the shell installs (it paints and lets
// nothing else in, so no click can re-enter the player during the wait).
#pragma once

namespace asf {

using WaitPump = void (*)();

// Installs the pump (null to remove). Main thread, at start-up. Without one, waits just sleep.
void SetWaitPump(WaitPump pump);

// The installed pump, or null. Main thread.
WaitPump CurrentWaitPump();

// How often a waiting Load calls the pump.
inline constexpr int kPumpIntervalMs = 15;

}  // namespace asf
