// The limiter of caller-caused log lines and the once-per-interval gate, on
// the fake clock.
#include "runtime/ovLogLimiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "platform/ovClock.h"
#include "support/ovTestTime.h"

namespace {

using namespace std::chrono_literals;
using ov::TovCallerLine;
using ov::TovLogLimiter;

// How many of Count lines of Kind the limiter lets through; Summary gets
// the last summary handed out on the way.
int Admitted(TovLogLimiter& limiter, TovCallerLine kind, int count, std::optional<String>* summary = nullptr) {
  int admitted = 0;
  for (int i = 0; i < count; ++i) {
    std::optional<String> s;
    if (limiter.Admit(kind, s)) ++admitted;
    if (s && summary) *summary = s;
  }
  return admitted;
}

TEST(TovLogLimiter, PastTheLimitLinesAreCountedAndToldOfOnceTheSecondEnds) {
  ov::platform::ScopedFakeClock clock(ov::test::Utc(2024, 3, 1, 12));
  TovLogLimiter limiter(100);
  EXPECT_EQ(Admitted(limiter, TovCallerLine::SessionRefusal, 100), 100);
  EXPECT_EQ(Admitted(limiter, TovCallerLine::SessionRefusal, 250), 0);
  clock.Advance(999ms);
  EXPECT_EQ(Admitted(limiter, TovCallerLine::SessionRefusal, 1), 0);  // still the same second
  EXPECT_TRUE(limiter.TakeDue().empty());
  clock.Advance(1ms);
  // The next line of the kind brings the summary of the second before it.
  std::optional<String> summary;
  EXPECT_EQ(Admitted(limiter, TovCallerLine::SessionRefusal, 1, &summary), 1);
  EXPECT_EQ(summary, String(u"251 log lines left out (session refusals)"));
  EXPECT_TRUE(limiter.TakeDue().empty());
}

TEST(TovLogLimiter, TheSecondsSummaryComesAlsoWhenNoFurtherLineDoes) {
  ov::platform::ScopedFakeClock clock(ov::test::Utc(2024, 3, 1, 12));
  TovLogLimiter limiter(3);
  EXPECT_EQ(Admitted(limiter, TovCallerLine::FailedLogin, 10), 3);
  EXPECT_EQ(Admitted(limiter, TovCallerLine::Unauthorized, 4), 3);
  EXPECT_EQ(Admitted(limiter, TovCallerLine::UnknownUser, 3), 3);  // none left out: no summary
  clock.Advance(1500ms);
  const auto due = limiter.TakeDue();
  ASSERT_EQ(due.size(), 2u);
  EXPECT_EQ(due[0].first, TovCallerLine::FailedLogin);
  EXPECT_EQ(due[0].second, u"7 log lines left out (failed logins)");
  EXPECT_EQ(due[1].first, TovCallerLine::Unauthorized);
  EXPECT_EQ(due[1].second, u"1 log lines left out (unauthorized requests)");
  EXPECT_TRUE(limiter.TakeDue().empty());  // each summary once
  // A new second starts with a full allowance.
  EXPECT_EQ(Admitted(limiter, TovCallerLine::FailedLogin, 3), 3);
}

TEST(TovLogLimiter, KindsAreLimitedApart) {
  ov::platform::ScopedFakeClock clock(ov::test::Utc(2024, 3, 1, 12));
  TovLogLimiter limiter(5);
  EXPECT_EQ(Admitted(limiter, TovCallerLine::Untrusted, 50), 5);
  for (const TovCallerLine other : {TovCallerLine::SessionRefusal, TovCallerLine::FailedLogin,
                                    TovCallerLine::Unauthorized, TovCallerLine::UnknownUser})
    EXPECT_EQ(Admitted(limiter, other, 5), 5);
}

TEST(TovLogLimiter, TheTickCountersWrapDoesNoHarm) {
  ov::platform::ScopedFakeClock clock(ov::test::Utc(2024, 3, 1, 12), 0xFFFFFE00u);
  TovLogLimiter limiter(2);
  EXPECT_EQ(Admitted(limiter, TovCallerLine::FailedLogin, 4), 2);
  clock.Advance(600ms);  // past zero, still within the second
  EXPECT_EQ(Admitted(limiter, TovCallerLine::FailedLogin, 1), 0);
  clock.Advance(400ms);
  ASSERT_EQ(limiter.TakeDue().size(), 1u);
  EXPECT_EQ(Admitted(limiter, TovCallerLine::FailedLogin, 4), 2);
}

TEST(TovIntervalGate, OpensOncePerInterval) {
  ov::platform::ScopedFakeClock clock(ov::test::Utc(2024, 3, 1, 12));
  ov::TovIntervalGate gate(1000);
  EXPECT_TRUE(gate.Due());
  EXPECT_FALSE(gate.Due());
  clock.Advance(999ms);
  EXPECT_FALSE(gate.Due());
  clock.Advance(1ms);
  EXPECT_TRUE(gate.Due());
}

}  // namespace
