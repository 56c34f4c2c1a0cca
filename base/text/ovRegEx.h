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
// "Regular expression error: <reason>" when a match gives up (the match
// limits below stop runaway backtracking on hostile patterns).
#pragma once

#include <cstddef>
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

  // Compiles Pattern, or takes it from the cache. Raises Exception for a
  // pattern that does not compile.
  explicit RegEx(StringView Pattern);

  // The leftmost match at or after StartOffset; none when there is none or
  // StartOffset is past the end.
  std::optional<Match> Find(StringView Subject, std::size_t StartOffset = 0) const;
  // Calls OnMatch for every match from left to right: each search starts at
  // the end of the previous match, one character further after an empty match.
  // Stops early when OnMatch returns false.
  void ForEachMatch(StringView Subject, const std::function<bool(const Match&)>& OnMatch) const;

  // The compiled patterns the cache holds (for tests).
  static std::size_t CachedPatternCount();

  struct Compiled;  // opaque

 private:
  std::shared_ptr<const Compiled> FCode;
};

}  // namespace ov
