/*
 * Exercises the log writer from queued record to its outputs: day files, console, syslog datagrams
 * and SNMP traps. A test that needs a running writer builds a LogFixture, sets its options, queues
 * records through Log, LogLocal or LogQueue itself, calls Flush and then reads what arrived. Time
 * is faked, so midnight and the one-minute pause between repeated warnings are reached with
 * Clock.Advance rather than by waiting. Standard output, the umask and the file size limit belong
 * to the whole process, so tests that change them must put them back. The SNMP tests need a
 * running snmptrapd named in the environment and fail without it.
 */
#include "runtime/ovLogThread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "ovLogTestSupport.h"

namespace {

using ov::test::LogFixture;
using ov::test::ReadFileBytes;
using ov::test::StdoutCapture;
using ov::test::UdpReceiver;
using ov::test::Utc;
using namespace std::chrono_literals;

// Truncating an empty file upwards gives it the wanted size without writing the data, so files
// near 100 MiB cost next to nothing. ASSERT_EQ returns from the function it stands in, hence the
// void result; on failure it ends this helper but not the calling test.
void MakeFile(const std::string& path, off_t size) {
  ov::test::WriteFileBytes(path, "");
  ASSERT_EQ(::truncate(path.c_str(), size), 0) << path;
}

// A missing file gives -1 rather than 0, so that it cannot be mistaken for an empty one.
off_t SizeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// The last bytes of a file, without reading a sparse giant whole.
std::string Tail(const std::string& path, size_t count = 4096) {
  // Opened at the end, so that tellg gives the size at once.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  const std::streamoff size = in.tellg();
  // With a count of 4096, a file of 104857650 bytes is read from offset 104853554; a file no
  // longer than the count is read from its start, as a negative offset would make the seek fail.
  in.seekg(size > static_cast<std::streamoff>(count) ? size - static_cast<std::streamoff>(count) : 0);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The search goes on one character after the start of the last hit, so overlapping hits count too:
// "aa" is found twice in "aaa".
size_t CountOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// --- Day files -----------------------------------------------------------------------

TEST(TovLogThreadFiles, ContinuesTheLastFileBeforeTheFirstGap) {
  // Numbers are followed upwards from the unnumbered file until one is missing: with -1 and -3
  // present, -2 is the gap and -1 is continued. Files of another day have no say.
  const struct {
    std::vector<std::string> present;
    const char* expected;
  } cases[] = {
      {{}, "20240506"},
      {{"20240506"}, "20240506"},
      {{"20240506", "20240506-1"}, "20240506-1"},
      {{"20240506", "20240506-1", "20240506-3"}, "20240506-1"},
      {{"20240506-1"}, "20240506"},  // without the unnumbered file nothing counts
      {{"20240505", "20240505-1"}, "20240506"},
  };
  for (const auto& c : cases) {
    LogFixture f;
    // Ten zero bytes make the file exist with content while staying far below the size limit. The
    // log line is appended behind them, so the check below searches for it instead of comparing
    // the whole file.
    for (const auto& name : c.present) MakeFile(f.DayFile(name), 10);
    f.Tools->Log(ovLog_Info, u"first");
    f.Flush();
    EXPECT_NE(ReadFileBytes(f.DayFile(c.expected)).find("info......: first\r\n"), std::string::npos)
        << c.expected;
    // The name the tools report must move along with the file really written to.
    EXPECT_EQ(ov::StringToUtf8(f.Tools->ActiveLogFile.Get()), f.DayFile(c.expected));
  }
}

// The limit is 100 * 1024 * 1024 = 104857600 bytes, and the size is looked at before each line. A
// file already at the limit takes nothing more. One byte below it still takes a whole line, and
// the next line rolls over. With 600 bytes left, both lines of 55 bytes (50 + 3 + 2) fit.
TEST(TovLogThreadFiles, RollsAtExactlyOneHundredMebibytes) {
  const struct {
    off_t size;
    const char* first;   // where the first line goes
    const char* second;  // and the second, in the same batch
  } cases[] = {
      {104857600, "20240506-1", "20240506-1"},
      {104857599, "20240506", "20240506-1"},
      {104857000, "20240506", "20240506"},
  };
  for (const auto& c : cases) {
    LogFixture f;
    MakeFile(f.DayFile("20240506"), c.size);
    f.Tools->Log(ovLog_Info, u"one");
    f.Tools->Log(ovLog_Info, u"two");
    f.Flush();
    // Tail is enough here, as the new lines stand at the very end behind up to 100 MiB of zero
    // bytes.
    EXPECT_NE(Tail(f.DayFile(c.first)).find(": one\r\n"), std::string::npos) << c.size;
    EXPECT_NE(Tail(f.DayFile(c.second)).find(": two\r\n"), std::string::npos) << c.size;
  }
}

// The 1000 free bytes take four lines of 252: after three, 756 are used and the limit is not
// reached, so the fourth goes in and ends 8 bytes past it. The other 26 lines belong in "-1". The
// size must therefore be checked per line, since a check per batch would let ten lines through.
TEST(TovLogThreadFiles, BusyBatchesNeverCarryAFilePastTheLimit) {
  LogFixture f;
  const std::string big = f.DayFile("20240506");
  MakeFile(big, 104857600 - 1000);
  const String text(200, u'x');
  for (int batch = 0; batch < 3; ++batch) {
    for (int i = 0; i < 10; ++i) f.Tools->Log(ovLog_Info, text);
    f.Flush();
  }
  // The 50 units before the message are the time (21), a blank, the address padded or cut to 15, a
  // blank, the type with its dots and colon (11) and a blank. The final 2 are the line break
  // "\r\n".
  const off_t lineBytes = 50 + 200 + 2;  // the message starts at column 51
  EXPECT_LT(SizeOf(big), 104857600 + lineBytes);
  EXPECT_GE(SizeOf(big), 104857600);
  // The sum over both files shows that rolling over neither lost nor repeated a line.
  EXPECT_EQ(SizeOf(big) + SizeOf(f.DayFile("20240506-1")), 104857600 - 1000 + 30 * lineBytes);
}

// The number belongs to the day: the old day continues at -2, and 200 ms later, at 00:00:00.100,
// the writer must drop back to 0 instead of opening "20240507-2".
TEST(TovLogThreadFiles, NewDayStartsAtTheUnnumberedFile) {
  LogFixture f(Utc(2024, 5, 6, 23, 59, 59, 900));
  MakeFile(f.DayFile("20240506"), 10);
  MakeFile(f.DayFile("20240506-1"), 10);
  MakeFile(f.DayFile("20240506-2"), 10);
  f.Tools->Log(ovLog_Info, u"late");
  f.Flush();
  f.Clock.Advance(200ms);
  f.Tools->Log(ovLog_Info, u"early");
  f.Flush();
  EXPECT_NE(ReadFileBytes(f.DayFile("20240506-2")).find(": late\r\n"), std::string::npos);
  // The 21 characters are the whole time stamp; the last three are the milliseconds, 900 + 200 -
  // 1000 = 100. Starting at offset 0 also shows that the new file begins with this line.
  EXPECT_EQ(ReadFileBytes(f.DayFile("20240507")).substr(0, 21), "07.05.24 00:00:00-100");
  EXPECT_EQ(f.Tools->LogFileNumber.load(), 0);
}

TEST(TovLogThreadFiles, Utf8LinesWithShortenedAddresses) {
  LogFixture f;
  // The address has 28 characters and its column 15, so 12 are kept and "..." is added. The text
  // mixes characters of two, three and four UTF-8 bytes, the last of them a surrogate pair in
  // UTF-16.
  f.Tools->Log(ovLog_Warning, u"\u00C4rger \u20AC \U0001F600 \u65E5\u672C", u"2001:db8:85a3::8a2e:370:7334");
  f.Flush();
  EXPECT_EQ(ReadFileBytes(f.DayFile("20240506")),
            "06.05.24 12:00:00-000 2001:db8:85a... warning...: "
            "\xC3\x84rger \xE2\x82\xAC \xF0\x9F\x98\x80 \xE6\x97\xA5\xE6\x9C\xAC\r\n");
}

// Switching the file off must not stop the writer from taking records: the log count still goes up
// to 1.
TEST(TovLogThreadFiles, LogToFileOffWritesNoFile) {
  LogFixture f;
  f.Tools->ApplyLogSettings(f.Tools->LogFile.Get(), false, 4, 500);
  f.Tools->Log(ovLog_Info, u"m");
  f.Flush();
  EXPECT_FALSE(f.Folder.Exists("svc-0-20240506.txt"));
  EXPECT_EQ(f.Tools->LogThread->GetLogCount(), 1u);
}

TEST(TovLogThreadFiles, FolderIsCreatedAndFailuresAreReported) {
  LogFixture f;
  // Neither "a" nor "b" exists yet, so the writer has to make both levels before it can open the
  // file.
  f.Tools->LogFile = ov::Utf8ToString(f.Folder.File("a/b/svc"));
  f.Tools->Log(ovLog_Info, u"deep");
  f.Flush();
  EXPECT_TRUE(f.Folder.Exists("a/b/svc-20240506.txt"));

  // A folder where the file should be: no file can be made there.
  ASSERT_EQ(::mkdir(f.Folder.File("a/b/svc-20240506-1.txt").c_str(), 0755), 0);
  // Points the writer at "-1", the name the folder now occupies; otherwise it would go on with the
  // unnumbered file and nothing would fail.
  f.Tools->LogFileNumber = 1;
  StdoutCapture out(f.Folder.File("stdout.txt"));
  {
    // Queued behind the count, so the writer's own round cannot take the
    // first without the second: both go in one batch, with one open.
    const std::lock_guard lock(f.Tools->LogLock);
    // Pushed straight into the queue because the lock is held here, with the fields passed by
    // hand. "lost two" then goes in through Log once the lock is released.
    f.Tools->LogQueue.push_back(f.Tools->CreateLogRecord(ovLog_Info, u"info", u"lost one", f.Tools->GetLogTime(),
                                                         u"", u"", u"", u"SYSTEM", u"", TovMetaData()));
  }
  f.Tools->Log(ovLog_Info, u"lost two");
  f.Flush();
  const std::string printed = out.Release();
  // One line for the batch, not one per record.
  EXPECT_EQ(printed, "rewrite file exception (21, " + f.Folder.File("a/b/svc-20240506-1.txt") +
                         ": Is a directory): 2 log lines lost so far\n");
}

// The file size limit of this process lowered for a scope, with SIGXFSZ
// ignored: a write past it is cut short and then fails, as on a full disk.
class ScopedFileSizeLimit {
 public:
  // Lowers only the soft limit. The hard one stays, since a process without privileges may raise
  // its soft limit again only up to the hard limit, and the destructor depends on that.
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &FSaved);
    // Must come before the limit is lowered: by default SIGXFSZ ends the process, while with the
    // signal ignored the write fails with EFBIG.
    FHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = FSaved;
    lowered.rlim_cur = bytes;
    FSet = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  // Undone in reverse order, so that the signal is ignored for as long as the low limit is in
  // force.
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &FSaved);
    std::signal(SIGXFSZ, FHandler);
  }
  // False when the system refused the new limit. A test has to check it first, or its writes would
  // succeed and its later checks mean nothing.
  bool Set() const { return FSet; }

 private:
  // The limits found on entry, hard and soft, given back by the destructor.
  rlimit FSaved{};
  void (*FHandler)(int) = SIG_DFL;
  bool FSet = false;
};

