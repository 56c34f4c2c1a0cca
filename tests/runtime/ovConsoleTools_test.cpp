/*
 * Checks how a log call becomes a fixed-column line and where that line goes, then how start
 * parameters are read. Log builds the line, returns it, keeps it in the in-memory lists and queues
 * a record; a flush of the log thread then carries the queue into the day file, so the tests flush
 * before they read that file. A LogFixture supplies the tools object and a clock that the tests
 * set or advance by hand, which makes stamps, day changes and waits exact. The start parameter
 * tests put a ScopedCommandLine in place first, and the calls after it read those arguments.
 */
#include "runtime/ovConsoleTools.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/text/ovFormatSettings.h"
#include "ovLogTestSupport.h"
#include "platform/ovCommandLine.h"
#include "runtime/ovLogThread.h"
#include "support/ovText.h"

namespace {

using ov::StringToUtf8;
using ov::platform::ScopedCommandLine;
using ov::test::LogFixture;
using ov::test::Utc;
using namespace std::chrono_literals;

using ov::test::U8;

// --- The line ----------------------------------------------------------------------

TEST(TovConsoleToolsLine, Columns) {
  // The expected texts spell out date order and separators, so default format settings are put in
  // force for the test; a locale with other separators would change the stamp and fail the cases.
  const ov::ScopedFormatSettings pinned(ov::FormatSettings{});
  const TDateTime at = EncodeDateTime(2024, 3, 5, 7, 8, 9, 45);
  // Eight groups of four digits and seven colons make 39 characters, well past the 15 of the
  // address column. It therefore shows both treatments: whole when shorten is false, cut when it
  // is true.
  const String addr39 = u"2001:0db8:85a3:0000:0000:8a2e:0370:7334";
  const struct {
    const char16_t* kind;
    String msg;
    String address;
    bool shorten;
    const char* want;
  } cases[] = {
      {u"info", u"hello", u"localhost", false, "05.03.24 07:08:09-045 localhost       info......: hello"},
      {u"error", u"x", u"10.0.0.1", true, "05.03.24 07:08:09-045 10.0.0.1        error.....: x"},
      // A kind of 12 characters: its first 10, no dots.
      {u"verylongkind", u"x", u"localhost", false, "05.03.24 07:08:09-045 localhost       verylongki: x"},
      // CR LF and a lone LF become one blank each, a lone CR stays.
      {u"info", u"a\r\nb\nc\rd", u"localhost", false, "05.03.24 07:08:09-045 localhost       info......: a b c\rd"},
      // Exactly 15: no padding, never shortened.
      {u"info", u"x", u"123456789012345", true, "05.03.24 07:08:09-045 123456789012345 info......: x"},
      // Longer: whole and unpadded, or its first 12 and "...".
      {u"info", u"x", addr39, false,
       "05.03.24 07:08:09-045 2001:0db8:85a3:0000:0000:8a2e:0370:7334 info......: x"},
      {u"info", u"x", addr39, true, "05.03.24 07:08:09-045 2001:0db8:85... info......: x"},
      {u"info", u"gr\u00FC\u00DFe \U0001F600", u"localhost", false,
       "05.03.24 07:08:09-045 localhost       info......: gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80"},
  };
  // The wide and the UTF-8 builder are held to the same expected bytes, so a change to one that is
  // not made in the other fails here. The wide result is converted to UTF-8 before the comparison.
  for (const auto& c : cases) {
    EXPECT_EQ(U8(TovConsoleTools::CreateLogTextW(c.kind, c.msg, at, c.address, c.shorten)), c.want);
    EXPECT_EQ(TovConsoleTools::CreateLogText(c.kind, c.msg, at, c.address, c.shorten), c.want);
  }
}

// The colons of the time follow the TimeSeparator setting, while the hyphen before the
// milliseconds stays as it is. The address "a" is padded with 14 blanks to its 15 columns, and one
// more blank parts it from the kind.
TEST(TovConsoleToolsLine, TimeSeparatorOfTheLocale) {
  ov::FormatSettings dots;
  dots.TimeSeparator = u'.';
  const ov::ScopedFormatSettings pinned(dots);
  EXPECT_EQ(U8(TovConsoleTools::CreateLogTextW(ovLog_Debug, u"m", EncodeDateTime(1999, 12, 31, 23, 59, 58, 999),
                                               u"a", false)),
            "31.12.99 23.59.58-999 a               debug.....: m");
}

// --- The level rule ------------------------------------------------------------------

TEST(TovConsoleToolsLevel, Table) {
  // A new kind needs an entry here with the lowest level that lets it through. Levels are
  // cumulative: what passes at 2 also passes at 3, 4 and 5.
  const struct {
    TovLogInfoType kind;
    int lowest;  // the lowest level that admits the kind
  } cases[] = {
      {ovLog_Error, 1},   {ovLog_Critical, 1}, {ovLog_Warning, 2}, {ovLog_Note, 2},    {ovLog_Info, 3},
      {ovLog_Success, 3}, {ovLog_Startup, 3},  {ovLog_Export, 3},  {ovLog_Debug, 4},   {ovLog_Blob, 4},
      {ovLog_Meta, 4},    {ovLog_Subject, 4},  {ovLog_Unknown, 4}, {ovLog_Trace, 5},
  };
  // The sweep runs from -1 to 7, beyond both ends of the table, so odd settings are covered too.
  // For ovLog_Warning with lowest 2, the levels -1, 0 and 1 must refuse and 2 to 7 must admit.
  for (const auto& c : cases)
    for (int level = -1; level <= 7; ++level)
      EXPECT_EQ(TovConsoleTools::IsLogTypeEnabled(level, c.kind), level >= c.lowest)
          << U8(TovConsoleTools::GetLogTypeText(c.kind)) << " at " << level;
}

// --- Log ---------------------------------------------------------------------------------

TEST(TovConsoleToolsLog, LevelZeroDropsEverythingButCounts) {
  LogFixture f;
  // No kind in the level table has a lowest level under 1, so 0 refuses even errors. The empty
  // return value is how a caller sees that the line was refused.
  f.Tools->LogLevel = 0;
  EXPECT_EQ(f.Tools->Log(ovLog_Error, u"lost"), u"");
  // Counting does not depend on the level: the error total and LogCount step although the line
  // reaches neither the list nor the queue.
  EXPECT_EQ(f.Tools->SysErrors(), 1u);
  EXPECT_EQ(f.Tools->LogCount.load(), 1u);
  EXPECT_TRUE(f.Tools->GetIntLog().empty());
  EXPECT_EQ(f.Tools->GetLogQueueCount(), 0);
}

TEST(TovConsoleToolsLog, KindTextsAndLevels) {
  LogFixture f;
  // Kinds given as text are matched without regard to case or outer blanks: " Warning " passes at
  // 2, where an unrecognised kind would need 4. The text "status" is such an unrecognised kind and
  // follows the rule for ovLog_Unknown, refused at 3 and admitted at 4.
  const struct {
    int level;
    const char16_t* kind;
    bool passes;
  } cases[] = {
      {4, u"debug", true}, {4, u"trace", false}, {5, u"trace", true}, {5, u"status", true}, {4, u"status", true},
      {3, u"status", false}, {3, u"INFO", true}, {2, u"info", false}, {2, u" Warning ", true},
  };
  for (const auto& c : cases) {
    f.Tools->LogLevel = c.level;
    EXPECT_EQ(!f.Tools->Log(c.kind, u"m").empty(), c.passes) << U8(c.kind) << " at " << c.level;
  }
}

TEST(TovConsoleToolsLog, CapitalKindShowsLowerCaseAndCounts) {
  LogFixture f;
  // The kind is written in lower case in the line even though the caller passed capitals, and it
  // still counts as an error.
  const String line = f.Tools->Log(u"ERROR", u"disk full");
  EXPECT_NE(line.find(u" error.....: disk full"), String::npos) << U8(line);
  EXPECT_EQ(f.Tools->SysErrors(), 1u);
  // The error list holds exactly the text that Log returned, stamp and padding included.
  EXPECT_EQ(f.Tools->GetIntErrorLog(), std::vector<String>{line});
}

TEST(TovConsoleToolsLog, AccessViolationIsCritical) {
  LogFixture f;
  // An error whose text speaks of an access violation, in English, German or Italian and in either
  // case, is raised to critical before the line is built.
  for (const char16_t* text : {u"an Access Violation at 0x0", u"Zugriffsverletzung bei", u"violazione di accesso"}) {
    const String line = f.Tools->Log(ovLog_Error, text);
    EXPECT_NE(line.find(u"critical..: "), String::npos) << U8(line);
  }
  // The raising applies to errors; a warning with the same words stays a warning.
  EXPECT_NE(f.Tools->Log(ovLog_Warning, u"access violation").find(u"warning...: "), String::npos);
  // Counters follow the raised kind, not the one passed in: three calls with ovLog_Error give
  // three criticals and no errors. The warning adds nothing to the error list, which holds the
  // three criticals.
  EXPECT_EQ(f.Tools->SysCriticals(), 3u);
  EXPECT_EQ(f.Tools->SysErrors(), 0u);
  EXPECT_EQ(f.Tools->SysWarnings(), 1u);
  EXPECT_EQ(f.Tools->GetIntErrorLog().size(), 3u);
  f.Tools->LogThread->FlushLogQueue();
  // The queued record is critical too.
  EXPECT_NE(ov::test::ReadFileBytes(f.DayFile("20240506")).find("critical..: an Access Violation"), std::string::npos);
}

TEST(TovConsoleToolsLog, ReturnedLineAndRecordShareTheMoment) {
  LogFixture f;
  // A fixed wall time with 123 milliseconds makes it possible to compare the stamp of the line
  // with that of the queued record exactly. If Log read the clock twice, the two could differ.
  f.Clock.SetWall(Utc(2024, 5, 6, 12, 0, 0, 123));
  const String line = f.Tools->Log(ovLog_Info, u"m", u"host-a");
  TovLogRecords records;
  // Fetching takes the records out of the queue, which is why the count at the end of the test is
  // 0.
  f.Tools->FetchLogQueue(records);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].TimeStamp, EncodeDateTime(2024, 5, 6, 12, 0, 0, 123));
  // The call passed no user, and the record then carries "SYSTEM".
  EXPECT_EQ(records[0].User, u"SYSTEM");
  EXPECT_EQ(records[0].Address, u"host-a");
  EXPECT_EQ(records[0].LogType, u"info");
  // The stamp takes 21 characters: eight for the date, a blank, eight for the time, a hyphen and
  // three for the milliseconds.
  EXPECT_EQ(line.substr(0, 21), u"06.05.24 12:00:00-123");
  EXPECT_EQ(f.Tools->GetLogQueueCount(), 0);
}

