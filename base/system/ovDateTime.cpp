/*
 * Converts TDateTime values to and from calendar parts, time stamps and texts, and between local
 * time and UTC. A TDateTime counts days from 1899-12-30 with the time of day as its fraction;
 * since that fraction counts forward even on negative days, offsets are applied to a linear
 * millisecond count (ToLinearMs, FromLinearMs). Readers try pictures through ReadWithList or
 * StrToDateTimeExt, scan with ScanDate and ScanTime and end in TryEncodeDate and TryEncodeTime.
 * Writers take the parts from PartsOf and pass through WriteCanonical or FormatDateTime. The
 * picture readers answer failure with the caller's default, while the Encode and stamp functions
 * raise EConvertError.
 */
#include "base/system/ovDateTime.h"

#include <time.h>
#include <unicode/uloc.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/system/ovToolsEvo2.h"
#include "base/text/ovConversion.h"
#include "base/text/ovExceptions.h"
#include "base/text/ovStrings.h"
#include "platform/ovClock.h"

namespace {

constexpr std::int64_t kMSecsPerDay = 86400000;
constexpr std::int64_t kSecsPerDay = 86400;
// Day numbers of a time stamp (1899-12-30) and of the Unix epoch as a TDateTime.
constexpr std::int64_t kDateDelta = 693594;
// Days from 1899-12-30 to 1970-01-01; subtracting it turns a TDateTime day into a Unix day, adding
// it goes back.
constexpr std::int64_t kUnixDateDelta = 25569;

// Rounds towards minus infinity where C++ division rounds towards zero. One millisecond before a
// day boundary, FloorDiv(-1, 86400000), is day -1 and not day 0; the callers rely on this to get a
// remainder that is not negative.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  // The year is counted from March, so that a leap day is the last day of its year and needs no
  // case of its own. 1970-01-01 thus belongs to year 1969: era 4, yoe 369, doy 306, doe 135080,
  // and 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = FloorDiv(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, again with years that begin on 1 March. Day 0 becomes z = 719468,
// which gives century 19, yearOfCentury 69 and dayOfYear 306, hence 1 January 1970.
void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  // Every day of the years 0 to 10000 lies here. For these the calendar of
  // Neri and Schneider (2022), all unsigned 32-bit steps, gives the same
  // parts as the general steps below at half their cost.
  if (z >= 0 && z <= 4000000) {
    const auto n1 = 4 * static_cast<std::uint32_t>(z) + 3;
    const std::uint32_t century = n1 / 146097;
    const std::uint32_t n2 = n1 % 146097 / 4 * 4 + 3;
    // One multiplication yields both parts of a division by 1461, the days of four years: the
    // upper 32 bits hold the quotient, the lower ones the scaled remainder. The product passes 32
    // bits, so the factor must stay 64 bits wide.
    const std::uint64_t p2 = std::uint64_t{2939745} * n2;
    const auto yearOfCentury = static_cast<std::uint32_t>(p2 >> 32);
    // Day of the year counted from 1 March.
    const std::uint32_t dayOfYear = static_cast<std::uint32_t>(p2) / 2939745 / 4;
    const std::uint32_t n3 = 2141 * dayOfYear + 197913;
    // Counted from 1 March, day 306 is 1 January. From there on the month number runs 13 and 14,
    // and the calendar year is one more than the March year.
    const bool janFeb = dayOfYear >= 306;
    year = static_cast<int>(100 * century + yearOfCentury + (janFeb ? 1 : 0));
    month = static_cast<int>(janFeb ? (n3 >> 16) - 12 : n3 >> 16);
    day = static_cast<int>((n3 & 0xFFFF) / 2141 + 1);
    return;
  }
  // For days outside the quick range. 146097 is the number of days in 400 years, and the floor
  // keeps doe in 0 to 146096 for negative days too.
  const std::int64_t era = FloorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

// Month must be 1 to 12, as it indexes the table unchecked; TryEncodeDate tests it before calling.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

[[noreturn]] void RaiseOSError(int code) {
  throw EOSError("System Error.  Code: " + std::to_string(code) + ".\n" + std::strerror(code));
}

// A value as milliseconds on a straight line from 1899-12-30 00:00, so that
// adding an offset also works for the days before it.
std::int64_t ToLinearMs(TDateTime value) {
  // The stamp holds a day and a time that counts forward from that day's midnight. For -1.25 that
  // is day -1 at 06:00, so the linear count is -86400000 + 21600000 = -64800000, and not
  // -108000000 as the plain product would give.
  const TTimeStamp stamp = DateTimeToTimeStamp(value);
  return (stamp.Date - kDateDelta) * kMSecsPerDay + stamp.Time;
}

// Undoes ToLinearMs: -64800000 floors to day -1 with 21600000 ms left, which becomes -1.25 again.
// A result before 0001-01-01 makes TimeStampToDateTime raise EConvertError.
TDateTime FromLinearMs(std::int64_t ms) {
  const std::int64_t day = FloorDiv(ms, kMSecsPerDay);
  TTimeStamp stamp;
  stamp.Time = static_cast<std::int32_t>(ms - day * kMSecsPerDay);
  stamp.Date = static_cast<std::int32_t>(day + kDateDelta);
  return TimeStampToDateTime(stamp);
}

// Month and Day count from 1, while WeekDay counts from 0 and can index the day name arrays
// directly.
struct Parts {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Min = 0, Sec = 0, MSec = 0;
  int WeekDay = 0;  // 0 Sunday
};

// Day is counted from 1899-12-30, Time in 0 to 86,399,999.
Parts PartsOfDay(std::int64_t day, std::int32_t time) {
  Parts p;
  CivilFromDays(day - kUnixDateDelta, p.Year, p.Month, p.Day);
  // 0 to 86,399,999: 32-bit steps suffice.
  const auto ms32 = static_cast<std::uint32_t>(time);
  p.Hour = static_cast<int>(ms32 / 3600000);
  p.Min = static_cast<int>(ms32 / 60000 % 60);
  p.Sec = static_cast<int>(ms32 / 1000 % 60);
  p.MSec = static_cast<int>(ms32 % 1000);
  // Day number 1, 0001-01-01, is a Monday, so the remainder is 0 on Sundays. 1899-12-30 gives
  // 693594 % 7 = 6, a Saturday.
  p.WeekDay = static_cast<int>((day + kDateDelta) % 7);
  return p;
}

Parts PartsOfLinear(std::int64_t ms) {
  const std::int64_t day = FloorDiv(ms, kMSecsPerDay);
  return PartsOfDay(day, static_cast<std::int32_t>(ms - day * kMSecsPerDay));
}

// The stamp's day is already the floor of the linear count, its time lying
// in one day: the detour through ToLinearMs would divide once more.
Parts PartsOf(TDateTime value) {
  const TTimeStamp stamp = DateTimeToTimeStamp(value);
  return PartsOfDay(stamp.Date - kDateDelta, stamp.Time);
}

// Offset of local time from UTC, in seconds, at the instant UnixSeconds.
std::int64_t LocalOffsetAt(std::int64_t unixSeconds) {
  const time_t t = static_cast<time_t>(unixSeconds);
  tm local{};
  // localtime_r fails when the year does not fit into tm. EOVERFLOW is reported where errno holds
  // no code.
  if (localtime_r(&t, &local) == nullptr) RaiseOSError(errno != 0 ? errno : EOVERFLOW);
  // Seconds east of UTC, summer time included: 3600 for a zone one hour ahead.
  return local.tm_gmtoff;
}

std::int64_t UtcNowLinearMs() {
  const auto since = std::chrono::floor<std::chrono::milliseconds>(ov::platform::WallClockUtc().time_since_epoch());
  return since.count() + kUnixDateDelta * kMSecsPerDay;
}

std::int64_t LocalNowLinearMs() {
  const std::int64_t utc = UtcNowLinearMs();
  // The offset is looked up by Unix seconds, hence the step from milliseconds since 1899-12-30 to
  // seconds since 1970. The floor keeps the instant in its own second for times before 1970 as
  // well.
  return utc + LocalOffsetAt(FloorDiv(utc, 1000) - kUnixDateDelta * kSecsPerDay) * 1000;
}

// Reads the clock at each call, by local time. ScanDate needs it for dates without a year and for
// years of one or two digits.
int CurrentYear() { return PartsOfLinear(LocalNowLinearMs()).Year; }

// --- Reading numbers ---------------------------------------------------------

bool IsDigit(Char c) { return c >= u'0' && c <= u'9'; }

// The run-time library's strict integer reading: blanks in front, a sign,
// decimal digits or hexadecimal ones after "$", "0x" or "x"; nothing behind.
// Hexadecimal values are 32-bit patterns ($FFFFFFFF is -1).
bool TryStrToInt32(StringView s, std::int32_t& value) {
  // Value is written only when the whole text has been read, so a caller's preset survives a
  // failure.
  std::size_t i = 0;
  while (i < s.size() && s[i] == u' ') ++i;
  bool negative = false;
  // The sign stands before the hexadecimal prefix: "-$10" is -16, while "$-10" is refused.
  if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) negative = s[i++] == u'-';
  int base = 10;
  if (i < s.size() && s[i] == u'$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
    base = 16;
    i += 2;
  } else if (i < s.size() && (s[i] == u'x' || s[i] == u'X')) {
    base = 16;
    ++i;
  }
  // A text that ends after the blanks, the sign or the prefix, such as "-" or "$", has no digits
  // and is no number.
  if (i >= s.size()) return false;
  std::uint64_t magnitude = 0;
  for (; i < s.size(); ++i) {
    const Char c = s[i];
    int digit;
    if (IsDigit(c)) {
      digit = c - u'0';
    } else if (base == 16 && c >= u'a' && c <= u'f') {
      digit = c - u'a' + 10;
    } else if (base == 16 && c >= u'A' && c <= u'F') {
      digit = c - u'A' + 10;
    } else {
      return false;
    }
    magnitude = magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    // Tested after each digit, so the magnitude is at most 32 bits wide before the next step and
    // the 64-bit product cannot overflow, however long the text is.
    if (magnitude > 0xFFFFFFFFull) return false;
  }
  if (base == 16) {
    const auto pattern = static_cast<std::uint32_t>(magnitude);
    // Negation is done on the unsigned pattern, where wrapping is defined: "-$1" becomes
    // $FFFFFFFF, which is -1.
    value = static_cast<std::int32_t>(negative ? 0u - pattern : pattern);
    return true;
  }
  // The negative range reaches one further: "-2147483648" is valid, "2147483648" is not. The
  // negation below is therefore done in 64 bits.
  if (magnitude > (negative ? 2147483648ull : 2147483647ull)) return false;
  value = static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(magnitude)
                                             : static_cast<std::int64_t>(magnitude));
  return true;
}

