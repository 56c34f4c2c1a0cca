#include "runtime/ovLogThread.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "base/system/ovFiles.h"
#include "base/system/ovToolsEvo2.h"
#include "platform/ovClock.h"
#include "platform/ovConsole.h"
#include "platform/ovFileSystem.h"
#include "platform/ovSnmpTrap.h"
#include "runtime/ovConsoleTools.h"

using ov::StringToUtf8;
using ov::Utf8ToString;

namespace {

constexpr std::size_t kConsoleMax = 149;
// The most of a record's text that a syslog message or a trap carries.
constexpr std::size_t kSentTextMax = 1024;

void Report(const std::string& line) { ov::platform::WriteStdout(line + "\n"); }

// The log shows who called with what: no world access to its folder or files.
constexpr unsigned kLogFolderMode = ov::platform::kPrivateFolderMode;
constexpr unsigned kLogFileMode = ov::platform::kPrivateFileMode;

// The folder of File and its missing parents.
void CreateLogFolder(const String& file) {
  const std::string path = StringToUtf8(file);
  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) ov::platform::MakeFolders(path.substr(0, slash), kLogFolderMode);
}

// Lines go to the file in blocks of about this size, each write whole lines.
constexpr std::size_t kWriteBlock = 64 * 1024;
// While the day file fails, standard output is told again at most this often.
constexpr std::uint32_t kLossReportMs = 60000;

}  // namespace

// The day files of one batch. Lines are collected and written in blocks of
// whole lines; of a write cut short (a full disk, a size limit) only the whole
// lines stay, the piece of the next one is cut off again. Lines that do not
// reach the file are counted, and the batch's first failure is kept to be
// told of once, not once per line.
class ov::LogDayFile {
 public:
  // TornFile names the file whose end a failed cut left inside a line, for
  // this and the next batches: its next write first ends that line.
  explicit LogDayFile(std::string& TornFile) : FTornFile(TornFile) {}
  ~LogDayFile() { Close(); }
  LogDayFile(const LogDayFile&) = delete;
  LogDayFile& operator=(const LogDayFile&) = delete;

  // Opens Name for appending, making its folder when needed; false when that
  // fails, and every line added then counts as lost.
  bool Open(const String& name) {
    FPath = StringToUtf8(name);
    FFile = ov::platform::FileHandle::OpenForAppend(FPath, kLogFileMode);
    if (!FFile.IsOpen()) {
      CreateLogFolder(name);
      FFile = ov::platform::FileHandle::OpenForAppend(FPath, kLogFileMode);
    }
    if (!FFile.IsOpen()) {
      const int error = FFile.Error();
      Fail(TovFiles::FileExists(name) ? "could not append file for write operation (" : "rewrite file exception (",
           error, true);
      return false;
    }
    FSize = static_cast<std::int64_t>(FFile.Size().value_or(0));
    return true;
  }

  bool IsOpen() const { return FFile.IsOpen(); }
  // The bytes in the file and those waiting to be written.
  std::int64_t Size() const { return FSize + static_cast<std::int64_t>(FPending.size()); }

  // Line: one log line ending with LF.
  void Add(const std::string& line) {
    if (!FFile.IsOpen()) {
      ++FLost;
      return;
    }
    FPending += line;
    ++FPendingLines;
    if (FPending.size() >= kWriteBlock) Flush();
  }

  void Close() {
    if (!FFile.IsOpen()) return;
    Flush();
    if (!FFile.Close()) Fail("EXCEPTION: closefile exception (ioresult ", FFile.Error(), true);
  }

  bool Failed() const { return !FFailure.empty(); }
  // The first failure as standard output shows it, and as "<file>: <error>".
  const std::string& Failure() const { return FFailure; }
  const std::string& Cause() const { return FCause; }
  std::uint64_t Lost() const { return FLost; }
  std::uint64_t Written() const { return FWritten; }

