// The document log of the runtime object on both engines, and log lines and
// day files read back into records.
#include "runtime/ovDocLog.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "base/system/ovDateTime.h"
#include "base/text/ovFormatSettings.h"
#include "config/ovConfigManagerFixture.h"
#include "runtime/ovConsoleTools.h"
#include "runtime/ovLogTestSupport.h"
#include "support/ovText.h"

// A counting allocator for this program: the live heap bytes and their peak,
// so that a test can tell how much memory an operation held at most, whatever
// the sanitizers' allocators keep in reserve.
namespace {
// Both counters use the usable size of a block rather than the size asked for. It can be read
// again from the pointer when the block is freed, so additions and subtractions match.
std::atomic<std::int64_t> gLiveBytes{0};
// The peak only rises through allocations. A test that measures sets it back to the live count
// first.
std::atomic<std::int64_t> gPeakBytes{0};

// Adds a fresh block to the live bytes, raises the peak if needed and passes the pointer through.
// A null pointer from the allocator becomes std::bad_alloc here, which gives the throwing
// operators their required behaviour in one place.
void* Counted(void* p) {
  if (p == nullptr) throw std::bad_alloc();
  const std::int64_t live = gLiveBytes += static_cast<std::int64_t>(malloc_usable_size(p));
  std::int64_t peak = gPeakBytes.load(std::memory_order_relaxed);
  // Another thread may raise the peak in between. A failed exchange then loads the new peak and
  // the loop compares again, ending once the stored peak is at least this thread's live count.
  while (live > peak && !gPeakBytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
  return p;
}

void Uncounted(void* p) noexcept {
  if (p == nullptr) return;
  // The size has to be read before the block is freed; afterwards the pointer may no longer be
  // asked.
  gLiveBytes -= static_cast<std::int64_t>(malloc_usable_size(p));
  std::free(p);
}
}  // namespace

// malloc(0) may return null, which Counted would take for lack of memory, so at least one byte is
// requested.
void* operator new(std::size_t n) { return Counted(std::malloc(n == 0 ? 1 : n)); }
void* operator new[](std::size_t n) { return Counted(std::malloc(n == 0 ? 1 : n)); }
void* operator new(std::size_t n, std::align_val_t a) {
  const std::size_t align = static_cast<std::size_t>(a);
  // Rounds the size up to a multiple of the alignment, as aligned_alloc traditionally requires:
  // 100 bytes aligned to 64 become (100 + 63) / 64 * 64 = 128.
  return Counted(std::aligned_alloc(align, (n + align - 1) / align * align));
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
// The form that must not throw runs the throwing one and turns its exception into null, so the
// counting stays in one place.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return operator new(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  try {
    return operator new(n, a);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t& t) noexcept {
  return operator new(n, a, t);
}
// Every form of delete ends in Uncounted, whatever size or alignment it is given, because free
// takes blocks of both malloc and aligned_alloc. A form left out could free a block without taking
// it off the live count.
void operator delete(void* p) noexcept { Uncounted(p); }
void operator delete[](void* p) noexcept { Uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { Uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { Uncounted(p); }
void operator delete(void* p, std::align_val_t) noexcept { Uncounted(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Uncounted(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Uncounted(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Uncounted(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Uncounted(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Uncounted(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { Uncounted(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { Uncounted(p); }

namespace {

using ov::test::ConfigManagerTest;

using ov::test::U8;

constexpr StringView kCommon = u"/orven/Software/Basics/Common";

// Builds a meta field that carries the same value twice, as text and as a Variant.
TovMetaField Meta(StringView intField, StringView extField, const Variant& value) {
  TovMetaField field;
  field.IntField = String(intField);
  field.ExtField = String(extField);
  field.Value = TovTypes::VarToStr(value);
  field.VarValue = value;
  return field;
}

// Gives each test the log and meta tables, a console object that writes to them and a separate
// configuration store on the same database. The tests change settings through the store and read
// rows back with direct SQL, so neither goes through the console object under test.
template <typename Tag>
class DocLog : public ConfigManagerTest<Tag> {
 protected:
  DocLog() {
    this->Raw().Exec(
        "CREATE TABLE ov_log (DOCID varchar(32), STACKID varchar(32), CREATIONDATE timestamp, USERNAME varchar(64), "
        "SERVICE varchar(64), APPLICATION varchar(64), HOST varchar(64), LOGTYPE varchar(16), LOGTEXT text, "
        "META_CUSTOMER varchar(64), META_AMOUNT integer)");
    this->Raw().Exec("CREATE TABLE ov_meta (DOCID varchar(32), FIELDNAME varchar(64), FIELDVALUE text)");
    // The console must know the database before its first DocLog call; the tests rely on the
    // constructor for that.
    Console().ConnectionString = this->FDatabase.ConnectionStringW();
    Store = this->Open();
  }
  TovConsoleTools& Console() { return *Log.Tools; }
  // Writes past the console object, which therefore learns of the change only when it next loads
  // its settings.
  void Setting(StringView name, const Variant& value) { ASSERT_TRUE(Store->SetConfigValue(kCommon, name, value)); }
  std::int64_t LogRows(const std::string& where = "1 = 1") {
    return this->Raw().Query("SELECT count(*) AS N FROM ov_log WHERE " + where).Int(0, "N");
  }
  // Returns the meta rows of one document as "name=value", sorted by name, so that comparisons do
  // not hang on the order in which an engine returns rows.
  std::vector<std::string> MetaRows(const std::string& docId) {
    auto rows = this->Raw().Query("SELECT FIELDNAME, FIELDVALUE FROM ov_meta WHERE DOCID = '" + docId +
                                  "' ORDER BY FIELDNAME");
    std::vector<std::string> out;
    for (std::size_t i = 0; i < rows.Rows.size(); ++i)
      out.push_back(rows.Text(i, "FIELDNAME") + "=" + rows.Text(i, "FIELDVALUE"));
    return out;
  }
  // Logs a fixed event with the stack, host and user left empty. The result passes on what DocLog
  // reports, which is true for an event below the level as well.
  bool Write(TovLogInfoType kind, StringView docId, const TovMetaData& meta = {}) {
    return Console().DocLog(kind, u"event", docId, u"", u"", u"", u"app", meta);
  }
  // Five seconds on the fixture's clock are enough for the next call to read the settings again.
  void PassSettingsCheck() { Log.Clock.Advance(std::chrono::seconds(5)); }

  ov::test::LogFixture Log;
  std::unique_ptr<TovConfigManager> Store;
};
// Each test below runs once for each engine type in the list, so its SQL has to suit both.
TYPED_TEST_SUITE(DocLog, ov::test::BothEngines, ov::test::EngineNames);

TYPED_TEST(DocLog, WritesTheRowWithOnlyTheMetaColumnsTheTableLists) {
  // The column name is META_ plus the external name in capitals, and a field is written only if
  // the table has that column. The third and fourth fields have none and are left out without
  // failing the call; the quotes in the customer's name come back unchanged because they are part
  // of a value.
  const TovMetaData meta = {Meta(u"cust", u"customer", Variant(u"O'Brien \"&\" Co")),
                            Meta(u"amt", u"Amount", Variant(12)),
                            Meta(u"x", u"nosuch", Variant(1)),
                            Meta(u"evil", u"customer\" = 1; DROP TABLE ov_log; --", Variant(2))};
  ASSERT_TRUE(this->Console().DocLog(ovLog_Create, u"Created It", u"DOC1", u"STACK1", u"", u"", u"Scanner", meta));
  auto row = this->Raw().Query("SELECT * FROM ov_log");
  ASSERT_EQ(row.Rows.size(), 1u);
  EXPECT_EQ(row.Text(0, "DOCID"), "DOC1");
  EXPECT_EQ(row.Text(0, "STACKID"), "STACK1");
  // The empty user and host were filled with "system" and "localhost". User, application and kind
  // are stored in lower case, while the log text keeps its capitals.
  EXPECT_EQ(row.Text(0, "USERNAME"), "system");
  EXPECT_EQ(row.Text(0, "SERVICE"), "ovkelsrv");
  EXPECT_EQ(row.Text(0, "APPLICATION"), "scanner");
  EXPECT_EQ(row.Text(0, "HOST"), "localhost");
  EXPECT_EQ(row.Text(0, "LOGTYPE"), "create");
  EXPECT_EQ(row.Text(0, "LOGTEXT"), "Created It");
  EXPECT_EQ(row.Text(0, "META_CUSTOMER"), "O'Brien \"&\" Co");
  EXPECT_EQ(row.Int(0, "META_AMOUNT"), 12);
  // Only the part down to the seconds is compared; what an engine prints after it is left open.
  EXPECT_TRUE(row.Text(0, "CREATIONDATE").starts_with("2024-05-06 12:00:00")) << row.Text(0, "CREATIONDATE");
  EXPECT_EQ(this->Console().DocLogMetaFields, (std::vector<String>{u"META_CUSTOMER", u"META_AMOUNT"}));
  EXPECT_EQ(this->Console().DocLogCount.load(), 1u);

  // The kind may also be free text, stored in lower case like the user name.
  ASSERT_TRUE(this->Console().DocLog(u"Custom", u"x", u"DOC2", u"", u"10.0.0.7", u"Alice", u"", {}, ovLog_Info));
  EXPECT_EQ(this->LogRows("USERNAME = 'alice' AND HOST = '10.0.0.7' AND LOGTYPE = 'custom'"), 1);
  // The settings were written with their defaults.
  EXPECT_EQ(this->Store->GetConfigValue(kCommon, u"DocLogCreate", Variant(), false), Variant(true));
  EXPECT_EQ(this->Store->GetConfigValue(kCommon, u"DocLogRetention", Variant(), false), Variant(std::int64_t{30}));
}

TYPED_TEST(DocLog, LevelAndSettingsAreCachedUntilTheCheck) {
  // The level has to be in the store before the first Write, since that call loads the settings
  // and keeps them. At level 3 a debug event, which needs 4, is passed over.
  this->Setting(u"DocLogLevel", Variant(3));
  EXPECT_TRUE(this->Write(ovLog_Debug, u"D"));  // below the level: nothing written, still true
  EXPECT_EQ(this->LogRows(), 0);
  EXPECT_TRUE(this->Write(ovLog_Info, u"I"));
  EXPECT_EQ(this->LogRows(), 1);

  // Another program turns the log off: the cached settings hold until the check.
  this->Setting(u"DocLogCreate", Variant(false));
  EXPECT_TRUE(this->Write(ovLog_Info, u"I"));
  EXPECT_EQ(this->LogRows(), 2);
  // From here on the new setting is seen, and Write turns from true to false although nothing
  // failed: with the log switched off there is no row to report.
  this->PassSettingsCheck();
  EXPECT_FALSE(this->Write(ovLog_Info, u"I"));  // no row written
  EXPECT_EQ(this->LogRows(), 2);
  EXPECT_FALSE(this->Console().WriteDocLogDatabase);

  this->Setting(u"DocLogCreate", Variant(true));
  // The clock has not moved since the last load, so without this call the next Write would still
  // go by the cached "off".
  EXPECT_TRUE(this->Console().LoadDocLogSettings());  // an explicit load reads at once
  EXPECT_TRUE(this->Write(ovLog_Info, u"I"));
  EXPECT_EQ(this->LogRows(), 3);
}

TYPED_TEST(DocLog, RetentionRunsOnTheFirstRowAndEveryThousandth) {
  // Inserts a row dated 1 March 2024, 66 days before the fixture's 6 May and so beyond the default
  // retention of 30 days.
  const auto old = [&](const char* id) {
    this->Raw().Exec(std::string("INSERT INTO ov_log (DOCID, CREATIONDATE) VALUES ('") + id +
                     "', '2024-03-01 08:00:00')");
  };
  this->Raw().Exec("INSERT INTO ov_log (DOCID, CREATIONDATE) VALUES ('RECENT', '2024-04-20 08:00:00')");
  old("OLD1");
  // The first row written by this console object also prunes, so OLD1 is gone right after it.
  ASSERT_TRUE(this->Write(ovLog_Info, u"N1"));
  EXPECT_EQ(this->LogRows("DOCID = 'OLD1'"), 0);
  EXPECT_EQ(this->LogRows("DOCID = 'RECENT'"), 1);  // 16 days old: kept
  old("OLD2");
  ASSERT_TRUE(this->Write(ovLog_Info, u"N2"));
  EXPECT_EQ(this->LogRows("DOCID = 'OLD2'"), 1);  // the second row prunes nothing
  // Setting the counter to 999 makes the next write the thousandth, which prunes again, without
  // writing the rows in between.
  this->Console().DocLogCount = 999;
  ASSERT_TRUE(this->Write(ovLog_Info, u"N1000"));
  EXPECT_EQ(this->LogRows("DOCID = 'OLD2'"), 0);
}

TYPED_TEST(DocLog, MetaRowsFollowTheKindOfEvent) {
  this->Setting(u"DocMetaCreate", Variant(true));
  const TovMetaData first = {Meta(u"A", u"x", Variant(u"1")), Meta(u"B", u"y", Variant(u"2"))};
  const TovMetaData second = {Meta(u"C", u"z", Variant(u"3"))};
  // A create event stores its meta fields as rows, by their internal names A and B.
  ASSERT_TRUE(this->Write(ovLog_Create, u"DOC", first));
  EXPECT_EQ(this->MetaRows("DOC"), (std::vector<std::string>{"A=1", "B=2"}));
  // An info event leaves the stored meta rows alone, even though it brings fields of its own.
  ASSERT_TRUE(this->Write(ovLog_Info, u"DOC", second));
  EXPECT_EQ(this->MetaRows("DOC"), (std::vector<std::string>{"A=1", "B=2"}));
  // A modify event replaces the whole set: A and B go, and C alone remains.
  ASSERT_TRUE(this->Write(ovLog_Modify, u"DOC", second));
  EXPECT_EQ(this->MetaRows("DOC"), (std::vector<std::string>{"C=3"}));
  // A delete event removes the rows and does not store the fields passed with it.
  ASSERT_TRUE(this->Write(ovLog_Delete, u"DOC", second));
  EXPECT_TRUE(this->MetaRows("DOC").empty());

  this->Setting(u"DocLogCreate", Variant(false));
  this->PassSettingsCheck();
  // The document log and the meta rows have separate switches. With the first one off, the call
  // reports false and yet stores the meta rows, so false does not mean that nothing was written.
  EXPECT_FALSE(this->Write(ovLog_Create, u"ONLYMETA", first));  // no document-log row: false
  EXPECT_EQ(this->MetaRows("ONLYMETA"), (std::vector<std::string>{"A=1", "B=2"}));
  EXPECT_EQ(this->LogRows("DOCID = 'ONLYMETA'"), 0);
}

TYPED_TEST(DocLog, CallsFromSeveralThreadsWriteEveryRow) {
  std::vector<std::thread> threads;
  std::atomic<int> written{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // One thread reloads the settings halfway through while the others write, so that loading
        // and writing meet on the shared settings.
        if (t == 0 && i == 5) this->Console().LoadDocLogSettings();
        if (this->Write(ovLog_Info, u"T" + ov::IntToStr(t))) ++written;
      }
    });
  for (std::thread& thread : threads) thread.join();
  // Four threads with ten events each must give 40 successes, 40 rows and a counter of 40; a lost
  // row or a lost step would show in one of them.
  EXPECT_EQ(written.load(), 40);
  EXPECT_EQ(this->LogRows(), 40);
  EXPECT_EQ(this->Console().DocLogCount.load(), 40u);
}

TYPED_TEST(DocLog, DatabaseFailuresReportFalse) {
  // A missing table makes the insert fail. The call has to answer with false and let no exception
  // out to the caller.
  this->Raw().Exec("DROP TABLE ov_log");
  EXPECT_FALSE(this->Write(ovLog_Info, u"X"));
  // Here the connection itself cannot be opened, because the folder does not exist. The string
  // names SQLite for both engines, so this part is the same in both runs.
  this->Console().ConnectionString = u"Provider=SQLite;Data Source=/nonexistent/folder/x.db";
  EXPECT_FALSE(this->Write(ovLog_Info, u"X"));
}

// --- Reading lines and files ------------------------------------------------------------------

class LogLines : public ::testing::Test {
 protected:
  // Lines are written and read under the same default format settings, because the reader depends
  // on the order and separators of the stamp.
  ov::ScopedFormatSettings FPinned{ov::FormatSettings{}};
  // The 789 milliseconds make the comparison after reading exact to the last part of the stamp.
  const TDateTime FStamp = EncodeDateTime(2024, 5, 6, 12, 34, 56, 789);
};

TEST_F(LogLines, LinesWrittenReadBack) {
  // ReadAddress is kept apart from Address because shortening cannot be undone: the long address
  // comes back as its first 12 characters and "...". An unknown kind such as "status" keeps its
  // text but gets the type ovLog_Unknown.
  struct Case {
    const char16_t* Kind;
    const char16_t* Address;
    const char16_t* Text;
    bool Shorten;
    TovLogInfoType Type;
    const char16_t* ReadAddress;
  };
  for (const Case& c : {
           Case{u"warning", u"localhost", u"disk full", false, ovLog_Warning, u"localhost"},
           Case{u"error", u"10.1.2.3", u"a: b: c", false, ovLog_Error, u"10.1.2.3"},
           Case{u"critical", u"", u"empty address", false, ovLog_Critical, u""},
           Case{u"success", u"2001:db8::1234:5678:9abc", u"long", true, ovLog_Success, u"2001:db8::12..."},
           Case{u"status", u"localhost", u"unknown kind", false, ovLog_Unknown, u"localhost"},
           Case{u"info", u"localhost", u"  Gr\u00FC\u00DFe \u20AC  ", false, ovLog_Info, u"localhost"},
       }) {
    SCOPED_TRACE(U8(c.Text));
    const String line = TovConsoleTools::CreateLogTextW(c.Kind, c.Text, FStamp, c.Address, c.Shorten);
    // The same line goes through the wide and the UTF-8 reader, and both have to give the same
    // record.
    for (const TovLogRecord& r : {TovConsoleTools::ParseLogLineW(line),
                                  TovConsoleTools::ParseLogLine(ov::StringToUtf8(line))}) {
      EXPECT_EQ(r.TimeStamp, FStamp);
      EXPECT_EQ(r.Address, c.ReadAddress);
      EXPECT_EQ(r.LogInfoType, c.Type);
      EXPECT_EQ(r.LogType, String(c.Kind));
      // Blanks at both ends of the text are lost in reading, while separators inside it, as in "a:
      // b: c", belong to the text.
      EXPECT_EQ(r.Text, ov::ToolboxTrim(c.Text));
      // A line has no place for document, user or meta data, so these fields stay empty in the
      // record.
      EXPECT_TRUE(r.DocId.empty() && r.User.empty() && r.MetaData.empty());
    }
  }
}

TEST_F(LogLines, OlderFormAndTimesThatCannotBeFormed) {
  // The reader also takes a year of four digits and an address in angle brackets, which are
  // removed from the result.
  const TovLogRecord old = TovConsoleTools::ParseLogLineW(u"06.05.2024 12:34:56-789 <10.0.0.1> warning...: old style");
  EXPECT_EQ(old.TimeStamp, FStamp);
  EXPECT_EQ(old.Address, u"10.0.0.1");
  EXPECT_EQ(old.LogInfoType, ovLog_Warning);
  EXPECT_EQ(old.Text, u"old style");
  for (StringView broken : {u"hello world", u"06.05.24 12:34:5x-789 localhost       info......: x",
                            u"06.05.24 24:00:00-000 localhost       info......: x", u""}) {
    // A line without a usable stamp throws instead of giving a half-filled record: a letter among
    // the digits, an hour of 24 and an empty line all count.
    EXPECT_THROW(TovConsoleTools::ParseLogLineW(broken), EConvertError) << U8(broken);
  }
}

TEST_F(LogLines, LogFileWithForeignAndBrokenLines) {
  ov::test::TempFolder folder;
  const std::string file = folder.File("day.txt");
  const auto line = [&](StringView kind, StringView text) {
    return ov::StringToUtf8(TovConsoleTools::CreateLogTextW(kind, text, FStamp, u"localhost", true)) + "\r\n";
  };
  std::string lastLine = line(u"warning", u"last, without a line break");
  // Takes off the two bytes of CR LF, so the file ends in the middle of its last line.
  lastLine.resize(lastLine.size() - 2);
  {
    std::ofstream out(file, std::ios::binary);
    out << line(u"info", u"first") << "a line of another program\r\n"
        << "06.05.24 99:99:99-999 localhost       error.....: broken time\r\n"
        << "\r\n"
        << line(u"error", u"second") << line(u"trace", u"third") << line(u"debug", u"fourth")
        << line(u"note", u"fifth") << lastLine;
  }
  // The list starts with one entry to show that the reader appends and does not clear. What it
  // adds is the message text alone, without stamp, address or kind.
  const auto read = [&](int maxRecords, int level) {
    TStringList list;
    list.Add(u"kept");
    EXPECT_TRUE(TovConsoleTools::ParseLogFile(ov::Utf8ToString(file), list, maxRecords, level));
    std::vector<std::string> texts;
    for (int i = 0; i < list.Count(); ++i) texts.push_back(U8(list[i]));
    return texts;
  };
  const std::string last = "last, without a line break";
  // The foreign line, the one with the impossible time and the blank one are skipped, and reading
  // goes on after them. Level 3 also leaves out trace, which needs 5, and debug, which needs 4.
  EXPECT_EQ(read(0, 3), (std::vector<std::string>{"kept", "first", "second", "fifth", last}));
  // A maximum of 0 means no limit. With 2, the first two admitted records are taken from the start
  // of the file, and the entry already in the list does not count.
  EXPECT_EQ(read(2, 3), (std::vector<std::string>{"kept", "first", "second"}));
  EXPECT_EQ(read(0, 1), (std::vector<std::string>{"kept", "second"}));
  EXPECT_EQ(read(0, 5), (std::vector<std::string>{"kept", "first", "second", "third", "fourth", "fifth", last}));
  TStringList list;
  // A file that cannot be opened gives false rather than an exception.
  EXPECT_FALSE(TovConsoleTools::ParseLogFile(ov::Utf8ToString(folder.File("missing.txt")), list, 0, 5));
}

TEST_F(LogLines, HundredMegabyteFileIsReadInBoundedMemory) {
  ov::test::TempFolder folder;
  const std::string file = folder.File("big.txt");
  std::string filler;
  const std::string text(1900, 'x');
  // Builds at least 4 MiB of whole debug lines once and reuses them, so the file below can be
  // written without formatting every line anew.
  while (filler.size() < (4 << 20))
    filler += ov::StringToUtf8(TovConsoleTools::CreateLogTextW(u"debug", ov::Ascii(text), FStamp, u"localhost", true)) +
              "\r\n";
  {
    std::ofstream out(file, std::ios::binary);
    out << ov::StringToUtf8(TovConsoleTools::CreateLogTextW(u"error", u"at the start", FStamp, u"h", true)) << "\r\n";
    // Twelve blocks here and thirteen further down make 25 * 4 = 100 MiB, which is the size
    // checked after writing.
    for (int i = 0; i < 12; ++i) out << filler;
    out << std::string(3 << 20, 'y') << "\r\n";  // a line far beyond the limit
    for (int i = 0; i < 13; ++i) out << filler;
    out << ov::StringToUtf8(TovConsoleTools::CreateLogTextW(u"error", u"at the end", FStamp, u"h", true)) << "\r\n";
  }
  ASSERT_GE(std::filesystem::file_size(file), 100u << 20);

  TStringList errors;
  // The peak is set to the current live count just before the call, so the difference afterwards
  // is what the reading held at most, free of what building the file had used.
  const std::int64_t before = gLiveBytes.load();
  gPeakBytes = before;
  // At level 1 the debug lines are read and passed over, so the list itself stays tiny and the
  // growth measures the reader's own buffers.
  ASSERT_TRUE(TovConsoleTools::ParseLogFile(ov::Utf8ToString(file), errors, 0, 1));
  const std::int64_t growth = gPeakBytes.load() - before;
  ASSERT_EQ(errors.Count(), 2);
  // The last record lies beyond the 3 MiB line, so finding it shows that the reader gets past an
  // overlong line and picks up the following ones.
  EXPECT_EQ(errors[1], u"at the end");
  // The bound of 16 MiB lies far below the file's 100 MiB, so reading the file in one piece would
  // break it.
  EXPECT_LT(growth, 16 << 20) << "the heap grew by " << growth << " bytes at its peak";
}

}  // namespace
