/*
 * Writes document events to database tables and turns text log lines back into records. Both
 * DocLog forms go through CurrentSettings, which under FDocLogLock lets ReadSettings refresh the
 * owner's settings once the last full read is too old. The form that takes a kind filters by level
 * and hands over to the text form, which opens a connection, appends the log row, prunes old rows
 * and last maintains the meta rows. The parsing half uses none of that state: ParseLogFile cuts a
 * file into lines and ParseLogLineW takes each apart from left to right.
 */
#include "runtime/ovDocLog.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include "base/system/ovADO.h"
#include "base/system/ovDateTime.h"
#include "base/system/ovFiles.h"
#include "base/system/ovToolsEvo2.h"
#include "base/text/ovExceptions.h"
#include "base/text/ovStrings.h"
#include "config/ovConfigManager.h"
#include "platform/ovFileSystem.h"
#include "runtime/ovConsoleTools.h"

namespace {

constexpr StringView kCommonKey = u"/orven/Software/Basics/Common";
constexpr std::uint32_t kSettingsCheckMs = 5000;

// A part of the time of day: digits only, else -1 (which no time accepts).
int TimePart(StringView text, std::int64_t from, std::int64_t count) {
  const String part = ov::Copy(text, from, count);
  if (part.empty()) return -1;
  int value = 0;
  for (const Char c : part) {
    if (c < u'0' || c > u'9') return -1;
    value = value * 10 + (c - u'0');
  }
  return value;
}

// The text before the first Stop, removed from Line with the Stop; "" and
// Line untouched when there is none.
String TakeUpTo(String& line, StringView stop) {
  const int at = ov::Pos(stop, line);
  String part = ov::Copy(line, 1, at - 1);
  ov::Delete(line, 1, at);
  return part;
}

// The level a line needs to be read back by ParseLogFile.
int FileLevelOf(TovLogInfoType kind) {
  // Lower numbers are the more important kinds: a reader with LogLevel 2 gets errors, criticals
  // and warnings. Kinds without a case of their own, such as create or modify, count as 3.
  switch (kind) {
    case ovLog_Error:
    case ovLog_Critical:
      return 1;
    case ovLog_Warning:
      return 2;
    case ovLog_Debug:
      return 4;
    case ovLog_Trace:
      return 5;
    default:
      return 3;
  }
}

// A command timeout of 0 means no limit in ADO, so a slow statement is waited for instead of
// failing. The caller keeps ownership; the same reference comes back.
TADOConnection& Opened(TADOConnection& connection) {
  connection.SetCommandTimeout(0);
  connection.Open();
  return connection;
}

}  // namespace

// Constructor and destructor are defined here because the header only declares TovConfigManager,
// and the unique_ptr that holds it needs the complete type to delete it.
TovDocLog::TovDocLog() = default;
TovDocLog::~TovDocLog() = default;

// The downcast holds because the constructor is private and only the friend TovConsoleTools, which
// inherits this class, can create the object.
TovConsoleTools& TovDocLog::Owner() { return static_cast<TovConsoleTools&>(*this); }

// --- Settings ---------------------------------------------------------------------

bool TovDocLog::ReadSettings(TovConsoleTools& Owner) {
  // One unreadable value clears this flag but does not stop the reads after it. An exception does
  // stop them, and settings assigned before it stay assigned.
  bool complete = true;
  try {
    // Made at the first read and then reused. If the construction throws, the pointer stays null
    // and the next read tries again.
    if (!FSettingsStore)
      FSettingsStore = std::make_unique<TovConfigManager>(false, Owner.ConnectionString, u"ov_configuration");
    // A value that cannot be read (an empty result) keeps the setting as it is.
    const auto read = [&](StringView name, const Variant& fallback) -> std::optional<Variant> {
      Variant value = FSettingsStore->GetConfigValue(kCommonKey, name, fallback, true);
      if (value.IsEmpty()) {
        complete = false;
        return std::nullopt;
      }
      return value;
    };
    if (const auto v = read(u"DocLogCreate", Variant(true))) Owner.WriteDocLogDatabase = TovTypes::VarToBoolean(*v);
    if (const auto v = read(u"DocMetaCreate", Variant(false))) Owner.WriteDocMetaDatabase = TovTypes::VarToBoolean(*v);
    if (const auto v = read(u"DocLogRetention", Variant(30))) Owner.DocLogRetention = TovTypes::VarToInteger(*v);
    if (const auto v = read(u"DocLogLevel", Variant(4))) Owner.DocLogLevel = TovTypes::VarToInteger(*v);
  } catch (const Exception&) {
    complete = false;
  }
  // Only a full read gets a time stamp. Without one, CurrentSettings reads again at its next call
  // instead of waiting out the interval.
  if (complete) {
    FSettingsRead = GetTickCount();
  } else {
    FSettingsRead.reset();
  }
  return complete;
}