 private:
  void Flush() {
    if (FPending.empty()) return;
    if (FTornFile == FPath) {
      if (FFile.Write("\r\n", 2) != 2) {
        Fail("EXCEPTION: writing logfile exception (", FFile.Error(), false);
        return Settle(0);
      }
      FSize += 2;
      FTornFile.clear();
    }
    const std::size_t written = FFile.Write(FPending.data(), FPending.size());
    if (written == FPending.size()) {
      FSize += static_cast<std::int64_t>(written);
      FWritten += FPendingLines;
      FPending.clear();
      FPendingLines = 0;
      return;
    }
    const int error = FFile.Error();
    const std::size_t lf = written == 0 ? std::string::npos : FPending.rfind('\n', written - 1);
    const std::size_t whole = lf == std::string::npos ? 0 : lf + 1;
    // Half a line must not stay: the next line would be glued to it. The
    // end is taken from the file itself, which is only ever appended to.
    const std::optional<std::uint64_t> end = FFile.Size();
    if (whole < written && !(end && *end >= written - whole && FFile.Truncate(*end - (written - whole)))) {
      FTornFile = FPath;
      FSize += static_cast<std::int64_t>(written - whole);
    }
    Fail("EXCEPTION: writing logfile exception (", error, false);
    Settle(whole);
  }

  // The first Kept bytes of the waiting lines are in the file, the rest lost.
  void Settle(std::size_t kept) {
    const auto linesIn = static_cast<std::uint64_t>(
        std::count(FPending.begin(), FPending.begin() + static_cast<std::ptrdiff_t>(kept), '\n'));
    FSize += static_cast<std::int64_t>(kept);
    FWritten += linesIn;
    FLost += FPendingLines - linesIn;
    FPending.clear();
    FPendingLines = 0;
  }

  void Fail(const std::string& head, int error, bool withNumber) {
    if (Failed()) return;
    FCause = FPath + ": " + std::strerror(error);
    FFailure = head + (withNumber ? std::to_string(error) + ", " : std::string()) + FCause + ")";
  }

  std::string& FTornFile;
  ov::platform::FileHandle FFile;
  std::string FPath;
  std::int64_t FSize = 0;  // bytes in the file
  std::string FPending;    // whole lines not yet written
  std::uint64_t FPendingLines = 0;
  std::uint64_t FWritten = 0, FLost = 0;
  std::string FFailure, FCause;
};

TovLogThread::TovLogThread(TovConsoleTools& Owner) : FOwner(Owner) {}

TovLogThread::~TovLogThread() { Terminate(); }

void TovLogThread::Start() { FThread = std::thread([this] { Execute(); }); }

void TovLogThread::Terminate() noexcept {
  {
    const std::lock_guard lock(FWakeLock);
    FTerminated = true;
  }
  FWake.notify_all();
  if (FThread.joinable()) FThread.join();
}

void TovLogThread::Execute() {
  std::unique_lock lock(FWakeLock);
  while (!FTerminated) {
    lock.unlock();
    FlushLogQueue();
    lock.lock();
    FWake.wait_for(lock, std::chrono::milliseconds(100), [this] { return FTerminated; });
  }
  lock.unlock();
  // What was queued before the owner went away.
  FlushLogQueue();
}

std::uint64_t TovLogThread::GetLogCount() const {
  const std::lock_guard lock(FFlushLock);
  return FLogCount;
}

void TovLogThread::FlushLogQueue() noexcept {
  try {
    const std::lock_guard lock(FFlushLock);
    WriteBatch();
  } catch (const std::exception& e) {
    // Left alone, the exception would end the thread and the queue would grow
    // for ever.
    Report("EXCEPTION: log writer exception (" + std::string(e.what()) + ")");
  } catch (...) {
    Report("EXCEPTION: log writer exception (unknown)");
  }
}

