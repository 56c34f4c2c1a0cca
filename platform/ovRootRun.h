// A run as root on an installation that belongs to another user (the
// service's user, who set it up): the process becomes that user before it
// opens, makes, changes or deletes anything there. A link or folder planted
// in the installation then gives it nothing that user could not do, and what
// it makes belongs to that user as it is made.
//
// Called once, at start, while the process has one thread: the credentials of
// every thread change, and a thread that opened files meanwhile would do so
// partly as root. Nothing raises.
#pragma once

#include <sys/types.h>

#include <string>

namespace ov::platform {

struct RootRun {
  bool Switched = false;  // the process now runs as Uid and Gid, without supplementary groups
  uid_t Uid = 0;
  gid_t Gid = 0;
  std::string UserName;  // Uid's name; empty when it does not resolve
  // How the process reaches the installation root from now on: the path as
  // given while it still leads to the folder that decided; else
  // "/proc/self/fd/<n>" of that folder, held open for the rest of the
  // process, followed by the part of the path below it that does not exist
  // yet. A SQLite database below such a root opens by that path too.
  std::string Root;
  bool Held = false;  // Root goes through the held descriptor
};

// When the process runs as root (effective uid 0) and the folder Root - or,
// while it does not exist, the nearest existing folder above it - belongs to
// another user, the process takes that folder's uid and gid (not looked up
// by name) as its real, effective and saved ids and drops its supplementary
// groups, and checks that root cannot be regained. A folder of root's counts
// as that of the user who owns an entry its path passes (a folder above it,
// or a link on the way, as given or as resolved; the nearest one): that user
// could put another folder in its place. Otherwise (not root, a
// folder of root's, a path that cannot be examined) nothing changes and Run
// says Switched false. True on either; false with Error set when a switch
// that was due failed: the process must end at once, its ids may be half
// changed.
bool BecomeRootOwner(const std::string& root, RootRun& run, std::string& error) noexcept;

}  // namespace ov::platform
