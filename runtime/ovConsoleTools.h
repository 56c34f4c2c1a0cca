// TovConsoleTools, the runtime object of the service: logging (level filter,
// counters, the queue for the writer thread, the in-memory lists, the line
// text, day-file names, up time), command-line switches, console handling and
// the single-instance lock.
//
// Threads and locks. Log is called from every thread at once. LogLock guards
// LogQueue, IntLog and IntErrorLog and is the innermost lock of the process:
// nothing is logged and no other lock is taken while it is held. Flags,
// levels and counters are atomics. The plain fields below (names, instance,
// syslog and SNMP settings, AsService) are set by the creator right after
// construction, before the first Log call, and only read afterwards; the
// writer thread reads them only for records queued after that. LogFile,
// LogToFile, LogLevel and MaxIntLog are rewritten while the daemon runs:
// ApplyLogSettings writes them together and GetLogSettings reads them
// together. ActiveLogFile, LogFileNumber and LogFileDate are written by the
// writer thread only.
//
// Log bytes are bounded and a caller forges no line: a caller's text goes
// into a line through ov::CallerText, lines a caller can cause at will go
// through LogCallerCaused, and LogQueue holds at most kMaxLogQueueLines
// records and kMaxLogQueueBytes of them; beyond that a record is dropped and
// counted, and the writer tells of the count in one line.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "base/system/ovDateTime.h"
#include "base/text/ovText.h"
#include "base/text/ovTypes.h"
#include "base/text/ovVariant.h"
#include "base/text/ovVariantTypes.h"
#include "runtime/ovDocLog.h"
#include "runtime/ovLogLimiter.h"

class TovLogThread;

namespace ov {

// A value that one thread rewrites while others read it: every read is a
// whole copy. Safe from any thread; raises only on allocation failure.
template <typename T>
class SharedValue {
 public:
  SharedValue() = default;
  explicit SharedValue(T value) : FValue(std::move(value)) {}
  SharedValue(const SharedValue&) = delete;
  SharedValue& operator=(const SharedValue&) = delete;

  T Get() const {
    const std::lock_guard lock(FLock);
    return FValue;
  }
  void Set(T value) {
    const std::lock_guard lock(FLock);
    FValue = std::move(value);
  }
  SharedValue& operator=(T value) {
    Set(std::move(value));
    return *this;
  }
  operator T() const { return Get(); }

 private:
  mutable std::mutex FLock;
  T FValue{};
};

// A count that belongs to one day: it reads 0 on any other day and starts
// again from 0 at its first increment on a new day, so the daily reset can
// never swallow an increment of another thread. Lock-free.
class DayCounter {
 public:
  void Increment(std::int32_t today) noexcept;
  std::uint32_t Get(std::int32_t today) const noexcept;

 private:
  std::atomic<std::uint64_t> FPacked{0};  // day in the high half, count in the low
};

// Text, or for a text of more than Max units (Max at least 4) its first
// Max - 3 units (one less rather than half a surrogate pair) and "...".
String CutText(StringView Text, std::size_t Max);

// Text on one line whatever the reader: CR LF, and each other control
// character (C0, DEL, C1) and U+2028 and U+2029, become one blank; then cut
// to Max units as CutText does. Linear in the shown part only, so a long
// text costs no more than Max. Raises only on allocation failure.
String OneLineText(StringView Text, std::size_t Max);

// The most of a caller's text that a log line, a syslog message or a trap
// shows.
inline constexpr std::size_t kMaxCallerText = 256;
// Text as it may stand in a log line when a caller supplied it (or a peer
// such as the directory): on one line and at most kMaxCallerText units
// (OneLineText), so it cannot forge or hide a line nor steer a terminal.
inline String CallerText(StringView Text) { return OneLineText(Text, kMaxCallerText); }

}  // namespace ov

// A queued log record.
struct TovLogRecord {
  TDateTime TimeStamp = 0;
  String Address;
  TovLogInfoType LogInfoType = ovLog_Info;
  String LogType;  // the kind's text as the line shows it (lower case)
  String Text;
  String DocId;
  String StackId;
  String User;
  String Application;
  TovMetaData MetaData;
  bool LocalOnly = false;  // for the day file and the console only (LogLocal)
};
using TovLogRecords = std::vector<TovLogRecord>;

// The settings the service settings rewrite on every reload, read as a whole.
struct TovLogSettings {
  String LogFile;
  bool LogToFile = true;
  int LogLevel = 4;
  int MaxIntLog = 500;
};

