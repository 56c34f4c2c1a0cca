/*
 * Starts programs with posix_spawn and follows processes through their ids, through pidfds and
 * through the text files of /proc. Each start runs through Start, which checks the arguments, lets
 * SpawnSetup prepare the child's signals and descriptors and then spawns; what differs is whether
 * standard output goes to /dev/null or to a pipe. Exit codes come from waitpid for ids and from
 * waitid for handles, with the same 128 + signal rule, and reading the code also reaps the child.
 * The systemctl functions at the end are built on these starts and waits.
 */
#include "platform/ovProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/ovMachine.h"

// POSIX leaves this declaration to the program. The children get the environment as it stands at
// the moment of the spawn.
extern char** environ;

namespace ov::platform {
namespace {

// glibc's idtype_t does not name it yet.
constexpr int kIdTypePidFd = 3;

// Owns the spawn attributes and file actions for one start.
class SpawnSetup {
 public:
  // FReady is set only when both objects are initialised; a half-built pair is undone here, so the
  // destructor and Prepare need to look at nothing else.
  SpawnSetup() {
    FReady = posix_spawnattr_init(&FAttr) == 0;
    if (FReady && posix_spawn_file_actions_init(&FActions) != 0) {
      posix_spawnattr_destroy(&FAttr);
      FReady = false;
    }
  }
  ~SpawnSetup() {
    if (!FReady) return;
    posix_spawn_file_actions_destroy(&FActions);
    posix_spawnattr_destroy(&FAttr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // The child carries out the file actions in the order they are added, so the order counts:
  // outputFd must be copied to 1 before everything from 3 up is closed. After the first failure
  // the remaining calls are skipped and the result is false.
  bool Prepare(const std::string& workDirectory, int outputFd) {
    if (!FReady) return false;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // The mask and the default set take effect only with their flags. Ignored signals and the
    // blocked mask survive an exec, so without this a child would inherit, say, an ignored SIGPIPE
    // from its caller.
    bool ok = posix_spawnattr_setflags(&FAttr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0 &&
              posix_spawnattr_setsigmask(&FAttr, &none) == 0 && posix_spawnattr_setsigdefault(&FAttr, &all) == 0;
    ok = ok && posix_spawn_file_actions_addopen(&FActions, 0, "/dev/null", O_RDONLY, 0) == 0;
    if (outputFd >= 0) {
      // The copy made by dup2 lacks the close-on-exec flag, so the program keeps descriptor 1
      // although the pipe itself was opened with O_CLOEXEC.
      ok = ok && posix_spawn_file_actions_adddup2(&FActions, outputFd, 1) == 0;
    } else {
      ok = ok && posix_spawn_file_actions_addopen(&FActions, 1, "/dev/null", O_WRONLY, 0) == 0;
    }
    ok = ok && posix_spawn_file_actions_addopen(&FActions, 2, "/dev/null", O_WRONLY, 0) == 0;
    // Descriptors opened without O_CLOEXEC (sockets, log files) must not leak
    // into programs that may outlive the daemon.
    ok = ok && posix_spawn_file_actions_addclosefrom_np(&FActions, 3) == 0;
    if (!workDirectory.empty()) {
      ok = ok && posix_spawn_file_actions_addchdir_np(&FActions, workDirectory.c_str()) == 0;
    }
    return ok;
  }

  // Needs a non-empty args, which Start has checked. The argv pointers borrow the strings of args,
  // so args must stay unchanged until the spawn returns; the const_cast only meets the C
  // signature.
  pid_t Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // "systemctl" is looked up in PATH, while "/bin/systemctl" and "./tool" are taken as paths.
    const bool searchPath = args[0].find('/') == std::string::npos;
    const int rc = searchPath ? posix_spawnp(&pid, argv[0], &FActions, &FAttr, argv.data(), environ)
                              : posix_spawn(&pid, argv[0], &FActions, &FAttr, argv.data(), environ);
    return rc == 0 ? pid : -1;
  }

 private:
  bool FReady = false;
  posix_spawnattr_t FAttr{};
  posix_spawn_file_actions_t FActions{};
};

// Returns the child's id or -1. An argument with a NUL inside is refused because argv holds C
// strings: "ab", NUL, "cd" would reach the program as "ab".
pid_t Start(const std::vector<std::string>& args, const std::string& workDirectory, int outputFd) {
  if (args.empty() || args[0].empty()) return -1;
  for (const std::string& arg : args) {
    if (arg.find('\0') != std::string::npos) return -1;
  }
  SpawnSetup setup;
  if (!setup.Prepare(workDirectory, outputFd)) return -1;
  return setup.Spawn(args);
}

// Follows the shell's convention: exit(3) gives 3, and an end by SIGKILL (9) gives 128 + 9 = 137.
// A program that itself exits with 137 looks the same.
int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Reads to the end of the stream instead of asking for the size, since files in /proc report a
// size of 0. An empty file gives an empty text, not nullopt.
std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // A /proc file of a process that ends meanwhile fails to read (ESRCH), which
  // the stream library raises instead of reporting: it reads as missing.
  try {
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return text;
  } catch (const std::ios_base::failure&) {
    return std::nullopt;
  }
}

std::string BaseName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// readlink neither ends the text with NUL nor tells when it cut it, so a result that fills the
// buffer counts as cut and is read again with twice the room: 1024, 2048 and so on up to 65536
// bytes, after which the answer is empty.
std::string ReadLink(const std::string& path) {
  std::vector<char> buffer(1024);
  for (;;) {
    const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(n));
    if (buffer.size() >= (1u << 16)) return {};
    buffer.resize(buffer.size() * 2);
  }
}

// In "123 (a) b) S 1" the last ")" ends the name, since the fields after it hold none, and the
// state letter stands two characters further. Text too short for that counts as gone.
bool IsZombie(const std::string& procFolder) {
  const auto stat = ReadWholeFile(procFolder + "/stat");
  if (!stat) return true;  // gone meanwhile
  // The name in parentheses may hold blanks and parentheses itself.
  const auto close = stat->rfind(')');
  if (close == std::string::npos || close + 2 >= stat->size()) return true;
  const char state = (*stat)[close + 2];
  return state == 'Z' || state == 'X' || state == 'x';
}

// Tries three sources in turn. The exe link cannot be read for kernel threads and, without the
// rights, for other users' processes; kernel threads have an empty cmdline too, which leaves comm,
// a name the kernel cuts to 15 characters.
std::string ExecutableName(const std::string& procFolder) {
  std::string exe = ReadLink(procFolder + "/exe");
  // The kernel adds this to the link once the program's file is unlinked, for example after an
  // upgrade: "/usr/bin/tool (deleted)" still yields "tool".
  const std::string deleted = " (deleted)";
  if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0) {
    exe.resize(exe.size() - deleted.size());
  }
  if (!exe.empty()) return BaseName(exe);
  if (const auto cmdline = ReadWholeFile(procFolder + "/cmdline"); cmdline && !cmdline->empty()) {
    // Arguments are separated by NUL, but a process that rewrites its title may leave one long
    // text, so the cut at the first blank follows: "/opt/srv -d main" gives "srv".
    const std::string first = cmdline->substr(0, cmdline->find('\0'));
    if (!first.empty()) return BaseName(first.substr(0, first.find(' ')));
  }
  if (auto comm = ReadWholeFile(procFolder + "/comm")) {
    while (!comm->empty() && comm->back() == '\n') comm->pop_back();
    return *comm;
  }
  return {};
}

// The fdinfo of a pidfd has a line such as "Pid:", a tab and 1234; strtol skips the tab. The
// number is -1 once the process is reaped, which ends here as nullopt.
std::optional<pid_t> PidOfHandle(int handle) {
  const auto info = ReadWholeFile("/proc/self/fdinfo/" + std::to_string(handle));
  if (!info) return std::nullopt;
  std::istringstream lines(*info);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("Pid:", 0) == 0) {
      const long pid = std::strtol(line.c_str() + 4, nullptr, 10);
      if (pid > 0) return static_cast<pid_t>(pid);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

pid_t StartProcess(const std::vector<std::string>& args, const std::string& workDirectory,
                   std::optional<int> niceValue) noexcept {
  try {
    const pid_t pid = Start(args, workDirectory, -1);
    // On Linux this reaches only the thread with that id, the child's first one; threads it
    // creates afterwards inherit the value.
    if (pid > 0 && niceValue) setpriority(PRIO_PROCESS, static_cast<id_t>(pid), *niceValue);
    return pid;
  } catch (...) {
    return -1;
  }
}

// The guard matters because waitpid takes -1 and 0 as "any child" and would steal the exit code of
// an unrelated one. It also lets callers pass on a failed start's -1 unchecked, as RunSystemctl
// does.
std::optional<int> WaitForChild(pid_t pid) noexcept {
  if (pid <= 0) return std::nullopt;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, 0);
    if (done == pid) return ExitCodeOf(status);
    if (done < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
}

// The thread takes the exit code, so nobody else may wait for this child afterwards. It captures
// pid by value because it outlives the call.
void ReapWhenEnded(pid_t pid) noexcept {
  if (pid <= 0) return;
  try {
    std::thread([pid] { WaitForChild(pid); }).detach();
  } catch (...) {
    // Without a thread the child stays a zombie until this process ends.
  }
}

std::optional<int> RunAndCapture(const std::vector<std::string>& args, std::string& output) noexcept {
  try {
    output.clear();
    int fds[2];
    // O_CLOEXEC keeps both ends out of programs that other code in this process starts meanwhile;
    // a stray copy of the write end would hold back the end of the output.
    if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t pid = Start(args, std::string(), fds[1]);
    // As long as this process held the write end, the loop below would never see the end of the
    // pipe.
    close(fds[1]);
    if (pid <= 0) {
      close(fds[0]);
      return std::nullopt;
    }
    char buffer[4096];
    // The pipe is drained before the wait: a child that fills it blocks until somebody reads, and
    // would then never end. Reading stops when the last holder of the write end has closed it.
    for (;;) {
      const ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      output.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    return WaitForChild(pid);
  } catch (...) {
    return std::nullopt;
  }
}

// A pidfd stands for the process itself and not for its number, so it cannot come to mean another
// process when the id is used again.
int OpenProcessHandle(pid_t pid) noexcept {
  if (pid <= 0) return -1;
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0 || fd >= 3) return fd;
  // A daemon that closed its standard descriptors would otherwise hand out 0,
  // which callers read as "no handle".
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

// A pidfd becomes readable when its process ends, child or not, so poll does the waiting and
// waitid only fetches the code. A time-out of 0 just looks; a failing poll also gives false.
bool WaitProcessHandle(int handle, int timeoutMs, std::optional<int>& exitCode) noexcept {
  exitCode.reset();
  pollfd item{handle, POLLIN, 0};
  for (;;) {
    const int ready = poll(&item, 1, timeoutMs < 0 ? -1 : timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    break;
  }
  siginfo_t info{};
  for (;;) {
    if (waitid(static_cast<idtype_t>(kIdTypePidFd), static_cast<id_t>(handle), &info, WEXITED) == 0) {
      // si_status holds the exit code after a normal exit and the signal's number otherwise, so
      // this matches ExitCodeOf.
      exitCode = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
      return true;
    }
    if (errno == EINTR) continue;
    return true;  // not a child of ours (or reaped already): it has ended all the same
  }
}

// Through the handle the signal cannot hit a later process with the same id.
bool KillProcessHandle(int handle) noexcept {
  return syscall(SYS_pidfd_send_signal, handle, SIGKILL, nullptr, 0) == 0;
}

bool CloseProcessHandle(int handle) noexcept {
  if (handle < 0) return false;
  siginfo_t info{};
  // With WNOHANG, success and si_pid 0 mean a child that still runs; success with an id means it
  // had ended and is reaped by this call; failure means there is no child to reap.
  const int rc = waitid(static_cast<idtype_t>(kIdTypePidFd), static_cast<id_t>(handle), &info, WEXITED | WNOHANG);
  if (rc == 0 && info.si_pid == 0) {
    // A child of ours that still runs.
    try {
      // The id must be read while the handle is still open. It stays the child's until the
      // background thread reaps it, since the kernel does not reuse the id of an unreaped child.
      if (const auto pid = PidOfHandle(handle)) ReapWhenEnded(*pid);
    } catch (...) {
    }
  }
  return close(handle) == 0;
}

// Processes may end while the list is made: one gone before its state is read is left out, one
// that goes just after may appear with an empty ExeName.
std::vector<ProcessEntry> ListProcesses() {
  std::vector<ProcessEntry> entries;
  const std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
  if (proc == nullptr) return entries;
  while (const dirent* entry = readdir(proc.get())) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string folder = "/proc/" + name;
    if (IsZombie(folder)) continue;
    ProcessEntry process;
    process.Pid = static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10));
    process.ExeName = ExecutableName(folder);
    entries.push_back(std::move(process));
  }
  return entries;
}

// Without the check, kill would take 0 as the caller's whole process group and -1 as every process
// it may signal.
bool KillProcessId(pid_t pid) noexcept { return pid > 0 && kill(pid, SIGKILL) == 0; }

pid_t CurrentProcessId() noexcept { return ::getpid(); }

// statm counts in pages, and its second field is the resident part: "2500 800 ..." with pages of
// 4096 bytes gives 3276800.
std::optional<std::uint64_t> ProcessResidentBytes(pid_t pid) noexcept {
  try {
    if (pid <= 0) return std::nullopt;
    const auto statm = ReadWholeFile("/proc/" + std::to_string(pid) + "/statm");
    if (!statm) return std::nullopt;
    std::istringstream fields(*statm);
    std::uint64_t size = 0;
    std::uint64_t resident = 0;
    if (!(fields >> size >> resident)) return std::nullopt;
    const long page = sysconf(_SC_PAGESIZE);
    return resident * static_cast<std::uint64_t>(page > 0 ? page : 4096);
  } catch (...) {
    return std::nullopt;
  }
}

// Each argument ends with a NUL, so empty ones survive: "a", NUL, NUL, "b", NUL gives "a", "" and
// "b". A last piece without its NUL is taken as it is.
std::vector<std::string> OwnCommandLine() {
  std::vector<std::string> args;
  const auto text = ReadWholeFile("/proc/self/cmdline");
  if (!text) return args;
  std::size_t start = 0;
  while (start < text->size()) {
    const auto end = text->find('\0', start);
    if (end == std::string::npos) {
      args.push_back(text->substr(start));
      break;
    }
    args.push_back(text->substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// Compares device and inode, so symbolic and hard links to the program match, while a new file put
// at the old path does not.
bool IsOwnExecutable(const std::string& path) noexcept {
  struct stat own {};
  struct stat other {};
  if (path.empty() || stat("/proc/self/exe", &own) != 0 || stat(path.c_str(), &other) != 0) return false;
  return own.st_dev == other.st_dev && own.st_ino == other.st_ino;
}

std::string SystemctlPath() {
  const auto configured = GetEnv("OVKELSRV_SYSTEMCTL");
  if (configured && !configured->empty()) return *configured;
  return access("/usr/bin/systemctl", X_OK) == 0 ? "/usr/bin/systemctl" : "/bin/systemctl";
}

// systemctl show also succeeds for a unit that does not exist and reports LoadState=not-found,
// which becomes Loaded = false and not nullopt. The "--" keeps a unit name with a leading dash
// from being read as an option.
std::optional<UnitState> QueryUnit(const std::string& unit) {
  std::string output;
  const auto code = RunAndCapture({SystemctlPath(), "show", "--property=LoadState,ActiveState", "--", unit}, output);
  if (!code || *code != 0) return std::nullopt;
  std::optional<std::string> loadState;
  std::optional<std::string> activeState;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("LoadState=", 0) == 0) loadState = line.substr(10);
    if (line.rfind("ActiveState=", 0) == 0) activeState = line.substr(12);
  }
  if (!loadState || !activeState) return std::nullopt;
  UnitState state;
  state.Loaded = !loadState->empty() && *loadState != "not-found";
  state.ActiveState = *activeState;
  return state;
}

// A systemctl that cannot be started gives -1, which WaitForChild turns into nullopt, so it reads
// as false just like a non-zero exit.
bool RunSystemctl(const std::string& verb, const std::vector<std::string>& options, const std::string& unit) {
  std::vector<std::string> args{SystemctlPath(), verb};
  args.insert(args.end(), options.begin(), options.end());
  if (!unit.empty()) {
    args.push_back("--");
    args.push_back(unit);
  }
  const auto code = WaitForChild(StartProcess(args, std::string()));
  return code && *code == 0;
}

// A soft limit of 1024 under a hard limit of 4096 becomes 4096. Raising up to the hard limit needs
// no privilege, and programs started afterwards inherit the new value.
std::uint64_t RaiseFileLimit() noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    const rlim_t old = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) limit.rlim_cur = old;
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace ov::platform
