#include "base/text/ovRegEx.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <unordered_map>

#include "base/text/ovExceptions.h"

namespace ov {

namespace {

// PCRE2 counts its match limit afresh at every start position, so a search
// that tries many starts could spend that limit many times over. Each start
// is therefore tried with a few steps first; a start that needs more is found
// and tried again with more and more steps, every one of which is charged to
// the call's budget. The search over a text of n characters so spends at most
// about 3 * kStepsPerStart * n steps plus the budget.
constexpr std::uint32_t kStepsPerStart = 1000;
constexpr std::uint32_t kDepthLimit = 100'000;
// Kibibytes of heap one interpreted match may take for its backtracking.
constexpr std::uint32_t kHeapLimit = 64 * 1024;
// Past this many patterns the cache starts afresh, so callers that build
// patterns from data cannot grow it without end.
constexpr std::size_t kCacheLimit = 1024;

constexpr std::uint32_t kCompileOptions =
    PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_DOTALL | PCRE2_USE_OFFSET_LIMIT;

String PcreErrorText(int code) {
  PCRE2_UCHAR buffer[256];
  const int n = pcre2_get_error_message(code, buffer, sizeof buffer / sizeof buffer[0]);
  if (n < 0) return u"error " + IntToStr(code);
  return String(reinterpret_cast<const Char*>(buffer), static_cast<std::size_t>(n));
}

PCRE2_SPTR AsPcre(StringView s) { return reinterpret_cast<PCRE2_SPTR>(s.data()); }

// The limits of one call; its match limit and offset limit change from one
// attempt to the next.
struct MatchContext {
  pcre2_match_context* Context = nullptr;
  MatchContext() {
    Context = pcre2_match_context_create(nullptr);
    if (!Context) throw std::bad_alloc();
    pcre2_set_depth_limit(Context, kDepthLimit);
    pcre2_set_heap_limit(Context, kHeapLimit);
  }
  ~MatchContext() { pcre2_match_context_free(Context); }
  MatchContext(const MatchContext&) = delete;
  MatchContext& operator=(const MatchContext&) = delete;
};

struct MatchData {
  pcre2_match_data* Data;
  explicit MatchData(const pcre2_code* code) : Data(pcre2_match_data_create_from_pattern(code, nullptr)) {
    if (!Data) throw std::bad_alloc();
  }
  ~MatchData() { pcre2_match_data_free(Data); }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
};

}  // namespace

struct RegEx::Compiled {
  pcre2_code* Code = nullptr;
  bool Jit = false;
  Compiled() = default;
  ~Compiled() { pcre2_code_free(Code); }
  Compiled(const Compiled&) = delete;
  Compiled& operator=(const Compiled&) = delete;
};

namespace {

struct ViewHash {
  using is_transparent = void;
  std::size_t operator()(StringView s) const noexcept { return std::hash<StringView>{}(s); }
};

class PatternCache {
 public:
  std::shared_ptr<const RegEx::Compiled> Find(StringView pattern) const {
    std::shared_lock lock(FLock);
    const auto it = FPatterns.find(pattern);
    return it == FPatterns.end() ? nullptr : it->second;
  }
  // Keeps the first of two threads that compiled the same pattern at once.
  std::shared_ptr<const RegEx::Compiled> Add(StringView pattern, std::shared_ptr<const RegEx::Compiled> code) {
    std::unique_lock lock(FLock);
    if (FPatterns.size() >= kCacheLimit) FPatterns.clear();
    return FPatterns.try_emplace(String(pattern), std::move(code)).first->second;
  }
  std::size_t Size() const {
    std::shared_lock lock(FLock);
    return FPatterns.size();
  }

 private:
  mutable std::shared_mutex FLock;
  std::unordered_map<String, std::shared_ptr<const RegEx::Compiled>, ViewHash, std::equal_to<>> FPatterns;
};

PatternCache& Cache() {
  static PatternCache cache;
  return cache;
}

}  // namespace

RegEx::RegEx(StringView Pattern) {
  FCode = Cache().Find(Pattern);
  if (FCode) return;
  auto compiled = std::make_shared<Compiled>();
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  compiled->Code = pcre2_compile(AsPcre(Pattern), Pattern.size(), kCompileOptions, &errorCode, &errorOffset, nullptr);
  if (!compiled->Code)
    throw Exception(u"Invalid regular expression at position " +
                    IntToStr(static_cast<std::int64_t>(errorOffset) + 1) + u": " + PcreErrorText(errorCode));
  // The interpreter serves where the machine code cannot be made.
  compiled->Jit = pcre2_jit_compile(compiled->Code, PCRE2_JIT_COMPLETE) == 0;
  FCode = Cache().Add(Pattern, std::move(compiled));
}

namespace {

[[noreturn]] void RaiseMatchError(int rc) { throw Exception(u"Regular expression error: " + PcreErrorText(rc)); }

// One call's search state: the compiled pattern, its match data and limits,
// and what is left of its budget.
class Searcher {
 public:
  Searcher(const RegEx::Compiled& code, bool jit, StringView subject, RegEx::Budget& budget)
      : FCode(code), FJit(jit), FData(code.Code), FSubject(subject), FBudget(budget) {}