// The document log and the reading of day files come from TovDocLog.
class TovConsoleTools : public TovDocLog {
 public:
  // GMTDateTime selects the log clock (UTC instead of local time). Starts the
  // writer thread last. Raises only on allocation failure or when the thread
  // cannot start.
  explicit TovConsoleTools(bool GMTDateTime = false);
  // Stops the writer thread after it has written what is still queued.
  ~TovConsoleTools();
  TovConsoleTools(const TovConsoleTools&) = delete;
  TovConsoleTools& operator=(const TovConsoleTools&) = delete;

  // --- Logging ---------------------------------------------------------------

  // Logs Msg with the kind Typ; returns the log line, or empty when the level
  // filter drops it. Internal events pass Address "localhost" and TimeStamp 0
  // (now on the log clock); Origin is not used. Counts errors, warnings and
  // criticals also when the level drops them; an error whose text names an
  // access violation counts and shows as critical. Safe from any thread;
  // takes LogLock briefly and never waits on output. Raises only on
  // allocation failure (LogLock is released on the way out).
  String Log(TovLogInfoType Typ, StringView Msg, StringView Address = u"localhost", TDateTime TimeStamp = 0,
             TovLogOriginType Origin = ovLOT_System);
  String Log(StringView Typ, StringView Msg, StringView Address = u"localhost", TDateTime TimeStamp = 0,
             TovLogOriginType Origin = ovLOT_System);
  // As Log, for a line that holds a secret (the instance token): it goes to
  // the day file and the console only, never to the in-memory lists (which
  // callers read), syslog or an SNMP trap.
  String LogLocal(TovLogInfoType Typ, StringView Msg, StringView Address = u"localhost");
  // As Log, for a line that a caller can cause at will: Kind's limiter lets
  // a fixed number a second through and counts the rest, and the first line
  // of Kind after such a second, or FlushCallerLines, is preceded by
  // "<n> log lines left out (<Kind's name>)". A line the level drops is not
  // counted. Raises nothing: logging never fails the request that caused it.
  void LogCallerCaused(ov::TovCallerLine Kind, TovLogInfoType Typ, StringView Msg, StringView Address);
  // Writes the summaries of every kind whose second has ended with lines
  // left out; for a caller that looks about every second. Raises nothing.
  void FlushCallerLines();
  // Logs CurNode with the kind text "status" (unknown, so level 4 or more).
  void WStringStatusCallbackProc(StringView CurNode);
  static TovLogInfoType SelectLogType(bool Selection, TovLogInfoType LogTypeTrue, TovLogInfoType LogTypeFalse);

  // The line: "dd.mm.yy hh:nn:ss-zzz" (":" the locale's time separator), a
  // blank, the address padded with blanks to 15, a blank, the kind text cut
  // and padded with dots to 10, ": " and Msg with CR LF and LF turned into
  // blanks (the rule for the system's own texts; a caller's text comes
  // through ov::CallerText). With ShortenIPV6Address an address of more
  // than 15 characters is written as its first 12 and "...". Raises
  // EConvertError for a time stamp outside the years 1 to 9999.
  static String CreateLogTextW(StringView Typ, StringView Msg, TDateTime TimeStamp, StringView Address,
                               bool ShortenIPV6Address);
  static String CreateLogTextW(TovLogInfoType Typ, StringView Msg, TDateTime TimeStamp, StringView Address,
                               bool ShortenIPV6Address);
  // The same line as UTF-8 bytes (our files and sockets carry UTF-8).
  static AnsiString CreateLogText(StringView Typ, StringView Msg, TDateTime TimeStamp, StringView Address,
                                  bool ShortenIPV6Address);
  static AnsiString CreateLogText(TovLogInfoType Typ, StringView Msg, TDateTime TimeStamp, StringView Address,
                                  bool ShortenIPV6Address);
  static String GetLogTypeText(TovLogInfoType Typ);
  static TovLogInfoType GetLogTypeFromText(StringView Typ);

  // Level 5 or more admits every kind; below that errors and criticals need
  // 1, warnings and notes 2, debug, blob, meta, subject and unknown 4, trace
  // 5, every other kind 3. Level 0 admits nothing.
  static bool IsLogTypeEnabled(int Level, TovLogInfoType Kind);
  // Now in UTC when UseGMTDateTime, else local now; the replaceable clock.
  TDateTime GetLogTime() const;
  // A record field by field; a TimeStamp of 0 becomes GetLogTime.
  TovLogRecord CreateLogRecord(TovLogInfoType Kind, StringView KindText, StringView Msg, TDateTime TimeStamp,
                               StringView Address, StringView DocId, StringView StackId, StringView User,
                               StringView Application, const TovMetaData& MetaData) const;
  // Under LogLock: appends every queued record, oldest first, to List and
  // empties the queue.
  void FetchLogQueue(TovLogRecords& List);
  // The number of queued records; an atomic read without the lock, a hint.
  int GetLogQueueCount() const;
  // The bound of LogQueue: records, and bytes of their memory (the record
  // and its texts). A record that would pass either is dropped from the
  // queue (the returned line and the in-memory lists still have it) and
  // counted. Tests lower it; the defaults below hold otherwise.
  void SetLogQueueLimit(std::size_t Lines, std::size_t Bytes);
  // The records dropped since the last call, which start again from 0; the
  // writer logs them as "<n> log lines dropped (log queue full)". Lock-free.
  std::uint64_t TakeDroppedLogLines();
  static constexpr std::size_t kMaxLogQueueLines = 50000;
  static constexpr std::size_t kMaxLogQueueBytes = 32u << 20;