std::int32_t StrToInt32OrRaise(StringView s) {
  std::int32_t value = 0;
  if (!TryStrToInt32(s, value)) throw EConvertError(u"'" + String(s) + u"' is not a valid integer value");
  return value;
}

// --- The conversions under a settings record -----------------------------------

class Scanner {
 public:
  // Steps through a text it does not own, so the text must outlive the scanner. Number, Separator
  // and AmPm either consume what they find or put the position back, which lets a caller try one
  // optional part after another.
  explicit Scanner(StringView text, std::size_t pos = 0) : FText(text), FPos(pos) {}

  std::size_t Position() const { return FPos; }
  bool AtEnd() const { return FPos >= FText.size(); }
  void SkipBlanks() {
    while (FPos < FText.size() && FText[FPos] == u' ') ++FPos;
  }
  // Blanks, then one to nine digits.
  bool Number(int& value, int& digits) {
    const std::size_t start = FPos;
    SkipBlanks();
    // Both results are overwritten even when the reading fails, so they count only after true.
    value = 0;
    digits = 0;
    while (FPos < FText.size() && IsDigit(FText[FPos])) {
      // Nine digits fit into an int without an overflow test. A tenth digit makes the check below
      // fail, so a longer number is refused as a whole and not cut.
      if (digits == 9) break;
      value = value * 10 + (FText[FPos++] - u'0');
      ++digits;
    }
    if (digits > 0 && (FPos >= FText.size() || !IsDigit(FText[FPos]))) return true;
    FPos = start;
    return false;
  }
  // Blanks, then C; the blanks alone count when C is a blank.
  bool Separator(Char c) {
    const std::size_t start = FPos;
    SkipBlanks();
    // A separator of 0 means none is set and matches nothing, not even a 0 character in the text.
    if (FPos < FText.size() && FText[FPos] == c && c != 0) {
      ++FPos;
      return true;
    }
    // SkipBlanks has already passed every blank, so a blank separator can no longer be met in the
    // test above; having moved at all is the match.
    if (c == u' ' && FPos > start) return true;
    FPos = start;
    return false;
  }
  // Blanks, then AM or PM in either case: 1 for AM, 2 for PM, 0 for neither.
  int AmPm() {
    const std::size_t start = FPos;
    SkipBlanks();
    if (FPos + 1 < FText.size() && AsciiUpperChar(FText[FPos + 1]) == u'M') {
      const Char first = AsciiUpperChar(FText[FPos]);
      if (first == u'A' || first == u'P') {
        FPos += 2;
        return first == u'A' ? 1 : 2;
      }
    }
    FPos = start;
    return 0;
  }

 private:
  static Char AsciiUpperChar(Char c) { return ov::AsciiUpper(c); }
  StringView FText;
  std::size_t FPos;
};

enum class DateOrder { MDY, DMY, YMD };

// Only the first d, m or y of the picture decides: "dd.mm.yyyy" reads day, month, year, and
// whatever starts with y reads year, month, day. A picture without these letters counts as month
// first.
DateOrder OrderOf(StringView picture) {
  for (const Char c : picture) {
    switch (ov::AsciiUpper(c)) {
      case u'D':
        return DateOrder::DMY;
      case u'Y':
        return DateOrder::YMD;
      case u'M':
        return DateOrder::MDY;
      default:
        break;
    }
  }
  return DateOrder::MDY;
}

// A date at the scanner's position; what follows is left to the caller.
bool ScanDate(Scanner& sc, const TFormatSettings& fs, TDateTime& value) {
  // n1 to n3 are the numbers in the order of the text, l1 to l3 their digit counts. The counts
  // tell "24", a year in need of a century, from "0024", which is taken literally.
  int n1 = 0, n2 = 0, n3 = 0, l1 = 0, l2 = 0, l3 = 0;
  // Two numbers with the separator between them are the least that makes a date; the year may be
  // missing.
  if (!sc.Number(n1, l1) || !sc.Separator(fs.DateSeparator) || !sc.Number(n2, l2)) return false;
  bool three = false;
  if (sc.Separator(fs.DateSeparator)) {
    // Without a third number the separator was a trailing one.
    three = sc.Number(n3, l3);
    // A separator behind the third number is swallowed when present, so "31.01.2030." is read to
    // its end.
    if (three) sc.Separator(fs.DateSeparator);
  }
  const DateOrder order = OrderOf(fs.ShortDateFormat);
  int year = 0, month = 0, day = 0, yearDigits = 4;
  if (three) {
    switch (order) {
      case DateOrder::DMY:
        day = n1, month = n2, year = n3, yearDigits = l3;
        break;
      case DateOrder::YMD:
        year = n1, month = n2, day = n3, yearDigits = l1;
        break;
      default:
        month = n1, day = n2, year = n3, yearDigits = l3;
        break;
    }
    // The century comes from a window that starts TwoDigitYearCenturyWindow years before the
    // present one. With 2030 as the current year and a window of 70, base is 1960: 75 becomes
    // 1975, while 30 becomes 1930, lies before base and moves on to 2030. With a window of 0 each
    // such year falls into the current century.
    if (yearDigits <= 2) {
      const int base = CurrentYear() - fs.TwoDigitYearCenturyWindow;
      year += base / 100 * 100;
      if (fs.TwoDigitYearCenturyWindow > 0 && year < base) year += 100;
    }
  } else {
    // Without a year only the order of day and month matters, so a picture that starts with the
    // year reads month, then day.
    if (order == DateOrder::DMY) {
      day = n1, month = n2;
    } else {
      month = n1, day = n2;
    }
    year = CurrentYear();
  }
  // The numbers are still unchecked here; TryEncodeDate refuses a month 13 or a 30 February.
  return TryEncodeDate(year, month, day, value);
}

