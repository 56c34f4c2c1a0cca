// Test helper: runs a program as a child process with its standard output on a
// pipe or a pseudo-terminal, and waits for it with a time limit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ov::test {

class ChildProcess {
 public:
  // PipeAll and Terminal also take standard error (a terminal shows both).
  // File sends both to OutputFile (appended), so a child that writes much
  // never blocks on a reader; ReadOutput then reads the file.
  enum class Output { Pipe, Terminal, PipeAll, File };

  // Starts Program with Args; raises std::runtime_error when it cannot start.
  ChildProcess(const std::string& program, const std::vector<std::string>& args, Output output,
               const std::string& outputFile = {});
  ~ChildProcess();  // kills and reaps a child that still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return FPid; }
  // True once the child has installed a handler for Signal (read from /proc).
  bool WaitUntilHandles(int signal, std::chrono::milliseconds timeout) const;
  void Signal(int signal) const;
  // Exit code, or 128 + signal when killed by one, or -1 on time-out.
  int Wait(std::chrono::milliseconds timeout);
  // Everything the child wrote to standard output so far (non-blocking drain).
  const std::string& ReadOutput();

 private:
  pid_t FPid = -1;
  int FReadFd = -1;
  bool FReaped = false;
  std::string FOutput;
};

// Runs Body in a forked copy of this process, for what must not happen to
// the test process itself (giving up root). The child writes its report
// into the string Body gets and ends with Body's result as exit code. The
// child's report; Code gets the exit code (128 + the signal when one ended
// it, -1 when the fork failed). Call it while no other thread of the test
// holds a lock.
std::string RunForked(const std::function<int(std::string&)>& body, int& code);

// Inside such a child: becomes Uid and Gid, without supplementary groups;
// false when any of it fails.
bool BecomeUser(uid_t uid, gid_t gid);

// Another user's process beside the test: a forked copy of this process
// that becomes Uid and Gid and runs Body, which writes a byte to Ready once
// it is under way (the constructor returns then, or when the child ends)
// and may go on for ever; after Body the child waits. The destructor kills
// and reaps it. Body may use async-signal-safe calls only.
class OtherUsersProcess {
 public:
  OtherUsersProcess(uid_t uid, gid_t gid, const std::function<void(int ready)>& body);
  ~OtherUsersProcess();
  OtherUsersProcess(const OtherUsersProcess&) = delete;
  OtherUsersProcess& operator=(const OtherUsersProcess&) = delete;
  // Whether Body said it was under way.
  bool Ready() const { return FReady; }

 private:
  pid_t FPid = -1;
  bool FReady = false;
};

// Another user's process that swaps the entries A and B of Folder
// (renameat2 RENAME_EXCHANGE) over and over, with a short pause between
// swaps that keeps a processor free for the test.
std::unique_ptr<OtherUsersProcess> StartSwapping(uid_t uid, gid_t gid, const std::string& folder, const char* a,
                                                 const char* b);

}  // namespace ov::test