// Splits at "\n" and drops it, while a "\r" stays in the line. Empty text gives no lines, and a
// last line without a break still counts.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Of the ten "a" lines two fit and 8 are lost, then 5 "b" and 1 "c" make 14. The first loss is
// told at once, the "b" lines fall within the same minute and stay quiet, and "c" comes 61 seconds
// later and brings the second message with the running total. Once "d" can be written, the total
// also goes into the log file as a warning.
TEST(TovLogThreadFiles, AFullDiskCostsWholeLinesAndTheyAreCounted) {
  LogFixture f;
  const std::string day = f.DayFile("20240506");
  // The limit holds for each file the process writes, the captured standard output included.
  // Starting the day file at 1 MiB keeps the limit well above that one, so only the day file runs
  // into it.
  MakeFile(day, 1 << 20);  // above what any other file of the test grows to
  f.Tools->Log(ovLog_Info, u"first");
  f.Flush();
  // Measured after the first line is written, so that the limit below counts from a line end.
  const off_t start = SizeOf(day);
  const String text(100, u'x');
  const off_t line = 50 + 100 + 1 + 2;  // the message starts at column 51
  const auto logLines = [&](int count, char16_t mark) {
    for (int i = 0; i < count; ++i) f.Tools->Log(ovLog_Info, text + mark);
    f.Flush();
  };
  StdoutCapture out(f.Folder.File("stdout.txt"));
  {
    // Lines are 153 bytes long, so the room is 306 + 76 = 382 bytes: two whole lines and about
    // half of a third. That forces a write that is cut short, not merely one that is refused.
    ScopedFileSizeLimit full(static_cast<rlim_t>(start + 2 * line + line / 2));
    ASSERT_TRUE(full.Set());
    logLines(10, u'a');
    EXPECT_EQ(SizeOf(day), start + 2 * line);  // two lines fit, the third is cut off again
    logLines(5, u'b');
    f.Clock.Advance(61s);
    logLines(1, u'c');
  }
  // The limit is lifted by now, so this line is written, and its success makes the writer queue
  // its warning about the 14 lost lines.
  logLines(1, u'd');
  f.Flush();  // the writer's warning, queued by the batch before
  const std::string printed = out.Release();

  const std::vector<std::string> told = Lines(printed);
  ASSERT_EQ(told.size(), 2u) << printed;  // when it began, and a minute later
  const std::string head = "EXCEPTION: writing logfile exception (" + day + ": File too large): ";
  // Only the head is compared, as the count in the first message depends on how many of the ten
  // lines the writer had taken by then.
  EXPECT_EQ(told[0].rfind(head, 0), 0u) << told[0];
  EXPECT_EQ(told[1], head + "14 log lines lost so far");
  const std::string tail = Tail(day);
  const std::string kept = std::string(100, 'x') + "a\r\n";
  EXPECT_EQ(CountOf(tail, kept), 2u) << tail;
  EXPECT_EQ(CountOf(tail, "xb\r\n") + CountOf(tail, "xc\r\n"), 0u);
  // The "d" line must follow directly on the second "a" line. Had the cut-off half line stayed in
  // the file, its rest would stand between them. The clock shows 12:01:01 after the advance of 61
  // seconds.
  EXPECT_NE(tail.find("xxa\r\n06.05.24 12:01:01-000 localhost       info......: " + std::string(100, 'x') + "d\r\n"),
            std::string::npos)
      << tail;
  EXPECT_NE(tail.find("warning...: 14 log lines lost (" + day + ": File too large)\r\n"), std::string::npos) << tail;
}

