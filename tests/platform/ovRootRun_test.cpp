// A run as root on an installation of another user's becomes that user, and
// keeps reaching the root when its path passes a folder of root's (systemd's
// DynamicUser= layout). Each switch happens in a forked child: the test
// process keeps its own ids.
#include "platform/ovRootRun.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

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

// --- The judgement of a path -------------------------------------------------------

// The first uid (gid) from From on that the user database does not know.
uid_t UnknownUid(uid_t from) {
  while (::getpwuid(from) != nullptr) ++from;
  return from;
}
gid_t UnknownGid(gid_t from) {
  while (::getgrgid(from) != nullptr) ++from;
  return from;
}
// The first number from From on that is neither a uid nor a gid there.
uid_t UnknownId(uid_t from) {
  while (::getpwuid(from) != nullptr || ::getgrgid(from) != nullptr) ++from;
  return from;
}

// The name of the group Gid, as messages give it.
std::string GroupName(gid_t gid) {
  const group* found = ::getgrgid(gid);
  return (found != nullptr ? std::string(found->gr_name) + " (gid " : "(gid ") + std::to_string(gid) + ")";
}

// How BecomeRootOwner(Root, Scope) ends in a child that ran Prepare first:
// "refused: <error>", "stays root", or "switched to uid <u> gid <g> groups
// <g1>,<g2>, by <the entry that decided>", followed by what After adds.
std::string Judged(const std::string& root, const RootRunScope& scope,
                   const std::function<bool(std::string&)>& prepare = {},
                   const std::function<void(std::string&)>& after = {}) {
  int code = -1;
  std::string report = RunForked(
      [&](std::string& out) {
        ::alarm(20);  // a judgement that waits ends as SIGALRM
        if (prepare && !prepare(out)) return 1;
        RootRun run;
        std::string error;
        if (!BecomeRootOwner(root, scope, run, error)) {
          out = "refused: " + error;
          return 0;
        }
        if (!run.Switched) {
          out = "stays root";
          return ::geteuid() == 0 ? 0 : 2;
        }
        out = "switched to uid " + std::to_string(::getuid()) + " gid " + std::to_string(::getgid()) + " groups ";
        std::vector<gid_t> groups(static_cast<std::size_t>(::getgroups(0, nullptr)));
        ::getgroups(static_cast<int>(groups.size()), groups.data());
        for (std::size_t i = 0; i < groups.size(); ++i) out += (i ? "," : "") + std::to_string(groups[i]);
        out += ", by " + run.Decider;
        if (after) after(out);
        return 0;
      },
      code);
  if (code != 0) report += " (exit code " + std::to_string(code) + ")";
  return report;
}

// Temp (root's, 0755) with the folders and links of the cases below.
class RootRunJudgement : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "runs only as root: it judges paths for a run as root";
    ASSERT_EQ(::chmod(Temp.Path().c_str(), 0755), 0);
  }
  // Temp's folder Name, of Uid and Gid with Mode.
  std::string Folder(const std::string& name, uid_t uid, gid_t gid, unsigned mode) {
    const std::string folder = Temp.File(name);
    std::filesystem::create_directories(folder);
    if (::chown(folder.c_str(), uid, gid) != 0 || ::chmod(folder.c_str(), mode) != 0)
      ADD_FAILURE() << "cannot prepare " << folder;
    return folder;
  }
  std::string RootsFolder(const std::string& name, unsigned mode = 0755) { return Folder(name, 0, 0, mode); }
  std::string NobodysFolder(const std::string& name, unsigned mode = 0755) {
    return Folder(name, Nobody().pw_uid, Nobody().pw_gid, mode);
  }
  std::string AsNobody(const std::string& decider) const {
    return "switched to uid " + std::to_string(Nobody().pw_uid) + " gid " + std::to_string(Nobody().pw_gid) +
           " groups , by " + decider;
  }
  // Sets ACL entries with setfacl's Options on Path; fails where the
  // filesystem keeps no ACLs, as the cases that need them would prove nothing.
  void Acl(const std::string& options, const std::string& path) {
    const std::string command = "setfacl " + options + " '" + path + "'";
    if (std::system(command.c_str()) != 0)
      ADD_FAILURE() << command << " failed: the test needs setfacl (Debian package acl) and ACLs on " << path;
  }

  ov::test::TempFolder Temp;
};