TEST(TovConsoleToolsLog, LongAddressStaysWholeInTheList) {
  LogFixture f;
  const String address = u"fe80:0000:0000:0000:0202:b3ff:fe1e:8329";
  const String line = f.Tools->Log(ovLog_Info, u"m", address);
  // Position 22 is the first character after the 21 of the stamp and its blank. The address has 39
  // characters and still appears uncut, so Log does not shorten it for the returned line or the
  // list.
  EXPECT_EQ(line.substr(22), address + u" info......: m");
  EXPECT_EQ(f.Tools->GetIntLog(), std::vector<String>{line});
}

// The lists are answered to callers: a line that holds a secret goes to the
// day file and the console, never into them.
TEST(TovConsoleToolsLog, LocalLinesStayOutOfTheLists) {
  LogFixture f;
  f.Tools->Log(ovLog_Info, u"before");
  // Both an ordinary kind and an error are tried, because an error would otherwise enter two
  // lists. The caller still gets the full line back.
  for (const TovLogInfoType kind : {ovLog_Startup, ovLog_Error})
    EXPECT_NE(f.Tools->LogLocal(kind, u"instance token is 0123456789abcdef").find(u"instance token is"), String::npos);
  f.Tools->Log(ovLog_Error, u"after");
  f.Flush();
  // Both lists are searched line by line for the value itself, so a line that leaked with another
  // kind or layout would be found as well.
  for (const auto& list : {f.Tools->GetIntLog(), f.Tools->GetIntErrorLog()})
    for (const String& line : list) EXPECT_EQ(line.find(u"0123456789abcdef"), String::npos) << U8(line);
  // The lists hold just the ordinary calls: "before" and "after" in the general list, "after"
  // alone in the error list.
  EXPECT_EQ(f.Tools->GetIntLog().size(), 2u);
  EXPECT_EQ(f.Tools->GetIntErrorLog().size(), 1u);
  const std::string file = ov::test::ReadFileBytes(f.DayFile("20240506"));
  EXPECT_NE(file.find("startup...: instance token is 0123456789abcdef\r\n"), std::string::npos) << file;
  EXPECT_NE(file.find("error.....: instance token is 0123456789abcdef\r\n"), std::string::npos) << file;
}