TEST(TovLogThreadFiles, AnUnwritableFolderIsToldOfOnceAMinute) {
  LogFixture f;
  f.Folder.Write("blocked", "");  // a file where the log folder should be
  f.Tools->LogFile = ov::Utf8ToString(f.Folder.File("blocked/svc"));
  const std::string day = f.Folder.File("blocked/svc-20240506.txt");
  StdoutCapture out(f.Folder.File("stdout.txt"));
  for (int batch = 0; batch < 5; ++batch) {
    for (int i = 0; i < 100; ++i) f.Tools->Log(ovLog_Info, u"request");
    f.Flush();
  }
  f.Clock.Advance(61s);
  f.Tools->Log(ovLog_Info, u"request");
  f.Flush();
  // With the blocking file gone, the writer can make the folder on its next try, without a restart
  // or a change of settings.
  ASSERT_EQ(::unlink(f.Folder.File("blocked").c_str()), 0);
  f.Tools->Log(ovLog_Info, u"writable again");
  f.Flush();
  // The first Flush writes the line and queues the warning about the losses; this one writes the
  // warning. Hence exactly two lines in the file below.
  f.Flush();
  const std::vector<std::string> told = Lines(out.Release());
  ASSERT_EQ(told.size(), 2u) << ::testing::PrintToString(told);
  const std::string head = "rewrite file exception (20, " + day + ": Not a directory): ";
  EXPECT_EQ(told[0].rfind(head, 0), 0u) << told[0];
  EXPECT_EQ(told[1], head + "501 log lines lost so far");
  const std::string file = ReadFileBytes(day);
  EXPECT_EQ(CountOf(file, "\r\n"), 2u) << file;
  EXPECT_NE(file.find("info......: writable again\r\n"), std::string::npos) << file;
  EXPECT_NE(file.find("warning...: 501 log lines lost (" + day + ": Not a directory)\r\n"), std::string::npos) << file;
}

