#include "base/text/ovSortableStringLists.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>
#include <numeric>
#include <optional>
#include <string>

#include "base/system/ovToolsEvo2.h"
#include "base/text/ovExceptions.h"
#include "base/text/ovFormatSettings.h"
#include "base/text/ovMath.h"

namespace {

enum class DateOrder { DMY, MDY, YMD };

// The parts of the process's format settings that SortW reads keys with.
struct SortFormat {
  Char DecimalSeparator = u',';
  Char DateSeparator = u'.';
  DateOrder Order = DateOrder::DMY;
};

SortFormat ProcessSortFormat() {
  const std::shared_ptr<const ov::FormatSettings> settings = ov::FormatSettings::Process();
  SortFormat format;
  format.DecimalSeparator = settings->DecimalSeparator;
  format.DateSeparator = settings->DateSeparator;
  // The order of the fields in the short date picture.
  const String picture = ov::AsciiUpperCase(settings->ShortDateFormat);
  const std::size_t day = picture.find(u'D');
  const std::size_t month = picture.find(u'M');
  const std::size_t year = picture.find(u'Y');
  if (year < month && year < day) {
    format.Order = DateOrder::YMD;
  } else if (month < day) {
    format.Order = DateOrder::MDY;
  }
  return format;
}

void SkipBlanks(StringView text, std::size_t& pos) {
  while (pos < text.size() && text[pos] == u' ') ++pos;
}

bool IsDigit(Char c) { return c >= u'0' && c <= u'9'; }

// The run-time float reader: blanks, sign, digits with at most one decimal
// separator, an optional exponent, blanks; nothing else.
std::optional<double> ReadNumber(StringView text, Char decimalSeparator) {
  std::size_t pos = 0;
  SkipBlanks(text, pos);
  std::string ascii;
  if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-')) {
    if (text[pos] == u'-') ascii += '-';
    ++pos;
  }
  int mantissaDigits = 0;
  for (; pos < text.size() && IsDigit(text[pos]); ++pos, ++mantissaDigits) ascii += static_cast<char>(text[pos]);
  if (pos < text.size() && text[pos] == decimalSeparator) {
    ascii += '.';
    for (++pos; pos < text.size() && IsDigit(text[pos]); ++pos, ++mantissaDigits) {
      ascii += static_cast<char>(text[pos]);
    }
  }
  if (mantissaDigits == 0) return std::nullopt;
  if (pos < text.size() && (text[pos] == u'e' || text[pos] == u'E')) {
    ascii += 'e';
    ++pos;
    if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-')) ascii += static_cast<char>(text[pos++]);
    int exponentDigits = 0;
    for (; pos < text.size() && IsDigit(text[pos]); ++pos, ++exponentDigits) ascii += static_cast<char>(text[pos]);
    if (exponentDigits == 0) return std::nullopt;
  }
  SkipBlanks(text, pos);
  if (pos != text.size()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
  if (error != std::errc() || end != ascii.data() + ascii.size()) return std::nullopt;
  return value;
}

// One to four digits between blanks; Digits receives how many.
std::optional<int> ReadDatePart(StringView text, std::size_t& pos, int& digits) {
  SkipBlanks(text, pos);
  int value = 0;
  for (digits = 0; pos < text.size() && IsDigit(text[pos]) && digits < 4; ++pos, ++digits) {
    value = value * 10 + (text[pos] - u'0');
  }
  if (digits == 0) return std::nullopt;
  SkipBlanks(text, pos);
  return value;
}

// The run-time date reader: three numbers in the short date format's order,
// or day and month of the current year. Result is yyyymmdd.
std::optional<int> ReadDate(StringView text, const SortFormat& format, int currentYear) {
  int parts[3] = {0, 0, 0};
  int digits[3] = {0, 0, 0};
  int count = 0;
  std::size_t pos = 0;
  while (true) {
    const std::optional<int> part = ReadDatePart(text, pos, digits[count]);
    if (!part) return std::nullopt;
    parts[count++] = *part;
    if (pos == text.size()) break;
    if (count == 3 || text[pos] != format.DateSeparator) return std::nullopt;
    ++pos;
  }
  if (count < 2) return std::nullopt;

  // Positions of day, month and year among the parts.
  int d = 0, m = 1, y = 2;
  if (format.Order == DateOrder::MDY) m = 0, d = 1;
  if (format.Order == DateOrder::YMD) y = 0, m = 1, d = 2;
  if (count == 2) {
    // Without a year the first part is the month unless the day comes first.
    d = format.Order == DateOrder::DMY ? 0 : 1;
    m = 1 - d;
  }
  const int day = parts[d];
  const int month = parts[m];
  int year = currentYear;
  if (count == 3) {
    year = parts[y];
    if (year <= 99 && digits[y] <= 2) {
      const int centuryBase = currentYear - 50;
      year += centuryBase / 100 * 100;
      if (year < centuryBase) year += 100;
    }
  }
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  if (year < 1 || !date.ok()) return std::nullopt;
  return year * 10000 + month * 100 + day;
}

int CurrentYear() {
  const std::chrono::year_month_day today{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
  return static_cast<int>(today.year());
}

// Sort keys of the five text orders: the key after the options.
String SortText(StringView key, bool trim, bool upper) {
  String text = trim ? ov::ToolboxTrim(key) : String(key);
  return upper ? ov::AsciiUpperCase(text) : text;
}

// Negative when S1 sorts first.
int CompareSortTexts(const String& s1, const String& s2, bool descending) {
  const int order = s1.compare(s2);
  return descending ? -order : order;
}

// Numbers first, in numeric order; keys that are no number after them.
int CompareByNumber(const std::optional<double>& n1, const std::optional<double>& n2) {
  if (n1 && n2) return *n1 < *n2 ? -1 : (*n1 > *n2 ? 1 : 0);
  if (n1) return -1;
  if (n2) return 1;
  return 0;
}

// Puts the entries in the order of their keys' sort values; equal values keep
// their order.
template <class Value, class Compare>
std::vector<std::int32_t> StableOrder(const std::vector<Value>& values, Compare compare) {
  std::vector<std::int32_t> order(values.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::int32_t a, std::int32_t b) { return compare(values[a], values[b]) < 0; });
  return order;
}

}  // namespace

