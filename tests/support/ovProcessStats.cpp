#include "support/ovProcessStats.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace ov::test {

namespace {

// The KiB of the field Name ("VmRSS:") of the process's status; 0 when unread.
std::size_t StatusKiB(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(name, 0) == 0)
      return static_cast<std::size_t>(std::strtoull(line.c_str() + name.size(), nullptr, 10));
  return 0;
}

}  // namespace

std::size_t ResidentKiB(pid_t pid) { return StatusKiB(pid, "VmRSS:"); }

std::size_t PeakResidentKiB(pid_t pid) { return StatusKiB(pid, "VmHWM:"); }

std::size_t OpenDescriptors(pid_t pid) {
  std::size_t n = 0;
  if (DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (const dirent* e = ::readdir(dir))
      if (e->d_name[0] != '.') ++n;
    ::closedir(dir);
  }
  return n;
}

// The kernel's tables are no snapshot: read while other sockets come and go,
// a line may be returned twice or not at all, so lines count by inode once.
std::size_t AcceptedConnections(std::uint16_t port) {
  std::set<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      const std::size_t colon = local.rfind(':');
      if (colon == std::string::npos || state != "01" || inode.empty() || inode == "0") continue;
      if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) == port) inodes.insert(inode);
    }
  }
  return inodes.size();
}

}  // namespace ov::test
