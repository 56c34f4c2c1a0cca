// The network unit's web text filters: style sheets and scripts shrunk line
// by line (comments beginning "/*!" kept), a test of client texts for
// script-injection patterns with optional escaping, and the placeholders
// '[@NAME(default)]' of style sheets and scripts filled from a dictionary.
//
// TovNet inherits these, so callers write TovNet::XSSProtection and so on.
// Field-less, never instantiated; every operation may run on any thread.
//
// XSSProtection is a filter for input, not an encoder for output: a text it
// lets through may still be unsafe in a given place of a page. Escape every
// text for the place it is written to (HTML text, attribute, script, URL).
#pragma once

#include "base/text/ovGenerics.h"
#include "base/text/ovText.h"
#include "base/text/ovVariant.h"

class TovWebFilters {
 public:
  TovWebFilters() = delete;

  // Comments "/*!...*/" are set aside; line breaks are unified; every line is
  // trimmed (units up to U+0020) and followed by one blank; other block
  // comments are removed; the kept comments come back each on a line of its
  // own (CR LF before and after). Blanks inside lines stay. Raises nothing.
  static String CompressCSS(StringView CSS);
  // Every line boundary becomes one blank, lines are trimmed, line and block
  // comments are dropped outside strings and regular expressions (a "/" after
  // one of *(,=:[!&|?+-~{; or "return" opens one), "/*!" comments stay on
  // lines of their own. Unterminated comments, strings and expressions are
  // left as found. Raises nothing.
  static String CompressJavaScript(StringView JavaScript);
  // Raises Exception "found possible XSS attack!" when TestString, with
  // zero runs, ";" and "&" removed, character references "#nn", "#0nn" and
  // "#xhh" decoded, blanks removed and case folded, holds one of the patterns:
  // AttackFlags (a comma text) when not empty, else the full list (FullTest)
  // or the short one. Otherwise TestString, with QuoteString escaped: ; # &
  // " ' ( ) / < > as "&#59;", "&#35;", "&amp;", "&quot;", "&#39;", "&#40;",
  // "&#41;", "&#47;", "&lt;", "&gt;" in one pass, except the characters of
  // AllowedChars (when it is not blank); with ErrorWhenQuote an escaped
  // result longer than TestString raises the same exception.
  static String XSSProtection(StringView TestString, bool QuoteString, bool ErrorWhenQuote, StringView AllowedChars,
                              bool FullTest, StringView AttackFlags);
  // Each '[@NAME(default)]' (NAME up to the first "(", upper-cased; the
  // default up to the ")" before the closing "]"; without "(" the name runs
  // to the "]" and the default is empty) becomes the text of the value that
  // StyleDefinition holds under NAME (its keys compared exactly, so stored
  // upper-cased), else the default. Replaced in one pass, linear in the
  // text: a value that holds a placeholder is not filled again. A "[@"
  // without "]" stays. Raises nothing of its own.
  static AnsiString ApplyStyle(const TovDictionary<String, Variant>& StyleDefinition, AnsiStringView CSSorJavaScript);
};