// A time at the scanner's position. AmPm is an AM (1) or PM (2) already met
// in front of it, 0 when none.
bool ScanTime(Scanner& sc, const TFormatSettings& fs, TDateTime& value, int ampm) {
  // The marker may stand before or after the digits, so it is looked for here and again behind the
  // last number. One found earlier wins.
  if (ampm == 0) ampm = sc.AmPm();
  int hour = 0, min = 0, sec = 0, digits = 0;
  if (!sc.Number(hour, digits)) return false;
  // Minutes and seconds may be absent, as in "7 PM", but a separator that was read must be
  // followed by its number.
  if (sc.Separator(fs.TimeSeparator)) {
    if (!sc.Number(min, digits)) return false;
    if (sc.Separator(fs.TimeSeparator) && !sc.Number(sec, digits)) return false;
  }
  if (ampm == 0) ampm = sc.AmPm();
  if (ampm != 0) {
    // With a marker the clock has twelve hours: 12 AM is 0, 12 PM stays 12 and 1 PM becomes 13.
    // "13:00 PM" is refused.
    if (hour > 12) return false;
    if (ampm == 1 && hour == 12) hour = 0;
    if (ampm == 2 && hour < 12) hour += 12;
  }
  return TryEncodeTime(hour, min, sec, 0, value);
}

// Succeeds only if nothing but blanks follows the date. Value may already be set when the answer
// is false, so a caller must look at the result first.
bool ConvertDate(StringView s, const TFormatSettings& fs, TDateTime& value) {
  Scanner sc(s);
  if (!ScanDate(sc, fs, value)) return false;
  sc.SkipBlanks();
  return sc.AtEnd();
}

bool ConvertTime(StringView s, const TFormatSettings& fs, TDateTime& value) {
  Scanner sc(s);
  if (!ScanTime(sc, fs, value, 0)) return false;
  sc.SkipBlanks();
  return sc.AtEnd();
}

// Before 1899-12-30 the time is subtracted, because the fraction counts forward on negative days
// too: 06:00 on day -1 is -1 - 0.25 = -1.25. Time must lie in 0 to below 1.
TDateTime ComposeDateTime(TDateTime date, TDateTime time) { return date < 0 ? date - time : date + time; }

// Tries a date with an optional time behind it, then the whole text as a time alone. Characters
// before the first digit are passed over for the date, so a weekday name in front does no harm.
bool ConvertDateTime(StringView s, const TFormatSettings& fs, TDateTime& value) {
  std::size_t first = 0;
  while (first < s.size() && !IsDigit(s[first])) ++first;
  Scanner sc(s, first);
  TDateTime date = 0;
  if (first < s.size() && ScanDate(sc, fs, date)) {
    std::size_t next = sc.Position();
    while (next < s.size() && !IsDigit(s[next])) ++next;
    // No digit behind the date means there is no time, and the date alone is the result, at
    // midnight.
    if (next >= s.size()) {
      value = date;
      return true;
    }
    // An AM or PM between the date and the time belongs to the time.
    int ampm = 0;
    // Looks at each pair of characters between the date and the next digit. The search stops
    // before that digit, so a marker behind the time is left for ScanTime to find.
    for (std::size_t i = sc.Position(); i + 1 < next && ampm == 0; ++i) {
      Scanner marker(s.substr(i, 2));
      ampm = marker.AmPm();
    }
    Scanner timeScanner(s, next);
    TDateTime time = 0;
    if (ScanTime(timeScanner, fs, time, ampm)) {
      value = ComposeDateTime(date, time);
      return true;
    }
  }
  // Reached when there is no leading date, as in "10:30" with "-" as the date separator, or when
  // the text behind the date is no time.
  return ConvertTime(s, fs, value);
}

// --- Pictures ------------------------------------------------------------------

// The first character of Picture, lower-cased, that is none of Letters;
// Fallback when there is none.
Char SeparatorOf(StringView picture, StringView letters, Char fallback) {
  // "yyyy-mm-dd" with the letters "dmy" gives "-", and "yyyymmdd" gives the fallback. ReadWithList
  // passes 0 as the fallback to recognise pictures without a separator.
  for (const Char c : LowerCaseStr(picture)) {
    if (letters.find(c) == StringView::npos) return c;
  }
  return fallback;
}

bool Contains(StringView s, Char c) { return s.find(c) != StringView::npos; }

TFormatSettings DateReadingSettings(Char separator, StringView picture) {
  TFormatSettings fs;
  // Fixed here and not taken from the process settings, so the same text with a short year does
  // not depend on the locale.
  fs.TwoDigitYearCenturyWindow = 70;
  fs.DateSeparator = separator;
  fs.ShortDateFormat = String(picture);
  return fs;
}

std::vector<String> ToStrings(std::span<const AnsiString> pictures) {
  std::vector<String> out;
  out.reserve(pictures.size());
  for (const AnsiString& p : pictures) out.push_back(ov::AnsiToString(p));
  return out;
}

// Stored and exchanged texts keep "-" and ":" whatever separators the locale
// has.
const TFormatSettings& CanonicalSettings() {
  // Built once on first use, which C++ makes safe between threads, and handed out by const
  // reference afterwards.
  static const TFormatSettings settings = [] {
    TFormatSettings fs;
    fs.DateSeparator = u'-';
    fs.TimeSeparator = u':';
    return fs;
  }();
  return settings;
}

// The canonical texts, field by field: FormatDateTime would read its picture
// and build a piece per field for every value written.
enum class CanonicalForm { Date, Time, DateTime, IsoWithT };

// Two digits of 0 to 99.
void Put2(Char* at, int value) {
  at[0] = static_cast<Char>(u'0' + value / 10);
  at[1] = static_cast<Char>(u'0' + value % 10);
}

// The year takes four digits; "" for the year 10000, which rounding can
// reach and FormatDateTime writes with five.
String WriteCanonical(TDateTime value, CanonicalForm form) {
  const Parts p = PartsOf(value);
  if (p.Year > 9999) return String();
  // Room for exactly the longest form, yyyy-mm-ddThh:nn:ss.zzzZ, at 10 + 1 + 8 + 5 = 24
  // characters. There is no closing zero; the String is built from the length, and a longer form
  // needs a larger array.
  Char text[24];
  std::size_t n = 0;
  if (form != CanonicalForm::Time) {
    Put2(text, p.Year / 100);
    Put2(text + 2, p.Year % 100);
    text[4] = u'-';
    Put2(text + 5, p.Month);
    text[7] = u'-';
    Put2(text + 8, p.Day);
    n = 10;
    if (form == CanonicalForm::Date) return String(text, n);
    text[n++] = form == CanonicalForm::IsoWithT ? u'T' : u' ';
  }
  Put2(text + n, p.Hour);
  text[n + 2] = u':';
  Put2(text + n + 3, p.Min);
  text[n + 5] = u':';
  Put2(text + n + 6, p.Sec);
  n += 8;
  if (form == CanonicalForm::IsoWithT) {
    text[n] = u'.';
    text[n + 1] = static_cast<Char>(u'0' + p.MSec / 100);
    Put2(text + n + 2, p.MSec % 100);
    text[n + 4] = u'Z';
    n += 5;
  }
  return String(text, n);
}

// Pads with zeros in front up to Width but does not shorten: the year 10000 with width 4 keeps its
// five digits.
void AppendNumber(String& out, int value, int width) {
  String digits = ov::IntToStr(value);
  if (static_cast<int>(digits.size()) < width) out.append(static_cast<std::size_t>(width) - digits.size(), u'0');
  out += digits;
}

bool StartsWithNoCase(StringView s, std::size_t at, StringView what) {
  if (at + what.size() > s.size()) return false;
  for (std::size_t i = 0; i < what.size(); ++i) {
    if (ov::AsciiUpper(s[at + i]) != ov::AsciiUpper(what[i])) return false;
  }
  return true;
}

// The AM/PM marker starting at At and its length (0 when none).
std::size_t AmPmMarker(StringView format, std::size_t at) {
  if (StartsWithNoCase(format, at, u"AM/PM")) return 5;
  if (StartsWithNoCase(format, at, u"AMPM")) return 4;
  if (StartsWithNoCase(format, at, u"A/P")) return 3;
  return 0;
}

