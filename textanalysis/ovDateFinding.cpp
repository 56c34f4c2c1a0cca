// TovStrings: date finding and cleaning (declared in base/text/ovStrings.h).
#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "base/system/ovDateTime.h"
#include "base/system/ovToolsEvo2.h"
#include "base/text/ovExceptions.h"
#include "base/text/ovStrings.h"
#include "textanalysis/internal/ovTextAnalysisTools.h"

namespace {

// The pattern pieces as the family stores them (month words included, with
// their misspellings: stored dates were found with them).
constexpr StringView kNumeric4 =
    u"([0-9]{1,2}[./\\-]{1,1}[0-9]{1,2}[./\\-]{1,1}(1|2)[0-9]{3,3})";
// The leading bar makes this an alternative to the piece before it in Join. At the head of a
// pattern it would open an empty alternative, so another piece has to come first.
constexpr StringView kNumeric2 = u"|([0-9]{1,2}[./\\-]{1,1}[0-9]{1,2}[./\\-]{1,1}[0-9]{2,2})";
constexpr StringView kYearFirst = u"((1|2)[0-9]{3,3}[./\\-]{1,1}[0-9]{1,2}[./\\-]{1,1}[0-9]{1,2})";
constexpr StringView kGermanNames =
    u"|([0-9]{1,2}[./\\- ]{0,2}(januar|febuar|märz|april|mai|juni|juli|august|september|oktober|november|dezember)"
    u"[./\\- ]{0,2}(1|2)[0-9]{3,3})";
constexpr StringView kFrenchShort =
    u"|([0-9]{1,2}[./\\- ]{0,2}(jan|fév|mar|avr|mai|jui|jul|aoû|sep|oct|nov|déc)[./\\- ]{0,2}(1|2)[0-9]{3,3})";
constexpr StringView kFrenchNames =
    u"([0-9]{1,2}[./\\-]{1,1}(janvier|février|mars|avril|mai|juin|juillet|août|septembre|octobre|novembre|décembre)"
    u"[./\\- ]{1,1}(1|2)[0-9]{3,3})";
constexpr StringView kEnglishShort =
    u"|([0-9]{1,2}[./\\-]{1,1}(jan|feb|mar|apr|mar|jun|jul|aug|sep|oct|nov|dec)[./\\- ]{1,2}(1|2)[0-9]{3,3})";
constexpr StringView kEnglishNames =
    u"|([0-9]{1,2}[./\\-]{1,1}(january|febuary|marche|april|may|juni|juli|august|september|october|november|"
    u"december)[./\\- ]{1,1}(1|2)[0-9]{3,3})";
constexpr StringView kItalianNames =
    u"([0-9]{1,2}[./\\-]{1,1}(gennaio|febbraio|marzo|aprile|maggio|giugno|luglio|agosto|settembre|ottobre|novembre|"
    u"dicembre)[./\\- ]{1,1}(1|2)[0-9]{3,3})";
constexpr StringView kSpanishShort =
    u"|([0-9]{1,2}[./\\-]{1,1}(ene|feb|mar|abr|may|jun|jul|ago|sep|oct|nov|dic)[./\\- ]{1,2}(1|2)[0-9]{3,3})";
constexpr StringView kSpanishNames =
    u"([0-9]{1,2}[./\\-]{1,1}(enero|febrero|marzo|abril|mayo|junio|julio|agosto|septiembre|octubre|noviembre|"
    u"diciembre)[./\\- ]{1,1}(1|2)[0-9]{3,3})";

// Puts nothing between the pieces. The bars that part the alternatives come from the pieces
// themselves or from an extra bar in the list.
String Join(std::initializer_list<StringView> pieces) {
  String s;
  for (StringView p : pieces) s += p;
  return s;
}

// The patterns of a country id; the names pieces 6, 9 and 11 are kept
// without their bar and get it where they do not begin a pattern.
std::vector<String> PatternsFor(StringView countryId) {
  const auto is = [&](StringView id) { return TovStrings::EqualsW(countryId, id, true, true); };
  const String bar = u"|";
  if (is(u"de")) return {Join({kNumeric4, kNumeric2, kGermanNames, kFrenchShort})};
  if (is(u"fr")) return {Join({kNumeric4, kNumeric2, bar, kFrenchNames, kEnglishShort})};
  if (is(u"en")) return {Join({kNumeric4, kNumeric2, kEnglishNames, kEnglishShort})};
  if (is(u"us")) return {Join({kYearFirst, kNumeric2, kEnglishNames, kEnglishShort})};
  if (is(u"it")) return {Join({kNumeric4, kNumeric2, bar, kItalianNames, kSpanishShort})};
  if (is(u"es")) return {Join({kNumeric4, kNumeric2, bar, kSpanishNames, kSpanishShort})};
  // Any other id tries five patterns one after the other. Finds therefore come grouped by pattern,
  // not in text order, and a text that fits several patterns is reported once for each:
  // "01.02.2012" fits kNumeric4 in both of the first two.
  return {Join({kNumeric4, kNumeric2, kGermanNames, kFrenchShort}), Join({kNumeric4, kNumeric2, kEnglishNames, kEnglishShort}),
          Join({kFrenchNames, kEnglishShort}), Join({kItalianNames, kSpanishShort}),
          Join({kSpanishNames, kSpanishShort})};
}

// Two comma lists read side by side: entry n of Source is replaced by entry n of Destination, so
// both need the same number of entries in the same order.
struct RewriteLists {
  String Source;
  String Destination;
};

// Month names to month numbers, group after group; "januar" of the first
// group also rewrites the start of "january", as the stored lists do.
const RewriteLists& MonthRewriting() {
  // Built on the first call and shared by all later ones. Callers get a reference to it and must
  // not change it.
  static const RewriteLists lists = [] {
    // The dot after the number becomes the separator before the year when the text has only a
    // blank there, since FindDates takes the blanks out afterwards.
    constexpr StringView kDotted = u"01.,02.,03.,04.,05.,06.,07.,08.,09.,10.,11.,12.";
    constexpr StringView kPlain = u"01,02,03,04,05,06,07,08,09,10,11,12";
    const std::pair<StringView, StringView> groups[] = {
        {u"januar,febuar,märz,april,mai,juni,juli,august,september,oktober,november,dezember", kDotted},
        {u"jan.,feb.,mär.,apr.,mai.,jun.,jul.,aug.,sep.,okt.,nov.,dez.", kDotted},
        {u"january, febuary, marche, april, may, juni, juli, august, september, october, november, december", kDotted},
        {u"jan.,feb.,mar.,apr.,mar.,jun.,jul.,aug.,sep.,oct.,nov.,dec.", kDotted},
        {u"janvier,février,mars,avril,mai,juin,juillet,août,septembre,octobre,novembre,décembre", kPlain},
        {u"jan.,fév.,mar.,avr.,mai.,jui.,jul.,aoû.,sep.,oct.,nov.,déc.", kPlain},
        {u"enero,febrero,marzo,abril,mayo,junio,julio,agosto,septiembre,octubre,noviembre,diciembre", kPlain},
        {u"ene.,feb.,mar.,abr.,may.,jun.,jul.,ago.,sep.,oct.,nov.,dic.", kPlain},
        {u"gennaio,febbraio,marzo,aprile,maggio,giugno,luglio,agosto,settembre,ottobre,novembre,dicembre", kPlain},
        {u"gen.,feb.,mar.,apr.,mag.,giu.,lug.,ago.,set.,ott.,nov.,dic.", kPlain},
    };
    String source, destination;
    for (const auto& [names, numbers] : groups) {
      // The comma goes between groups only and into both strings together. A comma in just one of
      // them would shift every later month against its number.
      if (!source.empty()) {
        source += u',';
        destination += u',';
      }
      source += names;
      destination += numbers;
    }
    return RewriteLists{source, destination};
  }();
  return lists;
}

// Runs each pattern of the country over the text and hands every match to onFound twice over: as
// found and as converted. Without getWithOutNames the two are the same and month names stay in.
template <class OnFound>
void FindDates(StringView content, StringView countryId, bool getWithOutNames, OnFound&& onFound) {
  // The month words in the patterns are lower case, so the search runs on a lower-case copy. The
  // match positions belong to that copy, and so do the reported texts: "12. MAI 2012" comes back
  // as "12. mai 2012".
  const String lower = LowerCaseStr(content);
  // One matching budget for all the patterns of the call.
  ov::RegEx::Budget budget;
  for (const String& pattern : PatternsFor(countryId)) {
    ov::RegEx(pattern).ForEachMatch(
        lower,
        [&](const ov::RegEx::Match& m) {
          const String found = lower.substr(m.Start, m.Length);
          String converted = found;
          if (getWithOutNames) {
            const RewriteLists& lists = MonthRewriting();
            // Names become numbers first, then the blanks go: "12. januar 2012" turns into "12.
            // 01. 2012" and then into "12.01.2012", which SplitFound can part at the dots.
            converted = TovStrings::ReplaceW(
                TovStrings::ReplaceEachElementW(converted, lists.Source, lists.Destination, false), u" ", u"");
          }
          onFound(found, converted);
          return true;
        },
        budget);
  }
}

// Day, month and year of a found text, padded; none when it does not split
// into three parts, or when its two-character year is no number (such an
// entry is passed over: it must not hide the dates after it).
std::optional<std::array<String, 3>> SplitFound(StringView text) {
  // The first separator in this fixed order wins, wherever it stands in the text. With mixed
  // separators only that one splits: "01.02-2012" is parted at the dot into two pieces and so
  // gives no date.
  StringView separator;
  for (StringView s : {StringView(u"."), StringView(u"/"), StringView(u"\\"), StringView(u"-")})
    if (text.find(s) != StringView::npos) {
      separator = s;
      break;
    }
  // Reached by texts parted by blanks alone, such as "12 mai 2012" when the names were kept.
  if (separator.empty()) return std::nullopt;
  TStringList parts;
  TovStrings::SplitStringW(text, separator, parts);
  if (parts.Count() != 3) return std::nullopt;
  // Only day and month are padded here, so "1.2.2012" gives "01", "02" and "2012". The year is
  // settled below.
  std::array<String, 3> p{TovStrings::FillStrNullW(parts[0], 2), TovStrings::FillStrNullW(parts[1], 2), parts[2]};
  if (p[2].size() == 2) {
    // The arithmetic below takes both characters for digits, so this test has to come first.
    if (!TovStrings::IsNumeric(p[2], false, false)) return std::nullopt;
    const int n = (p[2][0] - u'0') * 10 + (p[2][1] - u'0');
    // Years 00 to 70 belong to the 2000s and 71 to 99 to the 1900s: "70" becomes 2070, "71"
    // becomes 1971.
    p[2] = (n <= 70 ? u"20" : u"19") + p[2];
  }
  return p;
}

// Joins the parts with dashes whatever separator the text had, so a single format is enough to
// read them.
TDateTime DateOf(const std::array<String, 3>& p) {
  return TovDateTime::StrToDateExt(p[0] + u"-" + p[1] + u"-" + p[2], {String(u"dd-mm-yyyy")}, 0);
}

// With year, month and day in this order and padded, the sorted list of plain dates also runs in
// date order.
String IsoOf(const std::array<String, 3>& p) { return p[2] + u"-" + p[1] + u"-" + p[0]; }

// Callers take a result of 0 as "no date" and pass over it.
TDateTime ReadIso(StringView text) { return TovDateTime::StrToDateExt(text, {String(u"yyyy-mm-dd")}, 0); }

// The filter of the list operations (NOT_IN_FUTURE keeps dates before Now).
bool PassesListFilter(TFUTURE_TYPE type, TDateTime date, TDateTime now) {
  // The switch works on the number of the type, and any value but 0 and 1 lets every date through.
  // A date exactly equal to now passes neither case 0 nor case 1.
  switch (static_cast<int>(type)) {
    case 0:
      return date < now;
    case 1:
      return date > now;
    default:
      return true;
  }
}

// Shared by the plain and the name=value lists. textOf gives the date text of entry i, and entryOf
// builds what is stored from i and the ISO text. The result list is not cleared, so entries it
// already holds stay in it.
TStringList& CleanInto(TFUTURE_TYPE type, int count, const std::function<String(int)>& textOf,
                       const std::function<String(int, const String&)>& entryOf, TStringList& result) {
  // Both settings come before the first Add, because duplicates are only ignored in a sorted list.
  // They stay set on the caller's list afterwards.
  result.SetSorted(true);
  result.SetDuplicates(dupIgnore);
  // Read once, so that all entries are measured against the same moment.
  const TDateTime now = Now();
  for (int i = 0; i < count; ++i) {
    const auto parts = SplitFound(textOf(i));
    if (parts && PassesListFilter(type, DateOf(*parts), now)) result.Add(entryOf(i, IsoOf(*parts)));
  }
  return result;
}

// The newest (or oldest) of the valid dates among "yyyy-mm-dd" texts; 0 when none.
TDateTime PickDate(int count, bool newest, const std::function<String(int)>& textOf) {
  // An optional rather than a start value of 0, which would beat every negative date when the
  // newest is sought and every positive one when the oldest is.
  std::optional<TDateTime> best;
  for (int i = 0; i < count; ++i) {
    const TDateTime d = ReadIso(textOf(i));
    // Has to be skipped before the comparison, or an unreadable text would win as the oldest date.
    if (d == 0) continue;
    if (!best || (newest ? d > *best : d < *best)) best = d;
  }
  return best.value_or(0);
}

}  // namespace

