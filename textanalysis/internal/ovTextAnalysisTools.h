// Helpers the text-analysis operations of TovStrings share: usable matches,
// and comma lists. Stateless, safe from any thread.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "base/text/ovRegEx.h"
#include "base/text/ovText.h"

namespace ov {

// Not empty after the toolbox trim.
bool IsUsableMatch(StringView Match);

// Calls OnMatch with the text of every usable match of Pattern in Content,
// left to right; stops when OnMatch returns false. Spends from CallBudget,
// the one budget of the operation that calls. Raises as ov::RegEx.
void ForEachUsableMatch(const RegEx& Pattern, StringView Content, const std::function<bool(StringView)>& OnMatch,
                        RegEx::Budget& CallBudget);

// The first usable match; none when there is none.
std::optional<String> FirstUsableMatch(const RegEx& Pattern, StringView Content, RegEx::Budget& CallBudget);

// The entries of a comma list (TStrings::SetCommaText's rule).
std::vector<String> CommaListEntries(StringView CommaText);

}  // namespace ov