bool TovDocLog::LoadDocLogSettings() {
  TovConsoleTools& owner = Owner();
  // ReadSettings expects the lock to be held and must not take it itself, since a std::mutex
  // cannot be locked twice by one thread.
  const std::lock_guard lock(FDocLogLock);
  return ReadSettings(owner);
}

TovDocLog::TSettings TovDocLog::CurrentSettings() {
  TovConsoleTools& owner = Owner();
  const std::lock_guard lock(FDocLogLock);
  // Read once and then checked every few seconds, not opened anew per call.
  if (!FSettingsRead || GetTickCount() - *FSettingsRead >= kSettingsCheckMs) ReadSettings(owner);
  // A copy, so one DocLog call keeps the same three values to its end even if another thread
  // reloads the settings meanwhile.
  return {owner.WriteDocLogDatabase, owner.WriteDocMetaDatabase, owner.DocLogRetention};
}

// --- Document log ---------------------------------------------------------------------

bool TovDocLog::DocLog(TovLogInfoType LogType, StringView Msg, StringView DocId, StringView StackId,
                       StringView Address, StringView User, StringView Application, const TovMetaData& MetaData) {
  // Called for its effect only: it brings the owner's DocLogLevel up to date before the next line
  // tests it.
  CurrentSettings();
  if (!TovConsoleTools::IsLogTypeEnabled(Owner().DocLogLevel, LogType)) return true;
  // The kind travels beside its text because the meta part below decides by LogType, never by the
  // text.
  return DocLog(TovConsoleTools::GetLogTypeText(LogType), Msg, DocId, StackId, Address, User, Application, MetaData,
                LogType);
}