  // Publishes the four settings together; a MaxIntLog below the list lengths
  // shortens the lists only as lines are added (one dropped per line).
  void ApplyLogSettings(StringView LogFile, bool LogToFile, int LogLevel, int MaxIntLog);
  // The four settings as one consistent copy.
  TovLogSettings GetLogSettings() const;

  // Copies of the in-memory lists, oldest line first, taken under LogLock.
  std::vector<String> GetIntLog() const;
  std::vector<String> GetIntErrorLog() const;
  // Under LogLock empties both lists; false only on an exception.
  bool ClearIntLog();

  // --- Day files ---------------------------------------------------------------

  // LogFile, "-", the log clock's date as yyyymmdd, "-" LogFileNumber when it
  // is above 0, ".txt".
  String GetLogFileName() const;
  // The number of the last of today's files (0 the unnumbered one) before the
  // first missing number; 0 when even the unnumbered file is missing.
  int GetLastLogFileNumber() const;

  // --- Counters and up time ----------------------------------------------------

  // Each first runs CheckErrWarnReset. Safe from any thread.
  std::uint32_t SysErrors();
  std::uint32_t SysWarnings();
  std::uint32_t SysCriticals();
  std::uint32_t SysErrorsToday();
  std::uint32_t SysWarningsToday();
  std::uint32_t SysCriticalsToday();
  // True (once, for one caller) when the local date has moved past CheckDate;
  // the day counters then read 0 until counted again.
  bool CheckErrWarnReset();
  // Whole seconds since StartDate on the log clock, at least 1.
  std::uint32_t GetServiceUpTime() const;

  // --- Command line (arguments as the kernel keeps them) -------------------------

  // Argument Index: 0 the program's full path, 1 to n the arguments; empty
  // past the last or below 0.
  static String ParamStrW(int Index);
  // Argument 0 and every non-empty argument, each followed by a blank, trimmed.
  static String GetOwnCommandLine();
  // The value of the first switch Prefix + Name of this process's command line
  // as an unconverted text Variant; Default, unchanged, when there is none
  // (ov::GetStartParam). Safe from any thread; raises nothing.
  static Variant GetStartParam(StringView Name, const Variant& Default, AnsiStringView Prefix);
  // As GetStartParam, converted by StrToVarExt to ResultType (1: Default's
  // type). Default when there is none or the conversion fails.
  static Variant GetStartParamEx(StringView Name, const Variant& Default, AnsiStringView Prefix,
                                 std::uint16_t ResultType);
  // The switch reader of the factory and the host: the first switch
  // ParamPrefix + Name (name part before the first ParamValueSeparator),
  // converted to Default's type (booleans by the yes-words, integers with 0
  // for an empty value and -1 for no number); else the key Name of the
  // section "Parameters" of DefaultStartParamIni when that file exists; else
  // Default. Raises nothing; an exception's text goes to Message.
  Variant GetStartParameter(StringView Name, const Variant& Default, AnsiStringView ParamPrefix,
                            AnsiStringView ParamValueSeparator);
  // Empties Values and adds the value of every switch Prefix + Name in
  // argument order; true. The static form lets exceptions through, the
  // member form swallows them.
  static bool GetStartParams(StringView Name, std::vector<String>& Values, AnsiStringView Prefix);
  bool GetStartParameters(StringView Name, std::vector<String>& Values, AnsiStringView Prefix);
  // True when the only argument is "/?", "-?" or "--?".
  static bool GetHelpStartParamState();
  // Each element as "\"" Prefix element "\"" and a blank, the whole trimmed.
  static String BuildParamString(const std::vector<String>& Params, AnsiStringView Prefix);

  // --- Console -----------------------------------------------------------------

