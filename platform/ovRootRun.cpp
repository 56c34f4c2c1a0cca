#include "platform/ovRootRun.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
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
// while the call asks for more; nullptr when it finds none. Rc gets the
// call's result.
template <typename T, typename Lookup>
const T* LookedUp(T& entry, std::vector<char>& buffer, Lookup lookup, int& rc) {
  buffer.resize(4096);
  T* found = nullptr;
  while ((rc = lookup(&entry, buffer.data(), buffer.size(), &found)) == ERANGE && buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  return rc == 0 ? found : nullptr;
}

const group* GroupOf(gid_t gid, group& entry, std::vector<char>& buffer, int& rc) {
  return LookedUp(
      entry, buffer, [&](group* e, char* b, std::size_t n, group** f) { return ::getgrgid_r(gid, e, b, n, f); }, rc);
}
const group* GroupOf(gid_t gid, group& entry, std::vector<char>& buffer) {
  int rc = 0;
  return GroupOf(gid, entry, buffer, rc);
}

std::string GroupText(gid_t gid) {
  const std::string number = "gid " + std::to_string(gid);
  std::vector<char> buffer;
  group entry{};
  const group* found = GroupOf(gid, entry, buffer);
  return found != nullptr && found->gr_name != nullptr ? std::string(found->gr_name) + " (" + number + ")" : number;
}

// Calls Visit with each entry that Next (a getgrent_r-like call) lists;
// false when the listing fails before its end.
template <typename T, typename Next, typename Visit>
bool EachListed(Next next, Visit visit) {
  std::vector<char> buffer(4096);
  T entry{};
  for (;;) {
    T* found = nullptr;
    const int rc = next(&entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc == ENOENT || (rc == 0 && found == nullptr)) return true;
    if (rc != 0) return false;
    visit(*found);
  }
}

// What holds the group number Gid ("the group <g> (gid <n>) has that
// number ...", or why that cannot be known); empty when nothing does.
std::string GroupHolding(gid_t gid) {
  std::vector<char> buffer;
  group entry{};
  int rc = 0;
  if (GroupOf(gid, entry, buffer, rc) != nullptr)
    return "the group " + GroupText(gid) + " has the same number, whose rights a run as that uid would get";
  // Not found is 0 in glibc, ENOENT in some modules.
  if (rc == 0 || rc == ENOENT) return {};
  return "whether a group has the same number cannot be looked up (" + std::string(std::strerror(rc)) + ")";
}

// Whether Owner is the one and only member of the group Gid, by the member
// lists of every group entry of that number (several may share it, and a
// login collects them all) and by every user's primary group: a
// user-private group, whose write bit gives no one else anything. (One
// without members may still be a program's group: not counted as private.)
bool OwnersPrivateGroup(gid_t gid, uid_t owner) {
  const std::optional<UserAccount> account = AccountOf(owner);
  if (!account) return false;
  int members = 0;
  bool alone = true;
  const auto count = [&](const group& g) {
    if (g.gr_gid != gid) return;
    for (char** member = g.gr_mem; member != nullptr && *member != nullptr; ++member, ++members)
      if (account->Name != *member) alone = false;
  };
  // The entry a lookup finds, also where the database does not list it.
  std::vector<char> buffer;
  group entry{};
  const group* found = GroupOf(gid, entry, buffer);
  if (found == nullptr) return false;
  count(*found);
  ::setgrent();
  const bool groupsListed = EachListed<group>(::getgrent_r, count);
  ::endgrent();
  ::setpwent();
  const bool usersListed = EachListed<passwd>(::getpwent_r, [&](const passwd& user) {
    if (user.pw_gid != gid) return;
    ++members;
    if (user.pw_uid != owner) alone = false;
  });
  ::endpwent();
  return groupsListed && usersListed && alone && members > 0;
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

// --- ACLs ---

// One entry of a POSIX ACL, as the kernel keeps it in the extended
// attributes system.posix_acl_access and system.posix_acl_default.
struct AclEntry {
  std::uint16_t Tag = 0, Perm = 0;
  std::uint32_t Id = 0;
};
enum : std::uint16_t { kAclUserObj = 1, kAclUser = 2, kAclGroupObj = 4, kAclGroup = 8, kAclMask = 0x10, kAclOther = 0x20 };
constexpr std::uint16_t kAclWrite = 2;

// The ACL Name of what Fd holds (O_PATH, so read through /proc: the held
// entry itself, not whatever its path names now); empty when it has none.
// False with Why when it cannot be read or parsed.
bool ReadAcl(int fd, const char* name, std::vector<AclEntry>& acl, std::string& why) {
  acl.clear();
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  std::vector<unsigned char> bytes(65536);  // the kernel's bound on one attribute
  const ssize_t length = ::getxattr(proc.c_str(), name, bytes.data(), bytes.size());
  if (length < 0) {
    if (errno == ENODATA || errno == ENOTSUP) return true;
    why = Failed(std::string("cannot read ") + name + " through " + proc);
    return false;
  }
  const auto le = [&](std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
    return value;
  };
  const std::size_t size = static_cast<std::size_t>(length);
  if (size < 4 || (size - 4) % 8 != 0 || le(0, 4) != 2) {
    why = std::string(name) + " is not an ACL this program knows";
    return false;
  }
  for (std::size_t at = 4; at < size; at += 8) {
    const AclEntry entry{static_cast<std::uint16_t>(le(at, 2)), static_cast<std::uint16_t>(le(at + 2, 2)), le(at + 4, 4)};
    if (entry.Tag != kAclUserObj && entry.Tag != kAclUser && entry.Tag != kAclGroupObj && entry.Tag != kAclGroup &&
        entry.Tag != kAclMask && entry.Tag != kAclOther) {
      why = std::string(name) + " holds an entry of unknown kind " + std::to_string(entry.Tag);
      return false;
    }
    acl.push_back(entry);
  }
  return true;
}

// Someone besides the owner (St's) and root whom Acl lets write, or empty;
// GroupObj names the group of the group-owner entry.
std::string AclWriter(const std::vector<AclEntry>& acl, const struct stat& st, const std::string& groupObj) {
  std::uint16_t mask = 7;
  for (const AclEntry& e : acl)
    if (e.Tag == kAclMask) mask = e.Perm;
  for (const AclEntry& e : acl) {
    const bool writes = (e.Perm & (e.Tag == kAclOther ? 7 : mask) & kAclWrite) != 0;
    if (!writes) continue;
    if (e.Tag == kAclUser && e.Id != st.st_uid && e.Id != 0) return UserDescription(e.Id);
    if (e.Tag == kAclGroupObj) return "the members of " + groupObj;
    if (e.Tag == kAclGroup) return "the members of the group " + GroupText(e.Id);
    if (e.Tag == kAclOther) return "every user";
  }
  return {};
}

// --- Judging a path ---

// An entry met on the way, held open without being followed.
struct Entry {
  HeldFd Fd;
  std::string Path;  // as reached, links resolved
  struct stat St {};
  std::vector<AclEntry> Access, Default;  // its ACLs; empty when it has none

  // The path, with a "/" after a folder's.
  std::string Named() const { return S_ISDIR(St.st_mode) ? Joined(Path, "") : Path; }

  // Reads what is judged of the held entry. False with Why when it cannot.
  bool Examine(std::string& why) {
    if (::fstat(Fd.Get(), &St) != 0) {
      why = Failed("cannot examine " + Path);
      return false;
    }
    // A link has no ACL of its own.
    std::string error;
    if ((S_ISDIR(St.st_mode) || S_ISREG(St.st_mode)) && !ReadAcl(Fd.Get(), "system.posix_acl_access", Access, error)) {
      why = "cannot examine the ACL of " + Named() + ": " + error;
      return false;
    }
    if (S_ISDIR(St.st_mode) && !ReadAcl(Fd.Get(), "system.posix_acl_default", Default, error)) {
      why = "cannot examine the default ACL of " + Named() + ": " + error;
      return false;
    }
    return true;
  }
};

// Who besides the owner may change what a folder or file holds, and how to
// take that from them; Who is empty when no one.
struct Writers {
  std::string Who, Fix;
};

Writers OthersWhoMayWrite(const Entry& entry) {
  const struct stat& st = entry.St;
  if ((st.st_mode & S_IWOTH) != 0) return {"every user", "chmod go-w " + entry.Path};
  // With an ACL the group bits are its mask, and a private group is not
  // judged: anyone its entries name may write under that mask.
  if (!entry.Access.empty()) {
    const std::string who = AclWriter(entry.Access, st, "the group " + GroupText(st.st_gid));
    if (who.empty()) return {};
    return {who + " through its ACL", "setfacl -b " + entry.Path};
  }
  if ((st.st_mode & S_IWGRP) != 0 && !OwnersPrivateGroup(st.st_gid, st.st_uid))
    return {"the members of the group " + GroupText(st.st_gid), "chmod go-w " + entry.Path};
  return {};
}

// A folder in which something is made: its default ACL, which what is made
// there inherits (umask aside), lets no one but the owner and root write.
bool MadeInItStaysTheOwners(const Entry& folder, std::string& refusal) {
  if (folder.Default.empty()) return true;
  const std::string who = AclWriter(folder.Default, folder.St, "the group of what is made in it");
  if (who.empty()) return true;
  refusal = folder.Named() + " lets " + who + " change what is made in it, through its default ACL: remove that " +
            "(setfacl -k " + folder.Path + ")";
  return false;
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
    if (top.Fd.Get() < 0) {
      refusal = Failed("cannot examine /");
      return false;
    }
    if (!top.Examine(refusal)) return false;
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
      if (!next.Examine(refusal)) return false;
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
      return OwnerAloneMayWrite(*FFile, refusal) && (want == Want::File || MadeInItStaysTheOwners(folder, refusal));
    }
    if (want == Want::File) {
      refusal = FFolders.back().Named() + " is a folder, not a file";
      return false;
    }
    return OwnerAloneMayWrite(FFolders.back(), refusal) && MadeInItStaysTheOwners(FFolders.back(), refusal);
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
    const Writers others = OthersWhoMayWrite(folder);
    if (others.Who.empty()) return MadeInItStaysTheOwners(folder, refusal);
    refusal = folder.Named() + " may be changed by " + others.Who + ", who could make " + missing + " first: ";
    // Made in a folder that is not sticky, it could still be swapped.
    if ((folder.St.st_mode & S_ISVTX) != 0)
      refusal += "make it yourself (mkdir " + missing + "), or choose a place that only root and the installation's "
                 "owner may change";
    else
      refusal += "make the folder writable by its owner alone (" + others.Fix + ")";
    return false;
  }

  // Whether passing from Folder to its existing entry Next is safe: no one
  // but Folder's owner may change the folder, or it is sticky (then only
  // Next's owner may rename Next, and that owner is judged too).
  static bool MayPass(const Entry& folder, const Entry& next, std::string& refusal) {
    if ((folder.St.st_mode & S_ISVTX) != 0) return true;
    const Writers others = OthersWhoMayWrite(folder);
    if (others.Who.empty()) return true;
    refusal = folder.Named() + " may be changed by " + others.Who + ", who could put something else in place of " +
              next.Named() + ": make it writable by its owner alone (" + others.Fix + ")";
    return false;
  }

  // The last entry, in which things are made or which is read: no one but
  // its owner may change it, sticky or not.
  static bool OwnerAloneMayWrite(const Entry& entry, std::string& refusal) {
    const Writers others = OthersWhoMayWrite(entry);
    if (others.Who.empty()) return true;
    refusal = entry.Named() + " may be changed by " + others.Who + ": make it writable by its owner alone (" +
              others.Fix + ")";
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
      // A systemd DynamicUser= uid: its group has the same number and no
      // entry. Any other group of that number would be taken over with it.
      run.Gid = static_cast<gid_t>(run.Uid);
      const std::string taken = GroupHolding(run.Gid);
      if (!taken.empty()) {
        error = UserDescription(run.Uid) + ", the owner of " + run.Decider + ", has no user entry, and " + taken +
                ": give the entry to a user (chown <user> " + run.Decider + "), or create a user with that uid " +
                "(useradd -u " + std::to_string(run.Uid) + " <name>)";
        return false;
      }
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
