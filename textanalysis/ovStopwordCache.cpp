/*
 * Keeps parsed stop-word lists in one map behind a reader-writer lock: setting parses and inserts,
 * lookups hand out shared pointers, and removal drops only the map's own reference.
 */
#include "textanalysis/ovStopwordCache.h"

#include <mutex>

#include "base/text/ovStrings.h"

TovStopwordCache::TovStopwordCache() = default;

TovStopwordCache::~TovStopwordCache() = default;

TovStopwordCache& TovStopwordCache::GetInstance() {
  static TovStopwordCache instance;
  return instance;
}

std::shared_ptr<const TStringList> TovStopwordCache::GetListForLanguage(StringView LanguageID) const {
  std::shared_lock lock(FLock);
  const auto it = StopWordLists.find(LanguageID);
  // The pointer is copied while the lock is still held, so a removal right afterwards cannot free
  // the list under the caller.
  return it == StopWordLists.end() ? nullptr : it->second;
}

bool TovStopwordCache::IsInCache(StringView LanguageID) const {
  std::shared_lock lock(FLock);
  return StopWordLists.find(LanguageID) != StopWordLists.end();
}

bool TovStopwordCache::SetListForLanguage(StringView ListAsStringCRLFSeperated, StringView LanguageId) {
  if (TovStrings::IsEmptyW(ListAsStringCRLFSeperated, true)) return false;
  // Built before the lock is taken: readers never wait for the parsing.
  auto list = std::make_shared<TStringList>();
  list->SetText(ListAsStringCRLFSeperated);
  std::unique_lock lock(FLock);
  // try_emplace leaves an existing entry alone, so setting "en" after "EN" returns false. The
  // lock, declared after the list, is released before a rejected list is freed.
  return StopWordLists.try_emplace(String(LanguageId), std::move(list)).second;
}

bool TovStopwordCache::RemoveListForLanguage(StringView LanguageID) {
  std::shared_ptr<const TStringList> removed;
  {
    std::unique_lock lock(FLock);
    const auto it = StopWordLists.find(LanguageID);
    if (it == StopWordLists.end()) return true;
    removed = std::move(it->second);
    StopWordLists.erase(it);
  }
  // A list nobody reads any more is freed here, outside the lock.
  return true;
}
