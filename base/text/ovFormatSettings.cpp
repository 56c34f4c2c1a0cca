/*
 * Turns the locale named in the environment into separators, pictures and names, with ICU as the
 * source. ForLocale starts from the German defaults and overwrites them step by step, so an early
 * return still gives a complete record. Process() builds one snapshot on its first unpinned call,
 * taking dates from one locale and number separators from another, and shares it from then on.
 * While a ScopedFormatSettings is open, its pinned snapshot is handed out instead.
 */
#include "base/text/ovFormatSettings.h"

#include <unicode/datefmt.h>
#include <unicode/dcfmtsym.h>
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace {

// The settings pinned by the innermost ScopedFormatSettings, and how many
// scopes are open: while none is, a reader (every date of every log line)
// touches no shared state but the snapshot's count of owners.
std::atomic<std::shared_ptr<const ov::FormatSettings>> gPinned;
// Raised only after gPinned holds the new snapshot; the release here and the acquire in Process()
// make that snapshot visible to a reader that sees the raised count.
std::atomic<int> gPinDepth{0};

bool IsAsciiLetter(Char c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

String ToString(const icu::UnicodeString& s) { return String(s.getBuffer(), static_cast<std::size_t>(s.length())); }

// An ICU date or time pattern in the picture letters of the family.
String PatternToPicture(const icu::UnicodeString& pattern) {
  const String p = ToString(pattern);
  String picture;
  std::size_t i = 0;
  while (i < p.size()) {
    const Char c = p[i];
    if (c == u'\'') {
      // Quoted literal; '' stands for one quote.
      std::size_t close = i + 1;
      String literal;
      while (close < p.size()) {
        if (p[close] == u'\'') {
          // A doubled quote inside a literal is one quote character and does not end it: h
          // 'o''clock' becomes h "o'clock".
          if (close + 1 < p.size() && p[close + 1] == u'\'') {
            literal.push_back(u'\'');
            close += 2;
            continue;
          }
          break;
        }
        literal.push_back(p[close++]);
      }
      picture += u'"' + (literal.empty() ? String(u"'") : literal) + u'"';
      // With no closing quote, close equals the pattern's size, so this steps past the end and the
      // outer loop stops.
      i = close + 1;
      continue;
    }
    if (!IsAsciiLetter(c)) {
      // CLDR puts no-break spaces before AM/PM; the family's pictures use blanks.
      picture.push_back(c == u'\u202F' || c == u'\u00A0' ? u' ' : c);
      ++i;
      continue;
    }
    std::size_t run = 1;
    while (i + run < p.size() && p[i + run] == c) ++run;
    // The whole run of one letter is consumed here, before the switch, so letters without a case
    // cannot stall the loop.
    i += run;
    const std::size_t upToTwo = std::min<std::size_t>(run, 2);
    switch (c) {
      case u'y':
      case u'u':
      case u'Y':
        // The run length is ignored, which widens two-digit years: dd.MM.yy becomes dd.MM.yyyy.
        picture += u"yyyy";
        break;
      case u'M':
      case u'L':
        picture.append(std::min<std::size_t>(run, 4), u'M');
        break;
      case u'd':
        picture.append(upToTwo, u'd');
        break;
      case u'H':
      case u'k':
      case u'h':
      case u'K':
        // Hours counted to 12 and to 24 share the letter h; only AMPM in the picture tells them
        // apart.
        picture.append(upToTwo, u'h');
        break;
      case u'm':
        // Minutes need n because m reads as the month in these pictures.
        picture.append(upToTwo, u'n');
        break;
      case u's':
        picture.append(upToTwo, u's');
        break;
      case u'a':
      case u'b':
      case u'B':
        picture += u"AMPM";
        break;
      case u'E':
      case u'c':
        picture += run >= 4 ? u"dddd" : u"ddd";  // the weekday's long or short name
        break;
      default:
        break;  // eras and zones: not part of the family's pictures
    }
  }
  // Dropped fields leave their blanks behind: "HH:mm:ss zzzz" has become "hh:nn:ss " by now. If
  // nothing but blanks remains, first is the end and last the beginning, and the result is empty.
  const auto notBlank = [](Char ch) { return ch != u' '; };
  const auto first = std::find_if(picture.begin(), picture.end(), notBlank);
  const auto last = std::find_if(picture.rbegin(), picture.rend(), notBlank).base();
  return first < last ? String(first, last) : String();
}

// The first character of a picture that is neither a letter, a blank nor a quote.
Char SeparatorOf(const String& picture, Char fallback) {
  // "dd.MM.yyyy" gives "." and "h:nn AMPM" gives ":".
  for (const Char c : picture) {
    if (!IsAsciiLetter(c) && c != u' ' && c != u'"' && c != u'\'') return c;
  }
  return fallback;
}

std::string BaseLocaleName(std::string_view name) {
  // "de_DE.UTF-8@euro": the code set and modifier mean nothing to ICU here.
  return std::string(name.substr(0, name.find_first_of(".@")));
}

bool IsNeutralLocale(const std::string& base) { return base.empty() || base == "C" || base == "POSIX"; }

String PictureOf(icu::DateFormat* format) {
  // A null format also casts to null, so a formatter ICU could not create ends as an empty picture
  // and ForLocale keeps its default.
  const auto* simple = dynamic_cast<icu::SimpleDateFormat*>(format);
  if (simple == nullptr) return String();
  icu::UnicodeString pattern;
  simple->toPattern(pattern);
  return PatternToPicture(pattern);
}

// ICU answers for any name, with root data when it knows nothing of it.
bool HasLanguageData(const icu::Locale& locale) {
  std::int32_t count = 0;
  const icu::Locale* available = icu::Locale::getAvailableLocales(count);
  for (std::int32_t i = 0; i < count; ++i) {
    // Only the language is compared, so an unlisted region of a known language still passes.
    if (std::strcmp(available[i].getLanguage(), locale.getLanguage()) == 0) return true;
  }
  return false;
}

// N names from index First on (ICU's weekday arrays begin with an unused slot).
template <std::size_t N>
void CopyNames(const icu::UnicodeString* names, std::int32_t count, std::int32_t first, std::array<String, N>& target) {
  // All N names must be there or none is taken. Weekdays arrive as 8 entries with first 1, which
  // just meets 1 + 7.
  if (names == nullptr || count < first + static_cast<std::int32_t>(N)) return;
  for (std::size_t i = 0; i < N; ++i) {
    const icu::UnicodeString& name = names[first + static_cast<std::int32_t>(i)];
    // An empty name leaves the default for that slot.
    if (name.length() > 0) target[i] = ToString(name);
  }
}

void ReadNames(const icu::Locale& locale, ov::FormatSettings& settings) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::DateFormatSymbols symbols(locale, status);
  if (U_FAILURE(status)) return;
  using Symbols = icu::DateFormatSymbols;
  std::int32_t count = 0;
  // The arrays belong to symbols, so the names are copied before it goes out of scope.
  const icu::UnicodeString* names = symbols.getWeekdays(count, Symbols::STANDALONE, Symbols::ABBREVIATED);
  CopyNames(names, count, 1, settings.ShortDayNames);
  names = symbols.getWeekdays(count, Symbols::FORMAT, Symbols::WIDE);
  CopyNames(names, count, 1, settings.LongDayNames);
  names = symbols.getMonths(count, Symbols::STANDALONE, Symbols::ABBREVIATED);
  CopyNames(names, count, 0, settings.ShortMonthNames);
  names = symbols.getMonths(count, Symbols::FORMAT, Symbols::WIDE);
  CopyNames(names, count, 0, settings.LongMonthNames);
}

std::string LocaleFromEnvironment(const char* category) {
  for (const char* variable : {"LC_ALL", category, "LANG"}) {
    const char* value = std::getenv(variable);
    // A variable set to an empty text counts as unset and the next one is asked.
    if (value != nullptr && *value != '\0') return value;
  }
  return std::string();
}

}  // namespace

