// A run as root on an installation of another user's becomes that user, and
// keeps reaching the root when its path passes a folder of root's (systemd's
// DynamicUser= layout). Each switch happens in a forked child: the test
// process keeps its own ids.
#include "platform/ovRootRun.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/ovDatabase.h"
#include "support/ovChildProcess.h"
#include "support/ovTempFolder.h"

namespace {

using namespace ov::platform;
using ov::test::RunForked;

const passwd& Nobody() {
  static const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) throw std::runtime_error("no user nobody");
  return *nobody;
}

// Temp/root is the throwaway user's folder, temp/rootowned root's, and
// temp/state a link of root's to temp/private/inst, the user's folder inside
// a folder only root may pass; temp/root/roots is root's in the user's, and
// temp/link the user's link to temp/rootowned.
class RootRunLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "runs only as root: it becomes another user";
    ASSERT_EQ(::chmod(Temp.Path().c_str(), 0755), 0);
    for (const char* folder : {"root", "rootowned", "private/inst"})
      std::filesystem::create_directories(Temp.File(folder));
    for (const char* folder : {"root", "private/inst"})
      ASSERT_EQ(::chown(Temp.File(folder).c_str(), Nobody().pw_uid, Nobody().pw_gid), 0);
    ASSERT_EQ(::chmod(Temp.File("private").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("private/inst", Temp.File("state").c_str()), 0);
    // Root's folder inside the user's, and a link of the user's to root's.
    std::filesystem::create_directories(Temp.File("root/roots"));
    ASSERT_EQ(::symlink("rootowned", Temp.File("link").c_str()), 0);
    ASSERT_EQ(::lchown(Temp.File("link").c_str(), Nobody().pw_uid, Nobody().pw_gid), 0);
  }

  ov::test::TempFolder Temp;
};

// What a child that called BecomeRootOwner(Root) reports of itself.
std::string SwitchedChild(const std::string& root, int& code) {
  return RunForked(
      [&](std::string& out) {
        RootRun run;
        std::string error;
        if (!BecomeRootOwner(root, run, error)) {
          out = "failed: " + error;
          return 1;
        }
        uid_t r = 0, e = 0, s = 0;
        ::getresuid(&r, &e, &s);
        out = "switched " + std::to_string(run.Switched) + ", uid " + std::to_string(r) + "/" + std::to_string(e) +
              "/" + std::to_string(s) + ", gid " + std::to_string(::getegid()) + ", groups " +
              (run.Switched ? std::to_string(::getgroups(0, nullptr)) : std::string("as they were")) + ", name " +
              run.UserName + ", held " +
              std::to_string(run.Held) + ", root again " + (::setuid(0) == 0 ? "yes" : "no");
        if (run.Held) {
          // Reported as the part after the descriptor's number.
          const std::string prefix = "/proc/self/fd/";
          const std::size_t after = run.Root.find('/', prefix.size());
          out += ", root " + prefix + "<n>" + (after == std::string::npos ? "" : run.Root.substr(after));
        } else {
          out += ", root " + run.Root;
        }
        // Something made there belongs to whoever the child is now.
        std::filesystem::create_directories(run.Root);
        return ::mkdir((run.Root + "/made").c_str(), 0755) == 0 ? 0 : 2;
      },
      code);
}

