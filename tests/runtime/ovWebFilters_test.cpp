// The web text filters of the network unit: style sheets and scripts shrunk,
// the attack test and its escaping, the style placeholders.
#include <gtest/gtest.h>

#include <string>

#include "runtime/ovNet.h"
#include "support/ovRaises.h"
#include "support/ovText.h"

namespace {

using ov::test::U8;

TEST(WebFilters, CompressCss) {
  struct Case {
    const char16_t* In;
    const char16_t* Out;
  };
  for (const Case& c : {
           Case{u"a {\n  color: red; /* x */\n}", u"a { color: red;  } "},
           Case{u"a {\r\n\tb: c;\r\n}\r\n", u"a { b: c; } "},
           Case{u"x\r\ry", u"x  y "},  // a lone CR breaks a line, the empty line adds a blank
           Case{u"/*! (c) */\nbody{}", u"\r\n/*! (c) */\r\n body{} "},
           Case{u"a/*!keep\n me*/b /* gone */c", u"a\r\n/*!keep\n me*/\r\nb c "},
           Case{u"a /* open", u"a /* open "},
           Case{u"p//* x */*q*/", u"p "},  // the removal joins a new "/*" that is removed as well
           Case{u"/*! first */ /*! second */", u"\r\n/*! first */\r\n \r\n/*! second */\r\n "},
           Case{u"", u""},
       }) {
    EXPECT_EQ(U8(TovNet::CompressCSS(c.In)), U8(c.Out)) << U8(c.In);
  }
}

TEST(WebFilters, CompressJavaScript) {
  struct Case {
    const char16_t* In;
    const char16_t* Out;
  };
  for (const Case& c : {
           Case{u"var a = 1; // note\nvar b = 2;", u"var a = 1; var b = 2;"},
           Case{u"var s = \"http://x\"; // c", u"var s = \"http://x\";"},
           Case{u"var s = 'a//b';", u"var s = 'a//b';"},
           Case{u"x = /\\/\\//g;", u"x = /\\/\\//g;"},
           Case{u"a = b / c / d; // e", u"a = b / c / d;"},
           Case{u"return /x/.test(y); // z", u"return /x/.test(y);"},
           Case{u"a = 1; /* one\n two */ b = 2;", u"a = 1; b = 2;"},
           Case{u"/*! keep */\nf();", u"/*! keep */ f();"},  // alone on its line: the line's trim takes the breaks
           Case{u"a(); /*! keep */ b();", u"a(); \r\n/*! keep */\r\n  b();"},
           Case{u"  lead  \n\n  trail  ", u"lead  trail"},
           Case{u"s = \"open", u"s = \"open"},
       }) {
    EXPECT_EQ(U8(TovNet::CompressJavaScript(c.In)), U8(c.Out)) << U8(c.In);
  }
}

TEST(WebFilters, XssAttackTest) {
  struct Case {
    const char16_t* Text;
    bool Full;
    const char16_t* Flags;
    bool Attack;
  };
  for (const Case& c : {
           Case{u"hello", true, u"", false},
           Case{u"<SCRIPT>", false, u"", true},
           Case{u"< script >", false, u"", true},
           Case{u"&#60;script&#62;", false, u"", true},
           Case{u"&#060;sCrIpT", false, u"", true},
           Case{u"#x3cscript", false, u"", true},
           Case{u"<img src=x>", true, u"", true},
           Case{u"<img src=x>", false, u"", false},  // not in the short list
           Case{u"a &{ b", false, u"", false},      // "&" goes before the test
           Case{u"java\u00A0script", false, u"", false},
           Case{u"JavaScript:alert(1)", false, u"", true},
           Case{u"evil", false, u"\"ev il\",other", false},
           Case{u"ev il", false, u"\"ev il\",other", false},  // blanks are removed from the text first
           Case{u"a other b", false, u"\"ev il\", other", true},
           Case{u"  ", true, u"", false},
       }) {
    SCOPED_TRACE(U8(c.Text));
    const String message = ov::test::MessageOf<Exception>(
        [&] { EXPECT_EQ(TovNet::XSSProtection(c.Text, false, false, u"", c.Full, c.Flags), c.Text); });
    EXPECT_EQ(message, c.Attack ? u"found possible XSS attack!" : u"<nothing raised>");
  }
}

TEST(WebFilters, XssEscaping) {
  EXPECT_EQ(TovNet::XSSProtection(u"a;b", true, false, u"", true, u""), u"a&#59;b");
  EXPECT_EQ(TovNet::XSSProtection(u"a;b", true, false, u";", true, u""), u"a;b");
  EXPECT_EQ(TovNet::XSSProtection(u"a;b", true, false, u" ", true, u""), u"a&#59;b");  // a blank list allows nothing
  EXPECT_EQ(TovNet::XSSProtection(u"x&y#z", true, false, u"", true, u""), u"x&amp;y&#35;z");
  EXPECT_EQ(TovNet::XSSProtection(u"\"'()/<>", true, false, u"", false, u""),
            u"&quot;&#39;&#40;&#41;&#47;&lt;&gt;");
  EXPECT_EQ(ov::test::MessageOf<Exception>([] { TovNet::XSSProtection(u"a;b", true, true, u"", true, u""); }),
            u"found possible XSS attack!");
  EXPECT_EQ(TovNet::XSSProtection(u"plain", true, true, u"", true, u""), u"plain");
}

TEST(WebFilters, ApplyStyle) {
  TovDictionary<String, Variant> style;
  EXPECT_EQ(TovNet::ApplyStyle(style, "color:[@MAIN(red)];"), "color:red;");
  style.Add(u"MAIN", Variant(u"blue"));
  style.Add(u"SIZE", Variant(12));
  style.Add(u"SELF", Variant(u"[@SELF(x)]"));
  style.Add(u"lower", Variant(u"never"));
  struct Case {
    const char* In;
    const char* Out;
  };
  for (const Case& c : {
           Case{"color:[@MAIN(red)];", "color:blue;"},
           Case{"color:[@main(red)];", "color:blue;"},  // names are upper-cased
           Case{"[@LOWER(kept)]", "kept"},              // a key stored in lower case never matches
           Case{"font:[@SIZE(10)]px [@NONE(1)]", "font:12px 1"},
           Case{"[@SIZE]", "12"},
           Case{"[@SELF(y)]!", "[@SELF(x)]!"},  // filled once, not for ever
           Case{"a [@OPEN(1) b", "a [@OPEN(1) b"},
           Case{"[@[@MAIN(x)]", "x"},  // the name runs from the first "[@" to the "("
       }) {
    EXPECT_EQ(TovNet::ApplyStyle(style, c.In), c.Out) << c.In;
  }
}

// Megabytes of placeholders, filled or dropped, and of "[@" that no "]"
// closes: each text comes out whole and in order.
TEST(WebFilters, ApplyStyleOnLargeTexts) {
  TovDictionary<String, Variant> style;
  style.Add(u"A", Variant(u"blue"));
  constexpr std::size_t kCount = 200000;
  AnsiString filled, dropped, unclosed;
  for (std::size_t i = 0; i < kCount; ++i) {
    filled += i % 2 ? "[@A]" : "[@B(1)]";
    dropped += "x[@NONE]";
    unclosed += "[@A";
  }
  AnsiString want;
  for (std::size_t i = 0; i < kCount / 2; ++i) want += "1blue";
  // Compared as truth values: a failure must not print megabytes.
  EXPECT_TRUE(TovNet::ApplyStyle(style, filled) == want);
  EXPECT_TRUE(TovNet::ApplyStyle(style, dropped) == AnsiString(kCount, 'x'));
  EXPECT_TRUE(TovNet::ApplyStyle(style, unclosed) == unclosed);
  // The first "[@" takes the text up to the one "]" as its name.
  EXPECT_TRUE(TovNet::ApplyStyle(style, unclosed + "]").empty());
}

}  // namespace
