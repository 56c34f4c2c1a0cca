#include "textanalysis/internal/ovTextAnalysisTools.h"

#include "base/text/ovExceptions.h"
#include "base/text/ovStringList.h"
#include "base/text/ovStrings.h"

namespace ov {

bool IsUsableMatch(StringView Match) { return TovStrings::IsNotEmptyW(Match, true); }

void ForEachUsableMatch(const RegEx& Pattern, StringView Content, const std::function<bool(StringView)>& OnMatch) {
  Pattern.ForEachMatch(Content, [&](const RegEx::Match& m) {
    const StringView text = Content.substr(m.Start, m.Length);
    return !IsUsableMatch(text) || OnMatch(text);
  });
}

std::optional<String> FirstUsableMatch(const RegEx& Pattern, StringView Content) {
  std::optional<String> found;
  ForEachUsableMatch(Pattern, Content, [&](StringView m) {
    found.emplace(m);
    return false;
  });
  return found;
}

std::vector<String> CommaListEntries(StringView CommaText) {
  TStringList list;
  list.SetCommaText(CommaText);
  std::vector<String> entries;
  entries.reserve(static_cast<std::size_t>(list.Count()));
  for (int i = 0; i < list.Count(); ++i) entries.push_back(list[i]);
  return entries;
}

void CheckListCounts(std::size_t SourceCount, std::size_t DestinationCount) {
  if (SourceCount != DestinationCount)
    throw Exception(u"the two given listStrings has diverent counts... (" +
                    IntToStr(static_cast<std::int64_t>(SourceCount)) + u"/" +
                    IntToStr(static_cast<std::int64_t>(DestinationCount)) + u")");
}

String ReplaceEachPair(StringView Content, const std::vector<String>& Source, const std::vector<String>& Destination,
                       bool IgnoreCase) {
  CheckListCounts(Source.size(), Destination.size());
  String result(Content);
  for (std::size_t i = 0; i < Source.size(); ++i) result = TovStrings::ReplaceW(result, Source[i], Destination[i], IgnoreCase);
  return result;
}

}  // namespace ov