namespace ov {

FormatSettings FormatSettings::ForLocale(std::string_view localeName) {
  FormatSettings settings;
  const std::string base = BaseLocaleName(localeName);
  if (IsNeutralLocale(base)) return settings;
  const icu::Locale locale(base.c_str());

  if (locale.isBogus() || !HasLanguageData(locale)) return settings;

  UErrorCode status = U_ZERO_ERROR;
  const icu::DecimalFormatSymbols symbols(locale, status);
  if (U_FAILURE(status)) return settings;
  const icu::UnicodeString& decimal = symbols.getConstSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol);
  const icu::UnicodeString& grouping = symbols.getConstSymbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol);
  if (decimal.length() > 0) settings.DecimalSeparator = decimal.charAt(0);
  // Unlike the decimal separator, a missing grouping symbol does not keep the default: it becomes
  // 0, meaning none.
  settings.ThousandSeparator = grouping.length() > 0 ? grouping.charAt(0) : Char{0};

  const std::unique_ptr<icu::DateFormat> shortDate(
      icu::DateFormat::createDateInstance(icu::DateFormat::kShort, locale));
  const std::unique_ptr<icu::DateFormat> longDate(
      icu::DateFormat::createDateInstance(icu::DateFormat::kFull, locale));
  const std::unique_ptr<icu::DateFormat> shortTime(
      icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
  const std::unique_ptr<icu::DateFormat> longTime(
      icu::DateFormat::createTimeInstance(icu::DateFormat::kMedium, locale));
  if (const String picture = PictureOf(shortDate.get()); !picture.empty()) {
    settings.ShortDateFormat = picture;
    // Replaced only together with its picture, so the two stay in step.
    settings.DateSeparator = SeparatorOf(picture, u'.');
  }
  if (const String picture = PictureOf(longDate.get()); !picture.empty()) settings.LongDateFormat = picture;
  if (const String picture = PictureOf(shortTime.get()); !picture.empty()) settings.ShortTimeFormat = picture;
  if (const String picture = PictureOf(longTime.get()); !picture.empty()) {
    settings.LongTimeFormat = picture;
    settings.TimeSeparator = SeparatorOf(picture, u':');
  }
  ReadNames(locale, settings);
  return settings;
}