namespace {

// UpperChar with the ASCII range done inline, where it maps only a to z.
Char FoldKeyUnit(Char c) noexcept {
  if (c < 0x80) return c >= u'a' && c <= u'z' ? static_cast<Char>(c - 0x20) : c;
  return ov::UpperChar(c);
}

}  // namespace

namespace ov {

std::size_t FoldedKeyHash::operator()(StringView Key) const noexcept {
  std::uint64_t hash = 14695981039346656037ull;
  for (Char c : Key) hash = (hash ^ static_cast<std::uint64_t>(FoldKeyUnit(c))) * 1099511628211ull;
  return static_cast<std::size_t>(hash);
}

bool FoldedKeyEqual::operator()(StringView A, StringView B) const noexcept {
  if (A.size() != B.size()) return false;
  for (std::size_t i = 0; i < A.size(); ++i) {
    if (A[i] != B[i] && FoldKeyUnit(A[i]) != FoldKeyUnit(B[i])) return false;
  }
  return true;
}

}  // namespace ov

TovObjectHashList::TovObjectHashList() = default;

TovObjectHashList::TovObjectHashList(bool AOwnObjects) : FOwnObjects(AOwnObjects) {}

TovObjectHashList::~TovObjectHashList() { Clear(); }

std::int32_t TovObjectHashList::IndexOfKey(StringView Key) const {
  if (!FIndexValid) {
    FIndex.clear();
    FIndex.reserve(FEntries.size());
    for (std::int32_t i = 0; i < Count(); ++i) FIndex.try_emplace(FEntries[static_cast<std::size_t>(i)].Key, i);
    FIndexValid = true;
  }
  const auto found = FIndex.find(Key);
  return found == FIndex.end() ? -1 : found->second;
}

void TovObjectHashList::CheckIndex(std::int32_t Index) const {
  if (Index < 0 || Index >= Count()) {
    throw EStringListError(ov::FormatOne(u"List index out of bounds (%d)", ov::IntToStr(Index)));
  }
}

void TovObjectHashList::FreeObject(TObject* Object) const {
  if (FOwnObjects) delete Object;
}

void TovObjectHashList::RemoveAt(std::int32_t Index, const TObject* KeepAlive) {
  TObject* object = FEntries[static_cast<std::size_t>(Index)].Object;
  FEntries.erase(FEntries.begin() + Index);
  FIndexValid = false;
  if (object != KeepAlive) FreeObject(object);
}

void TovObjectHashList::Put(StringView Key, TObject* Value, bool DestroyInstance) {
  if (DestroyInstance) {
    const std::int32_t index = IndexOfKey(Key);
    // Putting the same object again under its key must not leave a freed one in the list.
    if (index >= 0) RemoveAt(index, Value);
  }
  FEntries.push_back(Entry{String(Key), Value});
  if (FIndexValid) FIndex.try_emplace(FEntries.back().Key, Count() - 1);
}

TObject* TovObjectHashList::Get(StringView Key) const {
  const std::int32_t index = IndexOfKey(Key);
  return index < 0 ? nullptr : FEntries[static_cast<std::size_t>(index)].Object;
}

