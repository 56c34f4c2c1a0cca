// Key lookup in the hashed object list against a plain std::unordered_map on
// the same 10,000 keys. The list folds case on every hash and comparison; the
// map compares exactly, so the ratio is the price of case-insensitive keys.
#include <benchmark/benchmark.h>

#include <unordered_map>
#include <vector>

#include "base/system/ovToolsEvo2.h"
#include "base/text/ovSortableStringLists.h"

namespace {

constexpr int kKeys = 10000;

// Word-like keys of mixed case, some with umlauts, 12 to 16 units long.
const std::vector<String>& Keys() {
  static const std::vector<String> keys = [] {
    std::vector<String> result;
    result.reserve(kKeys);
    const String stems[] = {u"Stoppwort", u"Gr\u00fc\u00dfe", u"Dokument", u"\u00c4nderung"};
    for (int i = 0; i < kKeys; ++i) {
      String key = stems[i % 4];
      key += u'_';
      key += ov::IntToStr(i);
      result.push_back(std::move(key));
    }
    return result;
  }();
  return keys;
}

// One object shared by every entry: the lookups only hand the pointer back.
TObject* Payload() {
  static TObject object;
  return &object;
}

void BM_HashList_10K_Get(benchmark::State& state) {
  TovObjectHashList list;
  for (const String& key : Keys()) list.Put(key, Payload(), false);
  for (auto _ : state) {
    for (const String& key : Keys()) benchmark::DoNotOptimize(list.Get(key));
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_HashList_10K_Get);

// The same keys asked in upper case, as callers that do not keep the spelling do.
void BM_HashList_10K_GetOtherCase(benchmark::State& state) {
  TovObjectHashList list;
  for (const String& key : Keys()) list.Put(key, Payload(), false);
  std::vector<String> asked;
  for (const String& key : Keys()) asked.push_back(UpperCaseStr(key));
  for (auto _ : state) {
    for (const String& key : asked) benchmark::DoNotOptimize(list.Get(key));
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_HashList_10K_GetOtherCase);

// Raw: exact-case lookup in the standard map.
void BM_HashList_10K_RawUnorderedMapFind(benchmark::State& state) {
  std::unordered_map<String, TObject*> map;
  for (const String& key : Keys()) map.emplace(key, Payload());
  for (auto _ : state) {
    for (const String& key : Keys()) {
      const auto found = map.find(key);
      benchmark::DoNotOptimize(found == map.end() ? nullptr : found->second);
    }
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_HashList_10K_RawUnorderedMapFind);

}  // namespace