TEST_F(RootRunLayout, TheRootFolderOrTheNearestFolderAboveDecidesWhoTheProcessBecomes) {
  const std::string uid = std::to_string(Nobody().pw_uid), gid = std::to_string(Nobody().pw_gid);
  const std::string asNobody = "switched 1, uid " + uid + "/" + uid + "/" + uid + ", gid " + gid +
                               ", groups 0, name nobody, ";
  const struct {
    const char* root;  // below Temp
    std::string expected;
    const char* made;  // where "made" lies, below Temp
    bool nobodys;      // and whose it is
    int code = 0;      // 2: the child could not make it
  } cases[] = {
      {"root", asNobody + "held 0, root again no, root " + Temp.File("root"), "root/made", true},
      {"root/", asNobody + "held 0, root again no, root " + Temp.File("root/"), "root/made", true},
      // A root still to be made inside the user's folder is made as the user.
      {"root/new/deeper", asNobody + "held 0, root again no, root " + Temp.File("root/new/deeper"),
       "root/new/deeper/made", true},
      {"rootowned", "switched 0, uid 0/0/0, gid 0, groups as they were, name , held 0, root again yes, root " +
                        Temp.File("rootowned"), "rootowned/made", false},
      {"rootowned/new", "switched 0, uid 0/0/0, gid 0, groups as they were, name , held 0, root again yes, root " +
                            Temp.File("rootowned/new"), "rootowned/new/made", false},
      // The state folder of a DynamicUser= unit, seen from outside the unit.
      {"state", asNobody + "held 1, root again no, root /proc/self/fd/<n>", "private/inst/made", true},
      {"state/new", asNobody + "held 1, root again no, root /proc/self/fd/<n>/new", "private/inst/new/made", true},
      // Root's folder that the user could swap is as good as the user's:
      // nothing is made in it as root.
      {"root/roots", asNobody + "held 0, root again no, root " + Temp.File("root/roots"), "root/roots", false, 2},
      {"link", asNobody + "held 0, root again no, root " + Temp.File("link"), "rootowned", false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    std::filesystem::remove_all(Temp.File("root/new"));
    std::filesystem::remove_all(Temp.File("rootowned/new"));
    std::filesystem::remove_all(Temp.File("private/inst/new"));
    for (const char* made : {"root/made", "rootowned/made", "private/inst/made"}) std::filesystem::remove(Temp.File(made));
    int code = -1;
    const std::string report = SwitchedChild(Temp.File(c.root), code);
    EXPECT_EQ(code, c.code) << report;
    EXPECT_EQ(report, c.expected);
    struct stat st {};
    ASSERT_EQ(::lstat(Temp.File(c.made).c_str(), &st), 0) << c.made;
    if (c.code == 2) {
      EXPECT_FALSE(std::filesystem::exists(Temp.File(c.made) + "/made"));
    }
    EXPECT_EQ(st.st_uid, c.nobodys ? Nobody().pw_uid : 0u);
    EXPECT_EQ(st.st_gid, c.nobodys ? Nobody().pw_gid : 0u);
  }
}

// A process that is not root, or no longer, changes nothing.
TEST(RootRun, AProcessThatIsNotRootStaysWhoItIs) {
  ov::test::TempFolder folder;
  ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
  const bool root = ::geteuid() == 0;
  const uid_t uid = root ? Nobody().pw_uid : ::geteuid();
  int code = -1;
  const std::string report = RunForked(
      [&](std::string& out) {
        if (root && !ov::test::BecomeUser(Nobody().pw_uid, Nobody().pw_gid)) return 1;
        RootRun run;
        std::string error;
        const bool ok = BecomeRootOwner(folder.Path(), run, error);
        out = std::to_string(ok) + " switched " + std::to_string(run.Switched) + ", uid " +
              std::to_string(::geteuid()) + ", root " + run.Root + error;
        return 0;
      },
      code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(report, "1 switched 0, uid " + std::to_string(uid) + ", root " + folder.Path());
}

// SQLite would follow /proc/self/fd/<n> to the folder's path text, which the
// user cannot pass: a database below the held root opens all the same, with
// its write-ahead log beside it, and stays the user's.
TEST_F(RootRunLayout, ASqliteDatabaseBelowAHeldRootOpens) {
  int code = -1;
  const std::string report = RunForked(
      [&](std::string& out) {
        RootRun run;
        std::string error;
        if (!BecomeRootOwner(Temp.File("state"), run, error) || !run.Held) {
          out = "no held root: " + error;
          return 1;
        }
        DbSettings settings;
        settings.DataSource = run.Root + "/cfg.db";
        settings.CreateDatabase = true;
        auto db = DbConnection::Open(settings);
        db->Exec("CREATE TABLE t (x text)");
        db->Exec("INSERT INTO t VALUES ('written as the owner')");
        out = db->Query("SELECT x FROM t").Text(0, "x");
        struct stat wal {};
        if (::stat((run.Root + "/cfg.db-wal").c_str(), &wal) != 0) out += ", no write-ahead log beside it";
        return 0;
      },
      code);
  ASSERT_EQ(code, 0) << report;
  EXPECT_EQ(report, "written as the owner");
  struct stat st {};
  ASSERT_EQ(::stat(Temp.File("private/inst/cfg.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, Nobody().pw_uid);
  DbSettings settings;
  settings.DataSource = Temp.File("private/inst/cfg.db");
  EXPECT_EQ(DbConnection::Open(settings)->Query("SELECT x FROM t").Text(0, "x"), "written as the owner");
}

}  // namespace