// Each case's outcome begins with Expected.
struct JudgementCase {
  const char* name;
  std::string root;
  RootRunScope scope;
  std::string expected;
};

void ExpectOutcomes(const std::vector<JudgementCase>& cases) {
  for (const JudgementCase& c : cases) {
    const std::string outcome = Judged(c.root, c.scope);
    EXPECT_EQ(outcome.substr(0, c.expected.size()), c.expected) << c.name << "\n" << outcome;
  }
}

// A folder that a group holding the user, or every user, may change lets
// them put their own in its place; a sticky one lets no one rename what
// exists below it, but anyone make what does not yet. A path that cannot be
// judged, or of two users, leaves no one to trust.
TEST_F(RootRunJudgement, WhatOthersCouldChangeOnThePathIsRefusedWithTheFolderAndTheFix) {
  const uid_t stranger = UnknownUid(61000);
  RootsFolder("group/inst");
  Folder("group", 0, Nobody().pw_gid, 0775);
  RootsFolder("anyone/inst");
  RootsFolder("anyone", 0777);
  RootsFolder("sticky/inst");
  RootsFolder("sticky", 01777);
  Folder("group-root", 0, Nobody().pw_gid, 0775);
  NobodysFolder("stranger/inst");
  Folder("stranger", stranger, stranger, 0755);
  Temp.Write("file", "");
  ASSERT_EQ(::symlink("loop", Temp.File("loop").c_str()), 0);
  // An ACL's mask shows as the group's bits: "group root may write" here.
  const std::string nobody = std::to_string(Nobody().pw_uid);
  RootsFolder("acl-user/inst");
  Acl("-m u:" + nobody + ":rwx", RootsFolder("acl-user"));
  Acl("-m g:" + std::to_string(Nobody().pw_gid) + ":rwx", RootsFolder("acl-group"));
  Acl("-m u:" + nobody + ":rwx,m::r-x", RootsFolder("acl-masked"));
  Acl("-m u:0:rwx", RootsFolder("acl-owner"));
  Acl("-d -m u:" + nobody + ":rwx", RootsFolder("acl-default"));
  RootsFolder("acl-default-above/inst");
  Acl("-d -m u:" + nobody + ":rwx", Temp.File("acl-default-above"));
  const std::string t = Temp.Path(), asNobody = "nobody (uid " + nobody + ")";
  ExpectOutcomes({
      {"a folder above that a group holding the user may write", t + "/group/inst", {},
       "refused: " + t + "/group/ may be changed by the members of the group "},
      {"a folder above that anyone may write", t + "/anyone/inst", {},
       "refused: " + t + "/anyone/ may be changed by every user, who could put something else in place of " + t +
           "/anyone/inst/: make it writable by its owner alone (chmod go-w " + t + "/anyone)"},
      {"a sticky folder above a root of root's", t + "/sticky/inst", {}, "stays root"},
      {"a sticky folder where the root is still to be made", t + "/sticky/new", {},
       "refused: " + t + "/sticky/ may be changed by every user, who could make " + t + "/sticky/new first: make it "
       "yourself (mkdir " + t + "/sticky/new)"},
      {"a root that a group may write", t + "/group-root", {},
       "refused: " + t + "/group-root/ may be changed by the members of the group "},
      {"folders of two users", t + "/stranger/inst", {},
       "refused: " + t + "/stranger/ belongs to uid " + std::to_string(stranger) + " and " + t +
           "/stranger/inst/ to nobody (uid " + std::to_string(Nobody().pw_uid) + ")"},
      {"a file on the way", t + "/file/inst", {}, "refused: " + t + "/file is no folder"},
      {"a link to itself", t + "/loop", {}, "refused: more than 40 links lie on the way to " + t + "/loop"},
      {"a folder above whose ACL lets a user write", t + "/acl-user/inst", {},
       "refused: " + t + "/acl-user/ may be changed by " + asNobody + " through its ACL, who could put something "
       "else in place of " + t + "/acl-user/inst/: make it writable by its owner alone (setfacl -b " + t + "/acl-user)"},
      {"such a folder where the root is still to be made", t + "/acl-user/new", {},
       "refused: " + t + "/acl-user/ may be changed by " + asNobody + " through its ACL, who could make " + t +
           "/acl-user/new first: make the folder writable by its owner alone (setfacl -b " + t + "/acl-user)"},
      {"a root whose ACL lets a group write", t + "/acl-group", {},
       "refused: " + t + "/acl-group/ may be changed by the members of the group " + GroupName(Nobody().pw_gid) +
           " through its ACL: make it writable by its owner alone (setfacl -b " + t + "/acl-group)"},
      {"an ACL whose mask takes write away", t + "/acl-masked", {}, "stays root"},
      {"an ACL entry for the owner", t + "/acl-owner", {}, "stays root"},
      {"a root whose default ACL lets a user write", t + "/acl-default", {},
       "refused: " + t + "/acl-default/ lets " + asNobody + " change what is made in it, through its default ACL: "
       "remove that (setfacl -k " + t + "/acl-default)"},
      {"such a default ACL where the root is still to be made", t + "/acl-default/new", {},
       "refused: " + t + "/acl-default/ lets " + asNobody + " change what is made in it"},
      // Nothing is made there: what exists below has ACLs of its own.
      {"a default ACL on a folder above an existing root", t + "/acl-default-above/inst", {}, "stays root"},
  });
}

