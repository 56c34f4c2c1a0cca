// Sleeping on an atomic flag with the kernel's futex, without the spinning
// that std::atomic::wait does first.
#pragma once

#include <atomic>

namespace ov::platform {

// Sleeps until Flag is no longer 0. True when the thread slept at all.
bool WaitWhileZero(std::atomic<int>& Flag);

// Wakes up to Count threads sleeping in WaitWhileZero on Flag.
void WakeWaiters(std::atomic<int>& Flag, int Count);

}  // namespace ov::platform
