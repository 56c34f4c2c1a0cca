// The class library's string list over UTF-16 text, which the toolbox passes
// around wherever an operation takes "a string list": TStrings is the abstract
// base, TStringList the array that can be kept sorted and raises change events.
// TObject, TNotifyEvent and TDuplicates come from here as well.
//
// The full contract of every operation is in base/text/internal/ovStringListBase.h.
// In short: comparisons use the ICU root collator (ov::CompareLocale), case
// ignored unless CaseSensitive; errors raise EStringListError with
// "List index out of bounds (%d)", "Operation not allowed on sorted list" and
// "String list does not allow duplicates". Files and streams are read as
// UTF-8 unless they start with a UTF-8 or UTF-16LE byte-order mark, and are
// written back in the form they were read in (UTF-8 without mark for a list
// that never loaded). Text lines end with CR LF. One thread at a time per list.
#pragma once

#include <string>
#include <string_view>

#include "base/text/internal/ovStringListBase.h"
#include "base/text/ovText.h"

namespace ov {

struct WideListTraits {
  using CharT = Char;
  // How a file's bytes were encoded; saving writes the same form again.
  enum class FileFormat { Utf8, Utf8Bom, Utf16LE };

  static constexpr const Char* kListIndexError = u"List index out of bounds (%d)";
  static constexpr const Char* kSortedListError = u"Operation not allowed on sorted list";
  static constexpr const Char* kDuplicateString = u"String list does not allow duplicates";

  // A UTF-8 or UTF-16LE byte-order mark selects that form and is dropped;
  // anything else is read as UTF-8 (invalid sequences become U+FFFD).
  static String Decode(std::string_view Bytes, FileFormat& Format);
  // UTF-8 without mark, or the form Decode found, mark included.
  static std::string Encode(StringView Text, FileFormat Format);
  static std::string FileNameToPath(StringView FileName);
};

}  // namespace ov

extern template class ov::TStringsT<ov::WideListTraits>;

class TStrings : public ov::TStringsT<ov::WideListTraits> {
 public:
  // When true only the delimiter separates items in delimited text and
  // blanks need no quotes; default false.
  bool StrictDelimiter() const { return FStrictDelimiter; }
  void SetStrictDelimiter(bool Value) { FStrictDelimiter = Value; }
};

class TStringList;
extern template class ov::TStringListT<ov::WideListTraits, TStrings, TStringList>;

class TStringList : public ov::TStringListT<ov::WideListTraits, TStrings, TStringList> {};

// Comparator of TStringList::CustomSort.
using TStringListSortCompare = int (*)(TStringList& List, int Index1, int Index2);

