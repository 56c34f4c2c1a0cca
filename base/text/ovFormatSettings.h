// Separators, pictures and names with which the process's locale writes
// numbers, dates and times: the analogue of the user locale of the family's
// Windows programs. Read-only for the toolbox; tests pin their own.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/text/ovText.h"

namespace ov {

// Pictures use d, M, yyyy for the date (m reads as month too), h, n
// (minutes), s and AMPM for the time; a character field of 0 means "none".
// The defaults are the German conventions the family's texts assume. Date
// pictures write the month as M, the form locale pictures have on Windows
// and the one peers expect.
struct FormatSettings {
  Char DecimalSeparator = u',';
  Char ThousandSeparator = u'.';
  Char DateSeparator = u'.';
  Char TimeSeparator = u':';
  String ShortDateFormat = u"dd.MM.yyyy";
  String LongDateFormat = u"dddd, d. MMMM yyyy";
  String ShortTimeFormat = u"hh:nn";
  String LongTimeFormat = u"hh:nn:ss";
  // A year written with one or two digits is read into the hundred years that
  // begin this many years before the present one.
  std::uint16_t TwoDigitYearCenturyWindow = 50;
  // Day names from Sunday (index 0) to Saturday; month names from January.
  std::array<String, 7> ShortDayNames = {u"So", u"Mo", u"Di", u"Mi", u"Do", u"Fr", u"Sa"};
  std::array<String, 7> LongDayNames = {u"Sonntag",    u"Montag",  u"Dienstag", u"Mittwoch",
                                        u"Donnerstag", u"Freitag", u"Samstag"};
  std::array<String, 12> ShortMonthNames = {u"Jan", u"Feb", u"M\u00E4r", u"Apr", u"Mai", u"Jun",
                                            u"Jul", u"Aug", u"Sep",      u"Okt", u"Nov", u"Dez"};
  std::array<String, 12> LongMonthNames = {u"Januar", u"Februar", u"M\u00E4rz", u"April",   u"Mai",      u"Juni",
                                           u"Juli",   u"August",  u"September", u"Oktober", u"November", u"Dezember"};

  // The settings of a locale name, POSIX ("de_DE.UTF-8", "en_US") or BCP 47
  // ("de-CH"), taken from ICU. Years are always written with four digits; the
  // short names are the stand-alone abbreviations ("Mo", "Jan"), the long ones
  // the full names; the year window stays 50. C, POSIX, "" and names ICU has
  // no data for give the German defaults. Raises nothing.
  static FormatSettings ForLocale(std::string_view localeName);

  // The process's settings: numbers after the locale named by LC_ALL, else
  // LC_NUMERIC, else LANG; dates and times the same way with LC_TIME. Built
  // once; while a ScopedFormatSettings lives, its settings instead. The
  // snapshot returned never changes. Safe to call from any thread; takes
  // no lock.
  static std::shared_ptr<const FormatSettings> Process();
};

// Pins what FormatSettings::Process() returns, process-wide, for its lifetime.
// Scopes nest and must end in the reverse order of their start (on one
// thread). Meant for tests.
class ScopedFormatSettings {
 public:
  explicit ScopedFormatSettings(FormatSettings pinned);
  ~ScopedFormatSettings();
  ScopedFormatSettings(const ScopedFormatSettings&) = delete;
  ScopedFormatSettings& operator=(const ScopedFormatSettings&) = delete;

 private:
  std::shared_ptr<const FormatSettings> FPrevious;
};

}  // namespace ov

// The name the family's code gives the record.
using TFormatSettings = ov::FormatSettings;
