/*
 * Parks threads in the kernel while an atomic int is 0 and wakes them on request.
 */
#include "platform/ovFutex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ov::platform {

static_assert(sizeof(std::atomic<int>) == sizeof(int));

bool WaitWhileZero(std::atomic<int>& Flag) {
  bool slept = false;
  while (Flag.load(std::memory_order_acquire) == 0) {
    // The kernel sleeps only if the flag still holds 0, so a store just before is not missed.
    syscall(SYS_futex, reinterpret_cast<int*>(&Flag), FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
    slept = true;
  }
  return slept;
}

void WakeWaiters(std::atomic<int>& Flag, int Count) {
  syscall(SYS_futex, reinterpret_cast<int*>(&Flag), FUTEX_WAKE_PRIVATE, Count, nullptr, nullptr, 0);
}

}  // namespace ov::platform
