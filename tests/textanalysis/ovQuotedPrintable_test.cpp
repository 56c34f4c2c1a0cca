#include <gtest/gtest.h>

#include "base/text/ovStrings.h"

namespace {

TEST(TovStringsQuotedPrintable, Simple) {
  struct Case {
    AnsiStringView content, want;
  };
  const Case cases[] = {
      {"Gr=FC=DFe", "Gr\xFC\xDF" "e"},
      {"gr=fc=dfe", "gr\xFC\xDF" "e"},
      {"a=20b", "a b"},
      {"a=09b", "ab"},        // control codes are removed
      {"a=2Cb=2Ec", "ab.c"},
      {"x=DDy", "x=DDy"},     // not in the table
      {"=41=7E=7F", "=41~\x7F"},
      {"soft=\r\nbreak", "softbreak"},
      {"end=", "end="},
      // Decoded once: what "=3D" gives is not read again.
      {"=3D7E", "=7E"},
      {"a=3D\r\nb", "a=\r\nb"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TovStrings::ReplaceQuotedPrintableSimple(c.content), c.want) << c.content;
}

TEST(TovStringsQuotedPrintable, General) {
  struct Case {
    AnsiStringView content, want;
  };
  const Case cases[] = {
      {"Gr=FC=DFe", "Gr\xFC\xDF" "e"},
      {"soft=\r\nbreak", "softbreak"},
      {"a=\nb=\rc", "abc"},
      {"=G1x", "x"},          // no hex number: "=" and both characters go
      {"x=A", "x\x0A"},       // one digit at the end
      {"x=", "x"},
      {"=3D41", "=41"},
      {"=41=42=43", "ABC"},
      {"a=3d=3D", "a=="},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TovStrings::ReplaceQuotedPrintable(c.content), c.want) << c.content;
}

}  // namespace
