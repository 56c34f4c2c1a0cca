#include <gtest/gtest.h>

#include <string>

#include "base/text/ovStrings.h"
#include "textanalysis/ovTextAnalysisTestSupport.h"

namespace {

using ov::test::U8;

struct Case {
  StringView html, want;
};

template <std::size_t N>
void ExpectText(const Case (&cases)[N]) {
  for (const auto& c : cases) EXPECT_EQ(TovStrings::HtmlToText(c.html), c.want) << U8(c.html);
}

TEST(TovStringsHtmlToText, Samples) {
  const Case cases[] = {
      {u"<p>Hello <b>World</b></p>", u"Hello World"},
      {u"<div>a</div><div>b</div>", u"a\r\nb"},
      {u"<p>one</p>\n\n<p>two</p>", u"one\r\ntwo"},
      {u"a<br>b<br/><br>c", u"a\r\nb\r\n\r\nc"},
      {u"x</br>y", u"x\r\ny"},
      {u"<ul><li>one</li><li>two</li></ul>", u"one\r\ntwo"},
      {u"<table><tr><td>a</td><td>b</td></tr><tr><th>c</th></tr></table>", u"a\tb\r\nc"},
      {u"  a \n\t b  ", u"a b"},
      {u"<b>a</b><i>b</i> <u>c</u>", u"ab c"},
      {u"<pre>\na  b\n  c\n</pre>d", u"a  b\r\n  c\r\nd"},
      {u"<script>var x = \"<p>\";</script>Text<style>p{}</style>", u"Text"},
      {u"<SCRIPT type=\"x\">a</scripts></Script >b", u"b"},
      {u"<!DOCTYPE html><html><head><title>T</title></head><body><h1>Head</h1><p>Para</p></body></html>",
       u"Head\r\nPara"},
      {u"a<!-- <p>x</p> -->b<!-->c<?php x ?>d", u"abcd"},
      {u"<a title=\"x>y\" href='z>'>link</a>", u"link"},
      {u"a < b and 1<2 <>", u"a < b and 1<2 <>"},
      {u"a<p class=\"x>y", u"a"},  // a tag the text ends in is dropped
      {u"a<script>b", u"a"},
      {u"a<!-- b", u"a"},
      {u"", u""},
  };
  ExpectText(cases);
}

TEST(TovStringsHtmlToText, CharacterReferences) {
  const Case cases[] = {
      {u"&lt;tag&gt; &amp; &quot;q&quot; &apos;", u"<tag> & \"q\" '"},
      {u"&#65;&#x42;&#X43;&euro;&nbsp;x", u"ABC€\u00A0x"},
      // Numeric references end at the first character that is no digit, ";" or not.
      {u"&#65&#x42 &#67x &#x44g", u"AB Cx Dg"},
      {u"&Auml;&szlig;&hellip;&mdash;", u"Äß…—"},
      {u"&unknown; &amp &lt3 &copy2020 &euro", u"&unknown; & <3 ©2020 &euro"},
      {u"&#0; &#x110000; &#xD800; &#99999999999999;", u"\uFFFD \uFFFD \uFFFD \uFFFD"},
      {u"&#128; &#x9f;", u"€ Ÿ"},  // read as Windows-1252, as browsers do
      {u"&#128512;", u"\U0001F600"},
      {u"&# &#x; & x", u"&# &#x; & x"},
      {u"a&#32;&#32;b", u"a b"},
      {u"<pre>a&#13;&#10;b</pre>", u"a\r\n\r\nb"},  // each reference is a line break
  };
  ExpectText(cases);
}

// Form controls as a page shows its text: a control's value is no page text,
// the labels of a list's options stand one to a line, a button's label is a
// word of its own.
TEST(TovStringsHtmlToText, FormControls) {
  const Case cases[] = {
      {u"Note:<textarea name=\"n\">typed <b>text</b></textarea>end", u"Note:end"},
      {u"a <TEXTAREA>x</textarea > b", u"a b"},
      {u"<input value=\"hidden\">shown<input type=\"submit\" value=\"Go\">", u"shown"},
      {u"Colour<select><option>Red</option><option selected>Green</option></select>next",
       u"Colour\r\nRed\r\nGreen\r\nnext"},
      {u"<select><optgroup label=\"L\"><option>a<option>b</optgroup></select>", u"a\r\nb"},
      {u"<button>OK</button><button>Cancel</button>", u"OK Cancel"},
      {u"Press<button type=\"submit\"><b>Send</b> now</button>!", u"Press Send now !"},
      {u"a<textarea>never closed", u"a"},
  };
  ExpectText(cases);
}

// Linear in its input: a large hostile page is converted at once.
TEST(TovStringsHtmlToText, LargeUnbalancedInput) {
  String html;
  for (int i = 0; i < 20000; ++i) html += u"<div><script></scrip </a </div>&#x";
  const String text = TovStrings::HtmlToText(html);
  EXPECT_TRUE(text.empty());
  String many;
  for (int i = 0; i < 50000; ++i) many += u"<p>x";
  EXPECT_EQ(TovStrings::HtmlToText(many).size(), 50000u * 3 - 2);
}

}  // namespace