// The whole picture is searched beforehand because the marker usually stands behind the hour,
// which must already be written on the twelve-hour clock.
bool HasAmPm(StringView format) {
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (AmPmMarker(format, i) != 0) return true;
  }
  return false;
}

// How a list of date or time pictures is tried (see StrToDateExt).
struct ListReading {
  StringView Letters;  // the part letters; the first other character separates
  Char DefaultSeparator;
  // A text as long as PackedPicture is read as PackedAs after PackedSeparator
  // is inserted before the 1-based positions FirstInsert, then SecondInsert.
  StringView PackedPicture;
  StringView PackedAs;
  Char PackedSeparator;
  // The later position comes first, so that the first insertion does not shift the second.
  // "20300131" becomes "203001.31" at 7 and then "2030.01.31" at 5.
  std::int64_t FirstInsert, SecondInsert;
  // Reads the whole text with the settings made by Fill and answers false when it does not fit.
  bool (*Convert)(StringView, const TFormatSettings&, TDateTime&);
  void (*Fill)(TFormatSettings&, Char separator, const String& picture);
};

// Shared by ReadDateExt and ReadTimeExt, which differ only in How. The first picture that converts
// wins, so for a text that fits several the order of Formats decides.
TDateTime ReadWithList(StringView Str, std::span<const String> Formats, TDateTime Default, bool PackedForm,
                       const ListReading& how) {
  try {
    String s = ov::ToolboxTrim(Str);
    for (const String& format : Formats) {
      const Char separator = SeparatorOf(format, how.Letters, 0);
      String picture = format;
      // The lengths must agree, so only a text of the packed size is rewritten. Afterwards it is
      // two characters longer, and this branch cannot rewrite it a second time.
      if (PackedForm && separator == 0 && format == how.PackedPicture && s.size() == format.size()) {
        // The rewritten text stays in force for the later pictures.
        picture = how.PackedAs;
        ov::Insert(StringView(&how.PackedSeparator, 1), s, how.FirstInsert);
        ov::Insert(StringView(&how.PackedSeparator, 1), s, how.SecondInsert);
      }
      TFormatSettings fs;
      how.Fill(fs, separator == 0 ? how.DefaultSeparator : separator, picture);
      // A text without the picture's separator is passed over before any conversion. For a
      // rewritten packed text the default separator is the one just inserted.
      if (!Contains(s, separator == 0 ? how.DefaultSeparator : separator)) continue;
      TDateTime value = 0;
      if (how.Convert(s, fs, value)) return value;
    }
  } catch (const Exception&) {
  }
  // Reached when no picture fits and also when an exception ended the loop, so the caller cannot
  // tell the two apart.
  return Default;
}

}  // namespace

// --- Run-time date functions ---------------------------------------------------

TDateTime Now() { return FromLinearMs(LocalNowLinearMs()); }

// Flooring to whole days gives local midnight.
TDateTime Date() { return FromLinearMs(FloorDiv(LocalNowLinearMs(), kMSecsPerDay) * kMSecsPerDay); }

// The part above local midnight, thus on day 0: a value from 0 to below 1.
TDateTime Time() {
  const std::int64_t local = LocalNowLinearMs();
  return FromLinearMs(local - FloorDiv(local, kMSecsPerDay) * kMSecsPerDay);
}

std::uint32_t GetTickCount() { return ov::platform::TickCount32(); }

// Minutes to add to local time to get UTC, the opposite sign of the offset: -60 for a zone one
// hour ahead. It holds for the present instant and changes with summer time.
int GetUTCBias() {
  const std::int64_t utc = UtcNowLinearMs();
  return static_cast<int>(-LocalOffsetAt(FloorDiv(utc, 1000) - kUnixDateDelta * kSecsPerDay) / 60);
}

// A year that closes a century is a leap year only if 400 divides it: 2000 is one, 1900 is not.
bool IsLeapYear(int Year) { return Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0); }

bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Value) {
  // The order of the tests matters: the month is known to be valid before DaysInMonth uses it. On
  // false Value stays as it was.
  if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 || Day > DaysInMonth(Year, Month)) return false;
  Value = static_cast<TDateTime>(DaysFromCivil(Year, Month, Day) + kUnixDateDelta);
  return true;
}

bool TryEncodeTime(int Hour, int Min, int Sec, int MSec, TDateTime& Value) {
  // Neither 24:00 nor a leap second 60 is accepted.
  if (Hour < 0 || Hour > 23 || Min < 0 || Min > 59 || Sec < 0 || Sec > 59 || MSec < 0 || MSec > 999) return false;
  // Milliseconds are summed as integers and divided once, so only one rounding occurs: 06:00 is
  // 21600000 / 86400000 = 0.25.
  Value = static_cast<TDateTime>((Hour * 3600000LL) + (Min * 60000LL) + (Sec * 1000LL) + MSec) /
          static_cast<TDateTime>(kMSecsPerDay);
  return true;
}

TDateTime EncodeDate(int Year, int Month, int Day) {
  TDateTime value = 0;
  if (!TryEncodeDate(Year, Month, Day, value)) throw EConvertError(u"Invalid argument to date encode");
  return value;
}

TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec) {
  TDateTime value = 0;
  if (!TryEncodeTime(Hour, Min, Sec, MSec, value)) throw EConvertError(u"Invalid argument to time encode");
  return value;
}

TDateTime EncodeDateTime(int Year, int Month, int Day, int Hour, int Min, int Sec, int MSec) {
  return ComposeDateTime(EncodeDate(Year, Month, Day), EncodeTime(Hour, Min, Sec, MSec));
}

// The value is rounded to the millisecond before it is split, so one that lies less than half a
// millisecond before midnight gives the next day. DecodeTime rounds the same way, which keeps the
// two in step.
void DecodeDate(TDateTime Value, int& Year, int& Month, int& Day) {
  const Parts p = PartsOf(Value);
  Year = p.Year;
  Month = p.Month;
  Day = p.Day;
}

void DecodeTime(TDateTime Value, int& Hour, int& Min, int& Sec, int& MSec) {
  const Parts p = PartsOf(Value);
  Hour = p.Hour;
  Min = p.Min;
  Sec = p.Sec;
  MSec = p.MSec;
}

// From 1 for Sunday to 7 for Saturday, one more than Parts::WeekDay.
int DayOfWeek(TDateTime Value) { return DateTimeToTimeStamp(Value).Date % 7 + 1; }

TTimeStamp DateTimeToTimeStamp(TDateTime Value) {
  // Beyond the years 1 to 9999 (and for NaN) the millisecond count would
  // overflow; refuse instead of writing garbage.
  if (!(Value > -693594.0 && Value < 2958466.0)) throw EConvertError(u"Invalid date/time value");
  // Rounded and not cut, because most times have no exact binary fraction and could otherwise show
  // the millisecond before.
  const auto ms = static_cast<std::int64_t>(std::nearbyint(Value * static_cast<double>(kMSecsPerDay)));
  TTimeStamp stamp;
  // Division towards zero is wanted here, unlike in FloorDiv: -1.25 is -108000000 ms, whose day is
  // -1 and whose time, taken from the absolute value, is 21600000 ms or 06:00.
  stamp.Date = static_cast<std::int32_t>(ms / kMSecsPerDay + kDateDelta);
  stamp.Time = static_cast<std::int32_t>((ms < 0 ? -ms : ms) % kMSecsPerDay);
  return stamp;
}

TDateTime TimeStampToDateTime(const TTimeStamp& Stamp) {
  // Day numbers start at 1 and the time must stay within one day; a stamp parsed from text is
  // checked here for the first time.
  if (Stamp.Time < 0 || Stamp.Time >= kMSecsPerDay || Stamp.Date <= 0) {
    throw EConvertError(u"'" + ov::IntToStr(Stamp.Date) + u"." + ov::IntToStr(Stamp.Time) +
                        u"' is not a valid timestamp");
  }
  std::int64_t ms = (Stamp.Date - kDateDelta) * kMSecsPerDay;
  // The time moves away from zero on negative days, mirroring DateTimeToTimeStamp: day -1 at 06:00
  // is -86400000 - 21600000 ms, or -1.25.
  ms = ms >= 0 ? ms + Stamp.Time : ms - Stamp.Time;
  return static_cast<TDateTime>(ms) / static_cast<TDateTime>(kMSecsPerDay);
}

