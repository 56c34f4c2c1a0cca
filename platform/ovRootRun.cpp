#include "platform/ovRootRun.h"

#include <fcntl.h>
#include <grp.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/ovMachine.h"

namespace ov::platform {
namespace {

// What failed, with the errno it failed with.
std::string Failed(const std::string& what) {
  const int error = errno;
  return what + ": " + std::strerror(error);
}

// Path without trailing separators ("/" stays "/", "" becomes ".").
std::string Trimmed(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path.empty() ? std::string(".") : path;
}

// The folder Path, or the nearest existing folder above it, opened; Rest gets
// the part of Path below it. -1 when Path cannot be examined otherwise than
// missing, or what exists there is no folder.
int OpenNearestFolder(const std::string& path, std::string& folder, std::string& rest) {
  folder = Trimmed(path);
  rest.clear();
  for (;;) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT || folder == "/" || folder == ".") return fd;
    const std::size_t slash = folder.rfind('/');
    const std::string name = slash == std::string::npos ? folder : folder.substr(slash + 1);
    rest = rest.empty() ? name : name + "/" + rest;
    folder = slash == std::string::npos ? std::string(".") : Trimmed(folder.substr(0, slash == 0 ? 1 : slash));
  }
}

// The first entry of a user other than root that Path passes, from Path
// itself up, looked at without following links: that user could rename it
// and put a link or a folder of its own in its place. Nullopt when there is
// none.
std::optional<struct stat> OtherUsersEntryOn(std::string path) {
  for (path = Trimmed(path); path != "/" && path != ".";) {
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) == 0 && entry.st_uid != 0) return entry;
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) break;
    path = Trimmed(path.substr(0, slash == 0 ? 1 : slash));
  }
  return std::nullopt;
}

// Every id of the process is Uid and Gid, no supplementary group is left, and
// neither root's uid nor its gid can be taken back.
bool RootIsGone(uid_t uid, gid_t gid) {
  uid_t ru = 0, eu = 0, su = 0;
  gid_t rg = 0, eg = 0, sg = 0;
  if (::getresuid(&ru, &eu, &su) != 0 || ::getresgid(&rg, &eg, &sg) != 0) return false;
  if (ru != uid || eu != uid || su != uid || rg != gid || eg != gid || sg != gid) return false;
  if (::getgroups(0, nullptr) != 0) return false;
  return ::setuid(0) != 0 && ::seteuid(0) != 0 && ::setgid(0) != 0 && ::setegid(0) != 0;
}

// SQLite's own path lookup follows every link of a database's path, and so
// would leave /proc/self/fd/<n> for the folder's path text, which this user
// cannot pass: below the held folder it takes the path as given.
sqlite3_vfs* gSystemVfs = nullptr;
sqlite3_vfs gHeldRootVfs;
std::string gHeldPrefix;

int HeldRootFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  if (std::strncmp(name, gHeldPrefix.c_str(), gHeldPrefix.size()) == 0) {
    const std::size_t length = std::strlen(name);
    if (length + 1 > static_cast<std::size_t>(size)) return SQLITE_CANTOPEN;
    std::memcpy(out, name, length + 1);
    return SQLITE_OK;
  }
  return gSystemVfs->xFullPathname(gSystemVfs, name, size, out);
}

bool OpenSqliteBelow(const std::string& prefix) {
  if (::sqlite3_initialize() != SQLITE_OK) return false;
  gSystemVfs = ::sqlite3_vfs_find(nullptr);
  if (gSystemVfs == nullptr) return false;
  gHeldPrefix = prefix;
  // Everything else, the system VFS's own data included, as it is.
  gHeldRootVfs = *gSystemVfs;
  gHeldRootVfs.zName = "ov-held-root";
  gHeldRootVfs.pNext = nullptr;
  gHeldRootVfs.xFullPathname = HeldRootFullPathname;
  return ::sqlite3_vfs_register(&gHeldRootVfs, 1) == SQLITE_OK;
}

}  // namespace

bool BecomeRootOwner(const std::string& root, RootRun& run, std::string& error) noexcept {
  try {
    run = RootRun{};
    run.Root = root;
    if (::geteuid() != 0) return true;
    std::string folder, rest;
    const int fd = OpenNearestFolder(root, folder, rest);
    if (fd < 0) return true;
    struct stat held {};
    if (::fstat(fd, &held) != 0) {
      ::close(fd);
      return true;
    }
    // A folder of root's below one of another user's is that user's to swap:
    // on the path as given, or on the one its links lead to.
    std::optional<struct stat> owner;
    if (held.st_uid != 0) owner = held;
    if (!owner) owner = OtherUsersEntryOn(folder);
    if (!owner) {
      char resolved[PATH_MAX];
      if (::realpath(folder.c_str(), resolved) != nullptr) owner = OtherUsersEntryOn(resolved);
    }
    if (!owner) {
      ::close(fd);
      return true;
    }
    run.Uid = owner->st_uid;
    run.Gid = owner->st_gid;
    const std::optional<UserAccount> account = AccountOf(run.Uid);
    if (account) run.UserName = account->Name;
    const std::string who = "uid " + std::to_string(run.Uid) + " and gid " + std::to_string(run.Gid);
    const std::string take = "cannot take " + who;
    if (::setgroups(0, nullptr) != 0) {
      error = Failed("cannot drop the supplementary groups");
      return false;
    }
    if (::setresgid(run.Gid, run.Gid, run.Gid) != 0 || ::setresuid(run.Uid, run.Uid, run.Uid) != 0) {
      error = Failed(take);
      return false;
    }
    if (!RootIsGone(run.Uid, run.Gid)) {
      error = "root's rights remain after taking " + who;
      return false;
    }
    run.Switched = true;
    struct stat now {};
    if (::stat(folder.c_str(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino) {
      ::close(fd);
      return true;
    }
    // The folder's path passes a folder of root's that this user may not
    // pass (systemd's /var/lib/private of a DynamicUser= unit).
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    const std::string unreachable = "cannot reach " + folder + " through " + proc;
    if (::stat(proc.c_str(), &now) != 0 || now.st_dev != held.st_dev || now.st_ino != held.st_ino) {
      error = Failed(unreachable);
      return false;
    }
    if (!OpenSqliteBelow(proc + "/")) {
      error = "cannot open SQLite databases below " + proc;
      return false;
    }
    run.Root = rest.empty() ? proc : proc + "/" + rest;
    run.Held = true;
    return true;
  } catch (...) {
    error = "out of memory";
    return false;
  }
}

}  // namespace ov::platform