bool TovDocLog::DocLog(StringView LogTypeStr, StringView Msg, StringView DocId, StringView StackId,
                       StringView Address, StringView User, StringView Application, const TovMetaData& MetaData,
                       TovLogInfoType LogType) {
  TovConsoleTools& owner = Owner();
  const TSettings settings = CurrentSettings();
  // Cut to 32 characters once, so the log row, the meta rows and the delete by DOCID use the same
  // key.
  const TIdType docId = ov::Copy(DocId, 1, 32);
  // Stays false when the log is switched off, even if meta rows are written.
  bool result = false;
  try {
    TADOConnection connection(owner.ConnectionString);
    Opened(connection);
    if (settings.WriteLog) {
      TovADODataSet log;
      log.SetConnection(&connection);
      log.SetCommandTimeout(0);
      // The dataset is opened for its column list and for appending, so the condition keeps the
      // existing rows that have a DOCID from being loaded.
      log.SetCommandText(u"SELECT * FROM ov_log WHERE DOCID IS NULL");
      log.Open();
      std::vector<String> metaFields;
      for (int i = 0; i < log.FieldCount(); ++i) {
        String name = UpperCaseStr(log.Fields(i).FieldName());
        if (name.starts_with(u"META_")) metaFields.push_back(std::move(name));
      }
      {
        // The shared list is replaced under the lock; the rest of the call works on its local copy
        // and needs no lock.
        const std::lock_guard lock(FDocLogLock);
        owner.DocLogMetaFields = metaFields;
      }
      log.Append();
      log.FieldByName(u"DOCID").SetAsString(docId);
      log.FieldByName(u"STACKID").SetAsString(ov::Copy(StackId, 1, 32));
      log.FieldByName(u"CREATIONDATE").SetAsDateTime(owner.GetLogTime());
      log.FieldByName(u"USERNAME").SetAsString(LowerCaseStr(User.empty() ? u"SYSTEM" : User));
      log.FieldByName(u"SERVICE").SetAsString(LowerCaseStr(owner.ServerTechName));
      log.FieldByName(u"APPLICATION").SetAsString(LowerCaseStr(Application));
      log.FieldByName(u"HOST").SetAsString(LowerCaseStr(Address.empty() ? u"localhost" : Address));
      log.FieldByName(u"LOGTYPE").SetAsString(LowerCaseStr(LogTypeStr));
      log.FieldByName(u"LOGTEXT").SetAsString(Msg);
      for (const TovMetaField& field : MetaData) {
        // Column names come from the caller's data: only a column the table
        // lists is set, and the dataset quotes its name and binds the value.
        const String column = u"META_" + UpperCaseStr(field.ExtField);
        if (std::find(metaFields.begin(), metaFields.end(), column) == metaFields.end()) continue;
        try {
          log.FieldByName(column).SetValue(field.VarValue);
        } catch (const Exception&) {  // one meta column that cannot take its value is left out
        }
      }
      log.Post();
      // Counted after the Post, so a row that failed does not move the count. With a retention of
      // 30, rows 1, 1000, 2000 and so on trigger a delete of rows more than 30 days old.
      const std::uint64_t count = ++owner.DocLogCount;
      result = true;
      if (settings.Retention > 0 && (count == 1 || count % 1000 == 0)) {
        TADOCommand prune;
        prune.SetConnection(&connection);
        prune.SetCommandTimeout(0);
        prune.SetCommandText(u"DELETE FROM ov_log WHERE CREATIONDATE < :KILLDATE");
        prune.Parameters().ParamByName(u"KILLDATE").SetValue(
            Variant::FromDateTime(owner.GetLogTime() - settings.Retention));
        prune.Execute();
      }
    }
    if (settings.WriteMeta) {
      // Modify runs both steps, clearing and then writing, and so replaces the document's rows.
      // Delete stops after the clearing, and create only adds.
      if (LogType == ovLog_Modify || LogType == ovLog_Delete) {
        TADOCommand clear;
        clear.SetConnection(&connection);
        clear.SetCommandTimeout(0);
        clear.SetCommandText(u"DELETE FROM ov_meta WHERE DOCID = :DOCID");
        clear.Parameters().ParamByName(u"DOCID").SetValue(Variant(docId));
        clear.Execute();
      }
      if (LogType == ovLog_Create || LogType == ovLog_Modify) {
        TovADODataSet meta;
        meta.SetConnection(&connection);
        meta.SetCommandTimeout(0);
        meta.SetCommandText(u"SELECT * FROM ov_meta WHERE DOCID IS NULL");
        meta.Open();
        for (const TovMetaField& field : MetaData) {
          meta.Append();
          meta.FieldByName(u"DOCID").SetAsString(docId);
          meta.FieldByName(u"FIELDNAME").SetAsString(field.IntField);
          meta.FieldByName(u"FIELDVALUE").SetAsString(field.Value);
          meta.Post();
        }
      }
    }
  } catch (const Exception&) {
    // Covers the pruning and the meta rows too: a failure there gives false although the log row
    // is already posted.
    return false;
  }
  return result;
}

// --- Reading log lines and files ---------------------------------------------------------

