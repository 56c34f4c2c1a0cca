// Thread priorities on Linux: the class library's seven priorities stand for
// nice values of the thread, set per thread (setpriority on the thread id).
#pragma once

namespace ov::platform {

// The nice value for the priority of ordinal Priority: 0 idle 19, 1 lowest 10,
// 2 lower 5, 3 normal 0, 4 higher -5, 5 highest -10, 6 time-critical -20;
// any other ordinal 0.
int ThreadPriorityNice(int priority) noexcept;

// Sets the nice value of the thread ThreadId (a kernel thread id; 0 is the
// calling thread). A value the process may not take (EPERM or EACCES: raising
// a priority without the right to) is silently ignored and counts as success.
// False for any other failure, such as a thread that does not exist. Values
// outside -20..19 are clamped by the kernel. Safe from any thread.
bool SetThreadNice(int threadId, int nice) noexcept;

// The nice value of the thread ThreadId (0: the calling thread); 0 when it
// cannot be read.
int GetThreadNice(int threadId) noexcept;

// The kernel thread id of the calling thread.
int CurrentThreadId() noexcept;

}  // namespace ov::platform