String FormatDateTime(StringView Format, TDateTime Value, const TFormatSettings& Settings) {
  const Parts p = PartsOf(Value);
  const bool twelveHour = HasAmPm(Format);
  String out;
  // The last part letter written. Separators, quoted text and AM/PM markers leave it alone, so an
  // m behind "hh:" still sees the H.
  Char lastToken = 0;
  std::size_t i = 0;
  while (i < Format.size()) {
    const Char c = Format[i];
    if (c == u'"' || c == u'\'') {
      // Text in quotes is copied without them. If the closing quote is missing, the rest of the
      // picture is taken as literal and the loop ends.
      const std::size_t close = Format.find(c, i + 1);
      const std::size_t end = close == StringView::npos ? Format.size() : close;
      out.append(Format.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    const Char token = ov::AsciiUpper(c);
    if (token == u'A') {
      if (const std::size_t length = AmPmMarker(Format, i); length != 0) {
        const bool pm = p.Hour >= 12;
        if (length == 4) {
          out += pm ? u"PM" : u"AM";
        } else {
          // AM/PM and A/P keep the case they are written in.
          const StringView marker = Format.substr(i, length);
          const std::size_t slash = marker.find(u'/');
          out.append(pm ? marker.substr(slash + 1) : marker.substr(0, slash));
        }
        i += length;
        continue;
      }
    }
    if (token != u'D' && token != u'M' && token != u'Y' && token != u'H' && token != u'N' && token != u'S' &&
        token != u'Z') {
      // ":" and "/" are placeholders for the separators in Settings; other characters, "-" and "."
      // among them, are copied as they stand.
      if (c == u':' && Settings.TimeSeparator != 0) {
        out += Settings.TimeSeparator;
      } else if (c == u'/' && Settings.DateSeparator != 0) {
        out += Settings.DateSeparator;
      } else {
        out += c;
      }
      ++i;
      continue;
    }
    std::size_t count = 1;
    while (i + count < Format.size() && ov::AsciiUpper(Format[i + count]) == token) ++count;
    i += count;
    switch (token) {
      case u'D':
        if (count <= 2) {
          AppendNumber(out, p.Day, static_cast<int>(count));
        } else {
          out += count == 3 ? Settings.ShortDayNames[p.WeekDay] : Settings.LongDayNames[p.WeekDay];
        }
        break;
      case u'M':
        // An m or mm straight after the hours means minutes. In "yyyy-mm-dd hh:mm" the first mm
        // follows a y and gives the month, the second follows an h and gives the minutes.
        if (lastToken == u'H' && count <= 2) {
          AppendNumber(out, p.Min, static_cast<int>(count));
        } else if (count <= 2) {
          AppendNumber(out, p.Month, static_cast<int>(count));
        } else {
          out += count == 3 ? Settings.ShortMonthNames[p.Month - 1] : Settings.LongMonthNames[p.Month - 1];
        }
        break;
      case u'Y':
        // One or two letters give two digits; three or more give the full year.
        if (count <= 2) {
          AppendNumber(out, p.Year % 100, 2);
        } else {
          AppendNumber(out, p.Year, 4);
        }
        break;
      case u'H': {
        int hour = p.Hour;
        // On the twelve-hour clock midnight and noon are both 12, and 13 becomes 1.
        if (twelveHour) hour = hour % 12 == 0 ? 12 : hour % 12;
        AppendNumber(out, hour, count >= 2 ? 2 : 1);
        break;
      }
      case u'N':
        AppendNumber(out, p.Min, count >= 2 ? 2 : 1);
        break;
      case u'S':
        AppendNumber(out, p.Sec, count >= 2 ? 2 : 1);
        break;
      default:  // Z
        // One or two letters write the milliseconds without padding, so 5 ms is "5"; from three
        // letters on it is "005".
        AppendNumber(out, p.MSec, count <= 2 ? 1 : 3);
        break;
    }
    lastToken = token;
  }
  return out;
}

String FormatDateTime(StringView Format, TDateTime Value) {
  // Separators and names come from the process settings, so the text may vary with the locale.
  // Texts meant for storage pass CanonicalSettings instead.
  return FormatDateTime(Format, Value, *ov::FormatSettings::Process());
}

namespace ov {

TDateTime LocalDateTimeToUTC(TDateTime Local) {
  const std::int64_t linear = ToLinearMs(Local);
  const Parts p = PartsOfLinear(linear);
  tm wall{};
  // tm counts years from 1900 and months from 0.
  wall.tm_year = p.Year - 1900;
  wall.tm_mon = p.Month - 1;
  wall.tm_mday = p.Day;
  wall.tm_hour = p.Hour;
  wall.tm_min = p.Min;
  wall.tm_sec = p.Sec;
  // -1 leaves it to mktime to find out whether summer time applies on that date.
  wall.tm_isdst = -1;
  tm asUtc = wall;
  // The same wall clock reading is taken once as UTC and once, by mktime, as local time; the
  // difference is the offset. Noon in a zone two hours ahead differs by 7200 s and gives 10:00
  // UTC.
  const time_t wallAsUtc = timegm(&asUtc);
  tm asLocal = wall;
  // mktime returns -1 on failure but also for the last second before 1970. A successful call sets
  // tm_wday to 0 to 6, so a -1 left there is the sure sign of failure.
  asLocal.tm_wday = -1;
  errno = 0;
  const time_t instant = mktime(&asLocal);
  if (asLocal.tm_wday == -1) RaiseOSError(errno != 0 ? errno : EOVERFLOW);
  // Each value takes the offset of its own instant, not today's: a summer
  // date converted in winter would otherwise be an hour off.
  const std::int64_t offset = static_cast<std::int64_t>(wallAsUtc) - static_cast<std::int64_t>(instant);
  // The offset is applied to the linear count and not to the tm parts, so the milliseconds, which
  // tm cannot hold, are kept.
  return FromLinearMs(linear - offset * 1000);
}

TDateTime UTCToLocalDateTime(TDateTime Utc) {
  const std::int64_t linear = ToLinearMs(Utc);
  // Simpler than the way back, since an instant in UTC has exactly one offset.
  return FromLinearMs(linear + LocalOffsetAt(FloorDiv(linear, 1000) - kUnixDateDelta * kSecsPerDay) * 1000);
}

TDateTime ReadDateExt(StringView Str, std::span<const String> Formats, TDate Default, bool PackedForm) {
  static constexpr ListReading kDates = {
      .Letters = u"dmy",
      .DefaultSeparator = u'.',
      .PackedPicture = u"yyyymmdd",
      .PackedAs = u"yyyy.mm.dd",
      .PackedSeparator = u'.',
      .FirstInsert = 7,
      .SecondInsert = 5,
      .Convert = &ConvertDate,
      .Fill = [](TFormatSettings& fs, Char separator, const String& picture) {
        fs = DateReadingSettings(separator, picture);
      }};
  return ReadWithList(Str, Formats, Default, PackedForm, kDates);
}

TDateTime ReadDateExt(StringView Str, std::span<const AnsiString> Formats, TDate Default, bool PackedForm) {
  // The converted pictures must live until the call returns, as the span only refers to them.
  // Being Strings, they select the other overload.
  const std::vector<String> formats = ToStrings(Formats);
  return ReadDateExt(Str, formats, Default, PackedForm);
}

TTime ReadTimeExt(StringView Str, std::span<const String> Formats, TTime Default, bool PackedForm) {
  // "134500" against the packed picture becomes "1345:00" and then "13:45:00".
  static constexpr ListReading kTimes = {
      .Letters = u"hnsz",
      .DefaultSeparator = u':',
      .PackedPicture = u"hhnnss",
      .PackedAs = u"hh:nn:ss",
      .PackedSeparator = u':',
      .FirstInsert = 5,
      .SecondInsert = 3,
      .Convert = &ConvertTime,
      .Fill = [](TFormatSettings& fs, Char separator, const String& picture) {
        // Of these three fields ScanTime reads only the separator; the order is hours, minutes,
        // seconds whatever the picture says.
        fs.TimeSeparator = separator;
        fs.ShortTimeFormat = picture;
        fs.LongTimeFormat = picture;
      }};
  return ReadWithList(Str, Formats, Default, PackedForm, kTimes);
}

TDateTime ReadDateTime_YYYYMMDDHHNNSS(StringView Str, bool StrictFields) {
  // Index is 1-based. With StrictFields an unreadable field raises at once; otherwise it goes
  // through TovConversion::StrToInt. In both cases EncodeDateTime still raises for values such as
  // month 13 or hour 24.
  const auto field = [&](std::int64_t index, std::int64_t count) -> int {
    const String text = Copy(Str, index, count);
    if (StrictFields) return StrToInt32OrRaise(text);
    return static_cast<int>(TovConversion::StrToInt(text, 0));
  };
  const int year = field(1, 4), month = field(5, 2), day = field(7, 2);
  const int hour = field(9, 2), min = field(11, 2), sec = field(13, 2);
  return EncodeDateTime(year, month, day, hour, min, sec, 0);
}

int DayNumberFromName(AnsiStringView DayName, const std::array<std::array<StringView, 5>, 7>& Names) {
  // An empty name must be caught here, since every name starts with the empty text and Sunday
  // would match.
  if (DayName.empty()) return 0;
  const AnsiString wanted = AsciiUpperCase(DayName);
  for (std::size_t day = 0; day < Names.size(); ++day) {
    for (const std::size_t language : {wdlEnglish, wdlGerman}) {
      const AnsiString name = AsciiUpperCase(StringToAnsi(Names[day][language]));
      // The start of a name is enough, in either case, and the first hit in table order wins: "s"
      // gives 1 for Sunday although Saturday starts the same way. Only the English and German
      // columns are searched.
      if (name.starts_with(wanted)) return static_cast<int>(day) + 1;
    }
  }
  return 0;
}

String ShortDateFormatOfLocale(StringView Locale, std::span<const LanguageRecord> Languages) {
  const std::size_t length = ToolboxTrim(Locale).size();
  // Only two or three characters are looked up as a language code; anything else is handed on as a
  // locale name.
  if (length != 2 && length != 3) return TovDateTime::ShortDateFormat(FormatSettings::ForLocale(StringToUtf8(Locale)));
  const String code = UpperCaseStr(Locale);
  for (const LanguageRecord& row : Languages) {
    // Rows without a Windows id cannot lead to a locale, so the search goes on to a later row with
    // the same code.
    if (row.LanguageId.empty()) continue;
    if (row.ShortCode != code && row.ISO639_2 != code && row.ISO639_2Alt != code && row.WinAbbreviation != code) {
      continue;
    }
    const auto lcid = static_cast<std::uint32_t>(TovConversion::HexToInt(row.LanguageId, 0));
    char name[ULOC_FULLNAME_CAPACITY] = {};
    // ICU functions return at once if the status already holds an error, so it must start as
    // U_ZERO_ERROR.
    UErrorCode status = U_ZERO_ERROR;
    uloc_getLocaleForLCID(lcid, name, sizeof name, &status);
    return TovDateTime::ShortDateFormat(FormatSettings::ForLocale(U_SUCCESS(status) ? name : ""));
  }
  throw Exception(u"LCID for locale " + code + u" not found!");
}

}  // namespace ov

// --- TovDateTime: reading with pictures -----------------------------------------

TDateTime TovDateTime::StrToDate(StringView Str, TDate Default) {
  try {
    // Kept in one variable, so that the three fields below come from the same settings object.
    const auto process = ov::FormatSettings::Process();
    TFormatSettings fs;
    fs.DateSeparator = process->DateSeparator;
    fs.ShortDateFormat = process->ShortDateFormat;
    fs.TwoDigitYearCenturyWindow = process->TwoDigitYearCenturyWindow;
    TDateTime value = 0;
    if (ConvertDate(Str, fs, value)) return value;
  } catch (const Exception&) {
  }
  return Default;
}

TDateTime TovDateTime::StrToDateExt(StringView Str, std::span<const String> Formats, TDate Default) {
  return ov::ReadDateExt(Str, Formats, Default, true);
}

TDateTime TovDateTime::StrToDateExt(StringView Str, std::span<const AnsiString> Formats, TDate Default) {
  return ov::ReadDateExt(Str, Formats, Default, true);
}

TDateTime TovDateTime::StrToDateExt(StringView Str, std::initializer_list<String> Formats, TDate Default) {
  // The span refers to the caller's list, which lives until the end of the calling expression and
  // so outlasts the reading.
  return ov::ReadDateExt(Str, std::span<const String>(Formats.begin(), Formats.size()), Default, true);
}

TTime TovDateTime::StrToTimeExt(StringView Str, std::span<const String> Formats, TTime Default) {
  return ov::ReadTimeExt(Str, Formats, Default, true);
}

TTime TovDateTime::StrToTimeExt(StringView Str, std::initializer_list<String> Formats, TTime Default) {
  return ov::ReadTimeExt(Str, std::span<const String>(Formats.begin(), Formats.size()), Default, true);
}

TDateTime TovDateTime::StrToDateTimeExt(StringView Str, std::span<const String> DateFormats,
                                        std::span<const String> TimeFormats, TDateTime Default) {
  try {
    const String s = ov::ToolboxTrim(Str);
    // Every date picture is tried with every time picture, the date pictures outermost, and the
    // first pair that converts wins. There is no packed form here.
    for (const String& datePicture : DateFormats) {
      for (const String& timePicture : TimeFormats) {
        TFormatSettings fs = DateReadingSettings(SeparatorOf(datePicture, u"dmy", u'.'), datePicture);
        fs.TimeSeparator = SeparatorOf(timePicture, u"hns", u':');
        fs.LongTimeFormat = timePicture;
        // A pair is passed over only if both separators are missing, because a date alone or a
        // time alone is acceptable too.
        if (!Contains(s, fs.DateSeparator) && !Contains(s, fs.TimeSeparator)) continue;
        TDateTime value = 0;
        if (ConvertDateTime(s, fs, value)) return value;
      }
    }
  } catch (const Exception&) {
  }
  return Default;
}

TDateTime TovDateTime::StrToDateTimeExt(StringView Str, std::span<const AnsiString> DateFormats,
                                        std::span<const AnsiString> TimeFormats, TDateTime Default) {
  const std::vector<String> dates = ToStrings(DateFormats);
  const std::vector<String> times = ToStrings(TimeFormats);
  return StrToDateTimeExt(Str, std::span<const String>(dates), std::span<const String>(times), Default);
}

TDateTime TovDateTime::StrToDateTimeExt(StringView Str, std::initializer_list<String> DateFormats,
                                        std::initializer_list<String> TimeFormats, TDateTime Default) {
  return StrToDateTimeExt(Str, std::span<const String>(DateFormats.begin(), DateFormats.size()),
                          std::span<const String>(TimeFormats.begin(), TimeFormats.size()), Default);
}

TDateTime TovDateTime::StrToDateTime_YYYYMMDDHHNNSS(StringView Str) {
  return ov::ReadDateTime_YYYYMMDDHHNNSS(Str, false);
}

TDateTime TovDateTime::StrToDateTime_YYYYMMDD(StringView Str) {
  // Uses the first eight characters only. In contrast to the picture readers there is no default:
  // a field that is no number, or an impossible date, raises EConvertError.
  return EncodeDate(StrToInt32OrRaise(ov::Copy(Str, 1, 4)), StrToInt32OrRaise(ov::Copy(Str, 5, 2)),
                    StrToInt32OrRaise(ov::Copy(Str, 7, 2)));
}

TDateTime TovDateTime::StrToDate_ISO(StringView Str) { return StrToDateExt(Str, {u"yyyy-mm-dd"}, 0); }

TDateTime TovDateTime::StrToDateTime_ISO(StringView Str) {
  return StrToDateTimeExt(Str, {u"yyyy-mm-dd"}, {u"hh:nn:ss"}, 0);
}

// --- Time stamps -------------------------------------------------------------------

AnsiString TovDateTime::TimeStampToStr(const TTimeStamp& Stamp, bool CompMode) {
  // Two forms that StrToTimeStamp can read back. 1899-12-30 06:00 is "#693594#21600000" in
  // CompMode and "000A955Ah01499700h" otherwise; the longest text has 24 characters.
  char text[32];
  if (CompMode) {
    std::snprintf(text, sizeof text, "#%d#%d", static_cast<int>(Stamp.Date), static_cast<int>(Stamp.Time));
  } else {
    std::snprintf(text, sizeof text, "%08Xh%08Xh", static_cast<unsigned>(static_cast<std::uint32_t>(Stamp.Date)),
                  static_cast<unsigned>(static_cast<std::uint32_t>(Stamp.Time)));
  }
  return text;
}

bool TovDateTime::StrToTimeStamp(StringView StampStr, TTimeStamp& TimeStamp) {
  String s = ov::ToolboxTrim(StampStr);
  try {
    std::int32_t date = 0, time = 0;
    bool read;
    // A "#" marks the decimal form; without one the text is tried as two hexadecimal numbers, each
    // closed by "h".
    if (ov::Pos(u"#", s) == 0) {
      const String datePart = ov::Copy(s, 1, ov::Pos(u"h", s) - 1);
      ov::Delete(s, 1, ov::Pos(u"h", s));
      const String timePart = ov::Copy(s, 1, ov::Pos(u"h", s) - 1);
      // The "$" in front makes TryStrToInt32 read the digits as hexadecimal.
      read = TryStrToInt32(u"$" + timePart, time) && TryStrToInt32(u"$" + datePart, date);
    } else {
      ov::Delete(s, 1, ov::Pos(u"#", s));
      const String datePart = ov::Copy(s, 1, ov::Pos(u"#", s) - 1);
      ov::Delete(s, 1, ov::Pos(u"#", s));
      read = TryStrToInt32(s, time) && TryStrToInt32(datePart, date);
    }
    // The caller's stamp is set only when both numbers were read. Their ranges are not tested
    // here; TimeStampToDateTime does that.
    if (read) {
      TimeStamp.Time = time;
      TimeStamp.Date = date;
      return true;
    }
    // Neither form: what is left is read as a date-time text. Each nested
    // stamp reading works on a shorter text, so the recursion ends.
    TDateTime value = 0;
    if (ov::Pos(u"#", s) != 0 || ov::Pos(u"h", s) != 0) value = TimeStampStrToDateTime(s);
    if (value == 0) {
      // The fixed ISO picture comes first, before the one that depends on the locale.
      const String dates[] = {u"yyyy-mm-dd", ShortDateFormat(), u"dd.mm.yyyy"};
      const String times[] = {u"hh:nn:ss", ov::FormatSettings::Process()->LongTimeFormat};
      value = StrToDateTimeExt(s, std::span<const String>(dates), std::span<const String>(times), 0);
    }
    TimeStamp = DateTimeToTimeStamp(value);
    return true;
  } catch (const Exception&) {
    TimeStamp = TTimeStamp{};
    return false;
  }
}

TDateTime TovDateTime::TimeStampStrToDateTime(StringView StampStr) {
  TTimeStamp stamp;
  StrToTimeStamp(ov::ToolboxTrim(StampStr), stamp);
  // Raises EConvertError when the day or the time of the stamp is out of range. Called from within
  // StrToTimeStamp, that exception is caught there and ends as false.
  return TimeStampToDateTime(stamp);
}

AnsiString TovDateTime::DateTimeToTimeStampStr(TDateTime MyDateTime, bool CompMode) {
  return TimeStampToStr(DateTimeToTimeStamp(MyDateTime), CompMode);
}

// 17 digits from year to millisecond, so that texts sort in the order of time. This is local time
// and may repeat when the clocks go back; CreateGMTTimeStampStr does not depend on the zone.
String TovDateTime::CreateTimeStampStr() { return FormatDateTime(u"yyyymmddhhnnsszzz", Now(), CanonicalSettings()); }

String TovDateTime::CreateGMTTimeStampStr() {
  return FormatDateTime(u"yyyymmddhhnnsszzz", GMTNow(), CanonicalSettings());
}

// --- ISO texts -------------------------------------------------------------------

String TovDateTime::DateTimeToISO8601Str(TDateTime MyDateTime) {
  const TFormatSettings& fs = CanonicalSettings();
  // The value decides the form: a whole number gives a date, one with day 0 a time, anything else
  // both. 0 itself is whole and gives 1899-12-30. The value is not converted, so the "Z" requires
  // the caller to pass UTC.
  const double whole = std::trunc(MyDateTime);
  const CanonicalForm form =
      MyDateTime == whole ? CanonicalForm::Date : (whole == 0 ? CanonicalForm::Time : CanonicalForm::IsoWithT);
  // Empty only for the year 10000, which the FormatDateTime calls below then write with five
  // digits.
  if (String text = WriteCanonical(MyDateTime, form); !text.empty()) return text;
  if (form == CanonicalForm::Date) return FormatDateTime(u"yyyy-mm-dd", MyDateTime, fs);
  if (form == CanonicalForm::Time) return FormatDateTime(u"hh:nn:ss", MyDateTime, fs);
  return FormatDateTime(u"yyyy-mm-dd", MyDateTime, fs) + u"T" + FormatDateTime(u"hh:nn:ss.zzz", MyDateTime, fs) + u"Z";
}

namespace {

// Digits after a decimal point as milliseconds: ".5" is 500, ".25" 250;
// digits past the third are dropped. False for anything but digits.
bool FractionToMSec(StringView digits, int& msec) {
  msec = 0;
  // Runs 100, 10, 1 and then 0, which is how digits past the third add nothing while still being
  // checked.
  int scale = 100;
  for (const Char c : digits) {
    if (!IsDigit(c)) return false;
    msec += (c - u'0') * scale;
    scale /= 10;
  }
  return true;
}

// Exactly Count digits at Pos.
bool FixedNumber(StringView s, std::size_t& pos, std::size_t count, int& value) {
  // The position moves only on success; Value may be overwritten before a later character fails.
  if (pos + count > s.size()) return false;
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!IsDigit(s[pos + i])) return false;
    value = value * 10 + (s[pos + i] - u'0');
  }
  pos += count;
  return true;
}

// Steps over the character only if it is there, so a caller may ignore the result for an optional
// one.
bool Expect(StringView s, std::size_t& pos, Char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

// yyyy-mm-ddThh:nn[:ss[.fff]][Z|+hh[:]nn|+hh] as UTC.
bool ReadIsoWithT(StringView s, TDateTime& value) {
  std::size_t pos = 0;
  int year, month, day, hour, min, sec = 0, msec = 0;
  if (!FixedNumber(s, pos, 4, year) || !Expect(s, pos, u'-') || !FixedNumber(s, pos, 2, month) ||
      !Expect(s, pos, u'-') || !FixedNumber(s, pos, 2, day) || !Expect(s, pos, u'T') || !FixedNumber(s, pos, 2, hour) ||
      !Expect(s, pos, u':') || !FixedNumber(s, pos, 2, min)) {
    return false;
  }
  if (Expect(s, pos, u':')) {
    if (!FixedNumber(s, pos, 2, sec)) return false;
    // ISO 8601 allows the comma as a decimal mark as well as the point.
    if (Expect(s, pos, u'.') || Expect(s, pos, u',')) {
      const std::size_t start = pos;
      while (pos < s.size() && IsDigit(s[pos])) ++pos;
      if (pos == start || !FractionToMSec(s.substr(start, pos - start), msec)) return false;
    }
  }
  int offsetMinutes = 0;
  if (pos < s.size() && (s[pos] == u'+' || s[pos] == u'-')) {
    const int sign = s[pos++] == u'-' ? -1 : 1;
    int oh = 0, om = 0;
    if (!FixedNumber(s, pos, 2, oh)) return false;
    // Whatever follows the offset's hours must be its minutes, with or without a colon: "+02",
    // "+0230" and "+02:30" are all read.
    if (pos < s.size()) {
      Expect(s, pos, u':');
      if (!FixedNumber(s, pos, 2, om)) return false;
    }
    if (oh > 23 || om > 59) return false;
    offsetMinutes = sign * (oh * 60 + om);
  } else {
    // The "Z" is optional; a text without any zone is taken as UTC.
    Expect(s, pos, u'Z');
  }
  TDateTime date = 0, time = 0;
  // Anything left over refuses the text, as does an impossible date or time.
  if (pos != s.size() || !TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, min, sec, msec, time)) {
    return false;
  }
  // The offset is subtracted to reach UTC: 2030-01-31T01:30+02:00 becomes 2030-01-30 23:30. The
  // linear count carries the step over midnight, also for days before 1899-12-30.
  value = FromLinearMs(ToLinearMs(ComposeDateTime(date, time)) - offsetMinutes * 60000LL);
  return true;
}

}  // namespace

