// TovStrings: stop words, word fragments and stemming (declared in
// base/text/ovStrings.h). The stemmers are libstemmer's Snowball algorithms.
#include <libstemmer.h>

#include <array>
#include <memory>
#include <new>
#include <string>
#include <string_view>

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

// A libstemmer object of the algorithm, made on the first word, so that a
// text without words needs none.
class LazyStemmer {
 public:
  explicit LazyStemmer(Stemmer which) : which_(which) {}

  // Flattened pieces hold ASCII only, so the 8-bit and the UTF-16 forms of an
  // algorithm give the same stem; both go through UTF-8 here. The trimmed
  // stem is left in Out.
  void Stem(std::string_view word, String& out) {
    if (!stemmer_) stemmer_ = &StemmerOf(which_);
    const sb_symbol* stem =
        sb_stemmer_stem(stemmer_, reinterpret_cast<const sb_symbol*>(word.data()), static_cast<int>(word.size()));
    if (!stem) throw std::bad_alloc();
    std::string_view result(reinterpret_cast<const char*>(stem), static_cast<std::size_t>(sb_stemmer_length(stemmer_)));
    while (!result.empty() && static_cast<unsigned char>(result.front()) <= 0x20) result.remove_prefix(1);
    while (!result.empty() && static_cast<unsigned char>(result.back()) <= 0x20) result.remove_suffix(1);
    out.clear();
    ov::AppendUtf8ToString(out, result);
  }

 private:
  Stemmer which_;
  sb_stemmer* stemmer_ = nullptr;
};

// What the flattening makes of each Latin-1 unit, lower-cased: one or two
// ASCII letters, a digit, "_" or a blank. Beyond Latin-1 it keeps nothing.
struct FlatLatin1 {
  std::array<std::array<char, 2>, 256> spelt{};
  FlatLatin1() {
    for (unsigned u = 0; u < 256; ++u) {
      const Char c = static_cast<Char>(u);
      const String flat = TovStrings::FlatStringW(StringView(&c, 1), u' ', true);
      for (std::size_t i = 0; i < flat.size() && i < 2; ++i)
        spelt[u][i] = static_cast<char>(flat[i] >= u'A' && flat[i] <= u'Z' ? flat[i] + 32 : flat[i]);
    }
  }
};

// The pieces of Content as the stemmers get them: lower-cased first when
// asked, flattened, split by GetEachFragment (always lower-casing) with one of
// the two ignore lists the family stores, "\r,1,2,3,4,5,6,7,8,9,0,\n,', " or
// "\r,\n,', ". After the flattening the lists' only effect is that the first
// drops the digits, so all of it is one pass into one ASCII text here, with
// no copy per step and no list of pieces.
class Pieces {
 public:
  Pieces(StringView content, bool lowerFirst, bool removeNumerical) {
    static const FlatLatin1 latin1;
    flat_.reserve(content.size() + content.size() / 8 + 1);
    for (Char c : content) {
      if (lowerFirst && c >= 0x80) c = ov::LowerChar(c);
      if (c >= 256) {
        flat_.push_back(' ');
        continue;
      }
      for (char a : latin1.spelt[c]) {
        if (a == 0) break;
        flat_.push_back(removeNumerical && a >= '0' && a <= '9' ? ' ' : a);
      }
    }
    for (std::size_t i = 0; i < flat_.size(); ++i)
      if (flat_[i] != ' ' && (i == 0 || flat_[i - 1] == ' ')) ++words_;
  }

  // How many pieces GetEachFragment gives, the empty ones at either end
  // included.
  int Count() const {
    if (flat_.empty()) return 0;
    return words_ + (flat_.front() == ' ' ? 1 : 0) + (flat_.back() == ' ' ? 1 : 0);
  }

  // Calls OnWord for every piece that is not empty, in order.
  template <typename F>
  void ForEach(F&& OnWord) const {
    std::size_t i = 0;
    while (i < flat_.size()) {
      while (i < flat_.size() && flat_[i] == ' ') ++i;
      const std::size_t start = i;
      while (i < flat_.size() && flat_[i] != ' ') ++i;
      if (i > start) OnWord(std::string_view(flat_).substr(start, i - start));
    }
  }

 private:
  std::string flat_;
  int words_ = 0;
};

void AppendStems(const Pieces& pieces, Stemmer which, std::int32_t minSizeWord, TStrings& out) {
  out.SetCapacity(out.Count() + pieces.Count());
  LazyStemmer stemmer(which);
  String item;
  pieces.ForEach([&](std::string_view word) {
    if (which == Stemmer::None) {
      item.assign(word.begin(), word.end());
    } else {
      if (static_cast<std::int64_t>(word.size()) < minSizeWord) return;
      stemmer.Stem(word, item);
    }
    out.Add(item);
  });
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
  String withoutStopWords;
  StringView content = Content;
  if (UseStopWordList && stemmer != Stemmer::None) {
    String folder(PathStemLanguageFiles);
    if (!folder.empty() && !ov::IsPathDelimiter(folder.back())) folder += u'/';
    const String file = folder + String(row->StopFile);
    if (TovFiles::FileExists(file)) content = withoutStopWords = DeleteStopWords(content, file);
  }
  AppendStems(Pieces(content, ToLowerCase, RemoveNumerical), stemmer, MinSizeWord, StringList);
  return StringList;
}

String TovStrings::StemStringW(StringView SingleWord, StringView LanguageID, bool ToLowerCase, bool RemoveNumerical,
                               std::int32_t MinSizeWord) {
  const LanguageRow* row = FindLanguage(LanguageID);
  const Stemmer stemmer = row ? row->Wide : Stemmer::None;
  // The pieces' list text, trimmed: the pieces joined by CR LF.
  std::string text;
  Pieces(SingleWord, ToLowerCase, RemoveNumerical).ForEach([&](std::string_view word) {
    if (!text.empty()) text += "\r\n";
    text += word;
  });
  if (stemmer == Stemmer::None) return String(text.begin(), text.end());
  String result;
  if (text.empty() || static_cast<std::int64_t>(text.size()) < MinSizeWord) return result;
  LazyStemmer(stemmer).Stem(text, result);
  return result;
}

TStrings& TovStrings::StemStringUseCacheW(StringView Content, StringView LanguageID, bool ToLowerCase,
                                          bool RemoveNumerical, std::int32_t MinSizeWord, TStrings& StringList,
                                          bool UseStopWordList) {
  const LanguageRow* row = FindLanguage(LanguageID);
  const Stemmer stemmer = row ? row->Ansi : Stemmer::None;
  // Flattened first, so punctuation no longer shields a stop word; the split
  // flattens again, which changes nothing then.
  String withoutStopWords;
  StringView content = Content;
  if (UseStopWordList && stemmer != Stemmer::None)
    content = withoutStopWords =
        DeleteStopWords(TovStrings::FlatStringW(Content, u' ', true), LanguageID, u"", true, ToLowerCase, true);
  AppendStems(Pieces(content, false, RemoveNumerical), stemmer, MinSizeWord, StringList);
  return StringList;
}
