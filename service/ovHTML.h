// TovHTML, the renderer of the daemon's small HTML pages: a page frame (head,
// meta lines, style sheets, scripts, a body given as text), a few element
// builders and the status page answered to "/".
//
// Pages and elements are 8-bit text. Texts given as String (title, meta
// values, tag texts, links, images, ids, styles) are written as UTF-8, each
// UTF-16 unit on its own; charset, language, favicon, version suffix and the
// entries of the meta-tag, style-sheet and script lists in Windows-1252; 8-bit
// bodies and contents unchanged. Page lines are indented by two blanks per
// level and end with CR LF.
//
// Escaping: texts that are plain text or one attribute value (title, meta
// values, charset, language, links, images, ids, classes, the status page's
// name) have "&", "<", ">", '"' and "'" written as entities, so no caller's
// text can break out of its element or attribute. Texts that are markup by
// design (bodies, contents, tag texts, entries that begin with "<", style
// texts that begin with a blank) are written as given.
//
// Field-less; every operation is stateless and safe from any thread. Only
// RenderPage raises (Exception "invalid html specification").
#pragma once

#include <cstdint>
#include <vector>

#include "base/text/ovText.h"
#include "base/text/ovTypes.h"

// The figures of the status page, filled by the host.
struct TovStatusPageInfo {
  std::uint32_t UpTime = 0;  // seconds since the service started
  String ServerName;         // "" for the program's name
  AnsiString Content;        // markup put below the info text
};

class TovHTML {
 public:
  TovHTML() = delete;

  // "Unknown", "4.01", "5.0", "5.1"; "" outside the enumeration.
  static String GetHTMLSpecificationStr(TovHTMLSpec HTMLSpec);
  // The member for exactly "4.01", "5.0" or "5.1"; ovHTML_Unknown otherwise.
  static TovHTMLSpec GetHTMLSpecification(StringView HTMLSpec);

  // The page. A Body that, toolbox-trimmed, begins with "<body" brings its
  // own body element. An empty Charset is "UTF-8"; a Version other than ""
  // and "0.0.0.0" is appended as "?v=" to every style sheet, script and
  // favicon reference (not to entries given as ready elements). Raises
  // Exception "invalid html specification" for an HTMLSpec outside the four.
  static AnsiString RenderPage(StringView Title, StringView Author, StringView Publisher, StringView Description,
                               StringView KeyWords, StringView Charset, StringView Language, TovHTMLSpec HTMLSpec,
                               const std::vector<String>& MetaTags, const std::vector<String>& StyleSheets,
                               const std::vector<String>& JavaScripts, StringView FavIcon, AnsiStringView Body,
                               StringView Version);
  // As above, each non-empty single text a one-entry list, an empty one none.
  static AnsiString RenderPage(StringView Title, StringView Author, StringView Publisher, StringView Description,
                               StringView KeyWords, StringView Charset, StringView Language, TovHTMLSpec HTMLSpec,
                               StringView MetaTag, StringView StyleSheet, StringView JavaScript, StringView FavIcon,
                               AnsiStringView Body, StringView Version);

  // The status page: the name (ServerName, else the program's name, its
  // first "ORVEN" in bold), version, up time in words and legal notice,
  // then Content; it loads "/pub/ovquentarsrv.css".
  static AnsiString GetOrvenServiceStatusPage(std::uint32_t UpTime, StringView ServerName, AnsiStringView Content);
  static AnsiString GetOrvenServiceStatusPage(const TovStatusPageInfo& Info);

  // Elements, each followed by CR LF: the id attribute, then the style
  // attribute, then the content.
  static AnsiString tagDIV(StringView Style, AnsiStringView Content, StringView DOMId);
  static AnsiString tagSPAN(StringView Style, StringView Text, StringView DOMId);
  static AnsiString tagP(StringView Style, StringView Text, StringView DOMId);
  static AnsiString tagA(StringView Style, StringView Text, StringView Link, StringView DOMId);
  static AnsiString tagIMG(StringView Style, StringView Image, StringView DOMId);

  // ' id="DOMId"', "" for an empty DOMId.
  static AnsiString GetDOMIdAttribute(StringView DOMId);
  // From Style: "" when empty; ".x" gives ' class="x"', "#x" ' id="x"'; a
  // text beginning with a blank unchanged; any other text after one blank.
  static AnsiString GetStyleAttribute(StringView Style);

  // The texts chosen at build time: the maker's name (author and publisher
  // of the status page) and the generator meta value.
  static String MakerName();
  static String GeneratorText();
};
