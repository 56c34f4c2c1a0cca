// Constant tables of the toolbox: language codes with their Windows language
// ids, weekday names and the XML character tables. Fixed at build time; any
// thread may read them.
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

// A range of code points, both ends included.
struct XMLCharRange {
  char32_t From;
  char32_t To;
};

// The characters XML 1.0 allows (its Char production), in the order they are
// tried; the last row holds the characters beyond U+FFFF.
extern const std::array<XMLCharRange, 6> XMLCharRanges;

// A markup character and the entity that stands for it.
struct XMLEntity {
  StringView Text;
  StringView Replacement;
};

// "&" comes first, so that replacing the rows in order never touches the
// ampersand of an entity made by a later row.
extern const std::array<XMLEntity, 5> XMLEntities;

}  // namespace ov
