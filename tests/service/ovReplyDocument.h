// Test helper: the entries of an XML reply document, in order, values as text.
#pragma once

#include <gtest/gtest.h>

#include <string_view>
#include <utility>
#include <vector>

#include "config/ovConfigTools.h"

namespace ov::test {

using Entries = std::vector<std::pair<String, String>>;

// The active entries of Xml; its root in Root. A document that does not
// parse fails the test and gives none.
inline Entries ReadReply(std::string_view Xml, String* Root = nullptr) {
  TovConfigTools doc;
  String root;
  EXPECT_TRUE(doc.ParseConfigString(AnsiString(Xml), root, false)) << Xml;
  if (Root) *Root = root;
  Entries entries;
  for (const TovConfigPart& part : doc.ConfigList)
    if (part.Active) entries.emplace_back(part.Param, part.Value.AsString());
  return entries;
}

// The value of the first entry Name, or "<none>".
inline String ReplyValue(const Entries& entries, StringView Name) {
  for (const auto& [n, v] : entries)
    if (n == Name) return v;
  return u"<none>";
}

}  // namespace ov::test
