// Date-time values and TovDateTime, the toolbox's date and time group: reading
// dates and times against lists of pictures, time-stamp texts, ISO 8601 texts,
// local time and GMT, durations in clock form and in words, week numbers, Unix
// times, locale date pictures and weekday names.
//
// A TDateTime is a double: days since 1899-12-30 00:00, the time of day as the
// fraction; before that day the whole part counts down and the fraction still
// counts forward (-1.25 is 1899-12-29 06:00). Values are local times of the
// machine unless a name says GMT or UTC. Conversions between local time and
// UTC take the offset of the instant converted (so a July value is shifted by
// summer time also in January).
//
// Everything here is stateless and reentrant; the present time comes from the
// replaceable clock of platform/ovClock.h, the time zone from TZ (call tzset()
// after changing it), names and pictures from ov::FormatSettings::Process().
// Conversion failures raise EConvertError; an unusable time zone raises
// EOSError. Operations with a Default catch their own errors, as each says.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "base/system/ovConstants.h"
#include "base/text/ovFormatSettings.h"
#include "base/text/ovText.h"

using TDateTime = double;
using TDate = TDateTime;
using TTime = TDateTime;

// Milliseconds since midnight (0 to 86,399,999) and days since 1 January of
// the year 1 plus one (1899-12-30 is 693,594).
struct TTimeStamp {
  std::int32_t Time = 0;
  std::int32_t Date = 0;
};

// --- The run-time date functions -------------------------------------------

// The present local time, its date (00:00) and its time of day (on day 0).
// Raise EOSError when the time zone cannot be applied.
TDateTime Now();
TDateTime Date();
TDateTime Time();
// Milliseconds of the monotonic clock, 32 bits, wrapping after about 49.7 days.
std::uint32_t GetTickCount();
// Minutes to add to the present local time to get UTC (-60 in a German winter,
// -120 in its summer). Raises EOSError when the time zone cannot be read.
int GetUTCBias();

bool IsLeapYear(int Year);
// Years 1 to 9999, months 1 to 12, days that exist; false for anything else.
bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Value);
// Hours 0 to 23, minutes and seconds 0 to 59, milliseconds 0 to 999.
bool TryEncodeTime(int Hour, int Min, int Sec, int MSec, TDateTime& Value);
// As the Try forms; raise EConvertError instead of answering false.
TDateTime EncodeDate(int Year, int Month, int Day);
TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec);
TDateTime EncodeDateTime(int Year, int Month, int Day, int Hour, int Min, int Sec, int MSec);
// The parts of a value, rounded to the millisecond. Raise EConvertError for a
// value outside the years 1 to 9999 (NaN and infinities included).
void DecodeDate(TDateTime Value, int& Year, int& Month, int& Day);
void DecodeTime(TDateTime Value, int& Hour, int& Min, int& Sec, int& MSec);
// 1 for Sunday to 7 for Saturday.
int DayOfWeek(TDateTime Value);
// Value times 86,400,000 rounded to the millisecond, split into days and the
// milliseconds of the day. Raises EConvertError outside the years 1 to 9999.
TTimeStamp DateTimeToTimeStamp(TDateTime Value);
// Raises EConvertError unless Time lies in 0 to 86,399,999 and Date is above 0.
TDateTime TimeStampToDateTime(const TTimeStamp& Stamp);

// Value written with Format: d dd ddd dddd (day, two digits, short and long
// name), m mm mmm mmmm (month likewise; right after an hour m and mm are
// minutes), yy yyyy, h hh, n nn, s ss, z zzz (milliseconds), AMPM, AM/PM and
// A/P (which also make h count 1 to 12); ":" is the settings' time separator,
// "/" their date separator; text in double or single quotes and every other
// character stand for themselves. Letters are read in either case. The second
// form uses the process's settings. Raises EConvertError as DecodeDate does.
String FormatDateTime(StringView Format, TDateTime Value, const TFormatSettings& Settings);
String FormatDateTime(StringView Format, TDateTime Value);

