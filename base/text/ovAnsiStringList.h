// String list over 8-bit text (Windows-1252), beside the UTF-16 TStringList:
// the abstract TAnsiStrings and the array TAnsiStringList with sorting,
// duplicates rule, binary search, custom sort and change events. The toolbox's
// 8-bit splitting, the HTTP path segments and the status page lines use it.
//
// The full contract of every operation is in base/text/internal/ovStringListBase.h.
// In short: comparisons use the ICU root collator on the UTF-16 form
// (ov::CompareLocale), case ignored unless CaseSensitive; Equals compares byte
// for byte. Errors raise EStringListError with the German texts
// "Listenindex überschreitet das Maximum (%d)",
// "Operation für sortierte Listen nicht zulässig" and
// "In der Stringliste sind Duplikate nicht erlaubt".
// Files and streams hold the bytes of Text as they are (no byte-order mark,
// no conversion); file names are Windows-1252 and opened as UTF-8 paths.
// One thread at a time per list.
#pragma once

#include <string>
#include <string_view>

#include "base/text/internal/ovStringListBase.h"
#include "base/text/ovStringList.h"
#include "base/text/ovText.h"

namespace ov {

struct AnsiListTraits {
  using CharT = char;
  struct FileFormat {};

  static constexpr const Char* kListIndexError = u"Listenindex überschreitet das Maximum (%d)";
  static constexpr const Char* kSortedListError = u"Operation für sortierte Listen nicht zulässig";
  static constexpr const Char* kDuplicateString = u"In der Stringliste sind Duplikate nicht erlaubt";

  // Bytes pass unchanged both ways.
  static AnsiString Decode(std::string_view Bytes, FileFormat& Format);
  static std::string Encode(AnsiStringView Text, FileFormat Format);
  static std::string FileNameToPath(AnsiStringView FileName);
};

}  // namespace ov

extern template class ov::TStringsT<ov::AnsiListTraits>;

class TAnsiStrings : public ov::TStringsT<ov::AnsiListTraits> {
 public:
  // Appends every item, converted from Windows-1252, to Destination (which is
  // not cleared; objects are not copied). Returns Destination's count.
  int toTStrings(TStrings& Destination) const;
};

class TAnsiStringList;
extern template class ov::TStringListT<ov::AnsiListTraits, TAnsiStrings, TAnsiStringList>;

class TAnsiStringList
    : public ov::TStringListT<ov::AnsiListTraits, TAnsiStrings, TAnsiStringList> {};

// Comparator of TAnsiStringList::CustomSort.
using TAnsiStringListSortCompare = int (*)(TAnsiStringList& List, int Index1, int Index2);