// Appends to the list without clearing it. The entries are the converted texts, which the cleaning
// methods below can take as they are.
TStrings& TovStrings::GetAllDatesW(StringView Content, StringView CountryId, bool GetWithOutNames,
                                   TStrings& AllDatesList) {
  FindDates(Content, CountryId, GetWithOutNames,
            [&](const String&, const String& converted) { AllDatesList.Add(converted); });
  return AllDatesList;
}

// Each entry keeps the found text as its name and the converted one as its value, for example "12.
// mai 2012=12.05.2012". GetCleanDateHashedStringList reads the value and carries the name along.
THashedStringList& TovStrings::GetAllDatesW(StringView Content, StringView CountryId, bool GetWithOutNames,
                                            THashedStringList& AllDatesList) {
  FindDates(Content, CountryId, GetWithOutNames,
            [&](const String& found, const String& converted) { AllDatesList.Add(found + u"=" + converted); });
  return AllDatesList;
}

// Gives the dates in the order of the list and keeps repeated ones, unlike the two methods below,
// which sort and drop duplicates.
TDateTimes TovStrings::GetCleanDates(TFUTURE_TYPE FutureType, const TStrings& AllDatesList) {
  TDateTimes dates;
  dates.reserve(static_cast<std::size_t>(AllDatesList.Count()));
  const TDateTime now = Now();
  const int type = static_cast<int>(FutureType);
  for (int i = 0; i < AllDatesList.Count(); ++i) {
    const auto parts = SplitFound(AllDatesList[i]);
    if (!parts) continue;
    const TDateTime date = DateOf(*parts);
    // Unlike PassesListFilter, type 0 here also keeps a date equal to now.
    if ((type == 0 && date <= now) || (type == 1 && date > now) || (type != 0 && type != 1)) dates.push_back(date);
  }
  return dates;
}

