/*
 * Runs the service side of a daemon: logging, error counters, start switches, the console and the
 * single-instance lock. A log call ends in LogRecord, which counts the line, filters it by level,
 * formats it and then, under LogLock, puts a record into the bounded queue and the text into the
 * in-memory lists. FetchLogQueue empties that queue for the output side. The log settings have a
 * lock of their own, while counters and levels are atomics, so the level filter takes no lock. The
 * switch readers all decide through the same ov:: functions, so a switch means the same
 * everywhere.
 */
#include "runtime/ovConsoleTools.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <fstream>
#include <thread>

#include "base/system/ovFiles.h"
#include "base/system/ovOrven.h"
#include "base/system/ovRegistry.h"
#include "base/system/ovStartParams.h"
#include "base/system/ovTools.h"
#include "base/system/ovToolsEvo2.h"
#include "base/text/ovFormatSettings.h"
#include "platform/ovCommandLine.h"
#include "platform/ovConsole.h"
#include "platform/ovFileSystem.h"
#include "platform/ovInstanceLock.h"
#include "platform/ovMachine.h"
#include "runtime/ovLogThread.h"

using ov::AnsiToString;
using ov::StringToUtf8;
using ov::ToolboxTrim;
using ov::Utf8ToString;

// --- Day counter ----------------------------------------------------------------

void ov::DayCounter::Increment(std::int32_t today) noexcept {
  // One 64-bit word holds the day in its upper half and the count in its lower half, so both
  // change in a single step. With day 45000 and count 7 stored, another call on that day stores
  // count 8, and a call on day 45001 stores that day with count 1.
  const std::uint64_t day = static_cast<std::uint32_t>(today);
  std::uint64_t old = FPacked.load(std::memory_order_relaxed);
  for (;;) {
    const std::uint64_t next = (old >> 32) == day ? old + 1 : (day << 32) | 1;
    // A failed exchange loads the current word into old, so the next round computes from what
    // another thread has just stored. The weak form may also fail without a reason, which the loop
    // absorbs. Relaxed order is enough, because the word guards no other data.
    if (FPacked.compare_exchange_weak(old, next, std::memory_order_relaxed)) return;
  }
}

// Day and count come from the same load, so a count of yesterday is never given out as today's.
// For another day the answer is 0 and the word stays unchanged.
std::uint32_t ov::DayCounter::Get(std::int32_t today) const noexcept {
  const std::uint64_t packed = FPacked.load(std::memory_order_relaxed);
  return (packed >> 32) == static_cast<std::uint32_t>(today) ? static_cast<std::uint32_t>(packed) : 0;
}