namespace ov {

// Local time to UTC and back, each with the offset the zone had at that
// instant. A local time that a change to summer time skips is read with the
// offset before the change. Raise EOSError when the zone cannot be applied.
TDateTime LocalDateTimeToUTC(TDateTime Local);
TDateTime UTCToLocalDateTime(TDateTime Utc);

// The readers behind both TovDateTime classes. PackedForm enables the
// "yyyymmdd" and "hhnnss" forms; StrictFields makes an empty or unreadable
// field raise instead of counting as 0.
TDateTime ReadDateExt(StringView Str, std::span<const String> Formats, TDate Default, bool PackedForm);
TDateTime ReadDateExt(StringView Str, std::span<const AnsiString> Formats, TDate Default, bool PackedForm);
TTime ReadTimeExt(StringView Str, std::span<const String> Formats, TTime Default, bool PackedForm);
TDateTime ReadDateTime_YYYYMMDDHHNNSS(StringView Str, bool StrictFields);
// The weekday lookup and the locale short date picture over a given copy of
// the tables (see TovDateTime::GetDayNumberFromStr and ShortDateFormat).
int DayNumberFromName(AnsiStringView DayName, const std::array<std::array<StringView, 5>, 7>& Names);
String ShortDateFormatOfLocale(StringView Locale, std::span<const LanguageRecord> Languages);

}  // namespace ov

// Field-less; every operation is a static method, stateless and safe from any
// thread. Readers with a Default never raise for their input; writers raise
// EConvertError for a value outside the years 1 to 9999.
class TovDateTime {
 public:
  TovDateTime() = delete;

  // --- Reading with pictures ---
  // A picture is made of d, m, y, h, n (minute), s and z (millisecond), in
  // either case, and other characters standing for themselves. Of a date
  // picture only the order of d, m and y (which comes first) and its separator
  // (the first character left when the letters are removed; "." when none is)
  // matter; of a time picture only its separator (":" when none). A date is
  // two or three numbers (two: the year is the present one; a year of one or
  // two digits lies in the hundred years beginning 70 years back); a time is
  // hours, optionally minutes and seconds, optionally AM or PM.

  // Str read with the process's short date picture, date separator and year
  // window; Default when that fails.
  static TDateTime StrToDate(StringView Str, TDate Default);
  // Str (toolbox-trimmed) read by the first picture whose separator occurs in
  // it and that reads the whole text; Default when none does. The picture
  // "yyyymmdd" reads an 8-character text as "yyyy.mm.dd" after inserting the
  // dots, and the text stays rewritten for the later pictures. 8-bit pictures
  // are Windows-1252.
  static TDateTime StrToDateExt(StringView Str, std::span<const String> Formats, TDate Default);
  static TDateTime StrToDateExt(StringView Str, std::span<const AnsiString> Formats, TDate Default);
  static TDateTime StrToDateExt(StringView Str, std::initializer_list<String> Formats, TDate Default);
  // As StrToDateExt for times; "hhnnss" reads a 6-character text as
  // "hh:nn:ss". A z in a picture counts as a letter, not as its separator.
  static TTime StrToTimeExt(StringView Str, std::span<const String> Formats, TTime Default);
  static TTime StrToTimeExt(StringView Str, std::initializer_list<String> Formats, TTime Default);
  // Each date picture with each time picture, in list order, while neither
  // separator occurs in Str the pair is skipped. Characters before the first
  // digit are skipped, a date is read, and a time from the next digit on
  // (anything after the time is ignored); a text that does not start with a
  // date is read as a time alone. Default when no pair reads Str.
  static TDateTime StrToDateTimeExt(StringView Str, std::span<const String> DateFormats,
                                    std::span<const String> TimeFormats, TDateTime Default);
  static TDateTime StrToDateTimeExt(StringView Str, std::span<const AnsiString> DateFormats,
                                    std::span<const AnsiString> TimeFormats, TDateTime Default);
  static TDateTime StrToDateTimeExt(StringView Str, std::initializer_list<String> DateFormats,
                                    std::initializer_list<String> TimeFormats, TDateTime Default);
  // Characters 1-4 year, 5-6 month, 7-8 day, 9-10 hour, 11-12 minute, 13-14
  // second; missing or unreadable fields count 0; later characters are
  // ignored. Raises EConvertError for an impossible date or time.
  static TDateTime StrToDateTime_YYYYMMDDHHNNSS(StringView Str);
  // Characters 1-4, 5-6 and 7-8 as year, month and day; raises EConvertError
  // for an empty or unreadable field or an impossible date.
  static TDateTime StrToDateTime_YYYYMMDD(StringView Str);
  // StrToDateExt with "yyyy-mm-dd", default 0.
  static TDateTime StrToDate_ISO(StringView Str);
  // StrToDateTimeExt with "yyyy-mm-dd" and "hh:nn:ss", default 0.
  static TDateTime StrToDateTime_ISO(StringView Str);