// A root of root's is as good as the user's whose folder the programs work
// in below it, or whose registry hive named it.
TEST_F(RootRunJudgement, TheWellKnownFoldersAndTheRegistryHiveCountWithTheRoot) {
  const std::string root = RootsFolder("inst");
  RootsFolder("inst/cfg");
  RootsFolder("registry");
  NobodysFolder("inst/log");
  NobodysFolder("nobodys-registry");
  const RootRunScope folders{{"cfg", "log", "sys/pub"}, {}};
  const std::string t = Temp.Path();
  ExpectOutcomes({
      {"log/ of the user's", root, folders, AsNobody(t + "/inst/log/")},
      {"only cfg/ and a hive of root's", root, {{"cfg"}, {t + "/registry/machine.json"}}, "stays root"},
      {"a hive folder of the user's", root, {{"cfg"}, {t + "/nobodys-registry/machine.json"}},
       AsNobody(t + "/nobodys-registry/")},
  });
}

// The process takes the user's own groups: not the folder's, which he need
// not be in (here one whose file he may not read), and not root's that
// `chown <user> <root>` leaves; a uid the user database does not know (a
// DynamicUser= unit's) takes the group of its number, which no group has.
TEST_F(RootRunJudgement, TheUsersOwnGroupsAreTakenWhateverTheFoldersGroupIs) {
  const gid_t foreign = UnknownGid(62000);
  const uid_t dynamic = UnknownId(61000);
  Folder("foreign-group", Nobody().pw_uid, foreign, 0755);
  Folder("group-root", Nobody().pw_uid, 0, 0755);
  Folder("dynamic", dynamic, Nobody().pw_gid, 0755);
  const std::string secret = Temp.Write("group-secret", "the group's\n");
  ASSERT_EQ(::chown(secret.c_str(), 0, foreign), 0);
  ASSERT_EQ(::chmod(secret.c_str(), 0640), 0);
  const auto readsSecret = [&](std::string& out) {
    out += ::access(secret.c_str(), R_OK) == 0 ? ", reads the group's file" : ", cannot read the group's file";
  };
  const std::string t = Temp.Path();
  const struct {
    const char* name;
    std::string root, expected;
  } cases[] = {
      {"a group he is not in", t + "/foreign-group",
       AsNobody(t + "/foreign-group/") + ", cannot read the group's file"},
      {"root's group", t + "/group-root", AsNobody(t + "/group-root/") + ", cannot read the group's file"},
      {"a uid without an account", t + "/dynamic",
       "switched to uid " + std::to_string(dynamic) + " gid " + std::to_string(dynamic) + " groups , by " + t +
           "/dynamic/, cannot read the group's file"},
  };
  for (const auto& c : cases) EXPECT_EQ(Judged(c.root, {}, {}, readsSecret), c.expected) << c.name;
}