namespace {

// Wide enough for the longest dotted IPv4 address; CreateLogTextW pads shorter ones to keep the
// columns in line.
constexpr std::size_t kAddressWidth = 15;
constexpr std::size_t kKindWidth = 10;

// A TDateTime counts days, with the time of day as its fraction, so the floor is the day number.
// It comes from Date and not from GetLogTime, so UseGMTDateTime has no influence on when the
// counters change their day.
std::int32_t TodayNumber() { return static_cast<std::int32_t>(std::floor(Date())); }

// Writes the last two decimal digits only: 7 gives "07" and 123 gives "23". Expects a value that
// is not negative.
void AppendTwoDigits(String& out, int value) {
  out += static_cast<Char>(u'0' + value / 10 % 10);
  out += static_cast<Char>(u'0' + value % 10);
}

// "dd.mm.yy hh:nn:ss-zzz"; written by hand because every Log call needs it.
void AppendTimeStamp(String& out, TDateTime stamp) {
  int year, month, day, hour, minute, second, msec;
  DecodeDate(stamp, year, month, day);
  DecodeTime(stamp, hour, minute, second, msec);
  // A zero separator is left out, which makes the stamp two characters shorter: 19 instead of 21.
  // The constructor therefore measures the length instead of assuming it.
  const Char separator = ov::FormatSettings::Process()->TimeSeparator;
  AppendTwoDigits(out, day);
  out += u'.';
  AppendTwoDigits(out, month);
  out += u'.';
  AppendTwoDigits(out, year % 100);
  out += u' ';
  AppendTwoDigits(out, hour);
  if (separator) out += separator;
  AppendTwoDigits(out, minute);
  if (separator) out += separator;
  AppendTwoDigits(out, second);
  out += u'-';
  // Three digits in two steps: 45 gives "0" and then "45".
  out += static_cast<Char>(u'0' + msec / 100);
  AppendTwoDigits(out, msec % 100);
}

// Knows the English, German and Italian wording. The message is put into upper case first, so a
// new marker has to be written in capitals.
bool IsAccessViolationText(StringView msg) {
  const String upper = UpperCaseStr(msg);
  for (const StringView marker : {StringView(u"ACCESS VIOLATION"), StringView(u"ZUGRIFFSVERLETZUNG"),
                                  StringView(u"VIOLAZIONE DI ACCESSO")})
    if (upper.find(marker) != String::npos) return true;
  return false;
}

// Appends Line and drops the oldest one when the list has grown past Max: one
// per added line, so a list above a lowered limit keeps its length.
void AppendLimited(std::deque<String>& list, const String& line, int max) {
  list.push_back(line);
  // Compared as signed numbers: a negative limit turned into an unsigned one would be huge and
  // nothing would ever be dropped. With a limit of 0 the list does not grow.
  if (static_cast<long long>(list.size()) > max) list.pop_front();
}

// What a queued record costs in memory, as the queue's bound counts it.
std::size_t RecordBytes(const TovLogRecord& record) {
  // Counts the lengths of the texts, not their reserved memory, and nothing that MetaData may hold
  // outside the record itself.
  return sizeof(TovLogRecord) + sizeof(Char) * (record.Address.size() + record.LogType.size() + record.Text.size() +
                                                record.DocId.size() + record.StackId.size() + record.User.size() +
                                                record.Application.size());
}

// The arguments without the program path, which ParamStrW gives for index 0.
std::vector<String> Arguments() {
  std::vector<String> arguments;
  for (const std::string& argument : ov::platform::CommandLineArguments())
    arguments.push_back(Utf8ToString(argument));
  return arguments;
}

// The value of Argument when it is the switch Prefix + Name: its name part is
// cut at the first Separator. The one switch reader (ov::FindStartParam)
// decides, given the argument with "=" in the separator's place; a null
// Variant when it is not the switch.
Variant SwitchValue(const String& argument, StringView name, AnsiStringView prefix, AnsiStringView separator,
                    TVarType resultType, const Variant& dflt) {
  // With the separator ":" the argument "--port:8080" is rewritten to "--port=8080" before the
  // reader sees it.
  String candidate = argument;
  if (separator != "=") {
    const String sep = AnsiToString(separator);
    const std::size_t at = sep.empty() ? String::npos : argument.find(sep);
    // An "=" ahead of the separator means that the separator belongs to the value, as in
    // "--path=c:\data" read with ":". An empty separator matches nothing.
    if (at == String::npos || argument.find(u'=') < at) return Variant::Null();
    candidate = argument.substr(0, at) + u"=" + argument.substr(at + sep.size());
  }
  // Asked twice on purpose: the first call, with Null as the default, only finds out whether this
  // is the switch. The second alone could not tell a found value from a returned default.
  if (ov::FindStartParam({candidate}, name, Variant::Null(), prefix, varUString).IsNull()) return Variant::Null();
  return ov::FindStartParam({candidate}, name, dflt, prefix, resultType);
}

// The key Name of the section "Parameters" of an ini file, section and key
// names without regard to case; nullopt when the file, section or key is
// missing.
std::optional<String> ReadIniParameter(StringView fileName, StringView name) {
  std::ifstream in(StringToUtf8(fileName), std::ios::binary);
  if (!in) return std::nullopt;
  std::string raw;
  bool inSection = false;
  const String wantedKey = UpperCaseStr(ToolboxTrim(name));
  while (std::getline(in, raw)) {
    const String line = ToolboxTrim(Utf8ToString(raw));
    if (line.empty() || line[0] == u';') continue;
    if (line.front() == u'[' && line.back() == u']') {
      // The first and last characters differ, so the line has at least two and the length less two
      // cannot wrap. Each header sets the flag anew, so leaving the section ends the search in it,
      // and a second section of that name is searched too.
      inSection = UpperCaseStr(ToolboxTrim(StringView(line).substr(1, line.size() - 2))) == u"PARAMETERS";
      continue;
    }
    const std::size_t equals = line.find(u'=');
    if (!inSection || equals == String::npos) continue;
    // The line is split at its first "=", so "a=b=c" gives "b=c" for the key a. The first matching
    // key wins.
    if (UpperCaseStr(ToolboxTrim(StringView(line).substr(0, equals))) == wantedKey)
      return ToolboxTrim(StringView(line).substr(equals + 1));
  }
  return std::nullopt;
}

// The type of the default decides how the text is read. For integers and booleans the whole text
// must be a number: "12" is read, while "12x" gives the default because only two of its three
// characters were used. A boolean is true for every number but 0, and the word "true" gives the
// default. Other types receive the text itself.
Variant IniValueOfType(const String& text, const Variant& dflt) {
  const TVarType type = TovVariantTypes::GetVarType(dflt);
  if (ov::IsIntegerVarType(type) || type == varBoolean) {
    long long value = 0;
    std::size_t used = 0;
    try {
      value = std::stoll(StringToUtf8(text), &used, 10);
    } catch (...) {
      // Reached for text without digits and for numbers beyond 64 bits; both then count as
      // unreadable.
      used = 0;
    }
    const bool readable = used > 0 && used == StringToUtf8(text).size();
    if (type == varBoolean) return Variant(readable ? value != 0 : dflt.AsBoolean());
    return readable ? Variant(static_cast<std::int64_t>(value)).VarAsType(type) : dflt;
  }
  return Variant(text);
}

}  // namespace