  // --- Time stamps ---
  // "#" Date "#" Time in decimal when CompMode, else Date and Time as 8
  // upper-case hexadecimal digits each followed by "h" (negative fields as
  // their 32-bit two's complement).
  static AnsiString TimeStampToStr(const TTimeStamp& Stamp, bool CompMode);
  // Reads either form. A text that is neither is read as a date-time text
  // (pictures "yyyy-mm-dd", the short date picture and "dd.mm.yyyy", with
  // "hh:nn:ss" and the long time picture), which gives day 0 when nothing
  // reads it: the result is still true. False, with both fields 0, only when
  // the text holds an invalid stamp. Raises nothing.
  static bool StrToTimeStamp(StringView StampStr, TTimeStamp& TimeStamp);
  // The value of a time-stamp text; raises EConvertError when the stamp is
  // not valid (#0#0 included).
  static TDateTime TimeStampStrToDateTime(StringView StampStr);
  static AnsiString DateTimeToTimeStampStr(TDateTime MyDateTime, bool CompMode);
  // The present local time, and GMT, as "yyyymmddhhnnsszzz".
  static String CreateTimeStampStr();
  static String CreateGMTTimeStampStr();

  // --- ISO texts ---
  // "yyyy-mm-dd" for a whole day, "hh:nn:ss" for a time on day 0, else
  // "yyyy-mm-ddThh:nn:ss.zzzZ". The value is written as it is, local time
  // with "Z": peers and stored data read it back that way.
  static String DateTimeToISO8601Str(TDateTime MyDateTime);
  // Reads "yyyy-mm-ddThh:nn[:ss[.fff]]" with an optional "Z" or offset
  // (+hh:nn, +hhnn, +hh; the offset is subtracted, no zone is taken as UTC),
  // "yyyy-mm-dd[ hh:nn:ss]" and a time "hh:nn[:ss[.fff]]" alone. An
  // unreadable text gives 0, or EConvertError with ARaiseExceptions.
  static TDateTime ISO8601ToDateTime(StringView ADateTime, bool ARaiseExceptions);
  // "yyyy-mm-dd hh:nn:ss".
  static String DateTimeToISOStr(TDateTime MyDateTime);

  // --- Present time, durations ---
  // 1 to 4: the quarter of the present local date.
  static int GetQuarter();
  // "hh:nn:ss", "1 day hh:nn:ss" or "N days hh:nn:ss"; every part keeps the
  // sign of S ("-1:-1:-1" for -3,661).
  static AnsiString SecToTimeExt(std::int32_t S);
  // "1 day, 2 hours and 5 seconds"; parts that are 0 are left out; "" for 0.
  static AnsiString SecToLangTime(std::uint32_t S);

  // --- Locale pictures ---
  // The short date picture of a settings record with every "/" replaced by
  // its date separator and nothing else changed (German: "dd.MM.yyyy").
  // Without argument: the process's
  // locale; with settings: those. With a text of 2 or 3 characters (after
  // the toolbox trim): the text, upper-cased, is looked up in the language
  // table (its 2-letter code, ISO 639-2 code, alternative code or Windows
  // abbreviation, rows without a language id skipped) and the locale of the
  // first row's language id is used; raises Exception "LCID for locale <TEXT>
  // not found!" when no row matches. Any other text is a locale name
  // ("de-DE", "en_US"); names without data give the German picture.
  static String ShortDateFormat();
  static String ShortDateFormat(const TFormatSettings& LocaleFormat);
  static String ShortDateFormat(StringView Locale);

  // --- GMT ---
  // Local time to GMT and back at the offset of the value's own instant.
  // Raise EOSError when the time zone cannot be applied.
  static TDateTime LocaleDateTimeToGMT(TDateTime AValue);
  static TDateTime GMTToLocaleDateTime(TDateTime AValue);
  static TDateTime GMTNow();

  // --- Calendar ---
  // Monday 00:00 of ISO week Week (1 to 53) of Year; for any other Week the
  // Monday of the week holding 1 January. Week 53 of a year with 52 weeks
  // gives the Monday after week 52. Raises EConvertError for a Year outside 1
  // to 9999.
  static TDateTime WeekToDate(int Week, int Year);
  // Seconds, or milliseconds when above 999,999,999,999, since 1970-01-01
  // 00:00; the result stays in UTC.
  static TDateTime UnixTimeToDateTime(std::int64_t UnixTime);

  // --- Weekday names ---
  // 1 (Sunday) to 7 whose English or German name begins with DayName (ASCII
  // letters compared without case; English before German, Sunday first); 0
  // for an empty or unknown name.
  static int GetDayNumberFromStr(AnsiStringView DayName);
  // Whether DayName names the weekday of the present local date.
  static bool StrIsToday(AnsiStringView DayName);
};
