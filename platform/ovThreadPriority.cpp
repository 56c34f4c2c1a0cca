#include "platform/ovThreadPriority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace ov::platform {

int ThreadPriorityNice(int priority) noexcept {
  static constexpr int kNice[] = {19, 10, 5, 0, -5, -10, -20};
  if (priority < 0 || priority >= static_cast<int>(sizeof kNice / sizeof kNice[0])) return 0;
  return kNice[priority];
}

int CurrentThreadId() noexcept { return static_cast<int>(syscall(SYS_gettid)); }

bool SetThreadNice(int threadId, int nice) noexcept {
  // On Linux PRIO_PROCESS with a thread id addresses that one thread.
  const id_t who = static_cast<id_t>(threadId == 0 ? CurrentThreadId() : threadId);
  if (setpriority(PRIO_PROCESS, who, nice) == 0) return true;
  // An unprivileged service may lower its priority but not raise it again;
  // the thread then keeps running at the priority it has.
  return errno == EPERM || errno == EACCES;
}

int GetThreadNice(int threadId) noexcept {
  const id_t who = static_cast<id_t>(threadId == 0 ? CurrentThreadId() : threadId);
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, who);
  return errno == 0 ? nice : 0;
}

}  // namespace ov::platform
