#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/text/ovExceptions.h"
#include "base/text/ovRegEx.h"
#include "support/ovRaises.h"

namespace {

using ov::RegEx;

std::vector<String> AllMatches(StringView pattern, StringView subject) {
  std::vector<String> found;
  RegEx(pattern).ForEachMatch(subject, [&](const RegEx::Match& m) {
    found.emplace_back(subject.substr(m.Start, m.Length));
    return true;
  });
  return found;
}

std::vector<std::size_t> Starts(StringView pattern, StringView subject) {
  std::vector<std::size_t> starts;
  RegEx(pattern).ForEachMatch(subject, [&](const RegEx::Match& m) {
    starts.push_back(m.Start);
    return true;
  });
  return starts;
}

TEST(ovRegEx, Dialect) {
  EXPECT_EQ(AllMatches(u"ab|abc", u"abc"), std::vector<String>{u"ab"});  // first alternative, not longest
  EXPECT_EQ(AllMatches(u"a.c", u"a\nc a\rc"), (std::vector<String>{u"a\nc", u"a\rc"}));
  EXPECT_EQ(AllMatches(u"^b", u"a\nb"), std::vector<String>{});  // no multi-line anchors
  EXPECT_EQ(AllMatches(u"[a-z]{2,3}", u"abcdefg"), (std::vector<String>{u"abc", u"def"}));
  EXPECT_EQ(AllMatches(u"abc", u"ABC"), std::vector<String>{});
  EXPECT_EQ(AllMatches(u"[./\\-]", u"a.b/c-d"), (std::vector<String>{u".", u"/", u"-"}));
  EXPECT_EQ(AllMatches(u"[äöü]+", u"Grüße aus Köln"), (std::vector<String>{u"ü", u"ö"}));
}

TEST(ovRegEx, FindFromOffset) {
  const RegEx digits(u"[0-9]+");
  auto m = digits.Find(u"ab12cd345", 0);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Start, 2u);
  EXPECT_EQ(m->Length, 2u);
  m = digits.Find(u"ab12cd345", 4);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Start, 6u);
  EXPECT_EQ(m->End(), 9u);
  EXPECT_FALSE(digits.Find(u"ab12", 4));
  EXPECT_FALSE(digits.Find(u"ab12", 99));
}

// After an empty match the next search starts one character on, a surrogate
// pair counting as one character.
TEST(ovRegEx, StepsPastEmptyMatches) {
  EXPECT_EQ(Starts(u"x*", u"axxb"), (std::vector<std::size_t>{0, 1, 3, 4}));
  EXPECT_EQ(Starts(u"", u"a\U0001F600b"), (std::vector<std::size_t>{0, 1, 3, 4}));
  EXPECT_EQ(AllMatches(u"x*|b", u"b"), (std::vector<String>{u"", u""}));  // the empty first alternative wins at 0
  // Stops when the callback says so.
  int calls = 0;
  RegEx(u"a").ForEachMatch(u"aaaa", [&](const RegEx::Match&) { return ++calls < 2; });
  EXPECT_EQ(calls, 2);
}

TEST(ovRegEx, LoneSurrogatesRaiseNothing) {
  String subject(u"a?b?");
  subject[1] = Char(0xD800);
  subject[3] = Char(0xDC00);
  EXPECT_EQ(AllMatches(u"[a-z]", subject), (std::vector<String>{u"a", u"b"}));
  EXPECT_EQ(AllMatches(u"b.", subject).size(), 0u);  // a lone half is no character
}

TEST(ovRegEx, Errors) {
  try {
    RegEx bad(u"([a-");
    FAIL() << "nothing raised";
  } catch (const Exception& e) {
    EXPECT_TRUE(e.Message().starts_with(u"Invalid regular expression at position ")) << e.what();
  }
  // Runaway backtracking ends with an error instead of holding the thread.
  String subject(40, u'a');
  subject += u'b';
  try {
    RegEx(u"(a|aa)+$").Find(subject);
    FAIL() << "nothing raised";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Regular expression error: match limit exceeded");
  }
}

// (Run "a"s and Separator) Count times.
String Runs(std::size_t run, StringView separator, int count) {
  String s;
  for (int i = 0; i < count; ++i) s.append(run, u'a').append(separator);
  return s;
}

void ExpectRefused(const std::function<void()>& call) {
  ov::test::ExpectRaises<Exception>(call, "Regular expression error: match limit exceeded");
}

