/*
 * Checks the markup that TovHTML produces by comparing exact text, from single tags and attributes
 * up to whole pages. The expected pages are built line by line with Page, and Render fixes the
 * arguments a test does not vary, so that a case shows only its lists, icon, body and version. Two
 * kinds of input run through the tests: texts that must come out escaped, and ready markup that
 * must come out unchanged. The functions are called statically and the tests share no state, so
 * their order does not matter.
 */
#include "service/ovHTML.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/system/ovDateTime.h"
#include "base/system/ovOrven.h"
#include "base/text/ovExceptions.h"
#include "support/ovRaises.h"

namespace {

std::string U8(StringView s) { return ov::StringToUtf8PerUnit(s); }

// Lines joined as the page writes them.
std::string Page(std::initializer_list<std::string> lines) {
  // The last line gets its CR LF too, so an expected page always ends with a line break, as the
  // rendered one does.
  std::string page;
  for (const std::string& line : lines) page += line + "\r\n";
  return page;
}

// Being a typed vector, it also selects the list form of RenderPage. An empty literal in its place
// would select the form that takes single texts.
const std::vector<String> kNone;

// A 5.0 page whose only variable parts are the lists, favicon, body and version.
AnsiString Render(const std::vector<String>& styles, const std::vector<String>& scripts, StringView favIcon,
                  AnsiStringView body, StringView version, const std::vector<String>& metaTags = kNone) {
  // The empty sixth argument is the character set, for which the page falls back to UTF-8.
  return TovHTML::RenderPage(u"T", u"A", u"P", u"D", u"K", u"", u"de", ovHTML_5_0, metaTags, styles, scripts, favIcon,
                             body, version);
}

// The part of a page between "</head>" and its end.
std::string AfterHead(const std::string& page) { return page.substr(page.find("  </head>\r\n") + 11); }

TEST(TovHTML, SpecificationTextsBothWays) {
  struct Case {
    TovHTMLSpec spec;
    const char16_t* text;
  };
  for (const Case& c : {Case{ovHTML_Unknown, u"Unknown"}, Case{ovHTML_4_01, u"4.01"}, Case{ovHTML_5_0, u"5.0"},
                        Case{ovHTML_5_1, u"5.1"}}) {
    EXPECT_EQ(TovHTML::GetHTMLSpecificationStr(c.spec), c.text);
    EXPECT_EQ(TovHTML::GetHTMLSpecification(c.text), c.spec);
  }
  // The whole text has to match, case and blanks included: "5.00" and "4.01 " are as unknown as an
  // empty text.
  for (StringView other : {u"", u"5", u"5.00", u" 5.0", u"unknown", u"4.01 "})
    EXPECT_EQ(TovHTML::GetHTMLSpecification(other), ovHTML_Unknown);
  // 9 lies outside the named values. It gives an empty text and not "Unknown", which belongs to
  // ovHTML_Unknown alone.
  EXPECT_EQ(TovHTML::GetHTMLSpecificationStr(static_cast<TovHTMLSpec>(9)), u"");
}

TEST(TovHTML, StatusPageLinesInOrder) {
  const std::string m = U8(TovHTML::MakerName()), g = U8(TovHTML::GeneratorText());
  const std::string v = U8(TovOrven::GetProgramVersionString()), n = U8(TovOrven::GetProductCopyright());
  // 93784 = 86400 + 2 * 3600 + 3 * 60 + 4, which is one day, two hours, three minutes and four
  // seconds. Every unit is non-zero, so each shows up in the text.
  const std::string t = TovDateTime::SecToLangTime(93784);
  ASSERT_EQ(t, "1 day, 2 hours, 3 minutes and 4 seconds");
  const std::string name = U8(TovOrven::GetProgramName());

  // The comparison covers the whole page, so a change of order, indentation or line ends fails
  // here. With empty content the closing tag of the info box still stands on an indented line of
  // its own.
  EXPECT_EQ(TovHTML::GetOrvenServiceStatusPage(93784, u"ORVEN KEL DAEMON", ""),
            Page({"<!DOCTYPE html>",
                  "<html lang=\"EN\" translate=\"no\">",
                  "  <head>",
                  "    <meta charset=\"UTF-8\">",
                  "    <meta name=\"author\" content=\"" + m + "\">",
                  "    <meta name=\"publisher\" content=\"" + m + "\">",
                  "    <meta name=\"generator\" content=\"" + g + "\">",
                  "    <meta name=\"description\" content=\"Service Status\">",
                  "    <meta name=\"keywords\" content=\"\">",
                  "    <title>ORVEN KEL DAEMON Service Status</title>",
                  "    <link rel=\"stylesheet\" type=\"text/css\" href=\"/pub/ovquentarsrv.css\">",
                  "  </head>",
                  "  <body>",
                  "    <div id=\"splashbox\"><div id=\"splashcontent\"><b>ORVEN</b> KEL DAEMON</div>",
                  "    </div>",
                  "    <div id=\"infobox\"><span class=\"splashinfotext\">ORVEN KEL DAEMON version " + v +
                      " is up and running for " + t + "<br>" + n + "</span>",
                  "    </div>",
                  "  </body>",
                  "</html>"}));

  // No name given: the program's own; the record form gives the same page.
  const AnsiString own = TovHTML::GetOrvenServiceStatusPage(TovStatusPageInfo{93784, u"", ""});
  EXPECT_NE(own.find("<title>" + name + " Service Status</title>"), std::string::npos) << own;
  EXPECT_EQ(own, TovHTML::GetOrvenServiceStatusPage(93784, u"", ""));
}

TEST(TovHTML, StatusPageSetsOnlyTheFirstOrvenInBoldAndAppendsContent) {
  struct Case {
    const char16_t* name;
    const char* splash;
  };
  // The search for the word is exact in case and does not care about word borders: "xORVENy" gets
  // the bold part in its middle, "orven" gets none, and a second "ORVEN" stays plain.
  for (const Case& c : {Case{u"Kel Service", "Kel Service"}, Case{u"ORVEN ORVEN", "<b>ORVEN</b> ORVEN"},
                        Case{u"xORVENy", "x<b>ORVEN</b>y"}, Case{u"orven", "orven"}}) {
    const AnsiString page = TovHTML::GetOrvenServiceStatusPage(5, c.name, "<p>extra</p>");
    EXPECT_NE(page.find(std::string("<div id=\"splashcontent\">") + c.splash + "</div>\r\n"), std::string::npos)
        << page;
    // Only the splash box has the bold part; the info text repeats the name without markup.
    EXPECT_NE(page.find("<span class=\"splashinfotext\">" + U8(c.name) + " version "), std::string::npos);
    // The extra content is inserted as ready markup, directly before the closing tag of the info
    // box.
    EXPECT_NE(page.find("</span>\r\n    <p>extra</p></div>\r\n  </body>"), std::string::npos) << page;
  }
}

TEST(TovHTML, HostileTextsCannotBreakOutOfTheirPlace) {
  // The name ends in ORVEN so that escaping and the bold markup meet in one text. The name's own
  // characters must come out escaped while the added bold tags stay real tags.
  const String hostile = u"<script>alert(\"x\")</script> & 'q' ORVEN";
  const std::string escaped = "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; &apos;q&apos; ";

  const AnsiString status = TovHTML::GetOrvenServiceStatusPage(1, hostile, "");
  // A status page has no script element of its own, so a single hit could only come from the name.
  EXPECT_EQ(status.find("<script"), std::string::npos) << status;
  EXPECT_NE(status.find("<title>" + escaped + "ORVEN Service Status</title>"), std::string::npos) << status;
  EXPECT_NE(status.find("<div id=\"splashcontent\">" + escaped + "<b>ORVEN</b></div>"), std::string::npos);

  // Each argument carries a quote, an angle bracket or an ampersand in its own spelling, so a
  // failing line below points at the argument that came through unescaped.
  const AnsiString page = TovHTML::RenderPage(hostile, u"a\"b", u"<p>", u"d'e", u"k&l", u"utf-8\"><x", u"en\"x",
                                              ovHTML_5_1, kNone, {u"a.css\"><script>"}, {u"b.js\""}, u"f\".ico", "",
                                              u"1\"2");
  EXPECT_NE(page.find("<title>" + escaped + "ORVEN</title>"), std::string::npos);
  EXPECT_NE(page.find("content=\"a&quot;b\""), std::string::npos);
  EXPECT_NE(page.find("content=\"&lt;p&gt;\""), std::string::npos);
  EXPECT_NE(page.find("content=\"d&apos;e\""), std::string::npos);
  EXPECT_NE(page.find("content=\"k&amp;l\""), std::string::npos);
  EXPECT_NE(page.find("<meta charset=\"utf-8&quot;&gt;&lt;x\">"), std::string::npos);
  EXPECT_NE(page.find("<html lang=\"en&quot;x\" translate=\"no\">"), std::string::npos);
  // An entry that merely contains a tag further on is still treated as a reference and escaped.
  // The version is escaped as well, although it is appended after the path.
  EXPECT_NE(page.find("href=\"a.css&quot;&gt;&lt;script&gt;?v=1&quot;2\">"), std::string::npos) << page;
  EXPECT_NE(page.find("<script src=\"b.js&quot;?v=1&quot;2\"></script>"), std::string::npos);
  EXPECT_NE(page.find("href=\"f&quot;.ico?v=1&quot;2\">"), std::string::npos);

  // The link text is markup and passes unchanged, while id, class and address are attribute values
  // and get escaped. The "&" between the query parameters therefore becomes "&amp;".
  EXPECT_EQ(TovHTML::tagA(u".c\"x", u"<i>t</i>", u"/x?a=1&b=\"2\"", u"i\"d"),
            "<a id=\"i&quot;d\" class=\"c&quot;x\" href=\"/x?a=1&amp;b=&quot;2&quot;\"><i>t</i></a>\r\n");
  EXPECT_EQ(TovHTML::tagIMG(u"#m", u"a\"onerror=\"b", u""), "<img id=\"m\" src=\"a&quot;onerror=&quot;b\">\r\n");
}

TEST(TovHTML, StyleAndIdAttributes) {
  struct Case {
    const char16_t* style;
    const char* attribute;
  };
  // The first character decides: "." makes a class and "#" an id. Other text is taken as a
  // finished attribute, and a leading blank is added only where it is missing. A lone "." still
  // gives an empty class.
  for (const Case& c : {Case{u"", ""}, Case{u".box", " class=\"box\""}, Case{u"#main", " id=\"main\""},
                        Case{u" style=\"color:red\"", " style=\"color:red\""},
                        Case{u"style=\"x\"", " style=\"x\""}, Case{u".", " class=\"\""}})
    EXPECT_EQ(TovHTML::GetStyleAttribute(c.style), c.attribute) << U8(c.style);
  EXPECT_EQ(TovHTML::GetDOMIdAttribute(u""), "");
  EXPECT_EQ(TovHTML::GetDOMIdAttribute(u"x1"), " id=\"x1\"");

  // The id attribute always comes first; texts are UTF-8, contents unchanged.
  EXPECT_EQ(TovHTML::tagDIV(u".c", "\xC3\xA4<br>", u"d"), "<div id=\"d\" class=\"c\">\xC3\xA4<br></div>\r\n");
  EXPECT_EQ(TovHTML::tagSPAN(u"", u"\u00e4<br>", u""), "<span>\xC3\xA4<br></span>\r\n");
  EXPECT_EQ(TovHTML::tagP(u"#p", u"x", u"q"), "<p id=\"q\" id=\"p\">x</p>\r\n");
  EXPECT_EQ(TovHTML::tagA(u"", u"go", u"/a", u""), "<a href=\"/a\">go</a>\r\n");
  EXPECT_EQ(TovHTML::tagIMG(u" alt=\"\"", u"/i.png", u""), "<img alt=\"\" src=\"/i.png\">\r\n");
}

TEST(TovHTML, ABodyThatBringsItsOwnElementGetsNoSecondOne) {
  struct Case {
    const char* body;
    std::string rest;
  };
  // CR LF, a lone CR and a lone LF each end a line, and every line is indented by four blanks, so
  // the first line " " comes out as five. A break at the very end adds no empty line. The element
  // is recognised in lower case only, so "<BODY>" is wrapped like ordinary content.
  const std::vector<Case> cases = {
      {" \r\n\t<body id=\"b\">\nx\r</body>",
       Page({"     ", "    \t<body id=\"b\">", "    x", "    </body>", "</html>"})},
      {"<BODY>", Page({"  <body>", "    <BODY>", "  </body>", "</html>"})},
      {"a\r\nb\n\nc\r", Page({"  <body>", "    a", "    b", "    ", "    c", "  </body>", "</html>"})},
      {"", Page({"  <body>", "  </body>", "</html>"})},
  };
  for (const Case& c : cases) EXPECT_EQ(AfterHead(Render(kNone, kNone, u"", c.body, u"")), c.rest) << c.body;
}

TEST(TovHTML, VersionSuffixGoesOnReferencesButNotOnReadyElements) {
  const std::vector<String> styles = {u"/pub/a.css", u"<style>p{}</style>"};
  const std::vector<String> scripts = {u"/pub/a.js", u"<script>x()</script>"};
  for (StringView none : {u"", u"0.0.0.0"}) {
    const AnsiString page = Render(styles, scripts, u"/f.ico", "", none);
    EXPECT_EQ(page.find("?v="), std::string::npos) << page;
  }
  const AnsiString page = Render(styles, scripts, u"/f.ico", "", u"1.2.3.4", {u"<meta name=\"x\" content=\"y\">"});
  // Cuts out the part from the title to the end of the head, which fixes the order: styles, icon,
  // scripts. The ready style and script elements must appear without a suffix.
  const std::string head = page.substr(page.find("    <title>"), page.find("  </head>") - page.find("    <title>"));
  EXPECT_EQ(head, Page({"    <title>T</title>",
                        "    <link rel=\"stylesheet\" type=\"text/css\" href=\"/pub/a.css?v=1.2.3.4\">",
                        "    <style>p{}</style>",
                        "    <link rel=\"shortcut icon\" type=\"image/x-icon\" href=\"/f.ico?v=1.2.3.4\">",
                        "    <script src=\"/pub/a.js?v=1.2.3.4\"></script>", "    <script>x()</script>"}));
  // Additional meta tags come after the standard ones and before the title, outside the part cut
  // out above.
  EXPECT_NE(page.find("    <meta name=\"keywords\" content=\"K\">\r\n    <meta name=\"x\" content=\"y\">\r\n    <title>"),
            std::string::npos);
}

TEST(TovHTML, HeadOfEachSpecificationAndTheSingleForm) {
  const AnsiString old = TovHTML::RenderPage(u"T", u"", u"", u"", u"", u"", u"en", ovHTML_4_01, u"", u"", u"", u"",
                                             "", u"");
  // The 4.01 head has neither a doctype nor a lang attribute, although "en" was passed, and names
  // the character set through http-equiv.
  EXPECT_EQ(old.substr(0, old.find("    <meta name=\"author\"")),
            Page({"<html>", "  <head>", "    <meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\">"}));
  const AnsiString unknown = TovHTML::RenderPage(u"T", u"", u"", u"", u"", u"ISO-8859-1", u"", ovHTML_Unknown, u"",
                                                 u"", u"", u"", "", u"");
  // An unknown specification gets the same kind of head as 4.01. Position 0 shows that no doctype
  // precedes it, and the given character set replaces UTF-8.
  EXPECT_EQ(unknown.find("<html>\r\n  <head>\r\n    <meta http-equiv=\"content-type\" content=\"text/html; "
                         "charset=ISO-8859-1\">"),
            0u);
  EXPECT_EQ(old.find("<link"), std::string::npos);  // empty single texts add no entries
  EXPECT_EQ(old.find("<script"), std::string::npos);

  // A single text must act like a list with one entry, so both forms have to give the same page
  // byte for byte.
  const AnsiString single = TovHTML::RenderPage(u"T", u"A", u"P", u"D", u"K", u"", u"de", ovHTML_5_0, u"<meta x>",
                                                u"/s.css", u"/j.js", u"/f.ico", "b", u"9");
  EXPECT_EQ(single, Render({u"/s.css"}, {u"/j.js"}, u"/f.ico", "b", u"9", {u"<meta x>"}));

  ov::test::ExpectRaises<Exception>(
      [] {
        // GetHTMLSpecificationStr answers a value outside the enumeration with an empty text, but
        // rendering a page for one raises.
        TovHTML::RenderPage(u"", u"", u"", u"", u"", u"", u"", static_cast<TovHTMLSpec>(4), kNone, kNone, kNone, u"",
                            "", u"");
      },
      "invalid html specification");
}

}  // namespace
