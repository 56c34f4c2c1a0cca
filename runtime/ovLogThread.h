// TovLogThread, the runtime object's writer: every 100 ms it takes the whole
// log queue and writes each record to the day file, to syslog, as an SNMP
// trap (errors, warnings, criticals) and to the coloured console.
//
// Day files: "<LogFile>-yyyymmdd.txt", then "-1", "-2"... once a file holds
// 104,857,600 bytes, measured by the bytes actually written, so a busy log
// never grows past the limit by more than one line. Lines are UTF-8 ending in
// CR LF; files are only appended to. The first batch of a process continues
// the last file of the day; the first batch of a new local day starts at the
// unnumbered file. A missing log folder is made 0750 and a new day file
// 0640, whatever the umask: the log shows callers' names and addresses.
//
// Syslog and traps carry the record's text on one line: control characters
// and the Unicode line and paragraph separators become blanks (CR LF one
// blank, as in the day file), so a caller's text cannot forge a line at the
// receiver; a text of more than 1,024 units is cut (its first 1,021 and
// "...").
//
// Day-file lines are written whole: of a write cut short (a full disk) the
// piece of a line is cut off again. While the file cannot be opened or
// written, its lines are counted; standard output is told once when that
// begins, with the file and the error, then at most once a minute with the
// count; the first batch written whole again logs the warning "<n> log lines
// lost (<file>: <error>)", so the file itself shows the gap.
//
// Records the owner's bounded queue had to drop are told of by one warning
// "<n> log lines dropped (log queue full)" in the next batch. A record logged for the local outputs
// only (TovConsoleTools::LogLocal) never goes to syslog or a trap.
//
// Threads: only this thread writes the outputs and ActiveLogFile,
// LogFileNumber and LogFileDate of the owner; it touches the queue only
// through FetchLogQueue, so loggers never wait for files, syslog, traps or
// the console. A failed output is reported by a line on standard output (the
// day file's as above) and does not stop the others; any other exception of a batch is reported the
// same way and the thread goes on with the next batch.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "base/system/ovDateTime.h"
#include "base/text/ovTypes.h"
#include "platform/ovSyslog.h"

class TovConsoleTools;
struct TovLogRecord;
namespace ov {
class LogDayFile;
}

class TovLogThread {
 public:
  // Does not start the thread; Owner outlives it.
  explicit TovLogThread(TovConsoleTools& Owner);
  // Terminate, when that has not happened yet.
  ~TovLogThread();
  TovLogThread(const TovLogThread&) = delete;
  TovLogThread& operator=(const TovLogThread&) = delete;

  // Starts the loop: FlushLogQueue, then a pause of 100 ms, until Terminate.
  void Start();
  // Tells the loop to end, waits for it and writes what is still queued.
  // Safe to call twice; never raises.
  void Terminate() noexcept;

  // Writes one batch: everything queued when it starts. Calls are serialised,
  // so a caller (a test, a shutdown) may run it while the loop runs; when it
  // returns, every record queued before the call has been written. Raises
  // nothing: failures go to standard output.
  void FlushLogQueue() noexcept;

  // Records taken from the queue since the start.
  std::uint64_t GetLogCount() const;

  // Syslog severity of a kind: critical 2, error 3, warning 4, note 5, debug
  // 7, every other kind 6.
  static int GetSysLogSeverity(TovLogInfoType Kind);
  // Console text attribute of a kind: info 3, error 12, warning 14, success
  // 10, debug 7, trace 8, critical 4, every other kind 15.
  static int GetConsoleColour(TovLogInfoType Kind);
  // The line as the console shows it: longer than 149 characters, its first
  // 146 and "..." (a surrogate pair is never cut in half).
  static String CutConsoleLine(StringView Line);
  // Text for syslog and traps: ov::OneLineText cut to 1,024 units.
  static String OneLineText(StringView Text);

  static constexpr std::int64_t kMaxLogFileSize = 104857600;

 private:
  void Execute();
  void WriteBatch();
  void WriteRecord(const TovLogRecord& Record, bool LogToFile, TDateTime Today, ov::LogDayFile& File);
  void TellOfLostLines(const ov::LogDayFile& File);
  void SendSysLog(const TovLogRecord& Record);
  void SendTrap(const TovLogRecord& Record);

  TovConsoleTools& FOwner;
  std::uint64_t FLogCount = 0;  // guarded by FFlushLock
  // The day file's failure (guarded by FFlushLock): lines lost since it
  // began, its cause, when standard output was last told, and a file whose
  // end a failed cut left inside a line.
  bool FFileFailing = false;
  std::uint64_t FLostLines = 0;
  std::string FLostCause;
  std::uint32_t FLossToldAt = 0;
  std::string FTornFile;
  ov::platform::SyslogSender FSysLogClient;
  mutable std::mutex FFlushLock;  // one batch at a time
  std::mutex FWakeLock;
  std::condition_variable FWake;
  bool FTerminated = false;  // guarded by FWakeLock
  std::thread FThread;
};