void TovLogThread::WriteBatch() {
  TovLogRecords batch;
  if (FOwner.GetLogQueueCount() != 0) FOwner.FetchLogQueue(batch);
  // The queue has room again: what it had to drop is told of in this batch.
  if (const std::uint64_t dropped = FOwner.TakeDroppedLogLines()) {
    FOwner.Log(ovLog_Warning,
               ov::IntToStr(static_cast<std::int64_t>(dropped)) + u" log lines dropped (log queue full)");
    FOwner.FetchLogQueue(batch);
  }
  if (batch.empty()) return;
  const bool logToFile = FOwner.LogToFile.load();
  const String logFile = FOwner.LogFile.Get();
  const TDateTime today = Date();

  if (FLogCount == 0) FOwner.LogFileNumber = FOwner.GetLastLogFileNumber();
  if (FLogCount == 0 || FLogCount % 1000 == 0 || today != FOwner.LogFileDate.load()) CreateLogFolder(logFile);
  if (today != FOwner.LogFileDate.load()) {
    FOwner.LogFileDate = today;
    FOwner.LogFileNumber = 0;
  }
  FOwner.ActiveLogFile = FOwner.GetLogFileName();

  ov::LogDayFile file(FTornFile);
  if (logToFile) file.Open(FOwner.ActiveLogFile.Get());

  for (const TovLogRecord& record : batch) {
    ++FLogCount;
    try {
      WriteRecord(record, logToFile, today, file);
    } catch (const std::exception& e) {
      // One bad record must not cost the rest of the batch.
      Report("EXCEPTION: log writer exception (" + std::string(e.what()) + ")");
    }
  }
  file.Close();
  TellOfLostLines(file);
}

void TovLogThread::TellOfLostLines(const ov::LogDayFile& file) {
  const std::uint32_t now = ov::platform::TickCount32();
  if (file.Failed()) {
    // Told when it begins and then once a minute, not once per line.
    const bool begins = !FFileFailing;
    if (begins) FLostCause = file.Cause();
    FFileFailing = true;
    FLostLines += file.Lost();
    if (begins || now - FLossToldAt >= kLossReportMs) {
      FLossToldAt = now;
      Report(file.Failure() +
             (FLostLines > 0 ? ": " + std::to_string(FLostLines) + " log lines lost so far" : std::string()));
    }
  } else if (FFileFailing && file.Written() > 0) {
    // In the file itself, so that its reader sees the gap.
    if (FLostLines > 0)
      FOwner.Log(ovLog_Warning, ov::IntToStr(static_cast<std::int64_t>(FLostLines)) + u" log lines lost (" +
                                    Utf8ToString(FLostCause) + u")");
    FFileFailing = false;
    FLostLines = 0;
  }
}

void TovLogThread::WriteRecord(const TovLogRecord& record, bool logToFile, TDateTime today, ov::LogDayFile& file) {
  {
    const String line = TovConsoleTools::CreateLogTextW(record.LogType, record.Text, record.TimeStamp,
                                                        record.Address, true);
    if (logToFile) {
      // Rolled by the bytes written so far, so no batch carries a file past
      // the limit.
      while (file.IsOpen() && file.Size() >= kMaxLogFileSize) {
        file.Close();
        FOwner.LogFileNumber = FOwner.LogFileNumber.load() + 1;
        FOwner.LogFileDate = today;
        FOwner.ActiveLogFile = FOwner.GetLogFileName();
        file.Open(FOwner.ActiveLogFile.Get());
      }
      file.Add(StringToUtf8(line) + "\r\n");
    }
    // A record for the local outputs only (it holds a secret) never leaves the machine.
    if (!record.LocalOnly && FOwner.SysLogActive && record.LogInfoType != ovLog_Trace &&
        TovConsoleTools::IsLogTypeEnabled(FOwner.SysLogLevel, record.LogInfoType))
      SendSysLog(record);
    if (!record.LocalOnly && FOwner.SNMPActive &&
        (record.LogInfoType == ovLog_Error || record.LogInfoType == ovLog_Warning ||
         record.LogInfoType == ovLog_Critical))
      SendTrap(record);
    if (!FOwner.AsService)
      ov::platform::WriteConsoleLine(StringToUtf8(CutConsoleLine(line)), GetConsoleColour(record.LogInfoType));
  }
}

