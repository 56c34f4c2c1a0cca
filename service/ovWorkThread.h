// TWorkThread, the daemon's periodic work: the full reload that "/OVREFRESH"
// asks for, session expiry, and the reloads of the directory, permission
// objects, roles and users at their intervals, counted in passes of about
// one second. While the database connection is lost, each pass tries to
// rebuild it. The directory refresh runs on a thread of its own, one at a
// time, so that a directory that hangs stops no other step.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

class TovDaemonState;

class TWorkThread {
 public:
  // Created idle; OnTerminate runs on the work thread as its last act (the
  // host queues the end report for the main thread from it).
  TWorkThread(TovDaemonState& State, std::function<void(TWorkThread&)> OnTerminate);
  // Asks the thread to end and joins it. Never raises.
  ~TWorkThread();
  TWorkThread(const TWorkThread&) = delete;
  TWorkThread& operator=(const TWorkThread&) = delete;

  // Starts the run method with the nice value of the class library's
  // priority ordinal Priority. Call once.
  void Start(int Priority);
  // Asks the thread to end after its current pass. Safe from any thread.
  void Terminate() noexcept { FTerminated = true; }
  bool Terminated() const noexcept { return FTerminated.load(); }
  // True from Start until the run method has returned.
  bool Running() const noexcept { return FRunning.load(); }
  // Waits until the thread has ended. REQUIRES: not called on the thread itself.
  void WaitFor();

  // One pass of the run method for tick Ticks; raises what its steps raise.
  // A directory refresh it starts goes on after it returns. Public so that
  // the pass can be tested without the thread.
  void RunPass(std::uint32_t Ticks);
  // Waits until the directory refresh a pass started has ended. REQUIRES:
  // called where the passes run (the run method, or a test without it).
  void WaitForDirectoryRefresh();

 private:
  void Execute();
  // Starts RefreshLDAPStructure on the refresh thread. REQUIRES: none runs.
  void StartDirectoryRefresh();
  // Runs the state's KeepOwnerClaim first; then, while a repository's
  // connection is lost, tries to rebuild it, and logs once per fault when
  // connections went (each loss TovConfigManager::TakeConnectionLoss
  // tells) and when all came back (TovDaemonState::DatabaseDown).
  void WatchDatabaseConnection();

  TovDaemonState& FState;
  std::function<void(TWorkThread&)> FOnTerminate;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FRunning{false};
  std::thread FThread;
  std::thread FRefresh;                  // started and joined where the passes run
  std::atomic<bool> FRefreshing{false};  // from its start until RefreshLDAPStructure returned
};

// Reloads the directory when it is on and logs the result; false when it is
// off or the load failed. Raises nothing.
bool RefreshLDAPStructure(TovDaemonState& State);
