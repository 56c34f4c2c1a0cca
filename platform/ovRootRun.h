// A run as root on an installation that another user could change: the
// process becomes that user before it opens, makes, changes or deletes
// anything there, or refuses to run. A link or folder planted in the
// installation then gives it nothing that user could not do, and what it
// makes belongs to that user as it is made. A process that stays root does so
// only on a path that no one but root can change.
//
// A path is judged entry by entry from "/" down, through descriptors held
// along the way (what is judged is what is used), following links as they
// come (a link's own owner counts, and its target is judged in turn; at most
// 40 links). For each entry:
// - an owner other than root is the user the process becomes; entries of two
//   such users on the judged paths: refused;
// - a folder that a group or every user may write is refused, unless the
//   group has no member but the folder's owner (a user-private group: by
//   every group entry of its number and every user whose primary group it
//   is), or the folder is sticky and the entry below it exists (only its
//   owner, judged in turn, may rename it there). The last existing folder,
//   in which something may still be made, must not be writable by others at
//   all, nor give others write to what is made in it by its default ACL;
// - an access ACL counts in place of the group bits: write for anyone but
//   the owner and root under its mask is write by others, a private group
//   not excepted;
// - an entry that cannot be examined (any error but "does not exist"), or
//   whose ACL cannot be read or parsed, or that is no folder where a folder
//   must be: refused.
//
// Called once, at start, while the process has one thread: the credentials of
// every thread change, and a thread that opened files meanwhile would do so
// partly as root. Nothing raises.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ov::platform {

struct RootRun {
  bool Switched = false;  // the process now runs as Uid, Gid and Groups
  uid_t Uid = 0;
  gid_t Gid = 0;                // Uid's primary group (the number Uid when the user database knows neither)
  std::vector<gid_t> Groups;    // Uid's other groups from the user database, gid 0 left out
  std::string UserName;         // Uid's name; empty when it does not resolve
  std::string Decider;          // the entry whose owner the process became ("/"-terminated for a folder)
  // How the process reaches the installation root from now on: the path as
  // given while it still leads to the folder that was judged; else
  // "/proc/self/fd/<n>" of that folder, held open for the rest of the
  // process, followed by the part of the path below it that does not exist
  // yet. A SQLite database below such a root opens by that path too.
  std::string Root;
  bool Held = false;  // Root goes through the held descriptor
};

// What else decides where a run as root may act, judged with the root.
struct RootRunScope {
  // Paths relative to the root (its well-known folders) judged like the root
  // when they exist and the root's own path leaves the process root.
  std::vector<std::string> FoldersBelow;
  // Files read as root before the switch that decide what the process does
  // (the registry's machine hive): judged like the root; their owners count
  // as owners on the root's path.
  std::vector<std::string> Deciding;
};

// When the process runs as root (effective uid 0), judges Root - or, while it
// does not exist, the nearest existing folder above it - and Scope's paths as
// above. When they name a user, the process takes that user's uid, its
// primary group and its other groups from the user database (never gid 0:
// a user whose primary group is 0 is refused; a uid without a user entry
// takes the gid of its number only when no group has it, and is refused
// otherwise) as its real, effective and saved ids, and checks that root
// cannot be regained. Otherwise (not root, or every judged entry root's and
// writable by root alone) nothing changes and Run says Switched false. True on either. False with Error saying why
// and what to do when the judgement refuses (nothing has changed then) or a
// switch that was due failed: the process must end at once, its ids may be
// half changed.
bool BecomeRootOwner(const std::string& root, const RootRunScope& scope, RootRun& run, std::string& error) noexcept;
bool BecomeRootOwner(const std::string& root, RootRun& run, std::string& error) noexcept;

// For a process running as root, a file named on its command line: its bytes
// when every entry on its path, links and the file itself included, is
// root's and writable by root alone, and it is a regular file; read through
// the descriptors that were judged, without waiting (a FIFO is refused, not
// waited for). Nullopt with Why saying what stands in the way otherwise.
std::optional<std::string> ReadRootsFile(const std::string& path, std::string& why) noexcept;

// For a process running as root: judges Path (a file, a folder, or missing
// below a folder) as above, links and the way to it included. True with
// Owner empty when nobody but root may change it, with Owner set to the one
// other user who could; false with Why when the judgement refuses it.
bool JudgePathForRoot(const std::string& path, std::optional<uid_t>& owner, std::string& why) noexcept;

// Runs Work as the process is when it is not root. For a process running
// as root (saved uid 0, one thread): judges Path with JudgePathForRoot; runs
// Work as root when nobody but root may change it, else with the effective
// ids of the one user who could (his uid, primary group and other groups
// from the user database), and takes root's back after. False with Why, Work
// not run, when the judgement refuses Path, or that user has no entry or
// group root as his primary group, or his ids cannot be taken; false with
// Why when root's cannot be taken back (the process must end then); false
// when Work raises.
bool RunAsPathOwner(const std::string& path, const std::function<void()>& work, std::string& why) noexcept;

}  // namespace ov::platform