TDateTime TovDateTime::ISO8601ToDateTime(StringView ADateTime, bool ARaiseExceptions) {
  try {
    const auto count = [&](Char c) { return std::count(ADateTime.begin(), ADateTime.end(), c); };
    TDateTime value = 0;
    bool read;
    // A text with colons and no hyphen is a time alone; all others are expected to hold a date.
    if (count(u':') == 0 || count(u'-') > 0) {
      if (count(u'T') > 0) {
        read = ReadIsoWithT(ADateTime, value);
      } else {
        TFormatSettings fs;
        // A window of 0 puts years of one or two digits into the current century.
        fs.TwoDigitYearCenturyWindow = 0;
        fs.DateSeparator = u'-';
        fs.ShortDateFormat = u"yyyy-mm-dd";
        fs.TimeSeparator = u':';
        fs.LongTimeFormat = u"hh:nn:ss";
        read = ConvertDateTime(ADateTime, fs, value);
      }
    } else {
      const std::size_t stop = ADateTime.find(u'.');
      int msec = 0;
      // The digits after the point are a fraction of a second (".5" is half
      // a second, not 5 ms); anything else there makes the text unreadable.
      read = stop == StringView::npos || FractionToMSec(ADateTime.substr(stop + 1), msec);
      TFormatSettings fs;
      fs.TimeSeparator = u':';
      fs.LongTimeFormat = u"hh:nn:ss";
      TDateTime time = 0;
      read = read && ConvertTime(ADateTime.substr(0, stop), fs, time);
      if (read) value = time + static_cast<TDateTime>(msec) / static_cast<TDateTime>(kMSecsPerDay);
    }
    // Raised inside the try on purpose of one exit: the handler below either passes it on or turns
    // it into 0, just as for errors from the conversions.
    if (!read) throw EConvertError(u"'" + String(ADateTime) + u"' is not a valid ISO 8601 date and time");
    return value;
  } catch (const Exception&) {
    if (ARaiseExceptions) throw;
    return 0;
  }
}

