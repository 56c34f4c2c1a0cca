/*
 * Narrows regex matches to those with usable text and unpacks comma lists; the first-match search
 * is the full walk, stopped at its first hit.
 */
#include "textanalysis/internal/ovTextAnalysisTools.h"

#include "base/text/ovStringList.h"
#include "base/text/ovStrings.h"

namespace ov {

bool IsUsableMatch(StringView Match) { return TovStrings::IsNotEmptyW(Match, true); }

void ForEachUsableMatch(const RegEx& Pattern, StringView Content, const std::function<bool(StringView)>& OnMatch,
                        RegEx::Budget& CallBudget) {
  Pattern.ForEachMatch(
      Content,
      [&](const RegEx::Match& m) {
        const StringView text = Content.substr(m.Start, m.Length);
        // An unusable match yields true without reaching OnMatch, so it is skipped and the walk
        // goes on.
        return !IsUsableMatch(text) || OnMatch(text);
      },
      CallBudget);
}

std::optional<String> FirstUsableMatch(const RegEx& Pattern, StringView Content, RegEx::Budget& CallBudget) {
  std::optional<String> found;
  ForEachUsableMatch(
      Pattern, Content,
      [&](StringView m) {
        found.emplace(m);
        // Ends the walk, so found is set at most once.
        return false;
      },
      CallBudget);
  return found;
}

std::vector<String> CommaListEntries(StringView CommaText) {
  TStringList list;
  list.SetCommaText(CommaText);
  std::vector<String> entries;
  entries.reserve(static_cast<std::size_t>(list.Count()));
  // Copied out, as list is gone on return.
  for (int i = 0; i < list.Count(); ++i) entries.push_back(list[i]);
  return entries;
}

}  // namespace ov