TEST(TovConsoleToolsLog, ListsDropOneLinePerAddedLine) {
  LogFixture f;
  // The last argument is the length limit of the in-memory lists, here 3. The first one passes the
  // current log file back unchanged, so the day file stays where the fixture put it.
  f.Tools->ApplyLogSettings(f.Tools->LogFile.Get(), true, 4, 3);
  for (int i = 1; i <= 5; ++i) f.Tools->Log(ovLog_Error, u"e" + ov::Utf8ToString(std::to_string(i)));
  // Joins the last word of each line, which shows content and order in one short text: lines
  // ending in "e3", "e4" and "e5" give "e3e4e5".
  auto tail = [](const std::vector<String>& list) {
    std::string joined;
    for (const String& line : list) joined += U8(line.substr(line.rfind(u' ') + 1));
    return joined;
  };
  EXPECT_EQ(tail(f.Tools->GetIntLog()), "e3e4e5");
  EXPECT_EQ(tail(f.Tools->GetIntErrorLog()), "e3e4e5");
  // Lowering the limit does not trim at once. An added line pushes out at most one old line, so
  // three lines under a limit of 1 stay three: e3 leaves and i6 enters. The error list gets no new
  // line from an info and keeps its three.
  f.Tools->ApplyLogSettings(f.Tools->LogFile.Get(), true, 4, 1);
  f.Tools->Log(ovLog_Info, u"i6");
  EXPECT_EQ(tail(f.Tools->GetIntLog()), "e4e5i6");  // still three
  EXPECT_EQ(tail(f.Tools->GetIntErrorLog()), "e3e4e5");
  // Clearing the general log empties the error list along with it.
  EXPECT_TRUE(f.Tools->ClearIntLog());
  EXPECT_TRUE(f.Tools->GetIntErrorLog().empty());
  // With a limit of 0 nothing is kept, not even the newest line.
  f.Tools->ApplyLogSettings(f.Tools->LogFile.Get(), true, 4, 0);
  for (int i = 0; i < 3; ++i) f.Tools->Log(ovLog_Error, u"x");
  EXPECT_TRUE(f.Tools->GetIntLog().empty());
  EXPECT_TRUE(f.Tools->GetIntErrorLog().empty());
}

