#include "runtime/ovLogThread.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/system/ovFiles.h"
#include "base/system/ovToolsEvo2.h"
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

std::string ErrnoText(int number) { return std::to_string(number); }

}  // namespace

// The day file of one batch: opened for appending, with its size as the
// kernel sees it, so the roll counts the bytes really written.
class ov::LogDayFile {
 public:
  ~LogDayFile() { Close(); }

  // False with the failure reported on standard output.
  bool Open(const String& name) {
    const std::string path = StringToUtf8(name);
    FFile = ov::platform::OpenForAppend(path, kLogFileMode);
    if (!FFile) {
      CreateLogFolder(name);
      FFile = ov::platform::OpenForAppend(path, kLogFileMode);
    }
    if (!FFile) {
      const int error = errno;
      if (TovFiles::FileExists(name))
        Report("could not append file for write operation (" + ErrnoText(error) + ")");
      else
        Report("rewrite file exception (" + ErrnoText(error) + ")");
      FOpenError = std::strerror(error);
      return false;
    }
    std::fseek(FFile, 0, SEEK_END);
    const long size = std::ftell(FFile);
    FSize = size > 0 ? size : 0;
    return true;
  }

  bool IsOpen() const { return FFile != nullptr; }
  std::int64_t Size() const { return FSize; }

  void Write(const std::string& bytes) {
    if (!FFile) {
      Report("EXCEPTION: writing logfile exception (" + FOpenError + ")");
      return;
    }
    const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), FFile);
    FSize += static_cast<std::int64_t>(written);
    if (written != bytes.size()) Report("EXCEPTION: writing logfile exception (" + std::string(std::strerror(errno)) + ")");
  }

  void Close() {
    if (!FFile) return;
    if (std::fclose(FFile) != 0) Report("EXCEPTION: closefile exception (ioresult " + ErrnoText(errno) + ")");
    FFile = nullptr;
  }

 private:
  std::FILE* FFile = nullptr;
  std::int64_t FSize = 0;
  std::string FOpenError = "file not open";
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

  ov::LogDayFile file;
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
      file.Write(StringToUtf8(line) + "\r\n");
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

String TovLogThread::OneLineText(StringView Text) {
  String line;
  line.reserve(Text.size());
  for (std::size_t i = 0; i < Text.size(); ++i) {
    const Char c = Text[i];
    if (c == u'\r' && i + 1 < Text.size() && Text[i + 1] == u'\n') continue;  // CR LF: the LF's blank
    line += c < 0x20 || (c >= 0x7F && c <= 0x9F) ? u' ' : c;
  }
  return ov::CutText(line, kSentTextMax);
}

String TovLogThread::CutConsoleLine(StringView Line) { return ov::CutText(Line, kConsoleMax); }
