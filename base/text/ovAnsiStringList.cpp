/*
 * Passes 8-bit text through unchanged for the shared list template, converts file names to UTF-8,
 * instantiates that template once to match the header's extern declarations, and copies items into
 * a UTF-16 list.
 */
#include "base/text/ovAnsiStringList.h"

namespace ov {

AnsiString AnsiListTraits::Decode(std::string_view Bytes, FileFormat&) {
  return AnsiString(Bytes);
}

std::string AnsiListTraits::Encode(AnsiStringView Text, FileFormat) {
  return std::string(Text);
}

std::string AnsiListTraits::FileNameToPath(AnsiStringView FileName) {
  return StringToUtf8(AnsiToString(FileName));
}

template class TStringsT<AnsiListTraits>;

}  // namespace ov

template class ov::TStringListT<ov::AnsiListTraits, TAnsiStrings, TAnsiStringList>;

int TAnsiStrings::toTStrings(TStrings& Destination) const {
  const int n = Count();
  for (int i = 0; i < n; ++i) Destination.Add(ov::AnsiToString(Get(i)));
  return Destination.Count();
}
