// Regular expressions over UTF-16 text: the one PCRE2 (16-bit) wrapper of the
// system. The dialect is the family's: Perl syntax, leftmost match,
// alternatives tried in the order written (the first that matches wins),
// greedy repeats, case-sensitive, no multi-line anchors, and "." matching any
// character, line breaks included. Text is taken as UTF-16; a lone surrogate
// never matches a character class but raises nothing.
//
// Compiled patterns are kept in a process-wide cache (shared by all threads,
// guarded by its own lock, bounded in size), so a pattern used in a loop is
// compiled once. A RegEx object is immutable and may be used from any number
// of threads at once.
//
// Errors raise Exception: "Invalid regular expression at position <n>: <reason>"
// when a pattern does not compile (an empty pattern included),
// "Regular expression error: <reason>" when a match gives up. A call spends
// matching steps from one budget however many start positions it tries and
// however many matches it collects; when the budget runs out it raises
// "Regular expression error: match limit exceeded". Each start position may
// take a few steps (1,000) without charge, so a pattern that backtracks
// without end over a long text is refused after the budget, not after the
// budget times the length of the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/text/ovText.h"

namespace ov {

class RegEx {
 public:
  // One match: offset (0-based, UTF-16 units) and length.
  struct Match {
    std::size_t Start = 0;
    std::size_t Length = 0;
    std::size_t End() const { return Start + Length; }
  };

  // The matching steps that calls may spend: one per call by default;
  // an operation that runs several searches for one answer passes one to
  // all of them. Not for several threads at once.
  class Budget {
   public:
    static constexpr std::uint64_t kDefaultSteps = 50'000'000;
    explicit Budget(std::uint64_t Steps = kDefaultSteps) : FLeft(Steps) {}
    std::uint64_t Left() const { return FLeft; }
    // Takes Steps; false, with nothing left, when fewer are left.
    bool Spend(std::uint64_t Steps) {
      if (Steps > FLeft) {
        FLeft = 0;
        return false;
      }
      FLeft -= Steps;
      return true;
    }

   private:
    std::uint64_t FLeft;
  };

  // Compiles Pattern, or takes it from the cache. Raises Exception for a
  // pattern that does not compile.
  explicit RegEx(StringView Pattern);

  // The leftmost match at or after StartOffset; none when there is none or
  // StartOffset is past the end. Spends a budget of its own, or CallBudget.
  std::optional<Match> Find(StringView Subject, std::size_t StartOffset = 0) const;
  std::optional<Match> Find(StringView Subject, std::size_t StartOffset, Budget& CallBudget) const;
  // Calls OnMatch for every match from left to right: each search starts at
  // the end of the previous match, one character further after an empty match.
  // Stops early when OnMatch returns false. All the searches spend one budget
  // of their own, or CallBudget.
  void ForEachMatch(StringView Subject, const std::function<bool(const Match&)>& OnMatch) const;
  void ForEachMatch(StringView Subject, const std::function<bool(const Match&)>& OnMatch, Budget& CallBudget) const;

  // The compiled patterns the cache holds (for tests).
  static std::size_t CachedPatternCount();

  struct Compiled;  // opaque

 private:
  std::shared_ptr<const Compiled> FCode;
};

}  // namespace ov