TEST(TovConsoleToolsLog, SettingsAreReadAsOne) {
  LogFixture f;
  f.Tools->ApplyLogSettings(u"/x/y", false, 2, 77);
  // GetLogSettings returns the four values together in one structure, as a single ApplyLogSettings
  // call set them.
  const TovLogSettings s = f.Tools->GetLogSettings();
  EXPECT_EQ(s.LogFile, u"/x/y");
  EXPECT_FALSE(s.LogToFile);
  EXPECT_EQ(s.LogLevel, 2);
  EXPECT_EQ(s.MaxIntLog, 77);
  // The level is also readable through the LogLevel member, and that has to agree with the
  // settings structure.
  EXPECT_EQ(f.Tools->LogLevel.load(), 2);
}

TEST(TovConsoleToolsLog, DayCountersStartAgainAtMidnight) {
  // The clock starts one second before midnight, so the advance of two seconds further down lands
  // on the next day.
  LogFixture f(Utc(2024, 5, 6, 23, 59, 59));
  f.Tools->Log(ovLog_Error, u"e");
  f.Tools->Log(ovLog_Warning, u"w");
  // This error is counted as a critical because of its text, so the day's error count stays at 1.
  f.Tools->Log(ovLog_Error, u"access violation");
  EXPECT_EQ(f.Tools->SysErrorsToday(), 1u);
  EXPECT_EQ(f.Tools->SysWarningsToday(), 1u);
  EXPECT_EQ(f.Tools->SysCriticalsToday(), 1u);
  f.Clock.Advance(2s);
  // Reading a day counter is enough to notice the new date and reset; no log call has to come
  // first. One read resets the counters for errors, warnings and criticals together.
  EXPECT_EQ(f.Tools->SysErrorsToday(), 0u);
  EXPECT_EQ(f.Tools->SysWarningsToday(), 0u);
  EXPECT_EQ(f.Tools->SysCriticalsToday(), 0u);
  EXPECT_FALSE(f.Tools->CheckErrWarnReset());  // the read above already moved the date
  f.Tools->Log(ovLog_Error, u"e2");
  EXPECT_EQ(f.Tools->SysErrorsToday(), 1u);
  // The totals without "Today" run on across midnight: one error from the day before and one after
  // it make 2.
  EXPECT_EQ(f.Tools->SysErrors(), 2u);
  EXPECT_EQ(f.Tools->SysWarnings(), 1u);
}

