// TovStrings: stop words, word fragments and stemming (declared in
// base/text/ovStrings.h). The stemmers are libstemmer's Snowball algorithms.
#include <libstemmer.h>

#include <array>
#include <memory>
#include <new>

#include "base/system/ovFiles.h"
#include "base/system/ovToolsEvo2.h"
#include "base/text/ovExceptions.h"
#include "base/text/ovStrings.h"
#include "textanalysis/internal/ovTextAnalysisTools.h"
#include "textanalysis/ovStopwordCache.h"

namespace {

enum class Stemmer {
  None,
  English,
  French,
  Spanish,
  Italian,
  Hungarian,
  Danish,
  Finnish,
  Norwegian,
  Porter,
  Portuguese,
  Romanian,
  Russian,
  Swedish,
  German,
  Count_
};

// libstemmer's names, in the order of Stemmer.
constexpr std::array<const char*, static_cast<std::size_t>(Stemmer::Count_)> kAlgorithm = {
    nullptr,   "english", "french",     "spanish",  "italian", "hungarian", "danish", "finnish",
    "norwegian", "porter", "portuguese", "romanian", "russian", "swedish",   "german"};

struct LanguageRow {
  StringView Id;
  Stemmer Wide;       // StemStringW
  StringView StopFile;  // StemStringW's stop list
  Stemmer Ansi;       // StemStringUseCacheW
};

// Tested top to bottom, the first id that matches wins; "sp"/"es" and
// "sw"/"sv" each serve one family only.
constexpr LanguageRow kLanguages[] = {
    {u"en", Stemmer::English, u"stopList_en.txt", Stemmer::English},
    {u"fr", Stemmer::French, u"stopList_fr.txt", Stemmer::French},
    {u"sp", Stemmer::Spanish, u"stopList_sp.txt", Stemmer::None},
    {u"es", Stemmer::None, u"", Stemmer::Spanish},
    {u"it", Stemmer::Italian, u"stopList_it.txt", Stemmer::Italian},
    {u"hu", Stemmer::Hungarian, u"stopList_hu.txt", Stemmer::Hungarian},
    {u"da", Stemmer::Danish, u"stopList_da.txt", Stemmer::Danish},
    {u"fi", Stemmer::Finnish, u"stopList_fi.txt", Stemmer::Finnish},
    {u"no", Stemmer::Norwegian, u"stopList_no.txt", Stemmer::Norwegian},
    {u"po", Stemmer::Porter, u"stopList_po.txt", Stemmer::Porter},
    {u"pt", Stemmer::Portuguese, u"stopList_pt.txt", Stemmer::Portuguese},
    {u"ro", Stemmer::Romanian, u"stopList_ro.txt", Stemmer::Romanian},
    {u"ru", Stemmer::Russian, u"stopList_ru.txt", Stemmer::Russian},
    {u"sw", Stemmer::Swedish, u"stopList_sw.txt", Stemmer::None},
    {u"sv", Stemmer::None, u"", Stemmer::Swedish},
    // The German id stems with the Swedish algorithm here, as the stored
    // stems of the family's indexes were made that way.
    {u"de", Stemmer::Swedish, u"stopList_de.txt", Stemmer::German},
};

const LanguageRow* FindLanguage(StringView id) {
  for (const LanguageRow& row : kLanguages)
    if (TovStrings::EqualsW(id, row.Id, true, true)) return &row;
  return nullptr;
}

struct StemmerDeleter {
  void operator()(sb_stemmer* s) const noexcept { sb_stemmer_delete(s); }
};

// A libstemmer object serves one thread at a time: each thread keeps its own,
// made on first use.
sb_stemmer& StemmerOf(Stemmer which) {
  thread_local std::array<std::unique_ptr<sb_stemmer, StemmerDeleter>, static_cast<std::size_t>(Stemmer::Count_)>
      stemmers;
  auto& slot = stemmers[static_cast<std::size_t>(which)];
  if (!slot) {
    const char* name = kAlgorithm[static_cast<std::size_t>(which)];
    slot.reset(sb_stemmer_new(name, "UTF_8"));
    if (!slot) throw Exception(u"the stemmer " + ov::Ascii(name) + u" is not available");
  }
  return *slot;
}

// Flattened pieces hold ASCII only, so the 8-bit and the UTF-16 forms of an
// algorithm give the same stem; both go through UTF-8 here.
String Stem(Stemmer which, StringView word) {
  sb_stemmer& stemmer = StemmerOf(which);
  const std::string utf8 = ov::StringToUtf8(word);
  const sb_symbol* stem =
      sb_stemmer_stem(&stemmer, reinterpret_cast<const sb_symbol*>(utf8.data()), static_cast<int>(utf8.size()));
  if (!stem) throw std::bad_alloc();
  std::string_view result(reinterpret_cast<const char*>(stem), static_cast<std::size_t>(sb_stemmer_length(&stemmer)));
  while (!result.empty() && static_cast<unsigned char>(result.front()) <= 0x20) result.remove_prefix(1);
  while (!result.empty() && static_cast<unsigned char>(result.back()) <= 0x20) result.remove_suffix(1);
  return ov::Utf8ToString(result);
}

// The word split's ignore lists as the family stores them: with digits their
// entries are the ten digits and the apostrophe, without only the apostrophe.
constexpr StringView kIgnoreWithDigits = u"\r,1,2,3,4,5,6,7,8,9,0,\n,', ";
constexpr StringView kIgnoreApostrophe = u"\r,\n,', ";

String Flatten(StringView content) { return TovStrings::FlatStringW(content, u' ', true); }

void SplitWords(StringView flat, bool removeNumerical, TStrings& pieces) {
  // Room for the words at once: growing step by step moves them all many times.
  int words = 2;
  for (std::size_t i = 0; i < flat.size(); ++i)
    if (flat[i] != u' ' && (i == 0 || flat[i - 1] == u' ')) ++words;
  pieces.SetCapacity(words);
  TovStrings::GetEachFragment(flat, true, removeNumerical ? kIgnoreWithDigits : kIgnoreApostrophe, pieces);
}

void AppendStems(const TStrings& pieces, Stemmer stemmer, std::int32_t minSizeWord, TStrings& out) {
  out.SetCapacity(out.Count() + pieces.Count());
  for (int i = 0; i < pieces.Count(); ++i) {
    const String piece = pieces[i];
    if (TovStrings::IsEmptyW(piece, true)) continue;
    if (stemmer == Stemmer::None) {
      out.Add(ov::ToolboxTrim(piece));
      continue;
    }
    if (static_cast<std::int64_t>(piece.size()) < minSizeWord) continue;
    out.Add(Stem(stemmer, piece));
  }
}

String RemoveStopWords(StringView content, const TStrings& words) {
  String result(content);
  for (int i = 0; i < words.Count(); ++i) {
    String pattern(1, u' ');
    pattern += words[i];
    pattern += u' ';
    result = TovStrings::ReplaceW(result, pattern, u" ", true);
  }
  return result;
}

}  // namespace