TovLogRecord TovDocLog::ParseLogLineW(StringView Line) {
  String line(Line);
  TovLogRecord record;
  String date, time, kind;
  // In the older form "<" follows the date and time directly: after "05.03.2024 14:07:09-123 " it
  // is character 25. A "<" further back belongs to the text of a current line and is not counted.
  const bool current = ov::Pos(u"<", ov::Copy(line, 1, 29)) == 0;
  date = TakeUpTo(line, u" ");
  time = TakeUpTo(line, u" ");
  if (current) {
    record.Address = TakeUpTo(line, u" ");
    // Searched only after time and address are removed, as both may contain colons. From
    // "error.....: disk full" the kind becomes "error", and the delete also takes the blank after
    // the colon.
    const int colon = ov::Pos(u":", line);
    kind = ov::ToolboxTrim(TovStrings::ReplaceW(ov::Copy(line, 1, colon - 1), u".", u""));
    ov::Delete(line, 1, colon + 1);
  } else {
    ov::Delete(line, 1, ov::Pos(u"<", line));
    const int close = ov::Pos(u">", line);
    record.Address = ov::Copy(line, 1, close - 1);
    ov::Delete(line, 1, close + 1);
    kind = ov::Copy(line, 1, ov::Pos(u".", line) - 1);
    ov::Delete(line, 1, ov::Pos(u":", line) + 1);
  }
  const TDateTime day = TovDateTime::StrToDateExt(date, {String(current ? u"dd.mm.yy" : u"dd.mm.yyyy")}, 0);
  // Positions count from 1: "14:07:09-123" gives 14, 7, 9 and 123.
  record.TimeStamp = day + EncodeTime(TimePart(time, 1, 2), TimePart(time, 4, 2), TimePart(time, 7, 2),
                                      TimePart(time, 10, 3));
  record.LogInfoType = TovConsoleTools::GetLogTypeFromText(kind);
  record.LogType = LowerCaseStr(kind);
  record.Text = ov::ToolboxTrim(line);
  return record;
}

TovLogRecord TovDocLog::ParseLogLine(AnsiStringView Line) { return ParseLogLineW(ov::Utf8ToString(Line)); }

bool TovDocLog::ParseLogFile(StringView LogFile, TStrings& LogList, std::int32_t MaxRecords, std::int32_t LogLevel) {
  const std::string path = ov::ToOSPath(LogFile);
  // A folder of that name gives false as well, while an existing file that cannot be opened
  // raises.
  if (ov::platform::GetEntryInfo(path).Kind != ov::platform::EntryKind::File) return false;
  std::ifstream file(path, std::ios::binary);
  if (!file) throw Exception(u"cannot open log file " + String(LogFile));
  std::int32_t added = 0;
  // Returns false once MaxRecords texts are in the list.
  const auto take = [&](std::string& bytes) {
    if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
    try {
      const TovLogRecord record = ParseLogLine(bytes);
      if (LogLevel >= FileLevelOf(record.LogInfoType)) {
        LogList.Add(record.Text);
        ++added;
      }
    } catch (const EConvertError&) {
      // A line of another program, or a broken one, costs only itself.
    }
    bytes.clear();
    // Counts texts added, not lines read, so lines that are filtered out or broken do not use up
    // MaxRecords.
    return MaxRecords < 1 || added < MaxRecords;
  };
  std::vector<char> block(1 << 16);
  std::string line;
  bool overlong = false;
  for (;;) {
    file.read(block.data(), static_cast<std::streamsize>(block.size()));
    const std::size_t got = static_cast<std::size_t>(file.gcount());
    // A last, partly filled block sets the stream's fail state but still reports its bytes. The
    // end is therefore judged by a count of 0, and bad() tells a read error from the plain end.
    if (got == 0) {
      if (file.bad()) throw Exception(u"cannot read log file " + String(LogFile));
      break;
    }
    std::size_t from = 0;
    while (from < got) {
      const char* start = block.data() + from;
      const char* lf = static_cast<const char*>(std::memchr(start, '\n', got - from));
      const std::size_t length = lf ? static_cast<std::size_t>(lf - start) : got - from;
      if (!overlong) {
        // The line never grows past the limit, so this cannot go below 0. Once a piece exceeds the
        // room, the rest is skipped up to the next line feed, which clears overlong.
        const std::size_t room = kMaxLogLineBytes - line.size();
        line.append(start, std::min(length, room));
        overlong = length > room;
      }
      from += length;
      // No line feed in the rest of the block: the unfinished line waits in the buffer for the
      // next block.
      if (lf == nullptr) break;
      ++from;
      overlong = false;
      if (!take(line)) return true;
    }
  }
  // A last line without a line feed is still in the buffer here.
  if (!line.empty()) take(line);
  return true;
}
