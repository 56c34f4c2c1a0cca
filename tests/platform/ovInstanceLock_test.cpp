#include "platform/ovInstanceLock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "support/ovChildProcess.h"
#include "support/ovScopedEnv.h"
#include "support/ovTempFolder.h"

namespace {

using namespace ov::platform;
using ov::test::ModeOf;

// A second process that holds the lock file of Name until it is killed.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path)
      : LockHolder([&] {
          // Only async-signal-safe calls in the child; made as takers make it.
          const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
          return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        }) {}
  // One whose lock Take takes.
  explicit LockHolder(const std::function<bool()>& take) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    FPid = ::fork();
    if (FPid == 0) {
      const char ok = take() ? '1' : '0';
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
  pid_t Pid() const { return FPid; }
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

// A runtime folder the process may not write (root's /run/user/0, after a
// run as root became the installation's owner) counts as none: the lock
// goes where it would go without one.
TEST(InstanceLock, ARuntimeFolderItMayNotWriteCountsAsNone) {
  ov::test::TempFolder folder;
  ASSERT_EQ(::chmod(folder.Path().c_str(), 0555), 0);
  const ov::test::ScopedEnv runtime("XDG_RUNTIME_DIR", folder.Path());
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  int code = -1;
  const std::string report = ov::test::RunForked(
      [&](std::string& out) {
        if (::geteuid() == 0 && !ov::test::BecomeUser(nobody->pw_uid, nobody->pw_gid)) return 1;
        const std::string fallback = ::access("/run/lock", W_OK | X_OK) == 0 ? "/run/lock" : "/tmp";
        out = InstanceLockPath("ovkelsrv-3") == fallback + "/ovkelsrv-3.lock" ? "falls back" : InstanceLockPath("ovkelsrv-3");
        return 0;
      },
      code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(report, "falls back");
}

// A lock file that a run as root of an older build left (root's, 0644) in a
// runtime folder the service's user shares still locks for that user.
TEST(InstanceLock, ALockFileRootLeftStillLocksForAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs only as root: the lock file is root's, its taker another user";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  ov::test::TempFolder folder;
  ASSERT_EQ(::chown(folder.Path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  const ov::test::ScopedEnv runtime("XDG_RUNTIME_DIR", folder.Path());
  const std::string file = folder.Write("ovkelsrv-3.lock", "");
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  // What the user's process finds.
  const auto asNobody = [&] {
    int code = -1;
    const std::string report = ov::test::RunForked(
        [&](std::string& out) {
          if (!ov::test::BecomeUser(nobody->pw_uid, nobody->pw_gid)) return 1;
          std::string error;
          const bool held = IsInstanceLockHeld("ovkelsrv-3");
          const InstanceLockResult result = AcquireInstanceLock("ovkelsrv-3", error);
          out = std::string(held ? "held, " : "free, ") +
                (result == InstanceLockResult::Acquired ? "acquired"
                 : result == InstanceLockResult::Taken  ? "taken"
                                                        : "failed: " + error);
          return 0;
        },
        code);
    EXPECT_EQ(code, 0);
    return report;
  };
  {
    LockHolder root(file);
    ASSERT_TRUE(root.Locked());
    EXPECT_EQ(asNobody(), "held, taken");
  }
  EXPECT_EQ(asNobody(), "free, acquired");
  EXPECT_EQ(ModeOf(file), 0644u);
}

// Nothing at the lock's name that is no lock file of root's or of this
// user's holds or fools a taker: a FIFO (which an open for reading would
// wait on for ever), a folder or a link fails at once, and so does a file of
// another user's, who could hold it or swap it at will; each with a message
// that names it and the fix.
TEST(InstanceLock, WhatIsNoLockFileOfItsOwnFailsAtOnceWithTheFix) {
  ov::test::TempFolder folder;
  const ov::test::ScopedEnv runtime("XDG_RUNTIME_DIR", folder.Path());
  const std::string path = folder.File("ovkelsrv-3.lock");
  const bool root = ::geteuid() == 0;
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  // The taker's own runtime folder.
  if (root) {
    ASSERT_EQ(::chown(folder.Path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  }
  uid_t stranger = 61000;
  while (::getpwuid(stranger) != nullptr) ++stranger;
  const std::string fix = ": remove it (rm " + path + "), or set XDG_RUNTIME_DIR to a folder of this user's own";
  const struct {
    const char* name;
    std::function<bool()> make;
    std::string expected;
    bool rootOnly = false;
  } cases[] = {
      {"a FIFO the taker may not write", [&] { return ::mkfifo(path.c_str(), 0444) == 0; },
       path + " is a FIFO, not a lock file" + fix},
      {"a folder", [&] { return ::mkdir(path.c_str(), 0755) == 0; }, path + " is a folder, not a lock file" + fix},
      {"a link", [&] { return ::symlink(folder.Write("target", "").c_str(), path.c_str()) == 0; },
       path + " is a link, not a lock file" + fix},
      {"another user's file",
       [&] { return ::chown(folder.Write("ovkelsrv-3.lock", "").c_str(), stranger, stranger) == 0; },
       "the lock file " + path + " belongs to another user, uid " + std::to_string(stranger) + fix, true},
  };
  for (const auto& c : cases) {
    if (c.rootOnly && !root) continue;
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(path);
    ASSERT_TRUE(c.make());
    int code = -1;
    const std::string report = ov::test::RunForked(
        [&](std::string& out) {
          ::alarm(10);  // an open that waits ends the child
          // Taken as the user whose runtime folder it is: root may write
          // anything, and makes no lock in another user's folder.
          if (root && !ov::test::BecomeUser(nobody->pw_uid, nobody->pw_gid)) return 1;
          std::string error;
          const InstanceLockResult result = AcquireInstanceLock("ovkelsrv-3", error);
          out = result == InstanceLockResult::Failed ? error : "not failed";
          return IsInstanceLockHeld("ovkelsrv-3") ? 2 : 0;
        },
        code);
    EXPECT_EQ(code, 0) << report;
    EXPECT_EQ(report, c.expected);
  }
}

// What AcquireInstanceLock(Name, Folder) gives a forked taker, which lets go
// of a lock it took when it ends.
std::string Take(const std::string& name, const std::string& folder) {
  int code = -1;
  const std::string report = ov::test::RunForked(
      [&](std::string& out) {
        std::string error;
        switch (AcquireInstanceLock(name, folder, error)) {
          case InstanceLockResult::Acquired:
            out = "acquired";
            break;
          case InstanceLockResult::Taken:
            out = "taken";
            break;
          case InstanceLockResult::Failed:
            out = "failed: " + error;
            break;
        }
        return 0;
      },
      code);
  EXPECT_EQ(code, 0) << report;
  return report;
}

// A lock counts as taken by a second start of its kind only when its holder
// wrote the same owner folder (by any path); held by a program that wrote
// another folder, nothing, or left what an ended holder wrote, it fails
// naming the lock file and the holder's pid.
TEST(InstanceLock, AHolderIsOfTheSameKindOnlyWhenItWroteTheSameFolder) {
  ov::test::TempFolder folder;
  const ov::test::ScopedEnv runtime("XDG_RUNTIME_DIR", folder.Path());
  const std::string a = folder.File("a"), b = folder.File("b"), path = folder.File("ovkelsrv-4.lock");
  std::filesystem::create_directories(a);
  std::filesystem::create_directories(b);
  ASSERT_EQ(::symlink(a.c_str(), folder.File("link-to-a").c_str()), 0);
  const auto heldBy = [&](pid_t pid) {
    return "failed: the lock file " + path + " is held by another program (pid " + std::to_string(pid) +
           "), not by one of this installation: end it, or start this one with another instance id";
  };
  {
    SCOPED_TRACE("a holder of folder a");
    LockHolder holder([&] {
      std::string error;
      return AcquireInstanceLock("ovkelsrv-4", a, error) == InstanceLockResult::Acquired;
    });
    ASSERT_TRUE(holder.Locked());
    EXPECT_EQ(Take("ovkelsrv-4", a), "taken");
    EXPECT_EQ(Take("ovkelsrv-4", folder.File("link-to-a")), "taken");
    EXPECT_EQ(Take("ovkelsrv-4", b), heldBy(holder.Pid()));
  }
  // Let go, it is anyone's.
  EXPECT_EQ(Take("ovkelsrv-4", b), "acquired");
  EXPECT_EQ(Take("ovkelsrv-4", a), "acquired");
  {
    SCOPED_TRACE("a program that writes nothing, the file naming an ended holder of folder a");
    LockHolder program(path);
    ASSERT_TRUE(program.Locked());
    EXPECT_EQ(Take("ovkelsrv-4", a), heldBy(program.Pid()));
  }
  EXPECT_EQ(ModeOf(path), 0600u);
}

// A lock file of the taker's own that others may open (made 0644 by an older
// version) is replaced before it is locked: a user who opened it before
// holds a file that is no longer the lock, and cannot open the new one.
TEST(InstanceLock, ALockFileOthersMayOpenIsReplacedSoTheirHoldStopsNoTaker) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs only as root: the holder is another user";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  ov::test::TempFolder folder;
  ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);  // others may pass, as /run/lock
  const ov::test::ScopedEnv runtime("XDG_RUNTIME_DIR", folder.Path());
  const std::string path = folder.Write("ovkelsrv-3.lock", "");
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  struct stat old {};
  ASSERT_EQ(::stat(path.c_str(), &old), 0);
  const ov::test::OtherUsersProcess holder(nobody->pw_uid, nobody->pw_gid, [&](int ready) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) (void)!::write(ready, "1", 1);
  });
  ASSERT_TRUE(holder.Ready());
  EXPECT_EQ(Take("ovkelsrv-3", folder.Path()), "acquired");
  struct stat now {};
  ASSERT_EQ(::stat(path.c_str(), &now), 0);
  EXPECT_NE(now.st_ino, old.st_ino);
  EXPECT_EQ(now.st_mode & 07777, 0600u);
  int code = -1;
  const std::string opened = ov::test::RunForked(
      [&](std::string& out) {
        if (!ov::test::BecomeUser(nobody->pw_uid, nobody->pw_gid)) return 1;
        out = ::open(path.c_str(), O_RDONLY | O_CLOEXEC) < 0 && errno == EACCES ? "refused" : "opened";
        return 0;
      },
      code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(opened, "refused");
}

// Root makes its lock file only in a folder that nobody but root may change:
// another user's runtime folder, his link to a folder of root's, or one
// every user may write counts as none; the lock then goes to /run/lock or,
// where every user may write that, to /run.
TEST(InstanceLock, ARunAsRootMakesItsLockOnlyInAFolderNoOtherUserCanChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs only as root: the folders are other users'";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  ov::test::TempFolder folder;
  const std::string roots = folder.File("roots"), users = folder.File("users"), open = folder.File("open");
  for (const std::string& f : {roots, users, open}) std::filesystem::create_directories(f);
  ASSERT_EQ(::chmod(roots.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  ASSERT_EQ(::chown(users.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  const std::string link = folder.File("link");
  ASSERT_EQ(::symlink(roots.c_str(), link.c_str()), 0);
  ASSERT_EQ(::lchown(link.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  const struct {
    const char* name;
    std::string runtime;
    bool taken;
  } cases[] = {
      {"a folder of root's", roots, true},
      {"another user's folder", users, false},
      {"another user's link to a folder of root's", link, false},
      {"a folder every user may write", open, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ov::test::ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
    const std::string path = InstanceLockPath("ovkelsrv-3");
    if (c.taken) {
      EXPECT_EQ(path, c.runtime + "/ovkelsrv-3.lock");
    } else {
      EXPECT_TRUE(path == "/run/lock/ovkelsrv-3.lock" || path == "/run/ovkelsrv-3.lock") << path;
      EXPECT_EQ(path == "/run/lock/ovkelsrv-3.lock", (ModeOf("/run/lock") & 022) == 0) << path;
    }
  }
}

}  // namespace
