// Config-string documents of 1,000 entries, as a reply or an exchange
// document carries them: building the list, writing it as XML and parsing it
// back, beside pugixml parsing the same XML text on its own. Parse ours / parse
// raw is the cost of our reader over the bare DOM.
#include <benchmark/benchmark.h>

#include <pugixml.hpp>

#include "config/ovConfigTools.h"

namespace {

constexpr int kEntries = 1000;

// Half flat entries, half nested below 20 objects, each with one attribute;
// values of mixed kinds.
void Fill(TovConfigTools& t) {
  for (int i = 0; i < kEntries; ++i) {
    const String n = ov::IntToStr(i);
    const String path = i % 2 ? u"Objects/Object " + ov::IntToStr(i % 20) + u"/Value " + n : u"Entry" + n;
    Variant value;
    switch (i % 4) {
      case 0: value = Variant(String(u"text value number ") + n); break;
      case 1: value = Variant(i); break;
      case 2: value = Variant(i * 0.25); break;
      default: value = Variant(i % 3 == 0);
    }
    const int id = t.AddConfigParam(path, value, false, false);
    t.AddAttribute(id, u"Index", Variant(String(n)));
  }
}

AnsiString Document() {
  TovConfigTools t;
  Fill(t);
  return t.BuiltConfigString(u"ovConfig", false, true, false);
}

void BM_ConfigString_Build(benchmark::State& state) {
  for (auto _ : state) {
    TovConfigTools t;
    Fill(t);
    benchmark::DoNotOptimize(t.ConfigList.Length());
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_ConfigString_Build);

void BM_ConfigString_Write(benchmark::State& state) {
  TovConfigTools t;
  Fill(t);
  for (auto _ : state) {
    AnsiString xml = t.BuiltConfigString(u"ovConfig", false, true, false);
    benchmark::DoNotOptimize(xml);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_ConfigString_Write);

void BM_ConfigString_Parse_Ours(benchmark::State& state) {
  const AnsiString xml = Document();
  for (auto _ : state) {
    TovConfigTools t;
    if (!t.ParseConfigString(xml)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(t.ConfigList.Length());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(xml.size()));
}
BENCHMARK(BM_ConfigString_Parse_Ours);

void BM_ConfigString_Parse_Raw(benchmark::State& state) {
  const AnsiString xml = Document();
  for (auto _ : state) {
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size())) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(doc.document_element());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(xml.size()));
}
BENCHMARK(BM_ConfigString_Parse_Raw);

}  // namespace