// Accounts the machine need not have, in a mount namespace of the child's
// own: /etc/passwd and /etc/group with Users and Groups added.
class RootRunAccounts : public RootRunJudgement {
 protected:
  void SetUp() override {
    RootRunJudgement::SetUp();
    if (IsSkipped()) return;
    int code = -1;
    RunForked([](std::string&) { return ::unshare(CLONE_NEWNS) == 0 ? 0 : 1; }, code);
    if (code != 0) GTEST_SKIP() << "runs only where root may make a mount namespace: it adds accounts of its own";
  }
  // Prepares a child: the user database's files with Users and Groups
  // added (Groups' lines replace those of the same name).
  std::function<bool(std::string&)> WithAccounts(const std::string& users, const std::string& groups) {
    Temp.Write("passwd", ov::test::ReadFileBytes("/etc/passwd") + users);
    std::string lines;
    std::istringstream current(ov::test::ReadFileBytes("/etc/group"));
    for (std::string line; std::getline(current, line);)
      if (groups.find("\n" + line.substr(0, line.find(':') + 1)) == std::string::npos) lines += line + "\n";
    Temp.Write("group", lines + groups.substr(1));
    return [passwd = Temp.File("passwd"), group = Temp.File("group")](std::string& out) {
      const bool ok = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                      ::mount(passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) == 0 &&
                      ::mount(group.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) == 0;
      if (!ok) out = "no accounts of the test's own";
      return ok;
    };
  }
};