// Max includes the three dots: a text of 12 units with Max 10 keeps 7 units and ends in "...". Max
// must be at least 3, as the subtraction is unsigned.
String ov::CutText(StringView Text, std::size_t Max) {
  if (Text.size() <= Max) return String(Text);
  std::size_t cut = Max - 3;
  // A first half of a surrogate pair at the cut is dropped too, because alone it is no valid
  // character. The result is then one unit shorter than Max.
  if (cut > 0 && Text[cut - 1] >= 0xD800 && Text[cut - 1] <= 0xDBFF) --cut;
  String shown(Text.substr(0, cut));
  shown += u"...";
  return shown;
}

String ov::OneLineText(StringView Text, std::size_t Max) {
  String line;
  line.reserve(std::min(Text.size(), Max + 1));
  // One unit past Max tells CutText that the text goes on.
  for (std::size_t i = 0; i < Text.size() && line.size() <= Max; ++i) {
    const Char c = Text[i];
    if (c == u'\r' && i + 1 < Text.size() && Text[i + 1] == u'\n') continue;  // CR LF: the LF's blank
    // Besides the ASCII and C1 control characters this covers the Unicode line and paragraph
    // separators, so the result cannot start a new line in a viewer that honours them.
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
    line += control ? u' ' : c;
  }
  return CutText(line, Max);
}

// --- Construction ---------------------------------------------------------------

TovConsoleTools::TovConsoleTools(bool GMTDateTime) : UseGMTDateTime(GMTDateTime) {
  String stamp;
  AppendTimeStamp(stamp, GetLogTime());
  LogTimeStampLen = static_cast<std::uint8_t>(stamp.size());
  // Without a connection string the object still comes up, so logging is possible on a machine
  // whose installation cannot be read.
  try {
    ConnectionString = TovOrven::GetConnectionString(false);
  } catch (...) {
  }
  const String programName = ov::ProgramBaseName(Utf8ToString(ov::platform::ExecutablePath()));
  LogFile = TovOrven::GetLogPath() + programName;
  ServerName = TovOrven::GetProgramName();
  ServerTechName = TovOrven::GetProgramTechName();
  MutexName = programName;
  StartDate = GetLogTime();
  CheckDate = static_cast<TDateTime>(TodayNumber());
  LogFileDate = static_cast<TDateTime>(TodayNumber());
  // The order matters: the number is searched with LogFile, and the active name is built from
  // LogFile and this number.
  LogFileNumber = GetLastLogFileNumber();
  ActiveLogFile = GetLogFileName();
  // Comes last, because the thread receives a reference to this object and may use it as soon as
  // it runs.
  LogThread = std::make_unique<TovLogThread>(*this);
  LogThread->Start();
}

TovConsoleTools::~TovConsoleTools() {
  // Called in the destructor's body, while the queue and the locks the thread may use still exist.
  if (LogThread) LogThread->Terminate();
}

// --- Logging ----------------------------------------------------------------------

String TovConsoleTools::Log(TovLogInfoType Typ, StringView Msg, StringView Address, TDateTime TimeStamp,
                            TovLogOriginType Origin) {
  // The kind travels as text, and LogRecord turns it back into a TovLogInfoType. A new type
  // therefore needs a text that GetLogTypeFromText recognises, or its counting and filtering go
  // wrong.
  return Log(GetLogTypeText(Typ), Msg, Address, TimeStamp, Origin);
}

String TovConsoleTools::Log(StringView Typ, StringView Msg, StringView Address, TDateTime TimeStamp,
                            TovLogOriginType /*Origin*/) {
  return LogRecord(Typ, Msg, Address, TimeStamp, false);
}

String TovConsoleTools::LogLocal(TovLogInfoType Typ, StringView Msg, StringView Address) {
  // The local flag keeps the line out of both in-memory lists and marks the queued record, so that
  // an output can tell.
  return LogRecord(GetLogTypeText(Typ), Msg, Address, 0, true);
}

