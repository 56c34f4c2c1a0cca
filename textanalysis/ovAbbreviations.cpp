// TovStrings: abbreviation forms and currency mentions (declared in
// base/text/ovStrings.h).
#include <vector>

#include "base/system/ovToolsEvo2.h"
#include "base/text/ovStrings.h"
#include "textanalysis/internal/ovTextAnalysisTools.h"

namespace {

constexpr StringView kConsonants = u"BCDFGHJKLMNPQRSTVWXYZbcdfghjklmnpqrstvwxyz";

// The transliteration table as stored ("è=e2", "ÿ=yu" and "Ä=Ae" included).
constexpr StringView kTransliteration =
    u"à=a,á=a,â=a,ã=a,ä=ae,å=a,æ=ae,ç=c,è=e2,é=e,ê=e,ë=e,ì=i,í=i,î=i,ï=i,ð=o,ñ=n,ò=o,ó=o,ô=o,õ=o,ö=oe,ø=o,"
    u"ù=u,ú=u,û=u,ü=ue,ý=y,þ=p,ÿ=yu,ß=ss,À=A,Á=A,Â=A,Ã=A,Ä=Ae,Å=A,Æ=AE,Ç=C,È=E,É=E,Ê=E,Ë=E,Ì=I,"
    u"Í=I,Î=I,Ï=I,Ð=D,Ñ=N,Ò=O,Ó=O,Ô=O,Õ=O,Ö=Oe,Ø=O,Ù=U,Ú=U,Û=U,Ü=Ue,Ý=Y,Þ=p,Ÿ=Y";

// One name=value line per item of the stored table.
struct TransliterationTable : TStringList {
  TransliterationTable() { SetText(TovStrings::ReplaceW(kTransliteration, u",", u"\r\n")); }
};

String Transliterate(StringView content) {
  static const TransliterationTable table;
  return TovStrings::ReplaceEachElementWEx(content, table, false);
}

bool ContainsIgnoringCase(const std::vector<String>& list, StringView s) {
  for (const String& e : list)
    if (TovStrings::EqualsW(e, s, false, true)) return true;
  return false;
}

struct CurrencyPattern {
  StringView Pattern;
  StringView Code;
};

// Searched in this order on the upper-cased text; "." stands for any
// character, and the alternatives with lower-case letters never match.
constexpr CurrencyPattern kCurrencies[] = {
    {u"EUR|EURO|€", u"EUR"},
    {u"USD|DOLLAR|AMERIKANISCHE.DOLLAR|\\$|US\\$", u"USD"},
    {u"CHF|(SFr.)|SFr|FRANKEN|SCHWEIZER.FRANKEN", u"CHF"},
    {u"RUB|RUBEL|RUSSISCHER.RUBEL", u"RUB"},
    {u"JPY|YEN|JAPANISCHER.YEN", u"JPY"},
    {u"CNY|CHINESISCHER.YUAN|YUAN", u"CNY"},
};

// Names to codes for the entries the caller's list held before. A long name
// comes before the short name it ends with, so "SCHWEIZER.FRANKEN" becomes
// "CHF" and not "SCHWEIZER.CHF".
constexpr StringView kNameSource =
    u"EURO,€,AMERIKANISCHE.DOLLAR,DOLLAR,US$,$,SCHWEIZER.FRANKEN,FRANKEN,RUSSISCHER.RUBEL,RUBEL,JAPANISCHER.YEN,YEN,"
    u"CHINESISCHER.YUAN,YUAN";
constexpr StringView kNameDestination = u"EUR,EUR,USD,USD,USD,USD,CHF,CHF,RUB,RUB,JPY,JPY,CNY,CNY";

}  // namespace

TStrings& TovStrings::GetAbbreviationList(StringView Content, std::int32_t MinLength, bool UsePointAtEnd,
                                          TStrings& ResultList) {
  String consonants;
  for (Char c : Content)
    if (kConsonants.find(c) != StringView::npos) consonants += c;
  // A word without consonants has no forms (nor has the empty word).
  if (consonants.empty()) return ResultList;
  // The word keeps its initial vowel.
  if (Content[0] != consonants[0]) consonants.insert(consonants.begin(), Content[0]);
  const StringView dot = UsePointAtEnd ? u"." : u"";
  const String transliterated = Transliterate(Content);

  std::vector<String> forms;
  const auto n_max = static_cast<std::int64_t>(Content.size()) - 1;
  for (std::int64_t n = 1; n <= n_max; ++n) {
    const String prefix = ov::Copy(Content, 1, n);
    const String tPrefix = ov::Copy(transliterated, 1, n);
    if (static_cast<std::int64_t>(prefix.size()) < MinLength) continue;
    const bool prefixUsable = IsNotEmptyW(prefix, true);
    if (n == static_cast<std::int64_t>(consonants.size()) && prefixUsable) forms.push_back(consonants + String(dot));
    if (prefixUsable) forms.push_back(prefix + String(dot));
    const String tForm = tPrefix + String(dot);
    if (tPrefix != prefix && IsNotEmptyW(tPrefix, true) && !ContainsIgnoringCase(forms, tForm))
      forms.push_back(tForm);
  }
  const String lastPrefix = ov::Copy(Content, 1, n_max);
  const String consonantForm = consonants + String(dot);
  if (static_cast<std::int64_t>(consonants.size()) > n_max && IsNotEmptyW(lastPrefix, true) &&
      !ContainsIgnoringCase(forms, consonantForm))
    ResultList.Add(consonantForm);
  for (auto it = forms.rbegin(); it != forms.rend(); ++it) ResultList.Add(*it);
  return ResultList;
}

TStrings& TovStrings::GetAllCurrencies(StringView Content, TStrings& AllCurrencies) {
  const String upper = UpperCaseStr(Content);
  // A mention becomes the code of the pattern that found it: a long name
  // such as "SCHWEIZER FRANKEN" gives its code, not "SCHWEIZER.CHF".
  ov::RegEx::Budget budget;
  for (const CurrencyPattern& currency : kCurrencies)
    ov::ForEachUsableMatch(
        ov::RegEx(currency.Pattern), upper,
        [&](StringView) {
          AllCurrencies.Add(currency.Code);
          return true;
        },
        budget);
  String text = ReplaceEachElementW(AllCurrencies.CommaText(), kNameSource, kNameDestination, false);
  text = ReplaceW(text, u" ", u"");
  text = ReplaceW(text, u",,", u",");
  if (text.starts_with(u',')) text.erase(0, 1);
  if (text.ends_with(u',')) text.pop_back();
  AllCurrencies.SetCommaText(text);
  return AllCurrencies;
}