// An owner whose primary group is root's is refused: the run would keep
// that group. Another owner takes its other groups from the database (not
// root's, even where it is listed there), and a folder its own private
// group may write is as good as its own; one a shared group may write is
// not, nor a private group's number that another group entry shares (a
// login collects them all), nor a private group's write on an entry with an
// ACL. An owner without a user entry takes no group that has its number.
TEST_F(RootRunAccounts, PrimaryGroupRootIsRefusedOtherGroupsAreTakenAndPrivateGroupsTrusted) {
  const uid_t zero = UnknownUid(61000), member = UnknownUid(zero + 1), twin = UnknownUid(member + 1);
  const gid_t own = UnknownGid(62000), extra = UnknownGid(own + 1), shared = UnknownGid(extra + 1),
              pair = UnknownGid(shared + 1), twins = UnknownGid(pair + 1);
  const uid_t unnamed = UnknownId(63000);
  const std::string n = std::to_string(Nobody().pw_uid), nobody = Nobody().pw_name;
  const auto prepare = WithAccounts(
      "ovzero:x:" + std::to_string(zero) + ":0::/nonexistent:/usr/sbin/nologin\n" + "ovmember:x:" +
          std::to_string(member) + ":" + std::to_string(own) + "::/nonexistent:/usr/sbin/nologin\n" + "ovtwin:x:" +
          std::to_string(twin) + ":" + std::to_string(twins) + "::/nonexistent:/usr/sbin/nologin\n",
      "\nroot:x:0:ovmember\novmember:x:" + std::to_string(own) + ":\novextra:x:" + std::to_string(extra) +
          ":ovmember\novshared:x:" + std::to_string(shared) + ":ovmember," + nobody + "\novpair1:x:" +
          std::to_string(pair) + ":root\novpair2:x:" + std::to_string(pair) + ":" + nobody + "\novtwin:x:" +
          std::to_string(twins) + ":\novtwin2:x:" + std::to_string(twins) + ":" + nobody + "\novtaken:x:" +
          std::to_string(unnamed) + ":\n");
  Folder("zero", zero, Nobody().pw_gid, 0755);
  Folder("member", member, shared, 0755);
  Folder("member-private", member, own, 0775);
  Folder("member-shared", member, shared, 0775);
  Folder("pair", 0, pair, 0775);
  Folder("twin", twin, twins, 0775);
  Acl("-m u:" + std::to_string(member) + ":rwx", Folder("member-private-acl", member, own, 0775));
  Folder("unnamed", unnamed, Nobody().pw_gid, 0755);
  const std::string t = Temp.Path(), m = std::to_string(member);
  const std::string asMember = "switched to uid " + m + " gid " + std::to_string(own) + " groups " +
                               std::to_string(extra) + "," + std::to_string(shared) + ", by " + t;
  const struct {
    const char* name;
    std::string root, expected;
  } cases[] = {
      {"primary group root", t + "/zero",
       "refused: ovzero (uid " + std::to_string(zero) + "), the owner of " + t + "/zero/, has the group root (gid 0) "
       "as its primary group, which a run as root would keep: give the user a group of its own (usermod -g <group> "
       "ovzero)"},
      {"other groups", t + "/member", asMember + "/member/"},
      {"writable by a private group", t + "/member-private", asMember + "/member-private/"},
      {"writable by a shared group", t + "/member-shared",
       "refused: " + t + "/member-shared/ may be changed by the members of the group ovshared (gid " +
           std::to_string(shared) + "): make it writable by its owner alone (chmod go-w " + t + "/member-shared)"},
      {"root's, writable by a group number that the user's group entry shares", t + "/pair",
       "refused: " + t + "/pair/ may be changed by the members of the group ovpair1 (gid " + std::to_string(pair) +
           "): make it writable by its owner alone (chmod go-w " + t + "/pair)"},
      {"writable by a private group whose number another entry shares", t + "/twin",
       "refused: " + t + "/twin/ may be changed by the members of the group ovtwin (gid " + std::to_string(twins) +
           "): make it writable by its owner alone (chmod go-w " + t + "/twin)"},
      {"writable by a private group on an entry with an ACL", t + "/member-private-acl",
       "refused: " + t + "/member-private-acl/ may be changed by the members of the group ovmember (gid " +
           std::to_string(own) + ") through its ACL: make it writable by its owner alone (setfacl -b " + t +
           "/member-private-acl)"},
      {"an owner without a user entry whose number a group has", t + "/unnamed",
       "refused: uid " + std::to_string(unnamed) + ", the owner of " + t + "/unnamed/, has no user entry, and the "
       "group ovtaken (gid " + std::to_string(unnamed) + ") has the same number, whose rights a run as that uid would "
       "get: give the entry to a user (chown <user> " + t + "/unnamed/), or create a user with that uid (useradd -u " +
           std::to_string(unnamed) + " <name>)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Judged(c.root, {}, prepare), c.expected) << c.name;
}

// Another user swaps his folder with a file of his over and over: every run
// as root judges one or the other whole, and either becomes him or refuses;
// none stays root for lack of a folder to examine.
TEST_F(RootRunLayout, AFolderSwappedWithAFileNeverLeavesTheProcessRoot) {
  const std::string home = Temp.File("root");
  std::filesystem::create_directories(home + "/inst");
  Temp.Write("root/decoy", "");
  for (const char* entry : {"inst", "decoy"})
    ASSERT_EQ(::chown((home + "/" + entry).c_str(), Nobody().pw_uid, Nobody().pw_gid), 0);
  const auto swapper = ov::test::StartSwapping(Nobody().pw_uid, Nobody().pw_gid, home, "inst", "decoy");
  ASSERT_TRUE(swapper->Ready());
  int switched = 0, refused = 0;
  constexpr int kRuns = 50;
  for (int i = 0; i < kRuns; ++i) {
    const std::string outcome = Judged(home + "/inst", {});
    if (outcome.starts_with("switched to uid " + std::to_string(Nobody().pw_uid))) {
      ++switched;
    } else if (outcome == "refused: " + home + "/inst is no folder: give a path of folders and links to folders") {
      ++refused;
    } else {
      ADD_FAILURE() << "run " << i << ": " << outcome;
      break;
    }
  }
  RecordProperty("Switched", switched);
  RecordProperty("Refused", refused);
  EXPECT_EQ(switched + refused, kRuns);
}

// --- A file a run as root reads for its command line ------------------------------

// Read as root only where no one else could have changed it or what leads
// to it; refused without waiting for a FIFO.
TEST_F(RootRunJudgement, AFileIsReadAsRootOnlyOnAPathOfRootsAlone) {
  RootsFolder("secret", 0700);
  const std::string file = Temp.Write("secret/values.tsv", "root's\n");
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  const std::string t = Temp.Path();
  ASSERT_EQ(::symlink(file.c_str(), Temp.File("link").c_str()), 0);
  ASSERT_EQ(::lchown(Temp.File("link").c_str(), Nobody().pw_uid, Nobody().pw_gid), 0);
  NobodysFolder("nobodys");
  Temp.Write("nobodys/values.tsv", "in the user's folder\n");
  ASSERT_EQ(::chmod(Temp.Write("anyones.tsv", "").c_str(), 0666), 0);
  ASSERT_EQ(::mkfifo(Temp.File("fifo").c_str(), 0600), 0);
  Acl("-m u:" + std::to_string(Nobody().pw_uid) + ":rw", Temp.Write("acl.tsv", "root's, and the user's to write\n"));
  const std::string nobody = "nobody (uid " + std::to_string(Nobody().pw_uid) + ")";
  const struct {
    const char* name;
    std::string path, expected;
  } cases[] = {
      {"root's only", file, "read: root's\n"},
      {"through the user's link", t + "/link",
       "not read: " + t + "/link belongs to " + nobody + ", who could change what it leads to"},
      {"in the user's folder", t + "/nobodys/values.tsv",
       "not read: " + t + "/nobodys/ belongs to " + nobody + ", who could change what it leads to"},
      {"writable by everyone", t + "/anyones.tsv",
       "not read: " + t + "/anyones.tsv may be changed by every user: make it writable by its owner alone (chmod go-w " +
           t + "/anyones.tsv)"},
      {"writable by a user through its ACL", t + "/acl.tsv",
       "not read: " + t + "/acl.tsv may be changed by " + nobody + " through its ACL: make it writable by its owner "
       "alone (setfacl -b " + t + "/acl.tsv)"},
      {"a FIFO", t + "/fifo", "not read: " + t + "/fifo is no regular file"},
      {"a folder", t + "/secret", "not read: " + t + "/secret/ is a folder, not a file"},
      {"missing", t + "/missing.tsv", "not read: " + t + "/missing.tsv does not exist"},
  };
  for (const auto& c : cases) {
    int code = -1;
    const std::string report = RunForked(
        [&](std::string& out) {
          ::alarm(20);
          std::string why;
          const std::optional<std::string> bytes = ReadRootsFile(c.path, why);
          out = bytes ? "read: " + *bytes : "not read: " + why;
          return 0;
        },
        code);
    EXPECT_EQ(code, 0) << c.name;
    EXPECT_EQ(report, c.expected) << c.name;
  }
}

}  // namespace
