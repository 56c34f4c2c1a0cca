/*
 * Checks how text is flattened, cut into pieces, freed of stop words and stemmed. StemStringW, as
 * list or single-word form, reads stop words from files in a folder, while StemStringUseCacheW
 * takes them from the process-wide cache, and the two forms reach different stemmer sets. The
 * order of steps differs too: the folder form drops stop words before the flattening, the cached
 * form after it, so the same sentence can give different pieces. The early tests pin single cases
 * by hand; the last one rebuilds both paths from their parts and compares them over a text holding
 * every UTF-16 unit except zero. Cached lists outlive a test unless removed, so tests that need
 * one hold it through a scoped object.
 */
#include <gtest/gtest.h>
#include <libstemmer.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/system/ovToolsEvo2.h"
#include "base/text/ovExceptions.h"
#include "base/text/ovStrings.h"
#include "textanalysis/ovTextAnalysisTestSupport.h"
#include "support/ovTempFolder.h"
#include "textanalysis/ovStopwordCache.h"

namespace {

using ov::test::Items;
using ov::test::U8;

// Runs the list form with lower-casing on and no stop words, which is why the folder can stay
// empty. With the default minSize of 1 no piece is dropped for its length.
std::vector<String> Stems(StringView content, StringView id, bool removeNumerical = false, int minSize = 1) {
  TStringList list;
  TovStrings::StemStringW(content, u"", id, true, removeNumerical, minSize, list, false);
  return Items(list);
}

// Counterpart for the cached path. With useStopWords on, the result depends on what the
// process-wide cache holds for the id at that moment, so the caller sets the list up first.
std::vector<String> CachedStems(StringView content, StringView id, bool useStopWords = false) {
  TStringList list;
  TovStrings::StemStringUseCacheW(content, id, true, false, 1, list, useStopWords);
  return Items(list);
}

// Removes a language's list from the process-wide cache when the test ends.
struct CachedList {
  // An own copy, because the destructor needs the id after the text behind the constructor's view
  // may be gone.
  String Id;
  CachedList(StringView id, StringView words) : Id(id) {
    // SetListForLanguage refuses to replace an existing list, so one left under this id would make
    // the next line fail and the test run on the wrong words.
    TovStopwordCache::GetInstance().RemoveListForLanguage(Id);
    // An ASSERT would not compile here, since it returns from the function and a constructor
    // cannot return a value. The check therefore only records the failure.
    EXPECT_TRUE(TovStopwordCache::GetInstance().SetListForLanguage(words, Id));
  }
  // Removal goes by id, not by object: of two instances alive with the same id, the first to end
  // takes the list away from the other.
  ~CachedList() { TovStopwordCache::GetInstance().RemoveListForLanguage(Id); }
};

// Each id reaches its own algorithm: the words are chosen so that the
// neighbouring algorithms (English and Porter, Danish and Norwegian, German
// and Swedish) stem them differently.
TEST(TovStringsStemming, StemsPerLanguage) {
  // One word per id, with separate expectations for the two stemmer sets, since the same id may
  // name different algorithms in them or none in one. A word that comes back unchanged, such as
  // 'corriendo' under "es" in the wide column, marks a set without a stemmer for that id.
  struct Case {
    StringView id;
    StringView word;
    StringView wide;  // StemStringW
    StringView ansi;  // StemStringUseCacheW
  };
  const Case cases[] = {
      {u"en", u"generously", u"generous", u"generous"},
      {u"po", u"generously", u"gener", u"gener"},
      {u"fr", u"chanteuses", u"chanteux", u"chanteux"},
      {u"sp", u"corriendo", u"corr", u"corriendo"},  // Spanish for StemStringW only
      {u"es", u"corriendo", u"corriendo", u"corr"},  // and for StemStringUseCacheW only
      {u"it", u"parlavano", u"parl", u"parl"},
      {u"hu", u"emberek", u"ember", u"ember"},
      {u"da", u"kvinnene", u"kvin", u"kvin"},
      {u"no", u"kvinnene", u"kvinn", u"kvinn"},
      {u"fi", u"talossa", u"talo", u"talo"},
      {u"pt", u"nacionalidade", u"nacional", u"nacional"},
      {u"ro", u"lucrurile", u"lucrur", u"lucrur"},
      {u"sw", u"flickorna", u"flick", u"flickorna"},
      {u"sv", u"flickorna", u"flickorna", u"flick"},
      {u"de", u"flickorna", u"flick", u"flickorna"},  // Swedish for the UTF-16 set, German for the 8-bit set
      {u"de", u"boligene", u"boligen", u"bolig"},
      {u" EN ", u"running", u"run", u"run"},  // ids are trimmed and compared without case
      {u"xx", u"running", u"running", u"running"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Stems(c.word, c.id), std::vector<String>{String(c.wide)}) << U8(c.id) << " " << U8(c.word);
    // For a text that is a single piece the word form must agree with the list form, so both share
    // one expectation.
    EXPECT_EQ(TovStrings::StemStringW(c.word, c.id, true, false, 1), c.wide) << U8(c.id) << " " << U8(c.word);
    EXPECT_EQ(CachedStems(c.word, c.id), std::vector<String>{String(c.ansi)}) << U8(c.id) << " " << U8(c.word);
  }
}

// Russian stems Cyrillic only, which never survives the flattening; that the
// id has a stemmer shows in MinSizeWord, which only a stemmer applies.
TEST(TovStringsStemming, RussianHasAStemmer) {
  // With a minimum of 3 the two-letter 'ab' falls away under "ru" and stays under "xx", although
  // neither id changes 'abcdef'.
  EXPECT_EQ(Stems(u"ab abcdef", u"ru", false, 3), (std::vector<String>{u"abcdef"}));
  EXPECT_EQ(Stems(u"ab abcdef", u"xx", false, 3), (std::vector<String>{u"ab", u"abcdef"}));
  // Nothing of the Cyrillic word is left to form a piece, so the list is empty and does not hold
  // one empty entry.
  EXPECT_EQ(Stems(u"Москва", u"ru"), std::vector<String>{});
}

// Varies one setting at a time on a short sentence: digits on and off, then the minimum length,
// then ids with and without a stemmer.
TEST(TovStringsStemming, FlatteningAndSplitting) {
  // Swedish under "de": 'haeuser' and 'hunde' reach the stemmer.
  EXPECT_EQ(Stems(u"Häuser, 2 Hunde!", u"de", true), (std::vector<String>{u"haeus", u"hund"}));
  // The '2' is a piece of its own with one character, so a minimum of 1 lets it pass, and the
  // minimum of 2 in the next check drops it.
  EXPECT_EQ(Stems(u"Häuser, 2 Hunde!", u"de", false), (std::vector<String>{u"haeus", u"2", u"hund"}));
  EXPECT_EQ(Stems(u"Häuser, 2 Hunde!", u"de", false, 2), (std::vector<String>{u"haeus", u"hund"}));
  // The accented letter is lost: 'Café' is 'caf'.
  EXPECT_EQ(Stems(u"Café", u"xx"), std::vector<String>{u"caf"});
  // MinSizeWord counts the piece before stemming.
  EXPECT_EQ(Stems(u"running", u"en", false, 7), std::vector<String>{u"run"});
  // 'running' has seven letters: a minimum of 7 lets it through as 'run', a minimum of 8 drops it.
  // The next check shows the same 8 having no effect under an id without a stemmer.
  EXPECT_EQ(Stems(u"running", u"en", false, 8), std::vector<String>{});
  EXPECT_EQ(Stems(u"running", u"xx", false, 8), std::vector<String>{u"running"});
  EXPECT_EQ(Stems(u"it's", u"xx"), (std::vector<String>{u"it", u"s"}));
  EXPECT_EQ(Stems(u"", u"en"), std::vector<String>{});
  EXPECT_EQ(TovStrings::StemStringW(u"", u"en", true, false, 1), u"");

  // The list is appended to, duplicates stay.
  TStringList list;
  list.Add(u"first");
  TovStrings::StemStringW(u"dogs dogs", u"", u"en", true, false, 1, list, false);
  EXPECT_EQ(Items(list), (std::vector<String>{u"first", u"dog", u"dog"}));
}

// The word form returns a text instead of filling a list, so a dropped word shows as an empty
// string and several pieces have to share the one result.
TEST(TovStringsStemming, WordOverload) {
  EXPECT_EQ(TovStrings::StemStringW(u"Running", u"en", true, false, 1), u"run");
  // Too short gives an empty text, not the word unstemmed; a caller cannot tell this from a
  // content that had no pieces.
  EXPECT_EQ(TovStrings::StemStringW(u"running", u"en", true, false, 8), u"");
  // A "word" that splits is one text with CR LF between its pieces.
  EXPECT_EQ(TovStrings::StemStringW(u"foo-bar", u"xx", true, false, 1), u"foo\r\nbar");
  // Lower-case comes out although ToLowerCase is false: the flag governs only the step before the
  // flattening, and the pieces are lower-cased in any case.
  EXPECT_EQ(TovStrings::StemStringW(u"Abc123", u"xx", false, true, 1), u"abc");
}

// The splitter on its own, without flattening or trimming. Blanks and the ignored texts both
// separate, a run of blanks counts as one separator, and empty pieces at the ends are kept, so
// callers that want words must filter them out.
TEST(TovStringsStemming, GetEachFragment) {
  struct Case {
    StringView content;
    bool toLower;
    // Comma-separated entries, each a text that separates. An entry that itself contains a comma
    // has to stand in double quotes.
    StringView ignore;
    std::vector<String> want;
  };
  const Case cases[] = {
      {u"One  Two", true, u"", {u"one", u"two"}},
      {u"One  Two", false, u"", {u"One", u"Two"}},
      {u" a b ", false, u"", {u"", u"a", u"b", u""}},  // a blank at either end gives an empty piece
      {u"", false, u"", {}},
      {u"a1b2", false, u"1,2", {u"a", u"b", u""}},
      {u"a;b,c", false, u"\";,\"", {u"a;b,c"}},  // a quoted entry is one text: ";,"
      {u"x;,y", false, u"\";,\"", {u"x", u"y"}},
      {u"AbA", false, u"a", {u"AbA"}},  // case-sensitive
  };
  for (const auto& c : cases) {
    TStringList list;
    TovStrings::GetEachFragment(c.content, c.toLower, c.ignore, list);
    EXPECT_EQ(Items(list), c.want) << U8(c.content) << " / " << U8(c.ignore);
  }
}

// A stop word goes only where a blank stands on both sides, and the match is replaced by one
// blank. In 'x a a b' the first match uses up the blank that the second 'a' would need in front of
// it, so 'x a b' remains.
TEST(TovStringsStopWords, ListOverload) {
  struct Case {
    StringView content;
    StringView words;
    // Matching ignores case whatever ignoreCase says, as 'x The y' shows. What the flag changes in
    // these cases is the returned text, which comes back lower-cased.
    bool trim, ignoreCase;
    StringView want;
  };
  const Case cases[] = {
      {u"the cat and the dog", u"the", false, false, u"the cat and dog"},  // no blank before the first 'the'
      {u"a a b", u"a", false, false, u"a b"},
      {u"x a a b", u"a", false, false, u"x a b"},  // of two in a row only the first goes
      {u"x The y", u"the", false, false, u"x y"},  // the replacement ignores case
      {u"x the, y", u"the", false, false, u"x the, y"},  // punctuation shields
      {u"a  b", u"x\r\n\r\ny", false, false, u"a b"},  // the empty line takes two blanks
      {u"  x of y  ", u"of", true, false, u"x y"},
      {u"X Of Y", u"of", false, true, u"x y"},
      {u"x and y or z", u"and\nor", false, false, u"x y z"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TovStrings::DeleteStopWords(c.content, u"", c.words, c.trim, c.ignoreCase, false), c.want)
        << U8(c.content);
}

TEST(TovStringsStopWords, FileOverloadAndStemmingWithFile) {
  // The folder form finds its list by name, 'stopList_' plus the id plus '.txt', so these file
  // names are part of what is tested.
  ov::test::TempFolder folder;
  folder.Write("stopList_en.txt", "the\r\nand\r\n");
  // The mark stands directly before the only word. If reading kept it, the entry would no longer
  // equal 'für' and the word would stay in the German check below.
  folder.Write("stopList_de.txt", "\xEF\xBB\xBF" "f\xC3\xBCr\n");  // UTF-8 with its mark
  const String file = ov::Utf8ToString(folder.File("stopList_en.txt"));
  // 'and the' goes completely, unlike two equal words in a row: each stop word gets its own pass,
  // and the blank left by the first removal serves the second.
  EXPECT_EQ(TovStrings::DeleteStopWords(u"I saw the cat and the dog", file), u"I saw cat dog");

  const String path = ov::Utf8ToString(folder.Path());
  // The folder may come bare or end in either kind of slash; the list must be found in all three
  // spellings.
  for (const String& dir : {path, path + u"/", path + u"\\"}) {
    TStringList list;
    TovStrings::StemStringW(u"I saw the cat and the dogs", dir, u"en", true, false, 1, list, true);
    EXPECT_EQ(Items(list), (std::vector<String>{u"i", u"saw", u"cat", u"dog"})) << U8(dir);
  }
  // Without UseStopWordList, or for an id without stemmer, the list is not read.
  TStringList all;
  // Five pieces means that both 'the' and the 'and' are still there, although the folder holds a
  // list with them.
  TovStrings::StemStringW(u"the cat and the dog", path, u"en", true, false, 1, all, false);
  EXPECT_EQ(all.Count(), 5);
  TStringList other;
  TovStrings::StemStringW(u"x the y", path, u"xx", true, false, 1, other, true);
  EXPECT_EQ(Items(other), (std::vector<String>{u"x", u"the", u"y"}));
  // A stop word with an umlaut, removed before the flattening.
  TStringList german;
  // The list holds 'für' and the text 'Für', so this also needs matching without regard to case.
  // After the flattening the word would read 'fuer' and match nothing.
  TovStrings::StemStringW(u"Hunde Für Katzen", path, u"de", true, false, 1, german, true);
  EXPECT_EQ(Items(german), (std::vector<String>{u"hund", u"katz"}));
  // A missing file removes nothing; DeleteStopWords itself raises.
  TStringList missing;
  TovStrings::StemStringW(u"x the y", path, u"fr", true, false, 1, missing, true);
  EXPECT_EQ(missing.Count(), 3);
  EXPECT_THROW(TovStrings::DeleteStopWords(u"x", ov::Utf8ToString(folder.File("none.txt"))), EFOpenError);
}

TEST(TovStringsStopWords, FromTheCache) {
  // In the next check the comma after 'cat' has already become a blank, so 'and' and the second
  // 'the' go. The first 'the' stays, because no blank precedes it.
  const CachedList en(u"en", u"the\r\nand");
  // Flattened before the stop words go, so 'dog,' no longer hides one.
  EXPECT_EQ(CachedStems(u"The cat, and the dog", u"en", true), (std::vector<String>{u"the", u"cat", u"dog"}));
  // A cached list alone changes nothing; it takes effect only when the call asks for stop words.
  EXPECT_EQ(CachedStems(u"The cat, and the dog", u"en", false),
            (std::vector<String>{u"the", u"cat", u"and", u"the", u"dog"}));
  // An id without a stemmer removes no stop words.
  const CachedList xx(u"xx", u"b");
  // 'b' stays although the list for "xx" is cached. The check after it shows that DeleteStopWords
  // called directly does use that list, finds it under 'XX' as well, and pays no attention to the
  // words passed in.
  EXPECT_EQ(CachedStems(u"a b c", u"xx", true), (std::vector<String>{u"a", u"b", u"c"}));
  EXPECT_EQ(TovStrings::DeleteStopWords(u"a b c", u"XX", u"ignored", false, false, true), u"a c");
  // An id without a cached list gives Content back, trimmed and lower-cased as asked.
  EXPECT_EQ(TovStrings::DeleteStopWords(u" A B ", u"none", u"b", true, true, true), u"a b");
}

// How a text becomes pieces, without a stemmer in the way: lower-cased
// before the flattening only by StemStringW and only with ToLowerCase (so
// "ẞ" and the Kelvin sign reach the flattening as "ß" and "k"), umlauts
// spelled out, accents and non-Latin letters lost, "_" kept, digits dropped
// with RemoveNumerical.
TEST(TovStringsStemming, PreparationOfPieces) {
  // Gathers the hard cases in one line: umlauts in both cases, a capital sharp s, a tab, an
  // accent, the Kelvin sign, a dotted capital I, Cyrillic, a surrogate pair and an apostrophe.
  const StringView text = u"Die HÄUSER_2, straẞe\tCafé 42 \u212Aing İst Москва \U0001F600x it's\r\n";
  struct Case {
    bool toLower, removeNumerical;
    std::vector<String> wide;  // StemStringW
    std::vector<String> ansi;  // StemStringUseCacheW
  };
  // The flag shows only in the wide column: with it 'straẞe' gives 'strasse', without it the
  // capital letter is lost and leaves 'stra' and 'e'. The ansi column is the same for both values,
  // because that path does not lower-case before it flattens.
  const Case cases[] = {
      {true,
       false,
       {u"die", u"haeuser_2", u"strasse", u"caf", u"42", u"king", u"ist", u"x", u"it", u"s"},
       {u"die", u"haeuser_2", u"stra", u"e", u"caf", u"42", u"ing", u"st", u"x", u"it", u"s"}},
      {false,
       false,
       {u"die", u"haeuser_2", u"stra", u"e", u"caf", u"42", u"ing", u"st", u"x", u"it", u"s"},
       {u"die", u"haeuser_2", u"stra", u"e", u"caf", u"42", u"ing", u"st", u"x", u"it", u"s"}},
      {true,
       true,
       {u"die", u"haeuser_", u"strasse", u"caf", u"king", u"ist", u"x", u"it", u"s"},
       {u"die", u"haeuser_", u"stra", u"e", u"caf", u"ing", u"st", u"x", u"it", u"s"}},
  };
  for (const auto& c : cases) {
    TStringList wide, ansi;
    TovStrings::StemStringW(text, u"", u"xx", c.toLower, c.removeNumerical, 1, wide, false);
    TovStrings::StemStringUseCacheW(text, u"xx", c.toLower, c.removeNumerical, 1, ansi, false);
    EXPECT_EQ(Items(wide), c.wide) << c.toLower << c.removeNumerical;
    EXPECT_EQ(Items(ansi), c.ansi) << c.toLower << c.removeNumerical;
  }
  // The same pieces as the wide list of the last case, joined by CR LF with no break after the
  // last one.
  EXPECT_EQ(TovStrings::StemStringW(text, u"xx", true, true, 1),
            u"die\r\nhaeuser_\r\nstrasse\r\ncaf\r\nking\r\nist\r\nx\r\nit\r\ns");
  // Capital umlauts are spelled out in lower-case even with ToLowerCase off, so seven letters
  // become fourteen: 'ae', 'oe', 'ue' twice over and 'ss' at the end.
  EXPECT_EQ(TovStrings::StemStringW(u"ÄÖÜäöüß", u"xx", false, false, 1), u"aeoeueaeoeuess");
  // Empty, blank, only punctuation, only lost letters: each must end as no piece at all, even with
  // the minimum of 1, and as an empty text in the word form.
  for (StringView blank : {u"", u" ", u"  \t\r\n ", u"-,.;", u"Москва"}) {
    TStringList wide, ansi;
    TovStrings::StemStringW(blank, u"", u"en", true, false, 1, wide, false);
    TovStrings::StemStringUseCacheW(blank, u"en", true, false, 1, ansi, false);
    EXPECT_EQ(wide.Count(), 0) << U8(blank);
    EXPECT_EQ(ansi.Count(), 0) << U8(blank);
    EXPECT_EQ(TovStrings::StemStringW(blank, u"en", true, false, 1), u"") << U8(blank);
  }
}

// Every id once on the same sentence, both stemmer sets; "42" is shorter
// than MinSizeWord and stays only where the id has no stemmer.
TEST(TovStringsStemming, SentencePerLanguage) {
  // 'Kvinnene_1' keeps its '_1' through the flattening and comes back unstemmed in each list
  // below, while the full stop after 'flickorna' is cut off and leaves that word to the stemmers.
  const StringView text = u"Die Häuser der Städte: running, generously 42 Kvinnene_1 flickorna.";
  struct Case {
    StringView id;
    std::vector<String> wide;
    std::vector<String> ansi;
  };
  // Read '42' as the marker: where it is listed, that set has no stemmer for the id, as in the
  // ansi list of "sp" and the wide list of "es". For "ru" its absence is the only sign of a
  // stemmer, since the words themselves do not change.
  const Case cases[] = {
      {u"en",
       {u"die", u"haeuser", u"der", u"staedt", u"run", u"generous", u"kvinnene_1", u"flickorna"},
       {u"die", u"haeuser", u"der", u"staedt", u"run", u"generous", u"kvinnene_1", u"flickorna"}},
      {u"fr",
       {u"di", u"haeus", u"der", u"staedt", u"running", u"generously", u"kvinnene_1", u"flickorn"},
       {u"di", u"haeus", u"der", u"staedt", u"running", u"generously", u"kvinnene_1", u"flickorn"}},
      {u"sp",
       {u"die", u"haeus", u"der", u"staedt", u"running", u"generously", u"kvinnene_1", u"flickorn"},
       {u"die", u"haeuser", u"der", u"staedte", u"running", u"generously", u"42", u"kvinnene_1", u"flickorna"}},
      {u"es",
       {u"die", u"haeuser", u"der", u"staedte", u"running", u"generously", u"42", u"kvinnene_1", u"flickorna"},
       {u"die", u"haeus", u"der", u"staedt", u"running", u"generously", u"kvinnene_1", u"flickorn"}},
      {u"it",
       {u"die", u"haeuser", u"der", u"staedt", u"running", u"generously", u"kvinnene_1", u"flickorn"},
       {u"die", u"haeuser", u"der", u"staedt", u"running", u"generously", u"kvinnene_1", u"flickorn"}},
      {u"hu",
       {u"di", u"haeuser", u"der", u"staedt", u"running", u"generously", u"kvinnene_1", u"flickorn"},
       {u"di", u"haeuser", u"der", u"staedt", u"running", u"generously", u"kvinnene_1", u"flickorn"}},
      {u"da",
       {u"die", u"haeus", u"der", u"staedt", u"running", u"generously", u"kvinnene_1", u"flickorna"},
       {u"die", u"haeus", u"der", u"staedt", u"running", u"generously", u"kvinnene_1", u"flickorna"}},
      {u"fi",
       {u"die", u"haeuser", u"der", u"staedt", u"running", u"generously", u"kvinnene_1", u"flickor"},
       {u"die", u"haeuser", u"der", u"staedt", u"running", u"generously", u"kvinnene_1", u"flickor"}},
      {u"no",
       {u"die", u"haeus", u"der", u"staedt", u"running", u"generously", u"kvinnene_1", u"flickorn"},
       {u"die", u"haeus", u"der", u"staedt", u"running", u"generously", u"kvinnene_1", u"flickorn"}},
      {u"po",
       {u"die", u"haeuser", u"der", u"staedt", u"run", u"gener", u"kvinnene_1", u"flickorna"},
       {u"die", u"haeuser", u"der", u"staedt", u"run", u"gener", u"kvinnene_1", u"flickorna"}},
      {u"pt",
       {u"die", u"haeus", u"der", u"staedt", u"running", u"generously", u"kvinnene_1", u"flickorn"},
       {u"die", u"haeus", u"der", u"staedt", u"running", u"generously", u"kvinnene_1", u"flickorn"}},
      {u"ro",
       {u"die", u"haeuser", u"der", u"staedt", u"running", u"generously", u"kvinnene_1", u"flickorn"},
       {u"die", u"haeuser", u"der", u"staedt", u"running", u"generously", u"kvinnene_1", u"flickorn"}},
      {u"ru",
       {u"die", u"haeuser", u"der", u"staedte", u"running", u"generously", u"kvinnene_1", u"flickorna"},
       {u"die", u"haeuser", u"der", u"staedte", u"running", u"generously", u"kvinnene_1", u"flickorna"}},
      {u"sw",
       {u"die", u"haeus", u"der", u"staedt", u"running", u"generously", u"kvinnene_1", u"flick"},
       {u"die", u"haeuser", u"der", u"staedte", u"running", u"generously", u"42", u"kvinnene_1", u"flickorna"}},
      {u"sv",
       {u"die", u"haeuser", u"der", u"staedte", u"running", u"generously", u"42", u"kvinnene_1", u"flickorna"},
       {u"die", u"haeus", u"der", u"staedt", u"running", u"generously", u"kvinnene_1", u"flick"}},
      {u"de",
       {u"die", u"haeus", u"der", u"staedt", u"running", u"generously", u"kvinnene_1", u"flick"},
       {u"die", u"haeus", u"der", u"staedt", u"running", u"generously", u"kvinnene_1", u"flickorna"}},
      {u"xx",
       {u"die", u"haeuser", u"der", u"staedte", u"running", u"generously", u"42", u"kvinnene_1", u"flickorna"},
       {u"die", u"haeuser", u"der", u"staedte", u"running", u"generously", u"42", u"kvinnene_1", u"flickorna"}},
  };
  for (const auto& c : cases) {
    TStringList wide, ansi;
    TovStrings::StemStringW(text, u"", c.id, true, false, 3, wide, false);
    TovStrings::StemStringUseCacheW(text, c.id, true, false, 3, ansi, false);
    EXPECT_EQ(Items(wide), c.wide) << U8(c.id);
    EXPECT_EQ(Items(ansi), c.ansi) << U8(c.id);
  }
}

// The operations against their definition, built from the unchanged parts
// (LowerCaseStr, FlatStringW, GetEachFragment with the stored ignore lists,
// DeleteStopWords) and libstemmer called directly.
struct Reference {
  // Every UTF-16 unit once, lone surrogates included, between words that the
  // stemmers change, and a phrase with stop words.
  static const String& Text() {
    // Built once on first use and then shared, so the repeated runs all read the same text.
    static const String text = [] {
      // Each entry ends in a blank so that the next unit cannot stick to it. The phrase also
      // starts with one, since its first 'the' could not be removed without a blank before it.
      const StringView words[] = {u"Running ",     u"Häuser ", u"generously ", u"kvinnene ",
                                  u"flickorna_2 ", u"STRAẞE ", u"Städte42 ",   u" the dogs and the cats "};
      String s;
      // The counter must be wider than 16 bits: a Char would wrap from 0xFFFF to 0 and the loop
      // would not end. Zero is left out.
      for (unsigned u = 1; u <= 0xFFFF; ++u) {
        s += static_cast<Char>(u);
        // After every 16th unit comes one word, 4095 in all, taken in turn: unit 16 is followed by
        // index 1, 'Häuser ', and unit 128 by index 0, 'Running '.
        if (u % 16 == 0) s += words[u / 16 % 8];
      }
      return s;
    }();
    return text;
  }

  // Flattens with lost characters turned into blanks, splits with lower-casing on, then drops what
  // is blank. The caller does any lower-casing of its own beforehand, because it matters for
  // letters that the flattening would lose. With removeNumerical the digits are separators, so one
  // inside a word cuts it in two.
  static std::vector<String> Pieces(const String& prepared, bool removeNumerical) {
    TStringList pieces;
    TovStrings::GetEachFragment(TovStrings::FlatStringW(prepared, u' ', true), true,
                                removeNumerical ? u"\r,1,2,3,4,5,6,7,8,9,0,\n,', " : u"\r,\n,', ", pieces);
    std::vector<String> words;
    for (const String& piece : Items(pieces))
      if (!ov::ToolboxTrim(piece).empty()) words.push_back(ov::ToolboxTrim(piece));
    return words;
  }

  // Stems with libstemmer directly and keeps one stemmer per algorithm until the process ends. The
  // algorithm must be a name libstemmer knows, because sb_stemmer_new gives null for others. The
  // map has no lock, so this is for one thread at a time.
  static String Stem(const char* algorithm, StringView word) {
    static std::map<std::string, std::unique_ptr<sb_stemmer, void (*)(sb_stemmer*)>> stemmers;
    // Looked up first because the arguments of emplace are evaluated even when the key exists,
    // which would create a stemmer just to delete it again.
    auto found = stemmers.find(algorithm);
    if (found == stemmers.end())
      found = stemmers
                  .emplace(algorithm, std::unique_ptr<sb_stemmer, void (*)(sb_stemmer*)>(
                                          sb_stemmer_new(algorithm, "UTF_8"), sb_stemmer_delete))
                  .first;
    sb_stemmer* stemmer = found->second.get();
    const std::string utf8 = ov::StringToUtf8(word);
    // The result lies in the stemmer's own buffer and holds only until its next call, so it is
    // copied at once below. Its size comes from sb_stemmer_length, which refers to the latest
    // stemming.
    const sb_symbol* stem =
        sb_stemmer_stem(stemmer, reinterpret_cast<const sb_symbol*>(utf8.data()), static_cast<int>(utf8.size()));
    const String result = ov::ToolboxTrim(ov::Utf8ToString(
        std::string(reinterpret_cast<const char*>(stem), static_cast<std::size_t>(sb_stemmer_length(stemmer)))));
    return result;
  }

  // Where two long results part ("" when they agree): printing them whole
  // would bury the failure.
  static std::string Difference(const std::vector<String>& got, const std::vector<String>& want) {
    std::size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    if (i == got.size() && i == want.size()) return "";
    // When one list is the start of the other, i is the length of the shorter one: two items
    // against three report 'item 2 of 2/3: (none) instead of' the third.
    return "item " + std::to_string(i) + " of " + std::to_string(got.size()) + "/" + std::to_string(want.size()) +
           ": " + (i < got.size() ? U8(got[i]) : "(none)") + " instead of " +
           (i < want.size() ? U8(want[i]) : "(none)");
  }
  static std::string Difference(StringView got, StringView want) {
    std::size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    if (i == got.size() && i == want.size()) return "";
    // i may equal the length of the shorter text; substr accepts that and gives an empty view, so
    // no extra check is needed.
    return "unit " + std::to_string(i) + ": " + U8(got.substr(i, 20)) + " instead of " + U8(want.substr(i, 20));
  }

  // No algorithm: the pieces pass whatever their length.
  static std::vector<String> Stems(const std::vector<String>& pieces, const char* algorithm, int minSize) {
    // The length compared is that of the unstemmed piece, and it counts only when an algorithm is
    // given, which mirrors the rule checked by hand above.
    std::vector<String> stems;
    for (const String& piece : pieces)
      if (!algorithm)
        stems.push_back(piece);
      else if (static_cast<int>(piece.size()) >= minSize)
        stems.push_back(Stem(algorithm, piece));
    return stems;
  }
};

// Runs four ids with each combination of three flags, 32 rounds in all, and compares the list
// forms each time and the word form in the 16 rounds without stop words.
TEST(TovStringsStemming, MatchesTheDefinitionOnEveryUnit) {
  const String& text = Reference::Text();
  ov::test::TempFolder folder;
  folder.Write("stopList_en.txt", "the\r\nand\r\n");
  const String path = ov::Utf8ToString(folder.Path());
  const String stopFile = ov::Utf8ToString(folder.File("stopList_en.txt"));
  // The same two words are offered through the file and through the cache. The file exists for
  // "en" only, the cached lists for "en" and "de", and "es" has a stemmer in the cached path but
  // no list.
  const CachedList cachedEn(u"en", u"the\r\nand");
  const CachedList cachedDe(u"de", u"the\r\nand");
  struct Algorithms {
    StringView id;
    // Null means that this stemmer set has nothing for the id, so the pieces are expected
    // unstemmed and unfiltered by length.
    const char* wide;
    const char* ansi;
  };
  const Algorithms ids[] = {{u"en", "english", "english"},
                            {u"de", "swedish", "german"},
                            {u"es", nullptr, "spanish"},
                            {u"xx", nullptr, nullptr}};
  for (const Algorithms& a : ids)
    for (bool toLower : {false, true})
      for (bool removeNumerical : {false, true})
        for (bool stopWords : {false, true}) {
          SCOPED_TRACE(U8(a.id) + (toLower ? " lower" : "") + (removeNumerical ? " digits" : "") +
                       (stopWords ? " stop words" : ""));
          // Tied to another flag so that both minimums are covered without doubling the rounds. At
          // 4 'the', 'and' and bare short numbers drop out, while 'dogs' and 'cats' just pass.
          const int minSize = removeNumerical ? 1 : 4;

          // Stop words go from the raw text, before lower-casing and flattening. Only "en" is
          // treated, because the folder has no list for the other ids.
          String wideText = stopWords && a.id == u"en" ? TovStrings::DeleteStopWords(text, stopFile) : text;
          if (toLower) wideText = LowerCaseStr(wideText);
          TStringList wide;
          TovStrings::StemStringW(text, path, a.id, toLower, removeNumerical, minSize, wide, stopWords);
          // Guards the comparison below, which would also succeed if both sides were empty.
          EXPECT_GT(wide.Count(), 2000);
          EXPECT_EQ(Reference::Difference(
                        Items(wide), Reference::Stems(Reference::Pieces(wideText, removeNumerical), a.wide, minSize)),
                    "");

          // Here the flattening comes first and the stop words go from its result. Swapping the
          // steps would change which words have a blank on both sides.
          String ansiText = TovStrings::FlatStringW(text, u' ', true);
          // Skipped without an algorithm, as such an id removes no stop words. For "es" no list is
          // cached, so the text only comes back trimmed and, with toLower, in lower-case.
          if (stopWords && a.ansi) ansiText = TovStrings::DeleteStopWords(ansiText, a.id, u"", true, toLower, true);
          TStringList ansi;
          TovStrings::StemStringUseCacheW(text, a.id, toLower, removeNumerical, minSize, ansi, stopWords);
          EXPECT_EQ(Reference::Difference(
                        Items(ansi), Reference::Stems(Reference::Pieces(ansiText, removeNumerical), a.ansi, minSize)),
                    "");

          if (stopWords) continue;  // the word form reads no stop words
          TStringList joined;
          for (const String& piece : Reference::Pieces(toLower ? LowerCaseStr(text) : text, removeNumerical))
            joined.Add(piece);
          // Trimming takes off the break after the last piece and leaves those between the pieces.
          const String word = ov::ToolboxTrim(joined.Text());
          // The joined text is treated as one word: its whole length is held against the minimum,
          // and it goes to the stemmer in one call with the line breaks inside. Too short gives an
          // empty text.
          const String want = !a.wide ? word
                              : static_cast<int>(word.size()) >= minSize && !word.empty()
                                  ? Reference::Stem(a.wide, word)
                                  : String();
          EXPECT_EQ(Reference::Difference(TovStrings::StemStringW(text, a.id, toLower, removeNumerical, minSize), want),
                    "");
        }
}

}  // namespace