String TovConsoleTools::LogRecord(StringView Typ, StringView Msg, StringView Address, TDateTime TimeStamp,
                                  bool LocalOnly) {
  // Counting happens ahead of the level filter, so LogCount and the error counters include lines
  // that are not written.
  LogCount.fetch_add(1, std::memory_order_relaxed);
  String kindText = LowerCaseStr(Typ);
  TovLogInfoType kind = GetLogTypeFromText(kindText);
  const TDateTime moment = TimeStamp != 0 ? TimeStamp : GetLogTime();
  const std::int32_t today = TodayNumber();
  MoveCheckDate(today);
  // Has to precede CountKind and the filter: an access violation reported as an error is counted
  // as critical only, and the line shows the new kind.
  if (kind == ovLog_Error && IsAccessViolationText(Msg)) {
    kind = ovLog_Critical;
    kindText = GetLogTypeText(kind);
  }
  CountKind(kind, today);
  // A disabled kind returns empty text and saves the cost of formatting and locking.
  if (!IsLogTypeEnabled(LogLevel.load(std::memory_order_relaxed), kind)) return {};

  String line = CreateLogTextW(kindText, Msg, moment, Address, false);
  // The record carries the moment of the returned line, so the file, syslog
  // and the in-memory list agree on the time.
  TovLogRecord record =
      CreateLogRecord(kind, kindText, Msg, moment, Address, u"", u"", u"SYSTEM", u"", TovMetaData());
  record.LocalOnly = LocalOnly;
  const int max = MaxIntLog.load(std::memory_order_relaxed);
  // Taken before the record is moved into the queue, since a moved-from record no longer has its
  // texts.
  const std::size_t bytes = RecordBytes(record);
  {
    const std::lock_guard lock(LogLock);
    // Bounded, so that loggers faster than the outputs cannot eat the memory.
    if (LogQueue.size() < FMaxQueueLines && FLogQueueBytes + bytes <= FMaxQueueBytes) {
      LogQueue.push_back(std::move(record));
      FLogQueueBytes += bytes;
      // Published for GetLogQueueCount, which reads it without the lock.
      FLogQueueCount.store(static_cast<int>(LogQueue.size()), std::memory_order_release);
    } else {
      // Only the queued copy is lost: the line still enters the in-memory lists below and is
      // returned. TakeDroppedLogLines reports the number.
      FDroppedLines.fetch_add(1, std::memory_order_relaxed);
    }
    // The lists are answered to callers ("/OVGETLOGXML"): a local line holds a secret.
    if (!LocalOnly) {
      AppendLimited(IntLog, line, max);
      // Errors and critical lines are kept in a second list as well, where a flood of ordinary
      // lines cannot push them out.
      if (kind == ovLog_Error || kind == ovLog_Critical) AppendLimited(IntErrorLog, line, max);
    }
  }
  return line;
}

void TovConsoleTools::LogCallerCaused(ov::TovCallerLine Kind, TovLogInfoType Typ, StringView Msg,
                                      StringView Address) {
  // Tested before Admit, so a line hidden by the level is not counted against its kind.
  if (!IsLogTypeEnabled(LogLevel.load(std::memory_order_relaxed), Typ)) return;
  try {
    std::optional<String> summary;
    const bool admitted = FCallerLines.Admit(Kind, summary);
    // A summary is written whether or not the present line is admitted, and ahead of it, so it
    // stands before the newer line in the log.
    if (summary) Log(ov::CallerLineType(Kind), *summary, u"localhost");
    if (admitted) Log(Typ, Msg, Address);
  } catch (...) {
  }
}

// Writes the summaries that are due without waiting for another line of the same kind, which
// LogCallerCaused would need. Exceptions end here.
void TovConsoleTools::FlushCallerLines() {
  try {
    for (const auto& [kind, summary] : FCallerLines.TakeDue()) Log(ov::CallerLineType(kind), summary, u"localhost");
  } catch (...) {
  }
}

void TovConsoleTools::WStringStatusCallbackProc(StringView CurNode) { Log(u"status", CurNode, u"localhost", 0); }

TovLogInfoType TovConsoleTools::SelectLogType(bool Selection, TovLogInfoType LogTypeTrue,
                                              TovLogInfoType LogTypeFalse) {
  return Selection ? LogTypeTrue : LogTypeFalse;
}

// Builds the stamp, the address padded with blanks to 15 characters, the kind filled with dots to
// 10, and the message in one line. The kind "error" appears as "error.....: ". A kind longer than
// 10 characters is cut.
String TovConsoleTools::CreateLogTextW(StringView Typ, StringView Msg, TDateTime TimeStamp, StringView Address,
                                       bool ShortenIPV6Address) {
  String line;
  line.reserve(kAddressWidth + kKindWidth + Msg.size() + 32);
  AppendTimeStamp(line, TimeStamp);
  line += u' ';
  // Twelve characters and three dots make exactly the column width. Without shortening, a longer
  // address is written in full and moves the rest of the line to the right.
  if (ShortenIPV6Address && Address.size() > kAddressWidth) {
    line.append(Address.substr(0, 12));
    line += u"...";
  } else {
    line.append(Address);
    if (Address.size() < kAddressWidth) line.append(kAddressWidth - Address.size(), u' ');
  }
  line += u' ';
  const StringView kind = Typ.substr(0, kKindWidth);
  line.append(kind);
  line.append(kKindWidth - kind.size(), u'.');
  line += u": ";
  // CR LF and a lone LF become one blank; a lone CR stays.
  std::size_t from = 0;
  for (std::size_t lf = Msg.find(u'\n'); lf != StringView::npos; lf = Msg.find(u'\n', from)) {
    // The test against from keeps the look back inside the part not yet written. For "a", CR LF,
    // LF, "b" the first round drops the CR, the second writes just a blank, and the result has two
    // blanks between the letters.
    const std::size_t end = lf > from && Msg[lf - 1] == u'\r' ? lf - 1 : lf;
    line.append(Msg.substr(from, end - from));
    line += u' ';
    from = lf + 1;
  }
  line.append(Msg.substr(from));
  return line;
}