TStringList& TovStrings::GetCleanDateWideStringList(TFUTURE_TYPE FutureType, const TStrings& AllDatesList,
                                                    TStringList& ResultWideStringList) {
  return CleanInto(
      FutureType, AllDatesList.Count(), [&](int i) { return AllDatesList[i]; },
      [](int, const String& iso) { return iso; }, ResultWideStringList);
}

THashedStringList& TovStrings::GetCleanDateHashedStringList(TFUTURE_TYPE FutureType,
                                                            const THashedStringList& AllDatesList,
                                                            THashedStringList& ResultWideStringList) {
  // Duplicates are judged on the whole entry. Two spellings of one day, such as "12. mai 2012" and
  // "12.05.2012", both stay because their names differ.
  CleanInto(
      FutureType, AllDatesList.Count(), [&](int i) { return AllDatesList.GetValueFromIndex(i); },
      [&](int i, const String& iso) { return AllDatesList.GetName(i) + u"=" + iso; }, ResultWideStringList);
  return ResultWideStringList;
}

// Newest and oldest take the greatest and smallest valid date rather than the
// last and first text of the sorted list: a text that is no date (such as
// '2012-03-2020') would otherwise be read back as another, wrong date.
double TovStrings::GetNewestDate(TFUTURE_TYPE FutureType, const TStrings& AllDatesList) {
  TStringList clean;
  GetCleanDateWideStringList(FutureType, AllDatesList, clean);
  return PickDate(clean.Count(), true, [&](int i) { return clean[i]; });
}

