#include "platform/ovInstanceLock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/ovScopedEnv.h"
#include "support/ovTempFolder.h"

namespace {

using namespace ov::platform;

// A second process that holds the lock file of Name until it is killed.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    FPid = ::fork();
    if (FPid == 0) {
      // Only async-signal-safe calls in the child.
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0666);
      const char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? '1' : '0';
      (void)!::write(ready[1], &ok, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char ok = '0';
    FLocked = ::read(ready[0], &ok, 1) == 1 && ok == '1';
    ::close(ready[0]);
  }
  ~LockHolder() { Stop(); }
  bool Locked() const { return FLocked; }
  void Stop() {
    if (FPid > 0) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
      FPid = -1;
    }
  }

 private:
  pid_t FPid = -1;
  bool FLocked = false;
};

TEST(InstanceLock, TwoProcessesOneName) {
  ov::test::TempFolder folder;
  const ov::test::ScopedEnv runtime("XDG_RUNTIME_DIR", folder.Path());
  EXPECT_EQ(InstanceLockPath("ovkelsrv-7"), folder.File("ovkelsrv-7.lock"));
  EXPECT_FALSE(IsInstanceLockHeld("ovkelsrv-7"));

  LockHolder other(InstanceLockPath("ovkelsrv-7"));
  ASSERT_TRUE(other.Locked());
  std::string error;
  EXPECT_EQ(AcquireInstanceLock("ovkelsrv-7", error), InstanceLockResult::Taken);
  EXPECT_TRUE(IsInstanceLockHeld("ovkelsrv-7"));
  EXPECT_FALSE(OwnsInstanceLock("ovkelsrv-7"));
  EXPECT_FALSE(WaitForInstanceLock("ovkelsrv-7", 50));
  // Another name is free meanwhile.
  EXPECT_EQ(AcquireInstanceLock("ovkelsrv-8", error), InstanceLockResult::Acquired);

  // The kernel drops the lock of a process that ends.
  other.Stop();
  EXPECT_FALSE(IsInstanceLockHeld("ovkelsrv-7"));
  EXPECT_EQ(AcquireInstanceLock("ovkelsrv-7", error), InstanceLockResult::Acquired);
  EXPECT_TRUE(OwnsInstanceLock("ovkelsrv-7"));
  EXPECT_TRUE(IsInstanceLockHeld("ovkelsrv-7"));
  // A second taker in this process is refused as well, and so is another process.
  EXPECT_EQ(AcquireInstanceLock("ovkelsrv-7", error), InstanceLockResult::Taken);
  LockHolder late(InstanceLockPath("ovkelsrv-7"));
  EXPECT_FALSE(late.Locked());
}

TEST(InstanceLock, FailureIsNotTaken) {
  ov::test::TempFolder folder;
  const ov::test::ScopedEnv runtime("XDG_RUNTIME_DIR", folder.File("missing"));
  std::string error;
  EXPECT_EQ(AcquireInstanceLock("ovkelsrv-0", error), InstanceLockResult::Failed);
  EXPECT_NE(error.find("missing/ovkelsrv-0.lock"), std::string::npos) << error;
  EXPECT_FALSE(IsInstanceLockHeld("ovkelsrv-0"));
}

TEST(InstanceLock, NamesStayInsideTheFolder) {
  ov::test::TempFolder folder;
  const ov::test::ScopedEnv runtime("XDG_RUNTIME_DIR", folder.Path());
  EXPECT_EQ(InstanceLockPath("../a/b"), folder.File(".._a_b.lock"));
}

}  // namespace