TEST(TovConsoleToolsLog, CountersLoseNothingAcrossThreads) {
  LogFixture f;
  // At level 0 the lines are dropped early, which leaves the counters as the work under test.
  f.Tools->LogLevel = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) f.Tools->Log(ovLog_Error, u"e");
    });
  for (auto& t : threads) t.join();
  // Four threads with 2000 calls each make 8000. A step that read and wrote back separately could
  // lose increments and end lower.
  EXPECT_EQ(f.Tools->SysErrors(), 8000u);
  EXPECT_EQ(f.Tools->SysErrorsToday(), 8000u);
  EXPECT_EQ(f.Tools->LogCount.load(), 8000u);
}

// A caller's text in a line: whole up to 256 units, else its first 253 and
// "...", one unit less rather than half a surrogate pair.
TEST(TovConsoleToolsLog, CallerTextIsCutTo256Units) {
  const String pair = u"\U0001F600";
  // The two pair cases both have 257 units and differ in where the cut at 253 falls. With 252
  // units before it, the pair covers units 253 and 254 and would be halved, so 252 units remain;
  // with 251 before it, the pair ends at 253 and stays.
  const struct {
    String text;
    String want;
  } cases[] = {
      {u"", u""},
      {u"ann", u"ann"},
      {String(256, u'x'), String(256, u'x')},
      {String(257, u'x'), String(253, u'x') + u"..."},
      {String(1 << 20, u'x'), String(253, u'x') + u"..."},
      // The pair would straddle the cut: it goes whole.
      {String(252, u'x') + pair + u"yyy", String(252, u'x') + u"..."},
      // It ends right at the cut: it stays.
      {String(251, u'x') + pair + u"yyyy", String(251, u'x') + pair + u"..."},
  };
  for (const auto& c : cases) {
    const String shown = ov::CallerText(c.text);
    EXPECT_EQ(shown, c.want) << c.text.size();
    EXPECT_LE(shown.size(), ov::kMaxCallerText);
  }
}

// A caller's text stands on one line and steers no terminal: every control
// character, the Unicode line and paragraph separators among them, is one
// blank (CR LF one for both); the cut to 256 counts the cleaned text.
// Syslog and traps clean alike.
TEST(TovConsoleToolsLog, CallerTextBlanksEveryControlCharacter) {
  const String pair = u"\U0001F600";
  // Only a CR directly followed by LF merges into one blank: "\n\r" gives two, and "\r\r\n" gives
  // two as well, one for the lone CR and one for the CR LF. The case with the embedded NUL passes
  // its length of 7, because the text would otherwise end at the NUL.
  const struct {
    String text;
    String want;
  } cases[] = {
      {u"nobody\r15.12.26 08:01:00-000 10.9.9.9", u"nobody 15.12.26 08:01:00-000 10.9.9.9"},
      {u"a\r\nb\nc", u"a b c"},
      {u"a\n\rb\r\r\nc", u"a  b  c"},
      {u"esc\x1B]0;owned\x07\x1B[2J", u"esc ]0;owned  [2J"},
      {String(u"n\0u\tl\x1F\x7F", 7), u"n u l  "},
      // C1: NEL, CSI, the ends of the range; the character after it stays.
      {u"a\u0085b\u009Bc\u0080\u009F\u00A0", u"a b c  \u00A0"},
      {u"line\u2028para\u2029end\u2027\u202F", u"line para end\u2027\u202F"},
      {u"\u00fcber " + pair + u" \u4e2d", u"\u00fcber " + pair + u" \u4e2d"},
      // Cleaned first, then cut: a CR LF makes room for one unit more.
      {String(254, u'x') + u"\r\ny", String(254, u'x') + u" y"},
      {String(254, u'x') + u"\r\nyz", String(253, u'x') + u"..."},
      {String(300, u'\x1B'), String(253, u' ') + u"..."},
      {String(1 << 20, u'\r'), String(253, u' ') + u"..."},
      // A pair the cut would halve after cleaning goes whole.
      {u"\r\n" + String(251, u'x') + pair + u"yyy", u" " + String(251, u'x') + u"..."},
  };
  for (const auto& c : cases) {
    const String shown = ov::CallerText(c.text);
    // The failure message shows at most 60 units of the input, since one case is a million units
    // long.
    EXPECT_EQ(shown, c.want) << U8(c.text.substr(0, 60));
    EXPECT_LE(shown.size(), ov::kMaxCallerText);
    // OneLineText cleans in the same way but does not cut. The two are therefore compared only for
    // inputs within the bound: cleaning never lengthens a text, so CallerText has nothing to cut
    // there either.
    if (c.text.size() <= ov::kMaxCallerText) {
      EXPECT_EQ(TovLogThread::OneLineText(c.text), c.want);
    }
  }
}