  // The leftmost match at or after Start; false when there is none. Raises
  // when the budget runs out or a match fails otherwise.
  bool Search(std::size_t start, RegEx::Match& found) {
    std::size_t lo = start;
    for (;;) {
      int rc = Attempt(lo, PCRE2_UNSET, kStepsPerStart);
      if (rc != PCRE2_ERROR_MATCHLIMIT) return Result(rc, found);
      Charge(kStepsPerStart);
      // Some start at or after Lo needs more: find the first, in windows of
      // starts that double, then halve. (A verb that ends a whole search,
      // such as (*COMMIT), ends only the window it runs in.)
      const std::size_t n = FSubject.size();
      std::size_t hi = lo;
      for (std::size_t width = 1;; width *= 2) {
        hi = std::min(lo + width - 1, n);
        rc = Attempt(lo, hi, kStepsPerStart);
        if (rc != PCRE2_ERROR_NOMATCH) break;
        if (hi >= n) return false;
        lo = CharStart(hi + 1);
      }
      if (rc != PCRE2_ERROR_MATCHLIMIT) return Result(rc, found);
      Charge(kStepsPerStart);
      while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        rc = Attempt(lo, mid, kStepsPerStart);
        if (rc == PCRE2_ERROR_NOMATCH) {
          lo = CharStart(mid + 1);
        } else if (rc == PCRE2_ERROR_MATCHLIMIT) {
          Charge(kStepsPerStart);
          hi = mid;
        } else {
          return Result(rc, found);
        }
      }
      // The start at Lo alone, with twice the steps each time, all charged.
      for (std::uint64_t steps = 2 * std::uint64_t{kStepsPerStart};; steps *= 2) {
        const std::uint64_t granted = std::min(steps, FBudget.Left());
        if (granted == 0) RaiseMatchError(PCRE2_ERROR_MATCHLIMIT);
        Charge(granted);
        rc = Attempt(lo, lo, static_cast<std::uint32_t>(std::min<std::uint64_t>(granted, UINT32_MAX)));
        if (rc != PCRE2_ERROR_MATCHLIMIT) break;
      }
      if (rc != PCRE2_ERROR_NOMATCH) return Result(rc, found);
      if (lo >= n) return false;
      lo = CharStart(lo + 1);
    }
  }

 private:
  // Starts from Start up to Limit (PCRE2_UNSET: to the end), each with at most Steps steps.
  int Attempt(std::size_t start, std::size_t limit, std::uint32_t steps) {
    pcre2_set_match_limit(FContext.Context, steps);
    pcre2_set_offset_limit(FContext.Context, limit);
    const std::uint32_t options = FJit ? 0 : PCRE2_NO_JIT;
    int rc = pcre2_match(FCode.Code, AsPcre(FSubject), FSubject.size(), start, options, FData.Data, FContext.Context);
    // The machine code's own stack is small; the interpreter keeps its stack
    // on the heap and goes further.
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
      rc = pcre2_match(FCode.Code, AsPcre(FSubject), FSubject.size(), start, PCRE2_NO_JIT, FData.Data,
                       FContext.Context);
    return rc;
  }

  bool Result(int rc, RegEx::Match& found) const {
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    if (rc < 0) RaiseMatchError(rc);
    const PCRE2_SIZE* vec = pcre2_get_ovector_pointer(FData.Data);
    found.Start = vec[0];
    // \K in a lookbehind can put the end before the start; take such a match as empty.
    found.Length = vec[1] > vec[0] ? vec[1] - vec[0] : 0;
    return true;
  }

  void Charge(std::uint64_t steps) {
    if (!FBudget.Spend(steps)) RaiseMatchError(PCRE2_ERROR_MATCHLIMIT);
  }

  // Offset I, or the one behind it when I falls between the halves of a
  // surrogate pair: a start is a whole character.
  std::size_t CharStart(std::size_t i) const {
    if (i > 0 && i < FSubject.size() && (FSubject[i] & 0xFC00) == 0xDC00 && (FSubject[i - 1] & 0xFC00) == 0xD800)
      return i + 1;
    return i;
  }

  const RegEx::Compiled& FCode;
  bool FJit;
  MatchData FData;
  MatchContext FContext;
  StringView FSubject;
  RegEx::Budget& FBudget;
};

}  // namespace

std::optional<RegEx::Match> RegEx::Find(StringView Subject, std::size_t StartOffset) const {
  Budget budget;
  return Find(Subject, StartOffset, budget);
}

std::optional<RegEx::Match> RegEx::Find(StringView Subject, std::size_t StartOffset, Budget& CallBudget) const {
  if (StartOffset > Subject.size()) return std::nullopt;
  Searcher searcher(*FCode, FCode->Jit, Subject, CallBudget);
  Match found;
  if (!searcher.Search(StartOffset, found)) return std::nullopt;
  return found;
}

void RegEx::ForEachMatch(StringView Subject, const std::function<bool(const Match&)>& OnMatch) const {
  Budget budget;
  ForEachMatch(Subject, OnMatch, budget);
}

void RegEx::ForEachMatch(StringView Subject, const std::function<bool(const Match&)>& OnMatch,
                         Budget& CallBudget) const {
  Searcher searcher(*FCode, FCode->Jit, Subject, CallBudget);
  std::size_t start = 0;
  Match found;
  while (start <= Subject.size() && searcher.Search(start, found)) {
    if (!OnMatch(found)) return;
    start = found.End();
    if (found.Length == 0) {
      // Past an empty match by one character: a whole surrogate pair.
      ++start;
      if (start < Subject.size() && (Subject[start - 1] & 0xFC00) == 0xD800 && (Subject[start] & 0xFC00) == 0xDC00)
        ++start;
    }
  }
}

std::size_t RegEx::CachedPatternCount() { return Cache().Size(); }

}  // namespace ov
