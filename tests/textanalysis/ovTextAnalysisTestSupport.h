// Small helpers the text-analysis tests share.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "base/text/ovStringList.h"
#include "base/text/ovText.h"
#include "support/ovText.h"

namespace ov::test {

// The entries of a list, for comparing in one assertion.
inline std::vector<String> Items(const TStrings& list) {
  std::vector<String> items;
  for (int i = 0; i < list.Count(); ++i) items.push_back(list[i]);
  return items;
}

// A list filled in place (lists cannot be moved).
struct ListOf : TStringList {
  ListOf(std::initializer_list<StringView> entries) {
    for (StringView e : entries) Add(e);
  }
};

}  // namespace ov::test