// Past its bound the queue drops records and counts them; the writer's next
// batch says how many, once, after what the queue held.
TEST(TovConsoleToolsLog, TheQueueIsBoundedAndDropsAreToldOfOnce) {
  // The size of the record is taken from the compiler, so the byte limit in the table stays exact
  // when fields are added to TovLogRecord.
  const std::size_t record = sizeof(TovLogRecord);
  // Two limits apply, and whichever is reached first stops the queue. In "by bytes" a record costs
  // its size plus 2 * 1019 = 2038 bytes and the limit is exactly two of them, so of five records
  // two are kept and three dropped.
  const struct {
    const char* name;
    std::size_t lines, bytes;
    std::size_t textLength;
    int logged;
    int kept;
  } cases[] = {
      {"by lines", 3, TovConsoleTools::kMaxLogQueueBytes, 10, 10, 3},
      // Each record costs its size and two bytes a unit of its texts
      // ("localhost", "info", "SYSTEM" and the message).
      {"by bytes", 1000, 2 * (record + 2 * (9 + 4 + 6 + 1000)), 1000, 5, 2},
      {"within both", 10, TovConsoleTools::kMaxLogQueueBytes, 10, 10, 10},
  };
  for (const auto& c : cases) {
    LogFixture f;
    f.Tools->LogThread->Terminate();  // only the test's flushes write
    // The limits must be set before the first Log call of the case, because they decide on
    // acceptance as records arrive.
    f.Tools->SetLogQueueLimit(c.lines, c.bytes);
    // Messages are filled with dots to the wanted length: for length 10, "m0" gets eight dots. The
    // dot after the number also marks its end for the search in the file further down.
    for (int i = 0; i < c.logged; ++i) {
      const String text = u"m" + ov::IntToStr(i) + String(c.textLength - 1 - ov::IntToStr(i).size(), u'.');
      // The caller still gets the line, and the in-memory list keeps it.
      EXPECT_FALSE(f.Tools->Log(ovLog_Info, text).empty()) << c.name;
    }
    EXPECT_EQ(f.Tools->GetIntLog().size(), static_cast<std::size_t>(c.logged)) << c.name;
    EXPECT_EQ(f.Tools->GetLogQueueCount(), c.kept) << c.name;
    f.Flush();
    const std::string file = ov::test::ReadFileBytes(f.DayFile("20240506"));
    std::vector<std::string> lines;
    // Splits the file at CR LF and steps over both bytes. Text after the last CR LF would not be
    // counted as a line.
    for (std::size_t at = 0, end; (end = file.find("\r\n", at)) != std::string::npos; at = end + 2)
      lines.push_back(file.substr(at, end - at));
    const int dropped = c.logged - c.kept;
    // One extra line is expected when records were dropped, however many there were: ten logged
    // and three kept give four lines, the last reporting 7.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(c.kept + (dropped > 0 ? 1 : 0))) << c.name << "\n" << file;
    for (int i = 0; i < c.kept; ++i) EXPECT_NE(lines[i].find(": m" + std::to_string(i) + "."), std::string::npos);
    if (dropped > 0) {
      // The report has the columns of an ordinary warning; its 22 characters of stamp and blank
      // are skipped.
      EXPECT_EQ(lines.back().substr(22), "localhost       warning...: " + std::to_string(dropped) +
                                             " log lines dropped (log queue full)")
          << c.name;
      // The report counts as one warning, not one for each dropped record.
      EXPECT_EQ(f.Tools->SysWarnings(), 1u) << c.name;
    }
    // Told of once: the next batch has nothing more to say.
    f.Flush();
    EXPECT_EQ(ov::test::ReadFileBytes(f.DayFile("20240506")), file) << c.name;
    // Room again: a record goes through.
    f.Tools->Log(ovLog_Info, u"again");
    f.Flush();
    EXPECT_NE(ov::test::ReadFileBytes(f.DayFile("20240506")).find(": again\r\n"), std::string::npos) << c.name;
  }
}

TEST(TovConsoleToolsLog, UpTime) {
  LogFixture f;
  // Right after the start the uptime is already 1, not 0. Later it counts whole seconds, so 90.5
  // seconds give 90.
  EXPECT_EQ(f.Tools->GetServiceUpTime(), 1u);
  f.Clock.Advance(90500ms);
  EXPECT_EQ(f.Tools->GetServiceUpTime(), 90u);
}

// --- Switches ------------------------------------------------------------------------------