  // True when a terminal on standard input held a key, which is consumed.
  static bool KeyPressed();
  // Checks for a key every 500 ms until one comes or, with WaitSeconds above
  // 0, more than that time has passed; true then. Without a terminal on
  // standard input no key comes: a wait above 0 still takes its time, a wait
  // of 0 or less returns false at once. Waits through ov::platform::Pause
  // (a fake clock moves instead).
  static bool WaitForKeypressed(int WaitSeconds);
  // Clears a terminal on standard output; true (also without a terminal).
  static bool ClsConsole();
  // Stores the console settings of this program under HKCU "Console\".
  // True; false on an exception.
  bool RegisterConsoleSettings();
  // Title ServerName, with " (instance id n)" when InstanceId is above 0.
  // False when standard output is no terminal.
  bool SetConsoleTitle();

  // --- Single-instance lock ----------------------------------------------------

  // True when this process now holds the lock MutexName. False when a
  // process of this installation (the same root folder) holds it (Message
  // then empty), or when it could not be made or another program holds it
  // (Message says why, with that program's pid).
  bool RegisterMutex(StringView MutexName);
  // True when the lock exists. The lock itself stays held until the process
  // ends, so other processes keep being refused meanwhile.
  bool CloseMutex(StringView MutexName);
  // True when some process, this one included, holds the lock.
  bool IsMutexActive(StringView MutexName);
  // Waits up to Wait milliseconds for another holder to let go and takes the
  // lock then; true (also on time-out) unless an exception occurs.
  bool WaitForMutex(StringView MutexName, int Wait);

  // --- Fields ------------------------------------------------------------------

  mutable std::mutex LogLock;  // guards LogQueue, IntLog, IntErrorLog
  std::uint8_t LogTimeStampLen = 21;
  int StdOutputHandle = 1;  // the writer's console: standard output
  String ConnectionString;
  const bool UseGMTDateTime;
  String Version = u"4.4.0";
  std::atomic<std::uint32_t> isysErrors{0};
  std::atomic<std::uint32_t> isysWarnings{0};
  std::atomic<std::uint32_t> isysCriticals{0};
  ov::DayCounter isysErrorsToday;
  ov::DayCounter isysWarningsToday;
  ov::DayCounter isysCriticalsToday;
  ov::SharedValue<String> Message;  // last error of the switch and lock operations
  std::atomic<int> LogLevel{4};
  std::atomic<std::uint64_t> LogCount{0};
  std::atomic<std::uint64_t> DocLogCount{0};
  ov::SharedValue<String> LogFile;
  std::atomic<bool> LogToFile{true};
  ov::SharedValue<String> ActiveLogFile;  // written by the writer thread
  std::atomic<int> LogFileNumber{0};      // written by the writer thread
  std::atomic<TDateTime> LogFileDate{0};  // written by the writer thread
  std::deque<String> IntLog;              // guarded by LogLock; GetIntLog for a copy
  std::deque<String> IntErrorLog;         // guarded by LogLock; GetIntErrorLog for a copy
  TovLogRecords LogQueue;                 // guarded by LogLock
  std::atomic<int> MaxIntLog{500};
  bool AsService = false;
  int InstanceId = 0;
  AnsiString InstanceToken;
  String ServerName;
  String ServerTechName;
  String MutexName;
  TDateTime StartDate = 0;
  std::atomic<TDateTime> CheckDate{0};
  String DefaultStartParamIni;
  // The document log's settings, written and read by TovDocLog under its lock.
  bool WriteDocLogDatabase = true;
  bool WriteDocMetaDatabase = false;
  std::vector<String> DocLogMetaFields;
  int DocLogRetention = 30;
  std::atomic<int> DocLogLevel{4};
  bool SysLogActive = false;
  String SysLogServer = u"localhost";
  int SysLogPort = 514;
  int SysLogFacility = 16;
  int SysLogLevel = 2;
  std::uint32_t SysLogTimeOut = 2000;
  bool SNMPActive = false;
  String SNMPServer;
  int SNMPPort = 0;
  std::unique_ptr<TovLogThread> LogThread;

 private:
  String LogRecord(StringView Typ, StringView Msg, StringView Address, TDateTime TimeStamp, bool LocalOnly);
  void CountKind(TovLogInfoType Kind, std::int32_t Today);
  bool MoveCheckDate(std::int32_t Today);
  String LogFileNameFor(StringView Base, int Number) const;

  std::atomic<int> FLogQueueCount{0};
  std::size_t FLogQueueBytes = 0;                        // guarded by LogLock
  std::size_t FMaxQueueLines = kMaxLogQueueLines;        // guarded by LogLock
  std::size_t FMaxQueueBytes = kMaxLogQueueBytes;        // guarded by LogLock
  std::atomic<std::uint64_t> FDroppedLines{0};
  ov::TovLogLimiter FCallerLines;
  mutable std::mutex FSettingsLock;  // ApplyLogSettings / GetLogSettings
};
