#include "platform/ovRootRun.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ovMachine.h"

namespace ov::platform {
namespace {

// The kernel's own bound on the links of one path.
constexpr int kMaxLinks = 40;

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

std::string Joined(const std::string& folder, const std::string& name) {
  return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

// The names of Path between its separators; empty ones left out.
std::deque<std::string> NamesOf(const std::string& path) {
  std::deque<std::string> names;
  for (std::size_t from = 0; from <= path.size();) {
    const std::size_t slash = std::min(path.find('/', from), path.size());
    if (slash > from) names.push_back(path.substr(from, slash - from));
    from = slash + 1;
  }
  return names;
}

// A descriptor, closed when it goes.
class HeldFd {
 public:
  explicit HeldFd(int fd = -1) noexcept : FFd(fd) {}
  ~HeldFd() {
    if (FFd >= 0) ::close(FFd);
  }
  HeldFd(HeldFd&& other) noexcept : FFd(std::exchange(other.FFd, -1)) {}
  HeldFd& operator=(HeldFd&& other) noexcept {
    std::swap(FFd, other.FFd);
    return *this;
  }
  int Get() const noexcept { return FFd; }
  int Release() noexcept { return std::exchange(FFd, -1); }

 private:
  int FFd;
};

// --- The user database ---

// Entry as Lookup (a getgrgid_r-like call) fills it, with a buffer that grows
// while the call asks for more; nullptr when it finds none.
template <typename T, typename Lookup>
const T* LookedUp(T& entry, std::vector<char>& buffer, Lookup lookup) {
  buffer.resize(4096);
  T* found = nullptr;
  int rc;
  while ((rc = lookup(&entry, buffer.data(), buffer.size(), &found)) == ERANGE && buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  return rc == 0 ? found : nullptr;
}

const group* GroupOf(gid_t gid, group& entry, std::vector<char>& buffer) {
  return LookedUp(entry, buffer, [&](group* e, char* b, std::size_t n, group** f) { return ::getgrgid_r(gid, e, b, n, f); });
}

std::string GroupText(gid_t gid) {
  const std::string number = "gid " + std::to_string(gid);
  std::vector<char> buffer;
  group entry{};
  const group* found = GroupOf(gid, entry, buffer);
  return found != nullptr && found->gr_name != nullptr ? std::string(found->gr_name) + " (" + number + ")" : number;
}

// Whether Owner is the one and only member of the group Gid, by its member
// list and by every user's primary group: a user-private group, whose write
// bit gives no one else anything. (One without members may still be a
// program's group: not counted as private.)
bool OwnersPrivateGroup(gid_t gid, uid_t owner) {
  const std::optional<UserAccount> account = AccountOf(owner);
  std::vector<char> buffer;
  group entry{};
  const group* found = GroupOf(gid, entry, buffer);
  if (!account || found == nullptr) return false;
  int members = 0;
  for (char** member = found->gr_mem; member != nullptr && *member != nullptr; ++member, ++members)
    if (account->Name != *member) return false;
  bool alone = true;
  ::setpwent();
  while (const passwd* user = ::getpwent()) {
    if (user->pw_gid != gid) continue;
    ++members;
    if (user->pw_uid != owner) alone = false;
  }
  ::endpwent();
  return alone && members > 0;
}

// The groups of Name besides Primary, from the user database; never 0.
std::vector<gid_t> OtherGroupsOf(const std::string& name, gid_t primary) {
  std::vector<gid_t> groups(32);
  for (;;) {
    int count = static_cast<int>(groups.size());
    if (::getgrouplist(name.c_str(), primary, groups.data(), &count) >= 0) {
      groups.resize(static_cast<std::size_t>(count));
      break;
    }
    if (count <= static_cast<int>(groups.size()) || count > 65536) return {};
    groups.resize(static_cast<std::size_t>(count));
  }
  std::erase_if(groups, [&](gid_t g) { return g == primary || g == 0; });
  std::sort(groups.begin(), groups.end());
  groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
  return groups;
}

// --- Judging a path ---

// An entry met on the way, held open without being followed.
struct Entry {
  HeldFd Fd;
  std::string Path;  // as reached, links resolved
  struct stat St {};

  // The path, with a "/" after a folder's.
  std::string Named() const { return S_ISDIR(St.st_mode) ? Joined(Path, "") : Path; }
};

// Who besides the owner may change what the folder or file St holds; empty
// when no one.
std::string OthersWhoMayWrite(const struct stat& st) {
  if ((st.st_mode & S_IWOTH) != 0) return "every user";
  if ((st.st_mode & S_IWGRP) != 0 && !OwnersPrivateGroup(st.st_gid, st.st_uid))
    return "the members of the group " + GroupText(st.st_gid);
  return {};
}

// The first user other than root met on the judged paths.
struct Owners {
  std::optional<uid_t> Uid;
  std::string Entry;  // that user's first entry
};

enum class Want {
  Folder,  // the last entry is a folder, or missing below one
  File,    // the last entry is a regular file
  Any      // a regular file, a folder, or missing below one
};

// One path judged from "/" down; the descriptors of what was judged stay
// open while it lives.
class Walk {
 public:
  // Judges Path (relative to the current folder when it does not begin with
  // "/"); the users met go to Owners. False with Refusal when it is refused.
  bool Judge(const std::string& path, Want want, Owners& owners, std::string& refusal) {
    std::string absolute = path;
    if (absolute.empty() || absolute[0] != '/') {
      char cwd[PATH_MAX];
      if (::getcwd(cwd, sizeof cwd) == nullptr) {
        refusal = Failed("cannot examine the current folder");
        return false;
      }
      absolute = Joined(cwd, path);
    }
    Entry top;
    top.Fd = HeldFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    top.Path = "/";
    if (top.Fd.Get() < 0 || ::fstat(top.Fd.Get(), &top.St) != 0) {
      refusal = Failed("cannot examine /");
      return false;
    }
    if (!Own(top, owners, refusal)) return false;
    FFolders.push_back(std::move(top));
    std::deque<std::string> names = NamesOf(absolute);
    int links = 0;
    while (!names.empty()) {
      const std::string name = std::move(names.front());
      names.pop_front();
      if (name == ".") continue;
      if (name == "..") {
        if (FFolders.size() > 1) FFolders.pop_back();
        continue;
      }
      const Entry& folder = FFolders.back();
      Entry next;
      next.Path = Joined(folder.Path, name);
      next.Fd = HeldFd(::openat(folder.Fd.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      if (next.Fd.Get() < 0) {
        if (errno != ENOENT) {
          refusal = Failed("cannot examine " + next.Path);
          return false;
        }
        return Missing(name, names, want, refusal);
      }
      if (::fstat(next.Fd.Get(), &next.St) != 0) {
        refusal = Failed("cannot examine " + next.Path);
        return false;
      }
      if (!MayPass(folder, next, refusal) || !Own(next, owners, refusal)) return false;
      if (S_ISLNK(next.St.st_mode)) {
        if (++links > kMaxLinks) {
          refusal = "more than " + std::to_string(kMaxLinks) + " links lie on the way to " + path;
          return false;
        }
        char target[PATH_MAX];
        const ssize_t length = ::readlinkat(next.Fd.Get(), "", target, sizeof target);
        if (length <= 0 || length >= static_cast<ssize_t>(sizeof target)) {
          refusal = length < 0 ? Failed("cannot read the link " + next.Path) : "cannot read the link " + next.Path;
          return false;
        }
        const std::string to(target, static_cast<std::size_t>(length));
        const std::deque<std::string> more = NamesOf(to);
        names.insert(names.begin(), more.begin(), more.end());
        if (to[0] == '/') FFolders.resize(1);
        continue;
      }
      if (S_ISDIR(next.St.st_mode)) {
        FFolders.push_back(std::move(next));
        continue;
      }
      if (want == Want::Folder || !names.empty()) {
        refusal = next.Path + " is no folder: give a path of folders and links to folders";
        return false;
      }
      if (!S_ISREG(next.St.st_mode)) {
        refusal = next.Path + " is no regular file";
        return false;
      }
      FFileName = name;
      FFile = std::move(next);
      return OwnerAloneMayWrite(*FFile, refusal);
    }
    if (want == Want::File) {
      refusal = FFolders.back().Named() + " is a folder, not a file";
      return false;
    }
    return OwnerAloneMayWrite(FFolders.back(), refusal);
  }

  // The last existing folder: the one judged, or the nearest above it; or the file's.
  Entry& Folder() { return FFolders.back(); }
  // With Want::File or Want::Any: the file judged, and its name in Folder().
  const std::optional<Entry>& File() const { return FFile; }
  const std::string& FileName() const { return FFileName; }
  // The part of the path below Folder() that does not exist yet.
  const std::string& Rest() const { return FRest; }

 private:
  // Nothing named Name exists in the last folder; Names follow it.
  bool Missing(const std::string& name, const std::deque<std::string>& names, Want want, std::string& refusal) {
    const Entry& folder = FFolders.back();
    const std::string missing = Joined(folder.Path, name);
    if (want == Want::File) {
      refusal = missing + " does not exist";
      return false;
    }
    FRest = name;
    for (const std::string& below : names) {
      if (below == "..") {
        refusal = "the path names \"..\" below " + missing + ", which does not exist";
        return false;
      }
      if (below != ".") FRest += "/" + below;
    }
    const std::string who = OthersWhoMayWrite(folder.St);
    if (who.empty()) return true;
    refusal = folder.Named() + " may be changed by " + who + ", who could make " + missing + " first: make it " +
              "yourself (mkdir " + missing + "), or choose a place that only root and the installation's owner may "
              "change";
    return false;
  }

  // Whether passing from Folder to its existing entry Next is safe: no one
  // but Folder's owner may change the folder, or it is sticky (then only
  // Next's owner may rename Next, and that owner is judged too).
  static bool MayPass(const Entry& folder, const Entry& next, std::string& refusal) {
    if ((folder.St.st_mode & S_ISVTX) != 0) return true;
    const std::string who = OthersWhoMayWrite(folder.St);
    if (who.empty()) return true;
    refusal = folder.Named() + " may be changed by " + who + ", who could put something else in place of " +
              next.Named() + ": make it writable by its owner alone (chmod go-w " + folder.Path + ")";
    return false;
  }

  // The last entry, in which things are made or which is read: no one but
  // its owner may change it, sticky or not.
  static bool OwnerAloneMayWrite(const Entry& entry, std::string& refusal) {
    const std::string who = OthersWhoMayWrite(entry.St);
    if (who.empty()) return true;
    refusal = entry.Named() + " may be changed by " + who + ": make it writable by its owner alone (chmod go-w " +
              entry.Path + ")";
    return false;
  }

  // Counts Entry's owner; two users other than root: refused.
  static bool Own(const Entry& entry, Owners& owners, std::string& refusal) {
    const uid_t uid = entry.St.st_uid;
    if (uid == 0 || owners.Uid == uid) return true;
    if (!owners.Uid) {
      owners.Uid = uid;
      owners.Entry = entry.Named();
      return true;
    }
    refusal = owners.Entry + " belongs to " + UserDescription(*owners.Uid) + " and " + entry.Named() + " to " +
              UserDescription(uid) + ", each of whom could change what a run as the other works on: give them to one "
              "user, or choose a place that only root and one user may change";
    return false;
  }

  std::vector<Entry> FFolders;  // "/" and each folder down from it
  std::optional<Entry> FFile;
  std::string FFileName, FRest;
};

// --- The switch ---

// Every id of the process is Uid and Gid, its other groups are Groups, it
// has no capability left, and neither root's uid nor its gid can be taken
// back.
bool RootIsGone(uid_t uid, gid_t gid, std::vector<gid_t> groups) {
  uid_t ru = 0, eu = 0, su = 0;
  gid_t rg = 0, eg = 0, sg = 0;
  if (::getresuid(&ru, &eu, &su) != 0 || ::getresgid(&rg, &eg, &sg) != 0) return false;
  if (ru != uid || eu != uid || su != uid || rg != gid || eg != gid || sg != gid) return false;
  std::vector<gid_t> held(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
  if (::getgroups(static_cast<int>(held.size()), held.data()) != static_cast<int>(held.size())) return false;
  std::sort(held.begin(), held.end());
  std::sort(groups.begin(), groups.end());
  if (held != groups || std::find(held.begin(), held.end(), 0) != held.end()) return false;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, caps) != 0) return false;
  for (const auto& set : caps)
    if (set.effective != 0 || set.permitted != 0) return false;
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

// Takes Run's user as the process's only ids. False with Error when it
// cannot, or when root could be regained after.
bool TakeUser(RootRun& run, std::string& error) {
  const std::string who = "uid " + std::to_string(run.Uid) + " and gid " + std::to_string(run.Gid);
  if (::setgroups(run.Groups.size(), run.Groups.data()) != 0) {
    error = Failed("cannot take the groups of " + UserDescription(run.Uid));
    return false;
  }
  if (::setresgid(run.Gid, run.Gid, run.Gid) != 0 || ::setresuid(run.Uid, run.Uid, run.Uid) != 0) {
    error = Failed("cannot take " + who);
    return false;
  }
  if (!RootIsGone(run.Uid, run.Gid, run.Groups)) {
    error = "root's rights remain after taking " + who;
    return false;
  }
  return true;
}

}  // namespace

bool BecomeRootOwner(const std::string& root, RootRun& run, std::string& error) noexcept {
  return BecomeRootOwner(root, RootRunScope{}, run, error);
}

bool BecomeRootOwner(const std::string& root, const RootRunScope& scope, RootRun& run, std::string& error) noexcept {
  try {
    run = RootRun{};
    run.Root = root;
    if (::geteuid() != 0) return true;
    Owners owners;
    Walk walk;
    if (!walk.Judge(root, Want::Folder, owners, error)) return false;
    for (const std::string& path : scope.Deciding) {
      Walk deciding;
      if (!deciding.Judge(path, Want::Any, owners, error)) return false;
    }
    // A folder below a root of root's that another user may change is as
    // good as a root of that user's.
    for (std::size_t i = 0; !owners.Uid && walk.Rest().empty() && i < scope.FoldersBelow.size(); ++i) {
      Walk below;
      if (!below.Judge(Joined(Trimmed(root), scope.FoldersBelow[i]), Want::Folder, owners, error)) return false;
    }
    if (!owners.Uid) return true;

    run.Uid = *owners.Uid;
    run.Decider = owners.Entry;
    // Only groups the user has: the folder's group may be one he is not in.
    if (const std::optional<UserAccount> account = AccountOf(run.Uid)) {
      run.UserName = account->Name;
      run.Gid = account->Gid;
      if (run.Gid == 0) {
        error = UserDescription(run.Uid) + ", the owner of " + run.Decider + ", has the group root (gid 0) as its primary " +
                "group, which a run as root would keep: give the user a group of its own (usermod -g <group> " +
                run.UserName + ")";
        return false;
      }
      run.Groups = OtherGroupsOf(run.UserName, run.Gid);
    } else {
      // A systemd DynamicUser= uid: its group has the same number.
      run.Gid = static_cast<gid_t>(run.Uid);
    }
    if (!TakeUser(run, error)) return false;
    run.Switched = true;

    // The folder is reached by its path as given while the user may pass it
    // and it leads to what was judged.
    Entry& held = walk.Folder();
    const std::string given = Trimmed(root);
    const std::string rest = walk.Rest().empty() ? std::string() : "/" + walk.Rest();
    struct stat now {};
    if (given.ends_with(rest) && given.size() > rest.size() &&
        ::stat(given.substr(0, given.size() - rest.size()).c_str(), &now) == 0 && now.st_dev == held.St.st_dev &&
        now.st_ino == held.St.st_ino)
      return true;
    // Otherwise its path passes a folder of root's that this user may not
    // pass (systemd's /var/lib/private of a DynamicUser= unit).
    const std::string proc = "/proc/self/fd/" + std::to_string(held.Fd.Get());
    if (::stat(proc.c_str(), &now) != 0 || now.st_dev != held.St.st_dev || now.st_ino != held.St.st_ino) {
      error = Failed("cannot reach " + held.Path + " through " + proc);
      return false;
    }
    if (!OpenSqliteBelow(proc + "/")) {
      error = "cannot open SQLite databases below " + proc;
      return false;
    }
    held.Fd.Release();  // for the rest of the process
    run.Root = walk.Rest().empty() ? proc : proc + "/" + walk.Rest();
    run.Held = true;
    return true;
  } catch (...) {
    error = "out of memory";
    return false;
  }
}

std::optional<std::string> ReadRootsFile(const std::string& path, std::string& why) noexcept {
  try {
    Owners owners;
    Walk walk;
    if (!walk.Judge(path, Want::File, owners, why)) return std::nullopt;
    if (owners.Uid) {
      why = owners.Entry + " belongs to " + UserDescription(*owners.Uid) + ", who could change what it leads to";
      return std::nullopt;
    }
    const Entry& judged = *walk.File();
    HeldFd fd(::openat(walk.Folder().Fd.Get(), walk.FileName().c_str(),
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &opened) != 0) {
      why = Failed("cannot open " + judged.Path);
      return std::nullopt;
    }
    if (opened.st_dev != judged.St.st_dev || opened.st_ino != judged.St.st_ino) {
      why = judged.Path + " was replaced while it was read";
      return std::nullopt;
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
      if (n == 0) return bytes;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        why = Failed("cannot read " + judged.Path);
        return std::nullopt;
      }
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
  } catch (...) {
    why = "out of memory";
    return std::nullopt;
  }
}

bool JudgePathForRoot(const std::string& path, std::optional<uid_t>& owner, std::string& why) noexcept {
  try {
    owner.reset();
    Owners owners;
    Walk walk;
    if (!walk.Judge(path, Want::Any, owners, why)) return false;
    owner = owners.Uid;
    return true;
  } catch (...) {
    why = "out of memory";
    return false;
  }
}

bool RunAsPathOwner(const std::string& path, const std::function<void()>& work, std::string& why) noexcept {
  try {
    std::optional<uid_t> owner;
    if (::geteuid() != 0 || (JudgePathForRoot(path, owner, why) && !owner)) {
      work();
      return true;
    }
    if (!owner) return false;
    const uid_t user = *owner;
    const std::optional<UserAccount> account = AccountOf(user);
    if (!account || account->Name.empty()) {
      why = "the way to it belongs to " + UserDescription(user) + ", who has no entry in the user database";
      return false;
    }
    if (account->Gid == 0) {
      why = "the way to it belongs to " + UserDescription(user) +
            ", who has the group root (gid 0) as its primary group";
      return false;
    }
    const std::vector<gid_t> groups = OtherGroupsOf(account->Name, account->Gid);
    const gid_t ownGid = ::getegid();
    std::vector<gid_t> own(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    if (::getgroups(static_cast<int>(own.size()), own.data()) != static_cast<int>(own.size())) {
      why = Failed("cannot read the groups of the process");
      return false;
    }
    constexpr auto kKeep = static_cast<uid_t>(-1);
    constexpr auto kKeepGroup = static_cast<gid_t>(-1);
    // The saved uid stays 0, so that root's ids can be taken back.
    const bool taken = ::setgroups(groups.size(), groups.data()) == 0 &&
                       ::setresgid(kKeepGroup, account->Gid, kKeepGroup) == 0 &&
                       ::setresuid(kKeep, user, kKeep) == 0;
    bool done = false;
    if (!taken) {
      why = Failed("cannot take the ids of " + UserDescription(user));
    } else {
      try {
        work();
        done = true;
      } catch (...) {
        why = "out of memory";
      }
    }
    if (::setresuid(kKeep, 0, kKeep) != 0 || ::setresgid(kKeepGroup, ownGid, kKeepGroup) != 0 ||
        ::setgroups(own.size(), own.data()) != 0) {
      why = Failed("cannot take root's ids back after running as " + UserDescription(user));
      return false;
    }
    return done;
  } catch (...) {
    why = "out of memory";
    return false;
  }
}

}  // namespace ov::platform