TEST(TovConsoleToolsSwitches, StartParamsByNameWithoutRegardToCase) {
  const ScopedCommandLine args({"ovkelsrv", "--Port=4420", "--svcmode", "--DebugPath=/var/log/a=b",
                                "--port=9999", "--empty=", "--mode=emergency mode"});
  const struct {
    const char16_t* name;
    Variant dflt;
    Variant want;
  } cases[] = {
      {u"port", Variant(4410), Variant(u"4420")},  // the first match, as text
      {u"PORT", Variant(4410), Variant(u"4420")},
      {u"debugpath", Variant(u""), Variant(u"/var/log/a=b")},  // cut at the first "=" only
      {u"svcmode", Variant(false), Variant(false)},            // no "=": never matches
      {u"empty", Variant(u"x"), Variant(u"")},
      {u"mode", Variant(u""), Variant(u"emergency mode")},
      {u"instanceid", Variant(0), Variant(0)},  // the default, type and all
  };
  for (const auto& c : cases) {
    // GetStartParam does no conversion: a match comes back as text even when the default is a
    // number. Only GetStartParameter, tested below, brings the value to the type of the default.
    const Variant got = TovConsoleTools::GetStartParam(c.name, c.dflt, "--");
    // The type is compared apart from the value, so that the text "4420" cannot pass for the
    // number 4420.
    EXPECT_EQ(got.VarType(), c.want.VarType()) << StringToUtf8(c.name);
    EXPECT_EQ(got, c.want) << StringToUtf8(c.name);
  }
  // Without the prefix the name must carry it.
  EXPECT_EQ(TovConsoleTools::GetStartParam(u"--port", Variant(0), ""), Variant(u"4420"));
}

TEST(TovConsoleToolsSwitches, GetStartParameterConvertsToTheDefaultsType) {
  const ScopedCommandLine args({"--PORT=4411", "--port=4412", "--empty=", "--bad=abc", "--yes=yes", "--one=1",
                                "--no=no", "--name=a=b", "port=1", "--instanceid=2", "/x:y"});
  LogFixture f;
  // The type of the default decides the conversion. For a number, an empty value gives 0 and
  // unreadable text gives -1, not the default 7; for a Boolean, "yes" and "1" are true and "no" is
  // false. The default itself is returned when the name is missing.
  const struct {
    const char16_t* name;
    Variant dflt;
    Variant want;
  } cases[] = {
      {u"port", Variant(4410), Variant(4411)},   {u"empty", Variant(7), Variant(0)},
      {u"bad", Variant(7), Variant(-1)},         {u"yes", Variant(false), Variant(true)},
      {u"one", Variant(false), Variant(true)},   {u"no", Variant(true), Variant(false)},
      {u"name", Variant(u""), Variant(u"a=b")},  {u"empty", Variant(u"d"), Variant(u"")},
      {u"missing", Variant(5), Variant(5)},      {u"instanceid", Variant(0), Variant(2)},
  };
  for (const auto& c : cases) {
    const Variant got = f.Tools->GetStartParameter(c.name, c.dflt, "--", "=");
    EXPECT_EQ(got.VarType(), c.want.VarType()) << U8(c.name);
    EXPECT_EQ(got, c.want) << U8(c.name);
  }
  // Another separator splits at its first occurrence.
  EXPECT_EQ(f.Tools->GetStartParameter(u"x", Variant(u""), "/", ":"), Variant(u"y"));
  // None of these calls leaves a message behind, not even the one with the unreadable number.
  EXPECT_EQ(f.Tools->Message.Get(), u"");

  // The old entry shows that the list is replaced, not appended to.
  std::vector<String> all{u"stale"};
  // Here every match is wanted, in the order of the command line and without regard to case. The
  // bare "port=1" lacks the prefix and is left out.
  EXPECT_TRUE(TovConsoleTools::GetStartParams(u"port", all, "--"));
  EXPECT_EQ(all, (std::vector<String>{u"4411", u"4412"}));
  // No match is not a failure: the result is true and the list is empty.
  EXPECT_TRUE(f.Tools->GetStartParameters(u"nothing", all, "--"));
  EXPECT_TRUE(all.empty());
}