String TovDateTime::DateTimeToISOStr(TDateTime MyDateTime) {
  // Seconds are the smallest unit written, and no zone is stated.
  if (String text = WriteCanonical(MyDateTime, CanonicalForm::DateTime); !text.empty()) return text;
  return FormatDateTime(u"yyyy-mm-dd hh:nn:ss", MyDateTime, CanonicalSettings());
}

// --- Present time, durations ---------------------------------------------------------

int TovDateTime::GetQuarter() { return (PartsOfLinear(LocalNowLinearMs()).Month - 1) / 3 + 1; }

AnsiString TovDateTime::SecToTimeExt(std::int32_t S) {
  // 90061 seconds give 1 day, 25 - 24 = 1 hour, 1501 - 1500 = 1 minute and 1 second. The day count
  // is put in front only when it is above 0.
  const std::int32_t days = S / 86400;
  const std::int32_t hours = S / 3600 - days * 24;
  const std::int32_t minutes = S / 60 - (S / 3600) * 60;
  const std::int32_t seconds = S % 60;
  const AnsiString clock = TovStrings::FillStrNull(ov::IntToAnsiStr(hours), 2) + ":" +
                           TovStrings::FillStrNull(ov::IntToAnsiStr(minutes), 2) + ":" +
                           TovStrings::FillStrNull(ov::IntToAnsiStr(seconds), 2);
  if (days <= 0) return clock;
  return ov::IntToAnsiStr(days) + (days == 1 ? " day " : " days ") + clock;
}

