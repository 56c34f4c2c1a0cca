#include "base/text/ovRegEx.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <functional>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <unordered_map>

#include "base/text/ovExceptions.h"

namespace ov {

namespace {

// Enough for every sound pattern over megabytes of text; a pattern that
// backtracks without end fails instead of holding its thread.
constexpr std::uint32_t kMatchLimit = 50'000'000;
constexpr std::uint32_t kDepthLimit = 100'000;
// Kibibytes of heap one interpreted match may take for its backtracking.
constexpr std::uint32_t kHeapLimit = 64 * 1024;
// Past this many patterns the cache starts afresh, so callers that build
// patterns from data cannot grow it without end.
constexpr std::size_t kCacheLimit = 1024;

constexpr std::uint32_t kCompileOptions = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_DOTALL;

String PcreErrorText(int code) {
  PCRE2_UCHAR buffer[256];
  const int n = pcre2_get_error_message(code, buffer, sizeof buffer / sizeof buffer[0]);
  if (n < 0) return u"error " + IntToStr(code);
  return String(reinterpret_cast<const Char*>(buffer), static_cast<std::size_t>(n));
}

PCRE2_SPTR AsPcre(StringView s) { return reinterpret_cast<PCRE2_SPTR>(s.data()); }

struct MatchContext {
  pcre2_match_context* Context = nullptr;
  MatchContext() {
    Context = pcre2_match_context_create(nullptr);
    if (!Context) throw std::bad_alloc();
    pcre2_set_match_limit(Context, kMatchLimit);
    pcre2_set_depth_limit(Context, kDepthLimit);
    pcre2_set_heap_limit(Context, kHeapLimit);
  }
  ~MatchContext() { pcre2_match_context_free(Context); }
  MatchContext(const MatchContext&) = delete;
  MatchContext& operator=(const MatchContext&) = delete;
};

// Read-only once made; PCRE2 allows any number of threads to match with it.
const MatchContext& Limits() {
  static const MatchContext context;
  return context;
}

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

// One search; false when there is no match. Raises for a match that gives up.
bool Search(const RegEx::Compiled& code, bool jit, MatchData& data, StringView subject, std::size_t start,
            RegEx::Match& found) {
  std::uint32_t options = jit ? 0 : PCRE2_NO_JIT;
  int rc = pcre2_match(code.Code, AsPcre(subject), subject.size(), start, options, data.Data, Limits().Context);
  // The machine code's own stack is small; the interpreter keeps its stack
  // on the heap and goes further.
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
    rc = pcre2_match(code.Code, AsPcre(subject), subject.size(), start, PCRE2_NO_JIT, data.Data, Limits().Context);
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  if (rc < 0) throw Exception(u"Regular expression error: " + PcreErrorText(rc));
  const PCRE2_SIZE* vec = pcre2_get_ovector_pointer(data.Data);
  found.Start = vec[0];
  // \K in a lookbehind can put the end before the start; take such a match as empty.
  found.Length = vec[1] > vec[0] ? vec[1] - vec[0] : 0;
  return true;
}

}  // namespace

std::optional<RegEx::Match> RegEx::Find(StringView Subject, std::size_t StartOffset) const {
  if (StartOffset > Subject.size()) return std::nullopt;
  MatchData data(FCode->Code);
  Match found;
  if (!Search(*FCode, FCode->Jit, data, Subject, StartOffset, found)) return std::nullopt;
  return found;
}

void RegEx::ForEachMatch(StringView Subject, const std::function<bool(const Match&)>& OnMatch) const {
  MatchData data(FCode->Code);
  std::size_t start = 0;
  Match found;
  while (start <= Subject.size() && Search(*FCode, FCode->Jit, data, Subject, start, found)) {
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