TEST(TovConsoleToolsSwitches, IniFallback) {
  const ScopedCommandLine args({"--port=1"});
  LogFixture f;
  // Values come from the section "parameters" alone, so level is 3 and not the 9 of the other
  // section. Case and blanks around name and value do not matter.
  f.Tools->DefaultStartParamIni = ov::Utf8ToString(
      f.Folder.Write("start.ini", "[Other]\nlevel=9\n[parameters]\n Level = 3 \nsvc=1\nname=abc\nbad=x\n"));
  EXPECT_EQ(f.Tools->GetStartParameter(u"level", Variant(1), "--", "="), Variant(3));
  EXPECT_EQ(f.Tools->GetStartParameter(u"svc", Variant(false), "--", "="), Variant(true));
  EXPECT_EQ(f.Tools->GetStartParameter(u"name", Variant(u""), "--", "="), Variant(u"abc"));
  // An unreadable number in the ini file gives the default, unlike one on the command line, which
  // gives -1.
  EXPECT_EQ(f.Tools->GetStartParameter(u"bad", Variant(4), "--", "="), Variant(4));
  EXPECT_EQ(f.Tools->GetStartParameter(u"port", Variant(0), "--", "="), Variant(1));  // the command line first
  EXPECT_EQ(f.Tools->GetStartParameter(u"none", Variant(8), "--", "="), Variant(8));
}

TEST(TovConsoleToolsSwitches, ArgumentsHelpAndBuilding) {
  {
    // The listed arguments count from 1, and the empty one keeps its place: "two words" is number
    // 3. Indexes past the end or below 0 give an empty text.
    const ScopedCommandLine args({"--a=1", "", "two words"});
    EXPECT_EQ(TovConsoleTools::ParamStrW(1), u"--a=1");
    EXPECT_EQ(TovConsoleTools::ParamStrW(3), u"two words");
    EXPECT_EQ(TovConsoleTools::ParamStrW(4), u"");
    EXPECT_EQ(TovConsoleTools::ParamStrW(-1), u"");
    const String self = TovConsoleTools::ParamStrW(0);
    ASSERT_FALSE(self.empty());
    EXPECT_EQ(self[0], u'/');
    // The rebuilt command line leaves out the empty argument and puts no quotes around "two
    // words", so it cannot be split back into the same arguments.
    EXPECT_EQ(TovConsoleTools::GetOwnCommandLine(), self + u" --a=1 two words");
    EXPECT_FALSE(TovConsoleTools::GetHelpStartParamState());
  }
  for (const char* help : {"/?", "-?", "--?"}) {
    const ScopedCommandLine args({help});
    EXPECT_TRUE(TovConsoleTools::GetHelpStartParamState()) << help;
  }
  {
    // A help switch counts only when it is the sole argument.
    const ScopedCommandLine args({"/?", "x"});
    EXPECT_FALSE(TovConsoleTools::GetHelpStartParamState());
  }
  // The quotes enclose prefix and parameter together, so a value with blanks stays one argument;
  // an empty list gives an empty text.
  EXPECT_EQ(TovConsoleTools::BuildParamString({u"port=1", u"mode=x"}, "--"), u"\"--port=1\" \"--mode=x\"");
  EXPECT_EQ(TovConsoleTools::BuildParamString({}, "--"), u"");
}

TEST(TovConsoleToolsConsole, WithoutATerminal) {
  // The test's standard input and output are no terminal under ctest.
  if (isatty(STDIN_FILENO) || isatty(STDOUT_FILENO)) GTEST_FAIL() << "run without a terminal";
  // The fixture must exist before the ticks are read, because the waits below run on its clock.
  LogFixture f;
  EXPECT_FALSE(TovConsoleTools::KeyPressed());
  // No key can come: a wait without limit returns at once, a limited one
  // takes its time (on the fake clock) and ends with true.
  const std::uint32_t start = ov::platform::TickCount32();
  EXPECT_FALSE(TovConsoleTools::WaitForKeypressed(0));
  EXPECT_FALSE(TovConsoleTools::WaitForKeypressed(-1));
  EXPECT_EQ(ov::platform::TickCount32() - start, 0u);
  EXPECT_TRUE(TovConsoleTools::WaitForKeypressed(3));
  // After six steps 3000 ms have passed, which is the limit but not past it, so a seventh step is
  // taken.
  EXPECT_EQ(ov::platform::TickCount32() - start, 3500u);  // half-second steps until past the limit
  EXPECT_TRUE(TovConsoleTools::ClsConsole());
  // Without a terminal setting the title reports false, while clearing the screen and registering
  // the console settings report true.
  EXPECT_FALSE(f.Tools->SetConsoleTitle());
  EXPECT_TRUE(f.Tools->RegisterConsoleSettings());
  EXPECT_EQ(TovConsoleTools::SelectLogType(true, ovLog_Success, ovLog_Error), ovLog_Success);
  EXPECT_EQ(TovConsoleTools::SelectLogType(false, ovLog_Success, ovLog_Error), ovLog_Error);
}

}  // namespace
