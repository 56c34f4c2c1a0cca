// Constant tables of the toolbox: language codes with their Windows language
// ids, and weekday names. Fixed at build time; any thread may read them.
#pragma once

#include <array>
#include <cstddef>

#include "base/text/ovText.h"

namespace ov {

// One language, or one country form of a language. Codes are upper case; an
// absent code is empty. WinAbbreviation and LanguageId are either both
// present or both empty.
struct LanguageRecord {
  StringView ShortCode;        // 2 letters, never empty, not unique
  StringView Name;             // English name (a few end in a blank)
  StringView ISO639_2;         // bibliographic 3-letter code
  StringView ISO639_2Alt;      // terminology code where it differs
  StringView WinAbbreviation;  // Windows' 3-letter language abbreviation
  StringView LanguageId;       // Windows language id, 4 hexadecimal digits
};

inline constexpr std::size_t LanguageCount = 261;

// The order decides which row a search finds first: rows 1-172 (index 0-171)
// hold one language each, by ISO 639-2 code; the rest country forms, by name.
extern const std::array<LanguageRecord, LanguageCount> LanguageTable;

enum WeekDayLanguage : std::size_t { wdlEnglish = 0, wdlGerman = 1, wdlFrench = 2, wdlItalian = 3, wdlPolish = 4 };

// Sunday (index 0) to Saturday, one column per WeekDayLanguage. The Polish
// names are written without diacritics.
extern const std::array<std::array<StringView, 5>, 7> WeekDayNames;

}  // namespace ov