String TovConsoleTools::CreateLogTextW(TovLogInfoType Typ, StringView Msg, TDateTime TimeStamp, StringView Address,
                                       bool ShortenIPV6Address) {
  return CreateLogTextW(GetLogTypeText(Typ), Msg, TimeStamp, Address, ShortenIPV6Address);
}

// The AnsiString returned holds UTF-8.
AnsiString TovConsoleTools::CreateLogText(StringView Typ, StringView Msg, TDateTime TimeStamp, StringView Address,
                                          bool ShortenIPV6Address) {
  return StringToUtf8(CreateLogTextW(Typ, Msg, TimeStamp, Address, ShortenIPV6Address));
}

AnsiString TovConsoleTools::CreateLogText(TovLogInfoType Typ, StringView Msg, TDateTime TimeStamp,
                                          StringView Address, bool ShortenIPV6Address) {
  return CreateLogText(GetLogTypeText(Typ), Msg, TimeStamp, Address, ShortenIPV6Address);
}

String TovConsoleTools::GetLogTypeText(TovLogInfoType Typ) { return TovEnumTypes::GetLogTypeText(Typ); }

TovLogInfoType TovConsoleTools::GetLogTypeFromText(StringView Typ) { return TovEnumTypes::GetLogTypeFromText(Typ); }

// The levels build on each other: 1 lets errors and critical lines through, 2 adds warnings and
// notes, 3 the ordinary kinds, 4 the debugging kinds and 5 everything, including trace. At 0 or
// below nothing passes. A kind without a case of its own belongs to level 3.
bool TovConsoleTools::IsLogTypeEnabled(int Level, TovLogInfoType Kind) {
  if (Level >= 5) return true;
  switch (Kind) {
    case ovLog_Error:
    case ovLog_Critical:
      return Level >= 1;
    case ovLog_Warning:
    case ovLog_Note:
      return Level >= 2;
    case ovLog_Debug:
    case ovLog_Blob:
    case ovLog_Meta:
    case ovLog_Subject:
    case ovLog_Unknown:
      return Level >= 4;
    case ovLog_Trace:
      return false;
    default:
      return Level >= 3;
  }
}

// The one clock for log stamps, file names and the up time. StartDate comes from it too, so the
// difference in GetServiceUpTime compares like with like.
TDateTime TovConsoleTools::GetLogTime() const { return UseGMTDateTime ? TovDateTime::GMTNow() : Now(); }

TovLogRecord TovConsoleTools::CreateLogRecord(TovLogInfoType Kind, StringView KindText, StringView Msg,
                                              TDateTime TimeStamp, StringView Address, StringView DocId,
                                              StringView StackId, StringView User, StringView Application,
                                              const TovMetaData& MetaData) const {
  TovLogRecord record;
  // Zero stands for now, as in LogRecord.
  record.TimeStamp = TimeStamp != 0 ? TimeStamp : GetLogTime();
  record.Address = Address;
  record.LogInfoType = Kind;
  record.LogType = KindText;
  record.Text = Msg;
  record.DocId = DocId;
  record.StackId = StackId;
  record.User = User;
  record.Application = Application;
  record.MetaData = MetaData;
  return record;
}

void TovConsoleTools::FetchLogQueue(TovLogRecords& List) {
  const std::lock_guard lock(LogLock);
  // Swapping with an empty list moves no record and holds the lock only briefly. A list that still
  // has records gets the new ones at its end, which keeps the order.
  if (List.empty()) {
    List.swap(LogQueue);
  } else {
    for (TovLogRecord& record : LogQueue) List.push_back(std::move(record));
    LogQueue.clear();
  }
  // Bytes and count are reset under the same lock that emptied the queue; otherwise LogRecord
  // would go on refusing lines for space that is free again.
  FLogQueueBytes = 0;
  FLogQueueCount.store(0, std::memory_order_release);
}

// The value may be outdated as soon as it is returned, so it serves to decide whether a fetch is
// worthwhile, not how many records it brings.
int TovConsoleTools::GetLogQueueCount() const { return FLogQueueCount.load(std::memory_order_acquire); }

// A lower limit removes nothing that is queued already; new lines are refused until the queue has
// been fetched.
void TovConsoleTools::SetLogQueueLimit(std::size_t Lines, std::size_t Bytes) {
  const std::lock_guard lock(LogLock);
  FMaxQueueLines = Lines;
  FMaxQueueBytes = Bytes;
}