void TovLogThread::SendSysLog(const TovLogRecord& Record) {
  std::string error;
  if (!FSysLogClient.IsOpen() &&
      !FSysLogClient.Open(StringToUtf8(FOwner.SysLogServer), FOwner.SysLogPort,
                          static_cast<int>(FOwner.SysLogTimeOut), error)) {
    Report("EXCEPTION: could not contact syslog server (" + error + ")");
    return;
  }
  const int priority = FOwner.SysLogFacility * 8 + GetSysLogSeverity(Record.LogInfoType);
  if (!FSysLogClient.Send(priority, StringToUtf8(UpperCaseStr(FOwner.ServerTechName)),
                          StringToUtf8(OneLineText(Record.Text)), error))
    Report("EXCEPTION: could not contact syslog server (" + error + ")");
}

void TovLogThread::SendTrap(const TovLogRecord& Record) {
  static const ov::FormatSettings kFixedSeparators;
  // Whole milliseconds first: a day fraction is not exact enough to tell a
  // half second from its neighbours.
  const long long upMs = std::llround((FOwner.GetLogTime() - FOwner.StartDate) * 86400000.0);
  long long upSeconds = upMs / 1000;
  const long long rest = upMs % 1000;
  if (rest > 500 || (rest == 500 && upSeconds % 2 != 0)) ++upSeconds;
  if (upSeconds < 0) upSeconds = 0;
  const std::string base = "1.3.6.1.4.1.32473";
  ov::platform::SnmpTrap trap;
  trap.Enterprise = base;
  trap.UpTimeHundredths = static_cast<std::uint32_t>(upMs > 0 ? upMs / 10 : 0);
  trap.Bindings = {
      {base + ".0", StringToUtf8(FOwner.ServerName)},
      {base + ".1", StringToUtf8(FOwner.ServerTechName)},
      {base + ".2", StringToUtf8(FormatDateTime(u"yyyy-mm-dd hh:nn:ss", FOwner.StartDate, kFixedSeparators))},
      {base + ".3", std::to_string(upSeconds)},
      {base + ".4", StringToUtf8(TovConsoleTools::GetLogTypeText(Record.LogInfoType))},
      {base + ".5", StringToUtf8(OneLineText(Record.Text))},
  };
  std::string error;
  if (!ov::platform::SendSnmpV1Trap(StringToUtf8(FOwner.SNMPServer), FOwner.SNMPPort, trap, error))
    Report("EXCEPTION: could not contact snmp server (" + error + ")");
}

int TovLogThread::GetSysLogSeverity(TovLogInfoType Kind) {
  switch (Kind) {
    case ovLog_Critical:
      return 2;
    case ovLog_Error:
      return 3;
    case ovLog_Warning:
      return 4;
    case ovLog_Note:
      return 5;
    case ovLog_Debug:
      return 7;
    default:
      return 6;
  }
}

int TovLogThread::GetConsoleColour(TovLogInfoType Kind) {
  switch (Kind) {
    case ovLog_Info:
      return 3;
    case ovLog_Error:
      return 12;
    case ovLog_Warning:
      return 14;
    case ovLog_Success:
      return 10;
    case ovLog_Debug:
      return 7;
    case ovLog_Trace:
      return 8;
    case ovLog_Critical:
      return 4;
    default:
      return 15;
  }
}

String TovLogThread::OneLineText(StringView Text) { return ov::OneLineText(Text, kSentTextMax); }

String TovLogThread::CutConsoleLine(StringView Line) { return ov::CutText(Line, kConsoleMax); }
