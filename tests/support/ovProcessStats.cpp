#include "support/ovProcessStats.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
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

// The state letter of a /proc stat line ("pid (name) S ..."); NUL when there is none.
char StateOf(const std::string& stat) {
  const std::size_t end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : '\0';
}

std::string FirstLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

char ProcessState(pid_t pid) { return StateOf(FirstLine("/proc/" + std::to_string(pid) + "/stat")); }

bool AllThreadsStopped(pid_t pid) {
  std::error_code ec;
  bool any = false;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const char state = StateOf(FirstLine(task.path() / "stat"));
    if (state == '\0') continue;  // a thread that ended meanwhile
    if (state != 'T' && state != 't') return false;
    any = true;
  }
  return any && !ec;
}

std::vector<pid_t> ChildProcesses(pid_t pid) {
  std::vector<pid_t> children;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // The fields after the state: "pid (name) S ppid ...".
    const std::string stat = FirstLine(entry.path() / "stat");
    const std::size_t end = stat.rfind(')');
    if (end == std::string::npos || end + 4 > stat.size()) continue;
    if (std::strtol(stat.c_str() + end + 4, nullptr, 10) == pid)
      children.push_back(static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10)));
  }
  return children;
}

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

// Asked of the kernel by socket diagnostics, filtered there to established
// sockets of the port: /proc/net/tcp lists every socket of the machine, time
// waits included, and on a machine running a suite beside us a read of it
// takes long enough for stalled heads to reach their deadline. A dump is no
// snapshot either (a socket may come twice while others come and go), so
// sockets count once by inode.
std::size_t AcceptedConnections(std::uint16_t port) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return 0;
  std::set<std::uint32_t> inodes;
  for (const std::uint8_t family : {std::uint8_t{AF_INET}, std::uint8_t{AF_INET6}}) {
    struct {
      nlmsghdr Header;
      inet_diag_req_v2 Request;
      rtattr Filter;
      inet_diag_bc_op Ops[2];
    } ask{};
    ask.Header.nlmsg_len = sizeof ask;
    ask.Header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.Header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.Request.sdiag_family = family;
    ask.Request.sdiag_protocol = IPPROTO_TCP;
    ask.Request.idiag_states = 1u << 1;  // TCP_ESTABLISHED
    ask.Filter.rta_type = INET_DIAG_REQ_BYTECODE;
    ask.Filter.rta_len = RTA_LENGTH(sizeof ask.Ops);
    // Local port equal: on to the end when it is, past it (rejected) when not.
    ask.Ops[0] = {INET_DIAG_BC_S_EQ, sizeof ask.Ops, sizeof ask.Ops + 4};
    ask.Ops[1] = {0, 0, port};
    if (::send(fd, &ask, sizeof ask, 0) != static_cast<ssize_t>(sizeof ask)) break;
    alignas(nlmsghdr) char buffer[32768];
    bool done = false;
    while (!done) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      auto left = static_cast<unsigned>(n);
      for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
          done = true;
          break;
        }
        const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        if (socket->idiag_inode != 0 && ntohs(socket->id.idiag_sport) == port) inodes.insert(socket->idiag_inode);
      }
    }
  }
  ::close(fd);
  return inodes.size();
}

}  // namespace ov::test