// Reads and clears in one step, so a dropped line is reported once even when others are being
// dropped meanwhile.
std::uint64_t TovConsoleTools::TakeDroppedLogLines() { return FDroppedLines.exchange(0, std::memory_order_relaxed); }

void TovConsoleTools::ApplyLogSettings(StringView NewLogFile, bool NewLogToFile, int NewLogLevel,
                                       int NewMaxIntLog) {
  // The lock makes the four values one set for GetLogSettings. LogRecord reads level and list
  // limit without it, so a line logged during the change may meet one old and one new value.
  const std::lock_guard lock(FSettingsLock);
  LogFile = String(NewLogFile);
  LogToFile = NewLogToFile;
  LogLevel = NewLogLevel;
  MaxIntLog = NewMaxIntLog;
}

TovLogSettings TovConsoleTools::GetLogSettings() const {
  const std::lock_guard lock(FSettingsLock);
  return {LogFile.Get(), LogToFile.load(), LogLevel.load(), MaxIntLog.load()};
}

std::vector<String> TovConsoleTools::GetIntLog() const {
  // Returns a copy made under the lock, so the caller can walk through it while logging goes on.
  const std::lock_guard lock(LogLock);
  return {IntLog.begin(), IntLog.end()};
}

std::vector<String> TovConsoleTools::GetIntErrorLog() const {
  const std::lock_guard lock(LogLock);
  return {IntErrorLog.begin(), IntErrorLog.end()};
}

// Empties the two in-memory lists only; queued records and the counters stay.
bool TovConsoleTools::ClearIntLog() {
  try {
    const std::lock_guard lock(LogLock);
    IntLog.clear();
    IntErrorLog.clear();
    return true;
  } catch (...) {
    return false;
  }
}

// --- Day files ----------------------------------------------------------------------

String TovConsoleTools::LogFileNameFor(StringView Base, int Number) const {
  // The base "svc-0" becomes "svc-0-", the day as yyyymmdd and ".txt"; the number 2 adds "-2"
  // before the extension. Number 0 is the first file of a day and shows no number.
  String name(Base);
  name += u'-';
  name += FormatDateTime(u"yyyymmdd", GetLogTime());
  if (Number > 0) name += u'-' + Utf8ToString(std::to_string(Number));
  name += u".txt";
  return name;
}

String TovConsoleTools::GetLogFileName() const { return LogFileNameFor(LogFile.Get(), LogFileNumber.load()); }

// Goes up from 0 until a file is missing, so a restart finds the last file of the day. With the
// numbers 0, 1 and 2 present the result is 2; with 0, 1 and 3 it is 1, as the search ends at the
// gap. With no file it is 0.
int TovConsoleTools::GetLastLogFileNumber() const {
  // Read once, so a change of LogFile during the search cannot mix two bases.
  const String base = LogFile.Get();
  const auto exists = [&](int number) {
    return ov::platform::GetEntryInfo(StringToUtf8(LogFileNameFor(base, number))).Kind ==
           ov::platform::EntryKind::File;
  };
  if (!exists(0)) return 0;
  int number = 0;
  while (exists(number + 1)) ++number;
  return number;
}

// --- Counters and up time ---------------------------------------------------------------

void TovConsoleTools::CountKind(TovLogInfoType Kind, std::int32_t Today) {
  // Each of the three kinds has a total since the start and a count for the day, which are raised
  // together. Other kinds are not counted here.
  switch (Kind) {
    case ovLog_Error:
      ++isysErrors;
      isysErrorsToday.Increment(Today);
      break;
    case ovLog_Warning:
      ++isysWarnings;
      isysWarningsToday.Increment(Today);
      break;
    case ovLog_Critical:
      ++isysCriticals;
      isysCriticalsToday.Increment(Today);
      break;
    default:
      break;
  }
}

// True for the one thread that actually moves the date. When another thread was faster, the failed
// exchange loads its date into seen and the loop ends with false.
bool TovConsoleTools::MoveCheckDate(std::int32_t Today) {
  const TDateTime today = static_cast<TDateTime>(Today);
  TDateTime seen = CheckDate.load();
  // The day counters carry their own day; only the date needs moving.
  while (seen != today)
    if (CheckDate.compare_exchange_weak(seen, today)) return true;
  return false;
}

bool TovConsoleTools::CheckErrWarnReset() { return MoveCheckDate(TodayNumber()); }

// The total since the start; a new day does not reset it.
std::uint32_t TovConsoleTools::SysErrors() {
  CheckErrWarnReset();
  return isysErrors.load();
}
std::uint32_t TovConsoleTools::SysWarnings() {
  CheckErrWarnReset();
  return isysWarnings.load();
}
std::uint32_t TovConsoleTools::SysCriticals() {
  CheckErrWarnReset();
  return isysCriticals.load();
}
// The counter compares its own day with today, so after midnight the answer is 0 even before the
// first error of the new day.
std::uint32_t TovConsoleTools::SysErrorsToday() {
  CheckErrWarnReset();
  return isysErrorsToday.Get(TodayNumber());
}
std::uint32_t TovConsoleTools::SysWarningsToday() {
  CheckErrWarnReset();
  return isysWarningsToday.Get(TodayNumber());
}
std::uint32_t TovConsoleTools::SysCriticalsToday() {
  CheckErrWarnReset();
  return isysCriticalsToday.Get(TodayNumber());
}

