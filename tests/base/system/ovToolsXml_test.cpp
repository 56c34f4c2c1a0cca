/*
 * Checks how TovTools prepares text for XML, how its desktop and shell calls fail without side
 * effects, and what its quick debug log writes. The XML tests run tables of inputs through one
 * function. The other two groups use fixtures derived from TovFilesTest, whose helpers name,
 * create and read the files of a test. The debug log fixture also pins time zone, format settings
 * and clock, so that whole log lines can be compared byte for byte.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto/internal/ovConstants.h"
#include "base/system/ovConstants.h"
#include "base/system/ovRegistry.h"
#include "base/system/ovToolsEvo2.h"
#include "ovFilesTestSupport.h"
#include "platform/ovClock.h"
#include "platform/ovMachine.h"
#include "support/ovScopedEnv.h"
#include "support/ovText.h"

namespace {

using ov::test::U8;

// The units in hex, so that lone surrogates show in a failure message.
std::string Units(StringView s) {
  std::ostringstream out;
  for (Char c : s) out << std::hex << static_cast<unsigned>(c) << ' ';
  return out.str();
}

constexpr Char kHigh = 0xD83D;  // first half of U+1F600
constexpr Char kLow = 0xDE00;   // its second half

// --- XML text preparation ------------------------------------------------------

TEST(TovToolsXml, BlanksWhatXmlForbidsAndKeepsTheRest) {
  // Each forbidden unit becomes exactly one blank, so the text keeps its length in units. The case
  // with the NUL is built from a list, since a string made from a plain character pointer would
  // end there.
  struct Case {
    String in;
    String out;
  } cases[] = {
      {u"", u""},
      {u"a\tb\nc\rd", u"a\tb\nc\rd"},
      {u"a\vb\fc", u"a b c"},
      {String{u'x', u'\0', u'\u0001', u'\u001F', u'y'}, u"x   y"},
      {u"\uFFFE\uFFFF", u"  "},
      {u"\u0020\uD7FF\uE000\uFFFD\u00E4\u20AC", u"\u0020\uD7FF\uE000\uFFFD\u00E4\u20AC"},  // range ends kept
      // Well-formed pairs are characters XML allows.
      {u"x\U0001F600y", u"x\U0001F600y"},
      {u"\U00010000\U0010FFFF", u"\U00010000\U0010FFFF"},
      // Lone halves are blanked, each on its own.
      {String{u'a', kHigh, u'b'}, u"a b"},
      {String{u'a', kLow, u'b'}, u"a b"},
      {String{u'a', kHigh}, u"a "},
      {String{kLow, kHigh}, u"  "},                            // halves in the wrong order
      {String{kHigh, kHigh, kLow}, String{u' ', kHigh, kLow}},  // the second high half pairs
      {String{kHigh, kLow, kLow}, String{kHigh, kLow, u' '}},
  };
  for (const auto& c : cases) {
    // None of these inputs holds markup characters, so the result must be the same with and
    // without the notation replacements.
    for (bool notation : {false, true}) {
      EXPECT_EQ(TovTools::PrepareXMLStringW(c.in, notation), c.out) << Units(c.in) << "notation " << notation;
    }
  }
}

// Replacement is a single pass over the input. "<" becomes "&lt;" and not "&amp;lt;", so an
// ampersand that a replacement brought in is not escaped a second time.
TEST(TovToolsXml, NotationReplacementsEscapeMarkup) {
  struct Case {
    String in;
    String escaped;
  } cases[] = {
      {u"a<b & \"c\" 'd'", u"a&lt;b &amp; &quot;c&quot; &apos;d&apos;"},
      {u"&amp;", u"&amp;amp;"},  // entities already there are escaped again
      {u"<<>>", u"&lt;&lt;&gt;&gt;"},
      {u"&lt;", u"&amp;lt;"},
      {u"\u0001<\U0001F600>", u" &lt;\U0001F600&gt;"},
      {u"plain", u"plain"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TovTools::PrepareXMLStringW(c.in, true), c.escaped) << U8(c.in);
    // Control characters are blanked even without the replacements, so the input with U+0001 would
    // not come back unchanged and is left out here.
    if (c.in.find(u'\u0001') == String::npos) {
      EXPECT_EQ(TovTools::PrepareXMLStringW(c.in, false), c.in) << "no replacements asked for: " << U8(c.in);
    }
  }
}

// Comparing addresses proves that both names refer to one object. A second table with equal
// contents would fail.
TEST(TovToolsXml, InternalUnitSharesTheTables) {
  EXPECT_EQ(&ovInternal::XMLCharRanges, &ov::XMLCharRanges);
  EXPECT_EQ(&ovInternal::XMLEntities, &ov::XMLEntities);
}

// --- Desktop and shell ----------------------------------------------------------

class TovToolsDesktop : public ov::test::TovFilesTest {};

TEST_F(TovToolsDesktop, AnswerWithTheirFailureValuesAtOnce) {
  // Points the registry to a folder that does not exist yet, so a call that writes to it would
  // leave a trace for the checks below.
  const ov::test::ScopedEnv registry("ORVENREG", Os("registry/"));
  Touch("old.lnk", "link");
  // Both start with text, so that a failing prompt that cleared or overwrote them would be
  // noticed.
  String user = u"admin";
  String password = u"secret";
  const auto start = std::chrono::steady_clock::now();

  EXPECT_FALSE(TovTools::CopyHTMLToClipBoard(u"x", u"<b>x</b>"));
  EXPECT_FALSE(TovTools::ShowMessage(Variant(String(u"Hello"))));
  EXPECT_FALSE(TovTools::ShowMessage(Variant::Null()));
  EXPECT_FALSE(TovTools::PromptForCredentials(u"Caption", u"Message", user, password));
  EXPECT_FALSE(TovTools::PushApplicationToFront());
  EXPECT_EQ(TovTools::GetActiveWindowTitle(), u"");
  // The first link path is an existing file and the second a new one: a failing call must neither
  // replace the one nor create the other.
  EXPECT_FALSE(TovTools::CreateLinkFile(u"/opt/ovkelsrv", u"--port=1", u"Server", P("old.lnk"), u"", 0));
  EXPECT_FALSE(TovTools::CreateLinkFile(u"/opt/ovkelsrv", u"", u"", P("new.lnk"), P("icon.ico"), 2));
  EXPECT_FALSE(TovTools::InstallINF(P("setup.inf"), 0));
  EXPECT_FALSE(TovTools::RegisterFileType(u"/opt/ov", u"Orven file", u"abc", u"/opt/ov.ico", -1, true));
  EXPECT_FALSE(TovTools::TakeScreenShot(P("shot.jpg"), true, 80));
  EXPECT_FALSE(TovTools::TakeScreenShot(P("desktop.jpg"), false, 100));

  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << "nothing waits for a user";
  EXPECT_EQ(user, u"admin");
  EXPECT_EQ(password, u"secret");
  EXPECT_EQ(Content("old.lnk"), "link") << "an existing link is not deleted";
  for (const char* missing : {"new.lnk", "shot.jpg", "desktop.jpg", "registry"}) {
    EXPECT_FALSE(std::filesystem::exists(Os(missing))) << missing;
  }
  // Asked after the loop above, so that the check for the registry folder sees only what the
  // desktop calls did, not this query.
  EXPECT_FALSE(TovRegistry::KeyExists(HKEY_CLASSES_ROOT, u".abc"));
}

// --- Quick debug log ----------------------------------------------------------------

class TovToolsDebugLog : public ov::test::TovFilesTest {
 protected:
  // The stamp of a log line depends on this zone, the format settings and the clock. In early
  // March Berlin is one hour ahead of UTC, so 07:08 on the clock is logged as 08:08.
  ov::test::ScopedTimeZone FZone{"Europe/Berlin"};
  ov::ScopedFormatSettings FSettings{ov::FormatSettings{}};
  // 2024-03-05 08:08:09.045 in Berlin.
  ov::platform::ScopedFakeClock FClock{ov::test::Utc(2024, 3, 5, 7, 8, 9, 45)};
};

TEST_F(TovToolsDebugLog, AppendsOneLinePerCallInCallOrder) {
  const String log = P("sub.log");
  EXPECT_TRUE(TovTools::qdl(Variant(String(u"first")), log));
  // 1001 ms moves both parts of the stamp: 09-045 becomes 10-046. The clock then stands still, so
  // the next two lines share one stamp.
  FClock.Advance(std::chrono::milliseconds(1001));
  EXPECT_TRUE(TovTools::qdl(Variant(std::int32_t{42}), log));
  EXPECT_TRUE(TovTools::qdl(Variant(String(u"K\u00E4se \U0001F600")), log));
  // The file holds UTF-8 without a byte order mark. The surrogate pair becomes one sequence of
  // four bytes, not two encoded halves.
  EXPECT_EQ(Content("sub.log"),
            "[05.03.2024 08:08:09-045] first\r\n"
            "[05.03.2024 08:08:10-046] 42\r\n"
            "[05.03.2024 08:08:10-046] K\xC3\xA4se \xF0\x9F\x98\x80\r\n");

  Touch("kept.log", "earlier\r\n");
  ov::FormatSettings dotted;
  dotted.TimeSeparator = u'.';
  // Overrides the fixture's settings until the end of the test. The clock is still at 10-046 from
  // the step above.
  const ov::ScopedFormatSettings locale(dotted);
  EXPECT_TRUE(TovTools::qdl(Variant(true), P("kept.log")));
  EXPECT_EQ(Content("kept.log"), "earlier\r\n[05.03.2024 08.08.10-046] True\r\n")
      << "appended, with the locale's time separator";
}

TEST_F(TovToolsDebugLog, FailuresGiveFalse) {
  Mkdir("folder");
  struct Case {
    const char* what;
    Variant data;
    String file;
  } cases[] = {
      {"a folder", Variant(String(u"x")), P("folder")},
      {"a missing folder", Variant(String(u"x")), P("missing/qdl.log")},
      {"null has no text", Variant::Null(), P("null.log")},
  };
  for (const auto& c : cases) EXPECT_FALSE(TovTools::qdl(c.data, c.file)) << c.what;
  // A null must fail without leaving an empty log behind.
  EXPECT_FALSE(std::filesystem::exists(Os("null.log")));
}

TEST_F(TovToolsDebugLog, ThreadsNeverInterleave) {
  const String log = P("threads.log");
  constexpr int kThreads = 8;
  constexpr int kCalls = 100;
  {
    // The destructor of each jthread joins it, so closing this block makes sure that all writers
    // are done before the file is read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The thread number is captured by value because the loop goes on changing it. The log name
      // outlives the threads and can be shared by reference.
      threads.emplace_back([&log, t] {
        for (int i = 0; i < kCalls; ++i) {
          // With fewer than 1000 calls per thread the numbers never meet: thread 2, call 5 writes
          // 2005. All 800 lines differ, so a lost one makes the set smaller.
          EXPECT_TRUE(TovTools::qdl(Variant(String(u"thread ") + ov::IntToStr(t * 1000 + i)), log));
        }
      });
    }
  }
  std::istringstream lines(Content("threads.log"));
  std::set<std::string> seen;
  // getline removes only the "\n", so an intact line still ends in "\r". Mixed-up writes would
  // break the prefix or this ending.
  for (std::string line; std::getline(lines, line);) {
    ASSERT_EQ(line.rfind("[05.03.2024 08:08:09-045] thread ", 0), 0u) << line;
    ASSERT_EQ(line.back(), '\r') << line;
    seen.insert(line);
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kCalls));
}

TEST_F(TovToolsDebugLog, DefaultsToQdlLogBesideTheProgram) {
  const std::filesystem::path beside =
      std::filesystem::path(ov::platform::ExecutablePath()).parent_path() / "qdl.log";
  std::error_code ec;
  const bool existed = std::filesystem::exists(beside);
  // A log may already lie there, so its old size marks where the new lines start and how far to
  // cut back afterwards.
  const std::uintmax_t before = existed ? std::filesystem::file_size(beside) : 0;
  // The results are only stored here and judged after the clean-up, so that a failure, or an
  // exception from substr, cannot leave the extra lines behind.
  const bool first = TovTools::qdl(Variant(String(u"one")), u"");
  const bool second = TovTools::qdl(Variant(String(u"two")), u"");
  std::ifstream in(beside, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), {}};
  in.close();
  // Leave the program's folder as it was.
  if (existed) {
    std::filesystem::resize_file(beside, before, ec);
  } else {
    std::filesystem::remove(beside, ec);
  }
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  EXPECT_EQ(text.substr(before),
            "[05.03.2024 08:08:09-045] one\r\n[05.03.2024 08:08:09-045] two\r\n");
}

}  // namespace
