/*
 * Forwards the date and time calls to shared functions in namespace ov, adding the fixed flags and
 * the name tables that set this group apart, and keeps no state between calls.
 */
#include "base/crypto/internal/ovDateTime.h"

#include "base/crypto/internal/ovConstants.h"

namespace ovInternal {

// The leading :: selects the global function; without it the name would find this function again
// and recurse without end.
int GetUTCBias() { return ::GetUTCBias(); }

TDateTime TovDateTime::StrToDateExt(StringView Str, std::span<const String> Formats, TDate Default) {
  return ov::ReadDateExt(Str, Formats, Default, false);
}

TDateTime TovDateTime::StrToDateExt(StringView Str, std::span<const AnsiString> Formats, TDate Default) {
  return ov::ReadDateExt(Str, Formats, Default, false);
}

// The span only borrows the list's array, which lives until the caller's full expression ends, so
// it must not be kept beyond this call.
TDateTime TovDateTime::StrToDateExt(StringView Str, std::initializer_list<String> Formats, TDate Default) {
  return ov::ReadDateExt(Str, std::span<const String>(Formats.begin(), Formats.size()), Default, false);
}

TTime TovDateTime::StrToTimeExt(StringView Str, std::span<const String> Formats, TTime Default) {
  return ov::ReadTimeExt(Str, Formats, Default, false);
}

TTime TovDateTime::StrToTimeExt(StringView Str, std::initializer_list<String> Formats, TTime Default) {
  return ov::ReadTimeExt(Str, std::span<const String>(Formats.begin(), Formats.size()), Default, false);
}

TDateTime TovDateTime::StrToDateTime_YYYYMMDDHHNNSS(StringView Str) {
  return ov::ReadDateTime_YYYYMMDDHHNNSS(Str, true);
}

String TovDateTime::ShortDateFormat(StringView Locale) { return ov::ShortDateFormatOfLocale(Locale, LanguageTable); }

int TovDateTime::GetDayNumberFromStr(AnsiStringView DayName) { return ov::DayNumberFromName(DayName, WeekDayNames); }

// Both numbers must count from the same weekday, or a correct name would not match today.
bool TovDateTime::StrIsToday(AnsiStringView DayName) { return GetDayNumberFromStr(DayName) == DayOfWeek(Now()); }

}  // namespace ovInternal
