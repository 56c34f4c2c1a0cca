/*
 * Frees owned objects as pairs are dropped: each method updates FItems first and deletes
 * afterwards, so an object's destructor that looks into the dictionary does not find its own pair.
 */
#include "base/text/ovGenerics.h"

template class TovDictionary<String, TObject*>;

TovObjectDictionary::TovObjectDictionary(std::int32_t ACapacity, bool OwnObjects)
    : TovDictionary<String, TObject*>(ACapacity), FOwnObjects(OwnObjects) {}

// The base destructor alone would drop the pointers without deleting the objects.
TovObjectDictionary::~TovObjectDictionary() { TovObjectDictionary::Clear(); }

void TovObjectDictionary::AddOrSetValue(const String& Key, TObject* const& Value) {
  const auto found = FItems.find(Key);
  if (found == FItems.end()) {
    FItems.emplace(Key, Value);
    return;
  }
  TObject* replaced = found->second;
  found->second = Value;
  // An owned value that nobody holds any more would leak.
  if (FOwnObjects && replaced != Value) delete replaced;
}

void TovObjectDictionary::Remove(const String& Key) {
  auto node = FItems.extract(Key);
  if (!node.empty() && FOwnObjects) delete node.mapped();
}

void TovObjectDictionary::Clear() {
  std::unordered_map<String, TObject*> items;
  // The loop below walks a local map, so destructors that add or remove pairs cannot invalidate
  // its iterator.
  items.swap(FItems);
  if (FOwnObjects) {
    for (const auto& item : items) delete item.second;
  }
}
