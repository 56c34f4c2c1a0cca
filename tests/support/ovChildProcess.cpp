/*
 * Starts programs and forked copies of the test process, collects what they write and turns their
 * wait status into one exit number. A ChildProcess is spawned by its constructor with its output
 * on a descriptor that is read without blocking; Wait polls the child and drains that descriptor
 * in the same loop, and the destructor kills a child not yet reaped. RunForked and
 * OtherUsersProcess fork without exec, so their bodies run on a copy of the test's memory and
 * report through a pipe. StartSwapping is an OtherUsersProcess with a fixed body.
 */
#include "support/ovChildProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace ov::test {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args, Output output,
                           const std::string& outputFile) {
  int writeFd = -1;
  if (output == Output::File) {
    // Nothing truncates the file, and the read descriptor below has an offset of its own that
    // starts at 0, so ReadOutput also returns what earlier runs appended.
    writeFd = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    FReadFd = writeFd < 0 ? -1 : ::open(outputFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (FReadFd < 0) {
      if (writeFd >= 0) ::close(writeFd);
      throw std::runtime_error("cannot open " + outputFile);
    }
  } else if (output == Output::Terminal) {
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    FReadFd = master;
    writeFd = slave;
  } else {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    FReadFd = fds[0];
    writeFd = fds[1];
  }
  ::fcntl(FReadFd, F_SETFL, ::fcntl(FReadFd, F_GETFL) | O_NONBLOCK);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, writeFd, STDOUT_FILENO);
  // With Pipe the child keeps the standard error it inherits from the test.
  if (output != Output::Pipe) posix_spawn_file_actions_adddup2(&actions, writeFd, STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, FReadFd);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The program is taken as a path, without a PATH search, and the child gets environ as it stands
  // at this moment: a caller must set variables before constructing.
  const int rc = ::posix_spawn(&FPid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(writeFd);
  if (rc != 0) {
    ::close(FReadFd);
    throw std::runtime_error("cannot start " + program);
  }
}

ChildProcess::~ChildProcess() {
  // Once reaped, the process number may belong to another process, so it must not be signalled any
  // more.
  if (!FReaped && FPid > 0) {
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
  }
  if (FReadFd >= 0) ::close(FReadFd);
}

bool ChildProcess::WaitUntilHandles(int signal, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The mask in /proc holds signal N in bit N - 1: SIGTERM, 15, is bit 14, hexadecimal 4000.
  const unsigned long long bit = 1ULL << (signal - 1);
  do {
    std::ifstream status("/proc/" + std::to_string(FPid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("SigCgt:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) & bit) != 0) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

void ChildProcess::Signal(int signal) const { ::kill(FPid, signal); }

int ChildProcess::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (true) {
    // Drained in every round, because a child stuck writing to a full pipe or terminal would never
    // exit.
    ReadOutput();
    const pid_t r = ::waitpid(FPid, &status, WNOHANG);
    if (r == FPid) break;
    // The child is left running and unreaped here, so Wait may be called again.
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  FReaped = true;
  // Picks up what the child wrote between the last drain and its exit.
  ReadOutput();
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

const std::string& ChildProcess::ReadOutput() {
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(FReadFd, buf, sizeof buf);
    // Nothing to read yet, end of file and an error all end the drain; what was gathered before
    // stays in FOutput.
    if (n <= 0) break;
    FOutput.append(buf, static_cast<size_t>(n));
  }
  return FOutput;
}

std::string RunForked(const std::function<int(std::string&)>& body, int& code) {
  code = -1;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return {};
  }
  if (pid == 0) {
    ::close(fds[0]);
    std::string report;
    // This is the exit code when body throws.
    int result = 125;
    try {
      result = body(report);
    } catch (...) {
      report += "raised";
    }
    for (std::size_t done = 0; done < report.size();) {
      const ssize_t n = ::write(fds[1], report.data() + done, report.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    // No exit handlers of the parent's objects: they belong to the test.
    ::_exit(result);
  }
  ::close(fds[1]);
  std::string report;
  char buffer[4096];
  // Read to the end before waitpid: with a report larger than the pipe holds, the child would
  // block in write while the parent waited for its exit.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    report.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  return report;
}

bool BecomeUser(uid_t uid, gid_t gid) {
  // The user goes last, since dropping root takes away the right to change the groups. Setting the
  // saved ids too bars the way back.
  return ::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 && ::setresuid(uid, uid, uid) == 0;
}

OtherUsersProcess::OtherUsersProcess(uid_t uid, gid_t gid, const std::function<void(int ready)>& body) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return;
  FPid = ::fork();
  if (FPid == 0) {
    ::close(ready[0]);
    if (BecomeUser(uid, gid)) body(ready[1]);
    ::close(ready[1]);
    // The child must not leave the constructor, or it would run the rest of the test a second
    // time.
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  ssize_t n;
  while ((n = ::read(ready[0], &byte, 1)) < 0 && errno == EINTR) {
  }
  // End of file without a byte means that BecomeUser failed, or that body returned or the child
  // died before reporting.
  FReady = n == 1;
  ::close(ready[0]);
}

OtherUsersProcess::~OtherUsersProcess() {
  // FPid is -1 when the pipe or the fork failed, and kill with -1 would signal every process it
  // may reach.
  if (FPid <= 0) return;
  ::kill(FPid, SIGKILL);
  while (::waitpid(FPid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

std::unique_ptr<OtherUsersProcess> StartSwapping(uid_t uid, gid_t gid, const std::string& folder, const char* a,
                                                 const char* b) {
  // Capturing by reference holds because the body runs in the child while the constructor call,
  // and so the arguments, still exist.
  return std::make_unique<OtherUsersProcess>(uid, gid, [&](int ready) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    (void)!::write(ready, "1", 1);
    // 20000 ns, so 20 microseconds at the least between swaps.
    const timespec pause{0, 20000};
    for (;;) {
      ::renameat2(dir, a, dir, b, RENAME_EXCHANGE);
      ::nanosleep(&pause, nullptr);
    }
  });
}

}  // namespace ov::test
