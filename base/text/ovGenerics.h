// Hash dictionaries of the toolbox: TovDictionary<K, V>, a hash map with a
// lookup with default and the renaming of a key, and TovObjectDictionary, a
// dictionary of texts to objects that can own them.
//
// Keys compare exactly (text keys: case-sensitive, unit by unit). The order of
// Keys() and Values() is unspecified.
//
// Threads: no lock; one thread at a time per dictionary, its owner guards every
// call, reads included.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/text/internal/ovStringListBase.h"
#include "base/text/ovExceptions.h"
#include "base/text/ovText.h"

template <class K, class V, class Hash = std::hash<K>>
class TovDictionary : public TObject {
 public:
  TovDictionary() = default;
  // Empty, with room for ACapacity pairs (a value below 0 counts as 0).
  explicit TovDictionary(std::int32_t ACapacity) { FItems.reserve(ACapacity > 0 ? ACapacity : 0); }
  ~TovDictionary() override = default;
  TovDictionary(const TovDictionary&) = delete;
  TovDictionary& operator=(const TovDictionary&) = delete;

  // Adds the pair; raises EListError "Duplicates not allowed" (and changes
  // nothing) when Key is already there.
  void Add(const K& Key, const V& Value) {
    if (!FItems.try_emplace(Key, Value).second) throw EListError(u"Duplicates not allowed");
  }
  // Adds the pair or replaces the value under Key.
  virtual void AddOrSetValue(const K& Key, const V& Value) { FItems.insert_or_assign(Key, Value); }
  // True and Value set when Key is there; false and Value = V{} otherwise.
  bool TryGetValue(const K& Key, V& Value) const {
    const auto found = FItems.find(Key);
    Value = found == FItems.end() ? V{} : found->second;
    return found != FItems.end();
  }
  bool ContainsKey(const K& Key) const { return FItems.find(Key) != FItems.end(); }
  // Removes the pair under Key; nothing when Key is not there.
  virtual void Remove(const K& Key) { FItems.erase(Key); }
  // Takes the pair out and hands it over (an owning dictionary frees nothing
  // here); {Key, V{}} when Key is not there.
  std::pair<K, V> ExtractPair(const K& Key) {
    auto node = FItems.extract(Key);
    if (node.empty()) return {Key, V{}};
    return {std::move(node.key()), std::move(node.mapped())};
  }
  virtual void Clear() { FItems.clear(); }
  std::int32_t Count() const { return static_cast<std::int32_t>(FItems.size()); }
  std::vector<K> Keys() const {
    std::vector<K> keys;
    keys.reserve(FItems.size());
    for (const auto& item : FItems) keys.push_back(item.first);
    return keys;
  }
  std::vector<V> Values() const {
    std::vector<V> values;
    values.reserve(FItems.size());
    for (const auto& item : FItems) values.push_back(item.second);
    return values;
  }

  // The value under Key, or Default when Key is not there.
  V GetValue(const K& Key, const V& Default) const {
    const auto found = FItems.find(Key);
    return found == FItems.end() ? Default : found->second;
  }
  // Moves the value under Key to NewKey; true when done (also when both keys
  // are equal). False, and nothing changes, when Key is not there or NewKey
  // already holds another pair. Frees nothing. Raises nothing.
  bool RenameKey(const K& Key, const K& NewKey) {
    const auto found = FItems.find(Key);
    // A missing key is not renamed into an empty pair, and a taken NewKey
    // keeps both pairs: neither may lose or invent data.
    if (found == FItems.end()) return false;
    if (FItems.key_eq()(Key, NewKey)) return true;
    if (FItems.find(NewKey) != FItems.end()) return false;
    auto node = FItems.extract(found);
    node.key() = NewKey;
    FItems.insert(std::move(node));
    return true;
  }

 protected:
  std::unordered_map<K, V, Hash> FItems;
};

// Texts to objects. With FOwnObjects the dictionary frees (deletes) the
// non-null objects it drops: Remove, Clear, the destructor, and a value that
// AddOrSetValue replaces. ExtractPair and RenameKey free nothing. An object
// must not be stored twice in an owning dictionary.
class TovObjectDictionary : public TovDictionary<String, TObject*> {
 public:
  // Empty, with room for ACapacity pairs; owns its objects when OwnObjects.
  TovObjectDictionary(std::int32_t ACapacity, bool OwnObjects);
  // Clear, then gone.
  ~TovObjectDictionary() override;

  bool FOwnObjects = false;

  // Replacing an owned value frees the old one (unless it is Value itself).
  void AddOrSetValue(const String& Key, TObject* const& Value) override;
  // Nothing when Key is not there; otherwise frees an owned value and removes the pair.
  void Remove(const String& Key) override;
  // Frees every owned value, then empties the dictionary.
  void Clear() override;
};

extern template class TovDictionary<String, TObject*>;