AnsiString TovDateTime::SecToLangTime(std::uint32_t S) {
  const std::uint32_t parts[] = {S / 86400, S / 3600 % 24, S / 60 % 60, S % 60};
  const char* const units[] = {" day", " hour", " minute", " second"};
  AnsiString text;
  for (std::size_t i = 0; i < 4; ++i) {
    if (parts[i] == 0) continue;
    // "#" marks the joints until it is known which is the last. 90061 grows to "1 day# 1 hour# 1
    // minute# 1 second# "; the final mark is cut off, the last one left becomes " and" and the
    // others commas: "1 day, 1 hour, 1 minute and 1 second".
    text = ov::ToolboxTrim(text + ov::IntToAnsiStr(parts[i]) + units[i] + (parts[i] == 1 ? "" : "s")) + "# ";
  }
  // With 0 seconds no part was added, and the result is empty.
  text = text.size() >= 2 ? text.substr(0, text.size() - 2) : AnsiString();
  const std::size_t last = text.rfind('#');
  if (last != AnsiString::npos) {
    text = text.substr(0, last) + " and" + text.substr(last + 1);
    for (char& c : text) {
      if (c == '#') c = ',';
    }
  }
  return text;
}

// --- Locale pictures --------------------------------------------------------------------

String TovDateTime::ShortDateFormat() { return ShortDateFormat(*ov::FormatSettings::Process()); }

String TovDateTime::ShortDateFormat(const TFormatSettings& LocaleFormat) {
  String picture = LocaleFormat.ShortDateFormat;
  if (LocaleFormat.DateSeparator != 0) {
    for (Char& c : picture) {
      // "/" stands for the locale's separator: "dd/mm/yyyy" with "." becomes "dd.mm.yyyy", which
      // SeparatorOf can then read correctly.
      if (c == u'/') c = LocaleFormat.DateSeparator;
    }
  }
  return picture;
}

String TovDateTime::ShortDateFormat(StringView Locale) {
  return ov::ShortDateFormatOfLocale(Locale, ov::LanguageTable);
}

// --- GMT ----------------------------------------------------------------------------------

TDateTime TovDateTime::LocaleDateTimeToGMT(TDateTime AValue) { return ov::LocalDateTimeToUTC(AValue); }

TDateTime TovDateTime::GMTToLocaleDateTime(TDateTime AValue) { return ov::UTCToLocalDateTime(AValue); }

TDateTime TovDateTime::GMTNow() { return FromLinearMs(UtcNowLinearMs()); }

// --- Calendar -----------------------------------------------------------------------------

TDateTime TovDateTime::WeekToDate(int Week, int Year) {
  const TDateTime january1 = EncodeDate(Year, 1, 1);
  // Monday 1 ... Sunday 7.
  const auto mondayOfWeekHolding = [](TDateTime day) { return day - ((DayOfWeek(day) + 5) % 7); };
  // A week outside 1 to 53 gives the Monday of the week that holds 1 January, which may lie in the
  // year before.
  if (Week < 1 || Week > 53) return mondayOfWeekHolding(january1);
  // Week 1 is the one that holds 4 January, as in ISO 8601. In 2021 that day is itself a Monday,
  // so week 2 starts on 11 January. Week 53 of a year with 52 weeks gives the first week of the
  // next.
  return mondayOfWeekHolding(january1 + 3) + 7.0 * (Week - 1);
}

TDateTime TovDateTime::UnixTimeToDateTime(std::int64_t UnixTime) {
  // Larger counts are taken as milliseconds, all others as seconds. As seconds they would lie far
  // beyond the year 9999. 86400 gives 1 + 25569, which is 1970-01-02.
  if (UnixTime > 999999999999LL) {
    return static_cast<TDateTime>(UnixTime) / static_cast<TDateTime>(kMSecsPerDay) + kUnixDateDelta;
  }
  return static_cast<TDateTime>(UnixTime) / static_cast<TDateTime>(kSecsPerDay) + kUnixDateDelta;
}

// --- Weekday names ------------------------------------------------------------------------

int TovDateTime::GetDayNumberFromStr(AnsiStringView DayName) {
  return ov::DayNumberFromName(DayName, ov::WeekDayNames);
}

// An unknown or empty name gives 0, which DayOfWeek does not return, so the answer is false. Today
// is taken by local time.
bool TovDateTime::StrIsToday(AnsiStringView DayName) { return GetDayNumberFromStr(DayName) == DayOfWeek(Now()); }