TEST(TovLogThreadFiles, FolderAndDayFilesAreNotWorldReadable) {
  LogFixture f;
  // With a umask of 022, default modes would end up as 0755 and 0644, so 0750 and 0640 can only
  // come from modes the writer asks for itself.
  const mode_t saved = ::umask(022);
  f.Tools->LogFile = ov::Utf8ToString(f.Folder.File("log/sub/svc"));
  f.Tools->Log(ovLog_Info, u"first");
  f.Flush();
  f.Tools->LogFileNumber = 1;  // a second file of the day, made by the open
  f.Tools->Log(ovLog_Info, u"second");
  f.Flush();
  ::umask(saved);
  const auto mode = [](const std::string& path) {
    struct stat st {};
    // The mask keeps the permission bits and drops the file type. A missing file gives 0, which
    // matches none of the expected modes.
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  EXPECT_EQ(mode(f.Folder.File("log")), 0750u);
  EXPECT_EQ(mode(f.Folder.File("log/sub")), 0750u);
  EXPECT_EQ(mode(f.Folder.File("log/sub/svc-20240506.txt")), 0640u);
  EXPECT_EQ(mode(f.Folder.File("log/sub/svc-20240506-1.txt")), 0640u);
}

TEST(TovLogThreadFiles, ABadRecordCostsOnlyItself) {
  LogFixture f;
  // Caught from the start: the writer's own loop may take the batch first.
  StdoutCapture out(f.Folder.File("stdout.txt"));
  f.Tools->Log(ovLog_Info, u"before");
  {
    // Placed in the queue by hand, as Log would stamp the record with the current time and could
    // not produce this one. The queue is shared with the writer's thread, hence the lock.
    const std::lock_guard lock(f.Tools->LogLock);
    TovLogRecord bad;
    bad.TimeStamp = 1e9;  // beyond the year 9999: the line cannot be built
    bad.LogType = u"info";
    f.Tools->LogQueue.push_back(bad);
  }
  f.Tools->Log(ovLog_Info, u"after");
  f.Flush();
  const std::string printed = out.Release();
  const std::string file = ReadFileBytes(f.DayFile("20240506"));
  // The good records on both sides of the bad one must be written, so an exception for one record
  // may not end the batch.
  EXPECT_NE(file.find(": before\r\n"), std::string::npos);
  EXPECT_NE(file.find(": after\r\n"), std::string::npos);
  EXPECT_NE(printed.find("EXCEPTION: log writer exception ("), std::string::npos) << printed;
}

// --- Console -------------------------------------------------------------------------

TEST(TovLogThreadConsole, CutsLongLinesOnly) {
  // A line of 150 units is the first to be cut: 146 units and "..." make 149, the longest that
  // passes untouched.
  const String s149(149, u'a');
  const String s150(150, u'b');
  EXPECT_EQ(TovLogThread::CutConsoleLine(s149), s149);
  EXPECT_EQ(TovLogThread::CutConsoleLine(s150), String(146, u'b') + u"...");
  // The emoji takes units 146 and 147, so a cut after 146 would leave half a surrogate pair. The
  // cut moves back to 145 and the result is 148 units long.
  String pair = String(145, u'c') + u"\U0001F600" + String(10, u'c');
  EXPECT_EQ(TovLogThread::CutConsoleLine(pair), String(145, u'c') + u"...");
}

TEST(TovLogThreadConsole, EchoesUnlessAService) {
  LogFixture f;
  // Console echo depends on this flag, which the fixture sets to true; it is switched back below
  // to show that echo stops at once.
  f.Tools->AsService = false;
  const String text(100, u'z');
  StdoutCapture out(f.Folder.File("stdout.txt"));
  // The 50 units before the message and these 100 make exactly 150, the shortest line that the
  // console cuts.
  f.Tools->Log(ovLog_Error, text);
  f.Tools->Log(ovLog_Info, u"short \u00FC");
  f.Flush();
  f.Tools->AsService = true;
  f.Tools->Log(ovLog_Info, u"silent");
  f.Flush();
  const std::string printed = out.Release();
  const std::string line1 = ov::StringToUtf8(f.Tools->GetIntLog()[0]);
  ASSERT_EQ(line1.size(), 150u);
  // No colour codes: standard output is a file here.
  EXPECT_EQ(printed, line1.substr(0, 146) + "...\n" + "06.05.24 12:00:00-000 localhost       info......: short \xC3\xBC\n");
  // The cut is for the console alone; the file gets all 150 characters.
  EXPECT_NE(ReadFileBytes(f.DayFile("20240506")).find(line1 + "\r\n"), std::string::npos);
}

// The eight values all differ, so two types swapped in the table would show up here.
TEST(TovLogThreadConsole, ColourTable) {
  EXPECT_EQ(TovLogThread::GetConsoleColour(ovLog_Info), 3);
  EXPECT_EQ(TovLogThread::GetConsoleColour(ovLog_Error), 12);
  EXPECT_EQ(TovLogThread::GetConsoleColour(ovLog_Warning), 14);
  EXPECT_EQ(TovLogThread::GetConsoleColour(ovLog_Success), 10);
  EXPECT_EQ(TovLogThread::GetConsoleColour(ovLog_Debug), 7);
  EXPECT_EQ(TovLogThread::GetConsoleColour(ovLog_Trace), 8);
  EXPECT_EQ(TovLogThread::GetConsoleColour(ovLog_Critical), 4);
  EXPECT_EQ(TovLogThread::GetConsoleColour(ovLog_Startup), 15);
}

// --- Syslog --------------------------------------------------------------------------

TEST(TovLogThreadSyslog, PriorityTagAndLevel) {
  // The number in angle brackets is facility * 8 + severity with facility 16, so 128 is the base.
  // The error arrives as 130, severity 2, not as 131: the text "access violation" raises it to
  // critical.
  LogFixture f;
  UdpReceiver receiver;
  f.Tools->SysLogActive = true;
  f.Tools->SysLogServer = u"127.0.0.1";
  f.Tools->SysLogPort = receiver.Port();
  f.Tools->SysLogLevel = 2;
  // The log level is set apart from the syslog level: Info is admitted to the log at 5 while
  // syslog at 2 leaves it out.
  f.Tools->LogLevel = 5;
  f.Tools->Log(ovLog_Info, u"not at level 2");
  f.Tools->Log(ovLog_Warning, u"disk almost full \u00FC");
  f.Tools->Log(ovLog_Error, u"access violation at 0");
  f.Tools->Log(ovLog_Note, u"a note");
  f.Flush();
  const auto warning = receiver.Receive(2000);
  const auto critical = receiver.Receive(2000);
  const auto note = receiver.Receive(2000);
  ASSERT_TRUE(warning && critical && note);
  EXPECT_EQ(warning->substr(0, 5), "<132>");  // 16 * 8 + 4
  EXPECT_NE(warning->find(" OVKELSRV: disk almost full \xC3\xBC"), std::string::npos) << *warning;
  // The message ends with the last byte of the text (19 bytes, as the u with dots takes two), so
  // no line break is sent.
  EXPECT_EQ(warning->substr(warning->size() - 19), "disk almost full \xC3\xBC");
  EXPECT_EQ(critical->substr(0, 5), "<130>");
  EXPECT_EQ(note->substr(0, 5), "<133>");
  // All three expected datagrams are taken by now, so a fourth could only be the Info line.
  EXPECT_FALSE(receiver.Receive(200));

  // Trace is never sent, even when the level admits it.
  f.Tools->SysLogLevel = 5;
  f.Tools->Log(ovLog_Trace, u"trace");
  f.Tools->Log(ovLog_Debug, u"debug");
  f.Flush();
  const auto debug = receiver.Receive(2000);
  ASSERT_TRUE(debug);
  EXPECT_EQ(debug->substr(0, 5), "<135>");
  EXPECT_FALSE(receiver.Receive(200));
}

TEST(TovLogThreadSyslog, CallersTextStaysOneLineAndLocalLinesStayLocal) {
  LogFixture f;
  UdpReceiver receiver;
  f.Tools->SysLogActive = true;
  f.Tools->SysLogServer = u"127.0.0.1";
  f.Tools->SysLogPort = receiver.Port();
  f.Tools->SysLogLevel = 5;
  // Queued before the ordinary record, so if it were sent, the first datagram received would be
  // this one and the check of the text would fail.
  f.Tools->LogLocal(ovLog_Startup, u"instance token is 0123456789abcdef");
  // Each of these breaks and control characters becomes one blank, and "\r\n" counts as a single
  // break. Otherwise a caller could make one record look like two.
  String text = u"object x locked for user eve\nFORGED\r\nb\tc\rd\u0085e\u007Ff";
  // Added on its own, because a string built from a plain literal would end at the zero unit.
  text += u'\0';
  text += u'g';
  f.Tools->Log(ovLog_Info, text);
  f.Flush();
  const auto message = receiver.Receive(2000);
  ASSERT_TRUE(message);
  EXPECT_NE(message->find(" OVKELSRV: object x locked for user eve FORGED b c d e f g"), std::string::npos)
      << *message;
  EXPECT_FALSE(receiver.Receive(200));  // the token's line went nowhere else
  const std::string file = ReadFileBytes(f.DayFile("20240506"));
  EXPECT_EQ(CountOf(file, "instance token is 0123456789abcdef"), 1u) << file;
  EXPECT_EQ(CountOf(file, "user eve FORGED b"), 1u) << file;  // the file's own rule for line breaks
}

// Syslog and traps carry at most 1,024 units of a record's text.
TEST(TovLogThreadSyslog, SentTextsAreCutTo1024Units) {
  // One unit too many costs four: 1025 becomes 1021 and "...", which is 1024 again. In the third
  // case the text has 1028 units, but its four "\r\n" shrink to four blanks, so it fits and must
  // not be cut; measuring before the replacement would get this wrong.
  const struct {
    String text;
    String want;
  } cases[] = {
      {String(1024, u'a'), String(1024, u'a')},
      {String(1025, u'a'), String(1021, u'a') + u"..."},
      // Line breaks count as the blanks they become.
      {String(1020, u'a') + u"\r\n\r\n\r\n\r\n", String(1024, u'a').replace(1020, 4, u"    ")},
      {String(1 << 20, u'b') + u"\n", String(1021, u'b') + u"..."},
  };
  for (const auto& c : cases) EXPECT_EQ(TovLogThread::OneLineText(c.text), c.want) << c.text.size();

  LogFixture f;
  UdpReceiver receiver;
  f.Tools->SysLogActive = true;
  f.Tools->SysLogServer = u"127.0.0.1";
  f.Tools->SysLogPort = receiver.Port();
  f.Tools->Log(ovLog_Error, String(5000, u'z'));
  f.Flush();
  const auto message = receiver.Receive(2000);
  ASSERT_TRUE(message);
  // All characters are ASCII here, so 1024 units are 1024 bytes, and the cut text can be taken
  // from the end of the datagram whatever the length of its header.
  EXPECT_EQ(message->substr(message->size() - 1024), std::string(1021, 'z') + "...");
  EXPECT_NE(message->find(" OVKELSRV: zzz"), std::string::npos) << message->substr(0, 80);
  // The file keeps the whole line.
  EXPECT_NE(ReadFileBytes(f.DayFile("20240506")).find(std::string(5000, 'z') + "\r\n"), std::string::npos);
}

// Lower numbers are more severe in syslog. Export has no severity of its own and shares 6 with
// Info.
TEST(TovLogThreadSyslog, SeverityTable) {
  EXPECT_EQ(TovLogThread::GetSysLogSeverity(ovLog_Critical), 2);
  EXPECT_EQ(TovLogThread::GetSysLogSeverity(ovLog_Error), 3);
  EXPECT_EQ(TovLogThread::GetSysLogSeverity(ovLog_Warning), 4);
  EXPECT_EQ(TovLogThread::GetSysLogSeverity(ovLog_Note), 5);
  EXPECT_EQ(TovLogThread::GetSysLogSeverity(ovLog_Debug), 7);
  EXPECT_EQ(TovLogThread::GetSysLogSeverity(ovLog_Info), 6);
  EXPECT_EQ(TovLogThread::GetSysLogSeverity(ovLog_Export), 6);
}

TEST(TovLogThreadSyslog, UnreachableServerIsReportedAndTheFileStillWritten) {
  LogFixture f;
  f.Tools->SysLogActive = true;
  // Names under .invalid are reserved and never resolve, so the lookup fails without depending on
  // any real host.
  f.Tools->SysLogServer = u"no-such-host.invalid";
  StdoutCapture out(f.Folder.File("stdout.txt"));
  f.Tools->Log(ovLog_Error, u"e");
  f.Flush();
  const std::string printed = out.Release();
  EXPECT_NE(printed.find("EXCEPTION: could not contact syslog server (cannot resolve no-such-host.invalid"),
            std::string::npos)
      << printed;
  EXPECT_NE(ReadFileBytes(f.DayFile("20240506")).find(": e\r\n"), std::string::npos);
}

// A request thread never waits for the outputs: with the writer stuck on a
// console nobody reads and a syslog target that takes nothing in, Log still
// returns at once, and nothing is lost once the console drains.
TEST(TovLogThreadSyslog, LoggersNeverWaitForOutputs) {
  LogFixture f;
  UdpReceiver deaf;  // never read: its buffer fills and it answers nothing
  // The kernel raises this to its own minimum, so the buffer becomes as small as the system
  // allows.
  const int small = 1;
  ::setsockopt(deaf.Socket(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  f.Tools->SysLogActive = true;
  f.Tools->SysLogServer = u"127.0.0.1";
  f.Tools->SysLogPort = deaf.Port();
  f.Tools->SysLogLevel = 5;
  // Echo must be on, or the writer would never touch the jammed pipe.
  f.Tools->AsService = false;

  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  std::fflush(stdout);
  // Kept so that standard output can be put back. The pipe's own write end is closed after the
  // dup2, which leaves standard output as the only way in, so the reader sees the end once that is
  // replaced.
  const int savedStdout = ::dup(STDOUT_FILENO);
  ::dup2(pipeFds[1], STDOUT_FILENO);
  ::close(pipeFds[1]);

  // Were a logger to wait for an output, the loop would not end while the
  // console is jammed: nothing reads it until the loop is over.
  constexpr int kRecords = 3000;
  // Runs on a thread of its own so that a logger that does wait shows up as a timeout below
  // instead of hanging the test.
  auto logging = std::async(std::launch::async, [&] {
    for (int i = 0; i < kRecords; ++i) {
      // Each echoed line takes at least 117 bytes (50 + 6 + 60 and a line break), so the 1001
      // lines before the pause come to over 117,000 bytes, more than the 65,536 a Linux pipe holds
      // by default.
      f.Tools->Log(ovLog_Info, u"line " + ov::Utf8ToString(std::to_string(i)) + String(60, u'.'));
      if (i == 1000) std::this_thread::sleep_for(300ms);  // the writer takes a batch and jams on the pipe
    }
  });
  const bool endedWhileJammed = logging.wait_for(60s) == std::future_status::ready;
  // Read before the draining starts, since afterwards the queue empties and would no longer prove
  // that the writer was stuck.
  const int queuedWhileStuck = f.Tools->GetLogQueueCount();

  // Drain the console so the writer can finish, then put standard output back.
  std::atomic<bool> draining{true};
  // Must run before Flush is called, because the writer cannot finish its batch until somebody
  // reads the pipe.
  std::thread drain([&] {
    char buffer[65536];
    for (;;) {
      pollfd pfd{pipeFds[0], POLLIN, 0};
      if (::poll(&pfd, 1, 50) == 1) {
        if (::read(pipeFds[0], buffer, sizeof buffer) <= 0) break;
      } else if (!draining) {
        // Left only after 50 ms without data and with the flag cleared, so output still in the
        // pipe is read first.
        break;
      }
    }
  });
  f.Flush();
  // Pushes what stdio still buffers into the pipe; after the dup2 it would land in the real
  // standard output.
  std::fflush(stdout);
  ::dup2(savedStdout, STDOUT_FILENO);
  ::close(savedStdout);
  draining = false;
  drain.join();
  ::close(pipeFds[0]);

  // Waits for the loop if it is still running and passes on an exception thrown in it.
  logging.get();
  EXPECT_TRUE(endedWhileJammed) << "a logger waited for the console";
  EXPECT_GT(queuedWhileStuck, 0) << "the writer was never stuck";
  // One line break per record: the jam delayed the lines but lost none.
  EXPECT_EQ(CountOf(ReadFileBytes(f.DayFile("20240506")), "\r\n"), static_cast<size_t>(kRecords));
}

// --- SNMP traps ----------------------------------------------------------------------

struct TrapReceiver {
  // Where the traps go, and the file in which the receiver records them, which the tests read
  // back.
  std::string Host;
  int Port = 0;
  std::string Log;
};

// The snmptrapd that scripts/snmptrapd-test.sh starts (OV_TEST_SNMPTRAPD).
std::optional<TrapReceiver> TestTrapReceiver() {
  const char* spec = std::getenv("OV_TEST_SNMPTRAPD");
  if (!spec) return std::nullopt;
  TrapReceiver r;
  std::istringstream words(spec);
  // Reads blank-separated words of the form key=value. Words without "=" and unknown keys are
  // skipped, and as the split is at the first "=", a value may hold more of them. A log path with
  // a blank in it would be torn apart.
  for (std::string word; words >> word;) {
    const auto eq = word.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
    if (key == "host") r.Host = value;
    if (key == "port") r.Port = std::atoi(value.c_str());
    if (key == "log") r.Log = value;
  }
  return r;
}

// The value of one binding as snmptrapd logs it: STRING: "..." or Hex-STRING.
std::string BindingValue(const std::string& line, const std::string& oid) {
  // The " = " behind the number keeps one ending in .1 from matching another that ends in .10.
  const std::string key = oid + " = ";
  const auto at = line.find(key);
  if (at == std::string::npos) return "<missing>";
  std::string rest = line.substr(at + key.size());
  // A "~" separates the bindings in the receiver's log, so a value holding that character would be
  // cut there.
  rest = rest.substr(0, rest.find('~'));
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == ' ')) rest.pop_back();
  // The opening part is 9 characters long; taking 10 off the length drops the closing quote as
  // well.
  if (rest.rfind("STRING: \"", 0) == 0) return rest.substr(9, rest.size() - 10);
  if (rest.rfind("Hex-STRING: ", 0) == 0) {
    std::string bytes;
    std::istringstream hex(rest.substr(12));
    // Turns pairs of hex digits back into bytes, "C3 A4" into the two bytes of an a with dots, and
    // stops at the first word that is not such a pair.
    for (std::string b; hex >> b && b.size() == 2 && std::isxdigit(static_cast<unsigned char>(b[0])) &&
                        std::isxdigit(static_cast<unsigned char>(b[1]));)
      bytes.push_back(static_cast<char>(std::stoi(b, nullptr, 16)));
    return bytes;
  }
  // Other kinds of value are returned with their type name still in front.
  return rest;
}

// The first trap record in the receiver's log whose text binding holds Token,
// as logged (continuation lines not joined); empty when none comes within
// five seconds.
std::string WaitForTrap(const TrapReceiver& receiver, const std::string& token) {
  for (int i = 0; i < 100; ++i) {
    // Read anew in each round, as the receiver is another process that writes to the file at its
    // own pace.
    const std::string log = ReadFileBytes(receiver.Log);
    for (size_t at = log.find("TRAP "); at != std::string::npos;) {
      // Starts behind the five characters of the current "TRAP ", or the same record would be
      // found again and the loop never move on.
      const size_t next = log.find("TRAP ", at + 5);
      const std::string record = log.substr(at, next == std::string::npos ? std::string::npos : next - at);
      std::string joined = record;
      // Only the copy used for the comparison is joined, since a long value may be broken over
      // several lines. The record itself is returned as logged, so a caller can still check for
      // line breaks.
      std::replace(joined.begin(), joined.end(), '\n', ' ');
      if (BindingValue(joined, ".1.3.6.1.4.1.32473.5").find(token) != std::string::npos) return record;
      at = next;
    }
    std::this_thread::sleep_for(50ms);
  }
  return {};
}

void SendTrapsTo(TovConsoleTools& tools, const TrapReceiver& receiver) {
  tools.SNMPActive = true;
  tools.SNMPServer = ov::Utf8ToString(receiver.Host);
  tools.SNMPPort = receiver.Port;
}

TEST(TovLogThreadSnmp, OneTrapPerErrorWarningOrCritical) {
  const auto receiver = TestTrapReceiver();
  ASSERT_TRUE(receiver) << "OV_TEST_SNMPTRAPD is not set: start it with scripts/snmptrapd-test.sh";
  LogFixture f;
  SendTrapsTo(*f.Tools, *receiver);
  // The receiver's log may hold traps of other tests and runs. The random part is the same in each
  // run, as the generator is not seeded here, so the process number tells runs apart.
  const std::string token = std::to_string(::getpid()) + "-" + std::to_string(std::rand());
  f.Clock.Advance(2500ms);  // up time 2.5 s: rounded to the even 2
  f.Tools->Log(ovLog_Info, ov::Utf8ToString("info " + token));
  f.Tools->Log(ovLog_Error, ov::Utf8ToString("access violation " + token + " \xC3\xA4"));
  f.Flush();

  // One record per trap, its continuation lines (long hex strings) joined.
  std::string line = WaitForTrap(*receiver, token);
  ASSERT_FALSE(line.empty()) << ReadFileBytes(receiver->Log);
  std::replace(line.begin(), line.end(), '\n', ' ');
  EXPECT_EQ(line.rfind("TRAP .1.3.6.1.4.1.32473|6|.1|", 0), 0u) << line;
  EXPECT_EQ(BindingValue(line, ".1.3.6.1.4.1.32473.0"), "ORVEN KEL DAEMON");
  EXPECT_EQ(BindingValue(line, ".1.3.6.1.4.1.32473.1"), "ovkelsrv");
  // The clock stands at 12:00:02.5 when the error is logged, so this binding carries the fixture's
  // starting moment and not the time of the record.
  EXPECT_EQ(BindingValue(line, ".1.3.6.1.4.1.32473.2"), "2024-05-06 12:00:00");
  EXPECT_EQ(BindingValue(line, ".1.3.6.1.4.1.32473.3"), "2");
  // Logged as an error, but sent as critical because of the words "access violation", the same
  // rule that syslog follows.
  EXPECT_EQ(BindingValue(line, ".1.3.6.1.4.1.32473.4"), "critical");
  EXPECT_EQ(BindingValue(line, ".1.3.6.1.4.1.32473.5"), "access violation " + token + " \xC3\xA4");
  // The Info record was queued before the error whose trap has arrived, so a trap for it would
  // have been sent first.
  EXPECT_EQ(CountOf(ReadFileBytes(receiver->Log), "info " + token), 0u);
}

TEST(TovLogThreadSnmp, TextOnOneLineAndNoTrapForLocalLines) {
  const auto receiver = TestTrapReceiver();
  ASSERT_TRUE(receiver) << "OV_TEST_SNMPTRAPD is not set: start it with scripts/snmptrapd-test.sh";
  LogFixture f;
  SendTrapsTo(*f.Tools, *receiver);
  const std::string token = std::to_string(::getpid()) + "x" + std::to_string(std::rand());
  // An error would normally cause a trap, so its absence below is due to LogLocal and not to the
  // type.
  f.Tools->LogLocal(ovLog_Error, ov::Utf8ToString("local " + token));
  // "\n", "\r\n" and the tab each become one blank in the text that arrives.
  f.Tools->Log(ovLog_Warning, ov::Utf8ToString("user eve\n" + token + "\r\nnot found\t!"));
  f.Flush();
  // As the receiver logged it: a line break would show in the record itself.
  EXPECT_EQ(BindingValue(WaitForTrap(*receiver, token), ".1.3.6.1.4.1.32473.5"), "user eve " + token + " not found !");
  EXPECT_EQ(CountOf(ReadFileBytes(receiver->Log), "local " + token), 0u);
}

}  // namespace
