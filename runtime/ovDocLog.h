// The document log of the runtime object and the reading of log lines and
// day files back into records. TovConsoleTools inherits these, so callers
// write Console.DocLog(...) and TovConsoleTools::ParseLogFile(...).
//
// The document log writes one row per event into the table "ov_log" of the
// family's database (the runtime object's ConnectionString), and with the
// meta log on the document's fields into "ov_meta". Its settings live under
// "/orven/Software/Basics/Common" ("DocLogCreate", "DocMetaCreate",
// "DocLogRetention", "DocLogLevel", written with their defaults when
// missing): they are read once through a repository object kept for the
// purpose and checked again at most every 5 seconds of the tick clock, so a
// change reaches the log within that time without a connection per call.
//
// Threads: DocLog and LoadDocLogSettings may run on any thread at once; the
// settings are read and published under the document log's own lock, which
// is taken before the repository's locks and never while logging. Each
// DocLog call writes on a connection of its own. The parsers keep no state.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "base/text/ovStringList.h"
#include "base/text/ovText.h"
#include "base/text/ovTypes.h"
#include "base/text/ovVariantTypes.h"

class TovConfigManager;
class TovConsoleTools;
struct TovLogRecord;

class TovDocLog {
 public:
  // Loads the settings (cached); when the kind passes DocLogLevel (the level
  // rule of the log), the text form with the kind's text; otherwise true and
  // nothing written.
  bool DocLog(TovLogInfoType LogType, StringView Msg, StringView DocId, StringView StackId, StringView Address,
              StringView User, StringView Application, const TovMetaData& MetaData);
  // With WriteDocLogDatabase one "ov_log" row: DOCID, STACKID, CREATIONDATE
  // (the log clock), USERNAME ("system" when empty), SERVICE, APPLICATION,
  // HOST ("localhost" when empty) and LOGTYPE lower-cased, LOGTEXT as given,
  // and for each meta field whose "META_" + ExtField (upper-cased) the table
  // has as a column, that column with VarValue (a value the column refuses is
  // left out); the first row of the process and every thousandth delete the
  // rows older than DocLogRetention days (when above 0). With
  // WriteDocMetaDatabase a modify or delete event deletes the document's
  // "ov_meta" rows and a create or modify event writes one per meta field.
  // True when the "ov_log" row was written; false on any failure (rows
  // already written stay), never raised.
  bool DocLog(StringView LogTypeStr, StringView Msg, StringView DocId, StringView StackId, StringView Address,
              StringView User, StringView Application, const TovMetaData& MetaData, TovLogInfoType LogType);
  // Reads the four settings now into WriteDocLogDatabase,
  // WriteDocMetaDatabase, DocLogRetention and DocLogLevel. A setting that
  // cannot be read keeps its value; false then, and the next DocLog reads
  // again.
  bool LoadDocLogSettings();

  // A line of a day file, as CreateLogTextW writes it ("dd.mm.yy hh:nn:ss-zzz
  // address kind......: text"), or of the older form with "<address>" and a
  // four-digit year: TimeStamp, Address, LogInfoType, LogType (lower case)
  // and Text (trimmed); the other fields empty. A date that cannot be read
  // counts as day 0. Raises EConvertError when the time of day cannot be
  // formed (every part of it must be digits). ParseLogLine takes the line as
  // UTF-8, the form of our day files.
  static TovLogRecord ParseLogLine(AnsiStringView Line);
  static TovLogRecord ParseLogLineW(StringView Line);
  // Appends to LogList the texts of the lines of LogFile (oldest first) whose
  // kind passes LogLevel (errors and criticals 1, warnings 2, debug 4, trace
  // 5, every other kind 3), stopping after MaxRecords texts when it is 1 or
  // more. Lines whose time cannot be formed are skipped. Reads in blocks, so
  // memory stays bounded whatever the file's size; a line longer than 1 MiB
  // is read as its first 1 MiB. False when the file does not exist; raises
  // Exception when it cannot be read.
  static bool ParseLogFile(StringView LogFile, TStrings& LogList, std::int32_t MaxRecords, std::int32_t LogLevel);

  static constexpr std::size_t kMaxLogLineBytes = 1 << 20;

 private:
  friend class TovConsoleTools;
  TovDocLog();
  ~TovDocLog();
  TovDocLog(const TovDocLog&) = delete;
  TovDocLog& operator=(const TovDocLog&) = delete;

  struct TSettings {
    bool WriteLog = true;
    bool WriteMeta = false;
    std::int32_t Retention = 30;
  };
  TovConsoleTools& Owner();
  // REQUIRES: FDocLogLock held.
  bool ReadSettings(TovConsoleTools& Owner);
  // The settings, read again when the last read is 5 seconds old or failed.
  TSettings CurrentSettings();

  std::mutex FDocLogLock;
  // Guarded by FDocLogLock.
  std::unique_ptr<TovConfigManager> FSettingsStore;
  std::optional<std::uint32_t> FSettingsRead;  // tick count of the last full read
};