// Every start in a run of 34 "a" backtracks through millions of ways to split
// the run, each start within any per-start limit: one budget for the call
// refuses the search instead of letting it run for a minute.
TEST(ovRegEx, OneBudgetForAllStartsOfACall) {
  const String text = Runs(34, u"!", 200);
  const RegEx pattern(u"(a|aa)+$");
  ExpectRefused([&] { pattern.Find(text); });
  ExpectRefused([&] { pattern.ForEachMatch(text, [](const RegEx::Match&) { return true; }); });
  RegEx::Budget budget;
  ExpectRefused([&] { pattern.Find(text, 0, budget); });
  EXPECT_EQ(budget.Left(), 0u);
}

// Starts that need more than their free steps are tried again with more, at
// the budget's cost, and the matches are still the leftmost ones.
TEST(ovRegEx, CostlyStartsStillFindTheirMatches) {
  struct Case {
    const char* what;
    StringView pattern;
    String subject;
    std::vector<std::pair<std::size_t, std::size_t>> want;  // start, length
  };
  const Case cases[] = {
      {"match behind costly starts", u"(a|aa)+b", Runs(20, u"!aab", 1), {{21, 3}}},
      {"every match of a costly text", u"(a|aa)+b", Runs(18, u"!ab", 3), {{19, 2}, {40, 2}, {61, 2}}},
      {"a surrogate pair between", u"(a|aa)+b", Runs(20, u"\U0001F600aab", 1), {{22, 3}}},
      {"anchored at the end", u"(a|aa)+$", Runs(20, u"!", 1) + u"aaaaa", {{21, 5}}},
      {"no match at all", u"(a|aa)+$", Runs(20, u"!", 3), {}},
  };
  for (const Case& c : cases) {
    RegEx::Budget budget;
    std::vector<std::pair<std::size_t, std::size_t>> found;
    RegEx(c.pattern).ForEachMatch(
        c.subject,
        [&](const RegEx::Match& m) {
          found.emplace_back(m.Start, m.Length);
          return true;
        },
        budget);
    EXPECT_EQ(found, c.want) << c.what;
    EXPECT_LT(budget.Left(), RegEx::Budget::kDefaultSteps) << c.what << ": no start was costly";
    const auto first = RegEx(c.pattern).Find(c.subject);
    EXPECT_EQ(first.has_value(), !c.want.empty()) << c.what;
    if (first && !c.want.empty()) {
      EXPECT_EQ(first->Start, c.want.front().first) << c.what;
    }
  }
}

// Searches that cost each start little spend nothing; costly ones spend from
// the budget they are given, so calls that share one are refused together.
TEST(ovRegEx, CallsSharingABudget) {
  const String prose = Runs(3, u" b12 ", 100000);
  RegEx::Budget budget;
  EXPECT_EQ(RegEx(u"[0-9]+").Find(prose, 0, budget)->Start, 5u);
  int matches = 0;
  RegEx(u"b[0-9]+|(a|aa)+b").ForEachMatch(prose, [&](const RegEx::Match&) { return ++matches > 0; }, budget);
  EXPECT_EQ(matches, 100000);
  EXPECT_EQ(budget.Left(), RegEx::Budget::kDefaultSteps);

  const String costly = Runs(24, u"!", 1);
  const RegEx pattern(u"(a|aa)+$");
  EXPECT_FALSE(pattern.Find(costly, 0, budget));
  const std::uint64_t one = RegEx::Budget::kDefaultSteps - budget.Left();
  EXPECT_GT(one, 0u);
  RegEx::Budget small(one * 3 + one / 2);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(pattern.Find(costly, 0, small)) << i;
  ExpectRefused([&] { pattern.Find(costly, 0, small); });  // the fourth
  EXPECT_FALSE(pattern.Find(costly));  // a call of its own has a budget of its own
}

TEST(ovRegEx, CompiledOnceAndSharedByThreads) {
  const String pattern = u"cache-test-[0-9]+";
  RegEx first(pattern);
  const std::size_t count = RegEx::CachedPatternCount();
  RegEx again(pattern);
  EXPECT_EQ(RegEx::CachedPatternCount(), count);

  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        // Some patterns shared, some new to every thread.
        const String id = ov::Ascii(std::to_string(t * 100 + i % 20));
        String own(u"t");
        own.append(id).append(u"[0-9]");
        String subject(u"x t");
        subject.append(id).append(u"7 cache-test-42");
        const auto m = RegEx(i % 2 ? pattern : own).Find(subject);
        if (!m) ++wrong;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