std::uint32_t TovConsoleTools::GetServiceUpTime() const {
  // The small addition lifts a whole second that floating-point arithmetic left just below its
  // value, such as 4.9999999, so the floor gives 5.
  const double seconds = std::floor((GetLogTime() - StartDate) * 86400.0 + 1e-6);
  // Written as a negation so that a value that is no number ends here as well. The first second
  // and a clock set back also give 1, so the result is never 0. The upper end stays at the largest
  // 32-bit number instead of overflowing.
  if (!(seconds >= 1)) return 1;
  return seconds >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(seconds);
}

// --- Command line -------------------------------------------------------------------------

String TovConsoleTools::ParamStrW(int Index) {
  // Index 0 is the executable and the arguments count from 1. An index outside the range gives
  // empty text.
  if (Index < 0) return {};
  if (Index == 0) return Utf8ToString(ov::platform::ExecutablePath());
  const std::vector<std::string> arguments = ov::platform::CommandLineArguments();
  return static_cast<std::size_t>(Index) <= arguments.size() ? Utf8ToString(arguments[Index - 1]) : String();
}

// Meant for showing: arguments are joined without quotes and empty ones are left out, so the line
// cannot be split back reliably.
String TovConsoleTools::GetOwnCommandLine() {
  String line = ParamStrW(0) + u" ";
  for (const String& argument : Arguments())
    if (!argument.empty()) line += argument + u" ";
  return ToolboxTrim(line);
}

Variant TovConsoleTools::GetStartParam(StringView Name, const Variant& Default, AnsiStringView Prefix) {
  return ov::GetStartParam(Name, Default, Prefix);
}

Variant TovConsoleTools::GetStartParamEx(StringView Name, const Variant& Default, AnsiStringView Prefix,
                                         std::uint16_t ResultType) {
  return ov::FindStartParam(Arguments(), Name, Default, Prefix, ResultType);
}

Variant TovConsoleTools::GetStartParameter(StringView Name, const Variant& Default, AnsiStringView ParamPrefix,
                                           AnsiStringView ParamValueSeparator) {
  // Message stays empty unless an exception was caught, in which case Default is returned. That is
  // how a caller tells a failure from a missing switch.
  Message = String();
  Variant result = Default;
  try {
    const TVarType type = TovVariantTypes::GetVarType(Default);
    for (const String& argument : Arguments()) {
      // Read as text first, to learn whether the switch is present and whether its value is empty;
      // "--port=" with an integer default gives 0. The first argument that matches decides.
      const Variant text = SwitchValue(argument, Name, ParamPrefix, ParamValueSeparator, varUString, Default);
      if (text.IsNull()) continue;
      // An empty value reads as 0 for a number: the conversion alone would
      // take it for no number (-1).
      if (ov::IsIntegerVarType(type) && text.AsString().empty()) return Variant(0).VarAsType(type);
      const Variant value = SwitchValue(argument, Name, ParamPrefix, ParamValueSeparator, varNull, Default);
      return ov::IsIntegerVarType(type) && !value.IsNull() ? value.VarAsType(type) : value;
    }
    // The ini file is consulted only when no argument matched, so the command line takes
    // precedence.
    if (!DefaultStartParamIni.empty() && TovFiles::FileExists(DefaultStartParamIni)) {
      if (const auto text = ReadIniParameter(DefaultStartParamIni, Name)) result = IniValueOfType(*text, Default);
    }
  } catch (const std::exception& e) {
    Message = Utf8ToString(e.what());
  }
  return result;
}

// Collects every occurrence in command line order: "--file=a --file=b" gives a and b. The result
// is true even when nothing was found, so callers have to look at Values.
bool TovConsoleTools::GetStartParams(StringView Name, std::vector<String>& Values, AnsiStringView Prefix) {
  Values.clear();
  for (const String& argument : Arguments()) {
    const Variant value = SwitchValue(argument, Name, Prefix, "=", varUString, Variant::Null());
    if (!value.IsNull()) Values.push_back(value.AsString());
  }
  return true;
}

// Differs from GetStartParams in letting no exception out; Values then holds what was collected up
// to that point.
bool TovConsoleTools::GetStartParameters(StringView Name, std::vector<String>& Values, AnsiStringView Prefix) {
  try {
    GetStartParams(Name, Values, Prefix);
  } catch (...) {
  }
  return true;
}

