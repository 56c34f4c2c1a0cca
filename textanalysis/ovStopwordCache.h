// The process-wide cache of stop-word lists by language id, which
// TovStrings::StemStringUseCacheW and TovStrings::DeleteStopWords (with
// UseCache) read.
//
// Safe for concurrent use: every operation takes the cache's own lock (shared
// for lookups, exclusive for changes) for the lookup or change only. A list
// once cached never changes; readers get it as a shared snapshot, so a list
// removed while a reader still uses it stays alive until that reader lets go.
// Language ids are looked up without regard to case (UpperCaseStr fold), not
// trimmed.
#pragma once

#include <memory>
#include <shared_mutex>
#include <unordered_map>

#include "base/text/ovSortableStringLists.h"
#include "base/text/ovStringList.h"
#include "base/text/ovText.h"

class TovStopwordCache : public TObject {
 public:
  // An empty cache (tests may make their own; the program uses GetInstance).
  TovStopwordCache();
  ~TovStopwordCache() override;
  TovStopwordCache(const TovStopwordCache&) = delete;
  TovStopwordCache& operator=(const TovStopwordCache&) = delete;

  // The process-wide instance, made on the first call (thread-safe) and kept
  // until the process ends.
  static TovStopwordCache& GetInstance();

  // The cached list of LanguageID, or null when the id has none.
  std::shared_ptr<const TStringList> GetListForLanguage(StringView LanguageID) const;
  // Whether the id has a cached list.
  bool IsInCache(StringView LanguageID) const;
  // Caches the list of the line-separated text (CR LF, LF or CR; an empty
  // line is an empty entry; a final line break adds none) and returns true.
  // False, and nothing changes, when the id already has a list or the text is
  // empty after the toolbox trim: remove a list before setting a new one.
  bool SetListForLanguage(StringView ListAsStringCRLFSeperated, StringView LanguageId);
  // Drops the id's list; true whether or not there was one.
  bool RemoveListForLanguage(StringView LanguageID);

 private:
  mutable std::shared_mutex FLock;
  // GUARDED_BY(FLock)
  std::unordered_map<String, std::shared_ptr<const TStringList>, ov::FoldedKeyHash, ov::FoldedKeyEqual>
      StopWordLists;
};