double TovStrings::GetOldestDate(TFUTURE_TYPE FutureType, const TStrings& AllDatesList) {
  TStringList clean;
  GetCleanDateWideStringList(FutureType, AllDatesList, clean);
  return PickDate(clean.Count(), false, [&](int i) { return clean[i]; });
}

// The caller vouches for the list with IsCleanlist: its values are then read directly as
// "yyyy-mm-dd". Otherwise the list is cleaned into a temporary one first, and AllDatesList stays
// as it was.
double TovStrings::GetNewestDate(TFUTURE_TYPE FutureType, bool IsCleanlist, const THashedStringList& AllDatesList) {
  if (!IsCleanlist) {
    THashedStringList clean;
    GetCleanDateHashedStringList(FutureType, AllDatesList, clean);
    return PickDate(clean.Count(), true, [&](int i) { return clean.GetValueFromIndex(i); });
  }
  const TDateTime now = Now();
  TDateTime best = 0;
  for (int i = 0; i < AllDatesList.Count(); ++i) {
    const TDateTime d = ReadIso(AllDatesList.GetValueFromIndex(i));
    // 0 is both the start value of best and the mark of an unreadable text, so only values above 0
    // compete, and a list without any gives 0.
    if (d <= 0 || (static_cast<int>(FutureType) == 0 && d > now)) continue;
    best = std::max(best, d);
  }
  return best;
}