// A help switch counts only as the sole argument.
bool TovConsoleTools::GetHelpStartParamState() {
  const std::vector<std::string> arguments = ov::platform::CommandLineArguments();
  return arguments.size() == 1 && (arguments[0] == "/?" || arguments[0] == "-?" || arguments[0] == "--?");
}

String TovConsoleTools::BuildParamString(const std::vector<String>& Params, AnsiStringView Prefix) {
  String line;
  const String prefix = AnsiToString(Prefix);
  // The prefix goes inside the quotes: "a=1" and "b" with the prefix "--" give "--a=1" and "--b",
  // each in quotes and separated by a blank.
  for (const String& param : Params) line += u"\"" + prefix + param + u"\" ";
  return ToolboxTrim(line);
}

// --- Console ------------------------------------------------------------------------------

bool TovConsoleTools::KeyPressed() { return ov::platform::ReadKeyIfPressed(); }

bool TovConsoleTools::WaitForKeypressed(int WaitSeconds) {
  // Without a terminal no key can come: a wait without limit would never
  // end, a limited one still takes its time.
  const bool terminal = ov::platform::StdinIsTerminal();
  if (!terminal && WaitSeconds <= 0) return false;
  double waited = 0;
  for (;;) {
    ov::platform::Pause(std::chrono::milliseconds(500));
    waited += 0.5;
    if (terminal && KeyPressed()) return true;
    // Running out of time also returns true, so the result does not tell a key from the limit. The
    // limit must be exceeded, not just reached: with 2 seconds the wait ends at the fifth
    // half-second step.
    if (WaitSeconds > 0 && waited > WaitSeconds) return true;
  }
}

bool TovConsoleTools::ClsConsole() {
  ov::platform::ClearConsole();
  return true;
}

bool TovConsoleTools::RegisterConsoleSettings() {
  try {
    String path = Utf8ToString(ov::platform::ExecutablePath());
    // Windows looks for the console settings of a program under its path with underscores for
    // backslashes. A backslash left in would split the name into nested keys.
    for (Char& c : path)
      if (c == u'\\') c = u'_';
    const String key = u"Console\\" + path;
    const struct {
      const char16_t* name;
      Variant value;
    } values[] = {
        {u"FaceName", Variant(u"Consolas")},    {u"CodePage", Variant(65001)},
        {u"FontSize", Variant(917510)},         {u"HistoryNoDup", Variant(1)},
        {u"ScreenBufferSize", Variant(65536150)}, {u"ScreenColors", Variant(15)},
        {u"WindowSize", Variant(2162838)},
    };
    for (const auto& v : values) TovRegistry::SetValue(HKEY_CURRENT_USER, key, v.name, v.value, false);
    return true;
  } catch (...) {
    return false;
  }
}

bool TovConsoleTools::SetConsoleTitle() {
  String title = ServerName;
  // Only ids above 0 are shown, so the title of a single instance is the plain ServerName.
  if (InstanceId > 0) title += u" (instance id " + Utf8ToString(std::to_string(InstanceId)) + u")";
  return ov::platform::SetConsoleTitle(StringToUtf8(title));
}

// --- Single-instance lock -----------------------------------------------------------------

bool TovConsoleTools::RegisterMutex(StringView Name) {
  try {
    // Cleared first, because Message separates the two false results: it stays empty when the lock
    // is taken and holds the reason when the attempt failed.
    Message = String();
    std::string error;
    // A holder of another installation, or no daemon at all, is told, not
    // taken for a second start of this one.
    switch (ov::platform::AcquireInstanceLock(StringToUtf8(Name), StringToUtf8(TovOrven::GetSysPath()), error)) {
      case ov::platform::InstanceLockResult::Acquired:
        return true;
      case ov::platform::InstanceLockResult::Taken:
        return false;
      case ov::platform::InstanceLockResult::Failed:
        Message = Utf8ToString(error);
        return false;
    }
    return false;
  } catch (const std::exception& e) {
    Message = Utf8ToString(e.what());
    return false;
  }
}

bool TovConsoleTools::CloseMutex(StringView Name) {
  try {
    return ov::platform::IsInstanceLockHeld(StringToUtf8(Name));
  } catch (...) {
    return false;
  }
}

// Asks without taking the lock. A failed query counts as not active.
bool TovConsoleTools::IsMutexActive(StringView Name) {
  try {
    return ov::platform::IsInstanceLockHeld(StringToUtf8(Name));
  } catch (...) {
    return false;
  }
}

bool TovConsoleTools::WaitForMutex(StringView Name, int Wait) {
  try {
    const std::string name = StringToUtf8(Name);
    // A lock this process owns is left out, since waiting for it would only use up the time. True
    // does not mean that the lock is free: the result of the wait is not passed on, and only an
    // exception gives false.
    if (ov::platform::IsInstanceLockHeld(name) && !ov::platform::OwnsInstanceLock(name))
      ov::platform::WaitForInstanceLock(name, Wait);
    return true;
  } catch (...) {
    return false;
  }
}
