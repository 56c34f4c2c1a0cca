// The date and time group the cipher tools call (time-stamp texts above all).
// It answers as TovDateTime of base/system/ovDateTime.h does, with these
// differences: no packed forms ("yyyymmdd" and "hhnnss" are plain pictures
// here, so "yyyymmdd" reads only texts with dots), StrToDateTime_YYYYMMDDHHNNSS
// raises for an empty or unreadable field, weekday names and language codes
// come from base/crypto/internal/ovConstants.h, and StrToDateTime_ISO, the ISO
// 8601 text forms, WeekToDate and UnixTimeToDateTime are not offered.
//
// Field-less; every operation is stateless and safe from any thread; the
// contracts are those of the public class.
#pragma once

#include "base/system/ovDateTime.h"

namespace ovInternal {

// Minutes to add to the present local time to get UTC.
int GetUTCBias();

class TovDateTime : public ::TovDateTime {
 public:
  TovDateTime() = delete;

  static TDateTime StrToDateExt(StringView Str, std::span<const String> Formats, TDate Default);
  static TDateTime StrToDateExt(StringView Str, std::span<const AnsiString> Formats, TDate Default);
  static TDateTime StrToDateExt(StringView Str, std::initializer_list<String> Formats, TDate Default);
  static TTime StrToTimeExt(StringView Str, std::span<const String> Formats, TTime Default);
  static TTime StrToTimeExt(StringView Str, std::initializer_list<String> Formats, TTime Default);
  // Every field is read strictly: EConvertError for an empty or unreadable
  // field as for an impossible date or time.
  static TDateTime StrToDateTime_YYYYMMDDHHNNSS(StringView Str);

  using ::TovDateTime::ShortDateFormat;
  static String ShortDateFormat(StringView Locale);
  static int GetDayNumberFromStr(AnsiStringView DayName);
  static bool StrIsToday(AnsiStringView DayName);

  static TDateTime StrToDateTime_ISO(StringView Str) = delete;
  static String DateTimeToISO8601Str(TDateTime MyDateTime) = delete;
  static TDateTime ISO8601ToDateTime(StringView ADateTime, bool ARaiseExceptions) = delete;
  static TDateTime WeekToDate(int Week, int Year) = delete;
  static TDateTime UnixTimeToDateTime(std::int64_t UnixTime) = delete;
};

}  // namespace ovInternal
