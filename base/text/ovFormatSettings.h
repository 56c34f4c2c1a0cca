// Separators and pictures with which the process's locale writes numbers,
// dates and times: the analogue of the user locale of the family's Windows
// programs. Read-only for the toolbox; tests pin their own.
#pragma once

#include <memory>
#include <string_view>

#include "base/text/ovText.h"

namespace ov {

// Pictures use d, m, yyyy for the date, h, n (minutes), s and AMPM for the
// time; a character field of 0 means "none". The defaults are the German
// conventions the family's texts assume.
struct FormatSettings {
  Char DecimalSeparator = u',';
  Char ThousandSeparator = u'.';
  Char DateSeparator = u'.';
  Char TimeSeparator = u':';
  String ShortDateFormat = u"dd.mm.yyyy";
  String ShortTimeFormat = u"hh:nn";
  String LongTimeFormat = u"hh:nn:ss";

  // The settings of a locale name, POSIX ("de_DE.UTF-8", "en_US") or BCP 47
  // ("de-CH"), taken from ICU. Years are always written with four digits. C,
  // POSIX, "" and names ICU has no data for give the German defaults. Raises
  // nothing.
  static FormatSettings ForLocale(std::string_view localeName);

  // The process's settings: numbers after the locale named by LC_ALL, else
  // LC_NUMERIC, else LANG; dates and times the same way with LC_TIME. Built
  // once; while a ScopedFormatSettings lives, its settings instead. The
  // snapshot returned never changes. Safe to call from any thread.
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
