// Test helper: objects whose destruction is counted, so a test can prove that
// an owning container freed an object exactly once (or not at all).
#pragma once

#include <map>
#include <memory>

#include "base/text/ovStringList.h"

namespace ov::test {

class Counted : public TObject {
 public:
  explicit Counted(int& deaths) : FDeaths(deaths) {}
  ~Counted() override { ++FDeaths; }

 private:
  int& FDeaths;
};

// Objects a container may free, each with its own death count; those it did
// not free are deleted when the pool goes.
class Pool {
 public:
  Pool() = default;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool() {
    for (auto& [object, deaths] : FObjects) {
      if (*deaths == 0) delete object;
    }
  }
  TObject* Make() {
    auto deaths = std::make_unique<int>(0);
    auto* object = new Counted(*deaths);
    FObjects.emplace(object, std::move(deaths));
    return object;
  }
  int Deaths(const TObject* object) const { return *FObjects.at(object); }

 private:
  std::map<const TObject*, std::unique_ptr<int>> FObjects;
};

}  // namespace ov::test