bool TovObjectHashList::Contains(StringView Key) const { return IndexOfKey(Key) >= 0; }

bool TovObjectHashList::IsValueNotNil(StringView Key) const { return Get(Key) != nullptr; }

bool TovObjectHashList::Remove(StringView Key) {
  // Reports success as a flag: an owned object is already freed, so a
  // pointer to it would only invite use after free.
  const std::int32_t index = IndexOfKey(Key);
  if (index < 0) return false;
  RemoveAt(index, nullptr);
  return true;
}

std::int32_t TovObjectHashList::Clear() {
  const std::int32_t count = Count();
  std::vector<Entry> entries;
  entries.swap(FEntries);
  FIndex.clear();
  FIndexValid = true;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) FreeObject(it->Object);
  return count;
}

TObject* TovObjectHashList::GetFirstAboutDistance(StringView Key, bool TrimBefore, bool IgnoreCase,
                                                  double MaxDistance, double& RealDistance) const {
  const String key = SortText(Key, TrimBefore, IgnoreCase);
  for (const Entry& entry : FEntries) {
    RealDistance = TovMath::GetDamerauLevenshteinAccuracy(key, SortText(entry.Key, TrimBefore, IgnoreCase));
    if (RealDistance >= MaxDistance) return entry.Object;
  }
  return nullptr;
}

bool TovObjectHashList::SortW(TSORT_TYPE SortType) {
  std::vector<std::int32_t> order;
  switch (SortType) {
    case TSORT_TYPE::NUMBER: {
      // A key that is no number used to compare equal to everything, which is
      // no ordering at all; such keys now follow the numbers.
      const SortFormat format = ProcessSortFormat();
      std::vector<std::optional<double>> numbers;
      numbers.reserve(FEntries.size());
      for (const Entry& entry : FEntries) numbers.push_back(ReadNumber(entry.Key, format.DecimalSeparator));
      order = StableOrder(numbers, CompareByNumber);
      break;
    }
    case TSORT_TYPE::ALPHA_NUM:
    case TSORT_TYPE::ALPHA_NUM_TRIM:
    case TSORT_TYPE::ALPHA_NUM_UPPER:
    case TSORT_TYPE::ALPHA_NUM_DESC:
    case TSORT_TYPE::ALPHA_NUM_TRIM_UPPER_DESC: {
      const bool trim = SortType == TSORT_TYPE::ALPHA_NUM_TRIM || SortType == TSORT_TYPE::ALPHA_NUM_TRIM_UPPER_DESC;
      const bool upper =
          SortType == TSORT_TYPE::ALPHA_NUM_UPPER || SortType == TSORT_TYPE::ALPHA_NUM_TRIM_UPPER_DESC;
      const bool descending =
          SortType == TSORT_TYPE::ALPHA_NUM_DESC || SortType == TSORT_TYPE::ALPHA_NUM_TRIM_UPPER_DESC;
      std::vector<String> texts;
      texts.reserve(FEntries.size());
      for (const Entry& entry : FEntries) texts.push_back(SortText(entry.Key, trim, upper));
      order = StableOrder(texts, [descending](const String& s1, const String& s2) {
        return CompareSortTexts(s1, s2, descending);
      });
      break;
    }
    case TSORT_TYPE::DATE: {
      // Every key is read before anything moves, so a bad key leaves the list as it was.
      const SortFormat format = ProcessSortFormat();
      const int currentYear = CurrentYear();
      std::vector<int> dates;
      dates.reserve(FEntries.size());
      for (const Entry& entry : FEntries) {
        const std::optional<int> date = ReadDate(entry.Key, format, currentYear);
        if (!date) throw EConvertError(u"'" + entry.Key + u"' is not a valid date");
        dates.push_back(*date);
      }
      order = StableOrder(dates, [](int d1, int d2) { return d1 < d2 ? -1 : (d1 > d2 ? 1 : 0); });
      break;
    }
    default:
      return false;
  }
  std::vector<Entry> sorted;
  sorted.reserve(FEntries.size());
  for (std::int32_t index : order) sorted.push_back(std::move(FEntries[static_cast<std::size_t>(index)]));
  FEntries.swap(sorted);
  FIndexValid = false;
  return true;
}

const String& TovObjectHashList::Strings(std::int32_t Index) const {
  CheckIndex(Index);
  return FEntries[static_cast<std::size_t>(Index)].Key;
}

TObject* TovObjectHashList::Objects(std::int32_t Index) const {
  CheckIndex(Index);
  return FEntries[static_cast<std::size_t>(Index)].Object;
}