std::shared_ptr<const FormatSettings> FormatSettings::Process() {
  // The count can still be positive when the outermost scope has already put back null; the second
  // test then lets the call fall through to the locale's settings.
  if (gPinDepth.load(std::memory_order_acquire) > 0)
    if (std::shared_ptr<const FormatSettings> pinned = gPinned.load(std::memory_order_acquire)) return pinned;
  // Initialised once even when several threads arrive together; later changes to the environment
  // have no effect.
  static const std::shared_ptr<const FormatSettings> fromLocale = [] {
    FormatSettings settings = ForLocale(LocaleFromEnvironment("LC_TIME"));
    const FormatSettings numbers = ForLocale(LocaleFromEnvironment("LC_NUMERIC"));
    // Only the two separators come from the numeric locale; pictures and names stay with LC_TIME.
    settings.DecimalSeparator = numbers.DecimalSeparator;
    settings.ThousandSeparator = numbers.ThousandSeparator;
    return std::make_shared<const FormatSettings>(std::move(settings));
  }();
  return fromLocale;
}

// The exchange keeps the enclosing scope's snapshot, or null for the outermost, in FPrevious.
ScopedFormatSettings::ScopedFormatSettings(FormatSettings pinned)
    : FPrevious(gPinned.exchange(std::make_shared<const FormatSettings>(std::move(pinned)), std::memory_order_acq_rel)) {
  gPinDepth.fetch_add(1, std::memory_order_release);
}

ScopedFormatSettings::~ScopedFormatSettings() {
  // Readers still holding the pinned snapshot keep it alive through their own shared_ptr. Ending
  // scopes out of order would put back the wrong one.
  gPinned.store(std::move(FPrevious), std::memory_order_release);
  gPinDepth.fetch_sub(1, std::memory_order_release);
}

}  // namespace ov