String TovStrings::DeleteStopWords(StringView Content, StringView FilePath) {
  TStringList words;
  words.LoadFromFile(ReplaceW(FilePath, u"\\", u"/"));
  return RemoveStopWords(Content, words);
}

String TovStrings::DeleteStopWords(StringView Content, StringView LanguageId, StringView ListAsStringSeparatorCRLF,
                                   bool TrimBefore, bool IgnoreCase, bool UseCache) {
  String content(TrimBefore ? ov::ToolboxTrim(Content) : String(Content));
  if (IgnoreCase) content = LowerCaseStr(content);
  if (UseCache) {
    // An id without a cached list removes nothing.
    const auto cached = TovStopwordCache::GetInstance().GetListForLanguage(LanguageId);
    return cached ? RemoveStopWords(content, *cached) : content;
  }
  TStringList words;
  words.SetText(ListAsStringSeparatorCRLF);
  return RemoveStopWords(content, words);
}

TStrings& TovStrings::GetEachFragment(StringView Content, bool ToLower, StringView IgnoreLetterListCommaText,
                                      TStrings& WordList) {
  String content(Content);
  if (!IgnoreLetterListCommaText.empty())
    for (const String& entry : ov::CommaListEntries(IgnoreLetterListCommaText))
      content = ReplaceW(content, entry, u" ");
  if (ToLower) content = LowerCaseStr(content);
  content = RemoveMoreThenOneBlanks(content);
  SplitStringW(content, u" ", WordList);
  return WordList;
}

TStrings& TovStrings::StemStringW(StringView Content, StringView PathStemLanguageFiles, StringView LanguageID,
                                  bool ToLowerCase, bool RemoveNumerical, std::int32_t MinSizeWord,
                                  TStrings& StringList, bool UseStopWordList) {
  const LanguageRow* row = FindLanguage(LanguageID);
  const Stemmer stemmer = row ? row->Wide : Stemmer::None;
  String content(Content);
  if (UseStopWordList && stemmer != Stemmer::None) {
    String folder(PathStemLanguageFiles);
    if (!folder.empty() && !ov::IsPathDelimiter(folder.back())) folder += u'/';
    const String file = folder + String(row->StopFile);
    if (TovFiles::FileExists(file)) content = DeleteStopWords(content, file);
  }
  if (ToLowerCase) content = LowerCaseStr(content);
  TStringList pieces;
  SplitWords(Flatten(content), RemoveNumerical, pieces);
  AppendStems(pieces, stemmer, MinSizeWord, StringList);
  return StringList;
}

String TovStrings::StemStringW(StringView SingleWord, StringView LanguageID, bool ToLowerCase, bool RemoveNumerical,
                               std::int32_t MinSizeWord) {
  const LanguageRow* row = FindLanguage(LanguageID);
  const Stemmer stemmer = row ? row->Wide : Stemmer::None;
  String word(SingleWord);
  if (ToLowerCase) word = LowerCaseStr(word);
  TStringList pieces;
  SplitWords(Flatten(word), RemoveNumerical, pieces);
  const String text = ov::ToolboxTrim(pieces.Text());
  if (stemmer == Stemmer::None) return text;
  if (text.empty() || static_cast<std::int64_t>(text.size()) < MinSizeWord) return String();
  return Stem(stemmer, text);
}

TStrings& TovStrings::StemStringUseCacheW(StringView Content, StringView LanguageID, bool ToLowerCase,
                                          bool RemoveNumerical, std::int32_t MinSizeWord, TStrings& StringList,
                                          bool UseStopWordList) {
  const LanguageRow* row = FindLanguage(LanguageID);
  const Stemmer stemmer = row ? row->Ansi : Stemmer::None;
  // Flattened first, so punctuation no longer shields a stop word.
  String content = Flatten(Content);
  if (UseStopWordList && stemmer != Stemmer::None)
    content = DeleteStopWords(content, LanguageID, u"", true, ToLowerCase, true);
  TStringList pieces;
  SplitWords(content, RemoveNumerical, pieces);
  AppendStems(pieces, stemmer, MinSizeWord, StringList);
  return StringList;
}
