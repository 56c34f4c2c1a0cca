/*
 * Checks how configuration entries become XML text and how such text becomes entries again. Most
 * tests fill a TovConfigTools with AddConfigParam and AddAttribute, build the text with
 * BuiltConfigString, then either inspect it with pugixml directly or feed it to a second
 * TovConfigTools, so that nothing can pass by being remembered in the writing object. Reader tests
 * start from handwritten documents instead and look at ConfigList, RootNodeName and Message after
 * the parse. The remaining tests call the lower layers directly: LoadXmlDocument with its node
 * allowance, AppendXml, and the string and node tools.
 */
#include "config/ovXML.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/crypto/ovBase64.h"
#include "base/text/ovExceptions.h"
#include "base/text/ovFormatSettings.h"
#include "base/text/ovStrings.h"
#include "base/text/ovVariantTypes.h"
#include "config/ovConfigTools.h"
#include "support/ovText.h"

namespace {

using ov::test::U8;
// Reduces a value to its text, so that checks through it compare what was read without regard to
// the variant kind that carries it.
String Str(const Variant& v) { return TovTypes::VarToStr(v); }

// The written text parsed on its own, as a peer would read it.
pugi::xml_node ParseXml(pugi::xml_document& doc, const AnsiString& xml) {
  // The returned node points into doc, so the caller has to keep doc alive while using it. A
  // failed parse is recorded with the text and the test goes on, because a function that returns a
  // value cannot use the ASSERT macros.
  const pugi::xml_parse_result r = doc.load_buffer(xml.data(), xml.size());
  EXPECT_TRUE(r) << r.description() << "\n" << xml;
  return doc.document_element();
}

class OvXMLTest : public ::testing::Test {
 protected:
  // Held as a member so that default format settings are in force for the whole test body.
  // Expected texts such as "1,5" and "01.05.2024 12:00:00" depend on them and would otherwise vary
  // with the machine's settings.
  ov::ScopedFormatSettings FPinned{ov::FormatSettings{}};
};

// --- Writer ----------------------------------------------------------------------

TEST_F(OvXMLTest, ResultReplyLayout) {
  TovConfigTools t;
  t.AddConfigParam(u"Result", Variant(true), false, false);
  t.AddConfigParam(u"Token", Variant(String(u"0123ABCD")), false, false);
  t.AddConfigParam(u"Message", Variant(String()), false, false);
  const AnsiString xml = t.BuiltConfigString(u"ovResult", false, false, false);
  // rfind with start position 0 can match at the very front or not at all, so this is a prefix
  // test. It fixes the declaration, the CR LF after it and the root name.
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<ovResult ", 0), 0u) << xml;

  pugi::xml_document doc;
  const pugi::xml_node root = ParseXml(doc, xml);
  EXPECT_STREQ(root.name(), "ovResult");
  std::string attributes;
  // Joining names and values in document order makes one comparison cover the order, the values
  // and the absence of further attributes.
  for (const pugi::xml_attribute& a : root.attributes()) attributes += std::string(a.name()) + "=" + a.value() + ";";
  EXPECT_EQ(attributes, "FormatVersion=2.0;Compressed=false;Encoding=none;");
  std::string children;
  for (const pugi::xml_node& c : root.children()) {
    // The "+attr" mark would show up for a child with any attribute. The expected text has none,
    // so plain names written without the enhanced flag get neither Type nor Name.
    children += std::string(c.name()) + "=" + c.child_value() + (c.first_attribute() ? "+attr" : "") + ";";
  }
  EXPECT_EQ(children, "Result=true;Token=0123ABCD;Message=;");
  // This is the error text of the tools object, not the entry called "Message" added above. It
  // stays empty after a successful build.
  EXPECT_TRUE(t.Message.empty());
}

TEST_F(OvXMLTest, EnhancedTypeWordsAndTexts) {
  const struct {
    Variant Value;
    const char* Type;
    // A null pointer here means the expected text is taken from VarToStrExt, for the kinds whose
    // stored form is not spelled out in the table.
    const char* Text;
  } cases[] = {
      {Variant(true), "BOOLEAN", "True"},
      {Variant(-42), "INT", "-42"},
      {Variant(std::int64_t{1} << 40), "INT64", "1099511627776"},
      {Variant(std::uint8_t{200}), "BYTE", "200"},
      // Reals in the canonical form of the stored values.
      {Variant(2.5), "DOUBLE", nullptr},
      {Variant(Currency::FromScaled(12345)), "CURRENCY", nullptr},
      {Variant::FromDateTime(45413.5), "DATE", "2024-05-01 12:00:00"},
      {Variant(String(u"Text")), "UCS4STR", "Text"},
      {Variant::FromOleStr(u"ole"), "UCS2STR", "ole"},
      {Variant::FromAnsiString("ansi"), "STRING", "ansi"},
      {Variant(), "EMPTY", ""},
      {Variant::Null(), "NULL", ""},
  };
  for (const auto& c : cases) {
    TovConfigTools t;
    t.AddConfigParam(u"V", c.Value, false, false);
    const AnsiString xml = t.BuiltConfigString(u"ovConfig", false, true, false);
    pugi::xml_document doc;
    const pugi::xml_node v = ParseXml(doc, xml).child("V");
    EXPECT_STREQ(v.attribute("Type").value(), c.Type);
    const std::string text = c.Text ? c.Text : U8(TovTypes::VarToStrExt(c.Value));
    EXPECT_EQ(v.child_value(), text) << c.Type;

    // Read back, the type word restores the kind (8-bit and OLE text arrive
    // as the one string kind of the reader).
    TovConfigTools back;
    ASSERT_TRUE(back.ParseConfigString(xml)) << U8(back.Message);
    const Variant read = back.GetConfigParam(u"V");
    // Typed values and Null are compared in their stored form, while text kinds and Empty are
    // compared as plain text, because their exact kind does not survive the trip.
    if (!ov::IsTextVarType(c.Value.VarType()) && !c.Value.IsEmpty()) {
      EXPECT_EQ(TovTypes::VarToStrExt(read), TovTypes::VarToStrExt(c.Value)) << c.Type;
      // For a non-null value both sides must be false: what was read is neither null nor a text,
      // so a number that came back as a string would fail here. For Null, either a null or a text
      // is accepted.
      EXPECT_EQ(read.IsNull() || ov::IsTextVarType(read.VarType()), c.Value.IsNull()) << c.Type;
    } else {
      EXPECT_EQ(Str(read), Str(c.Value)) << c.Type;
    }
  }
}

TEST_F(OvXMLTest, PlainTextsOfNonStringValues) {
  TovConfigTools t;
  // AddConfigParam returns the index of the new entry, which AddAttribute needs to attach
  // attributes to it.
  const int i = t.AddConfigParam(u"A", Variant(1.5), false, false);
  t.AddConfigParam(u"B", Variant(Currency::FromScaled(-5000)), false, false);
  t.AddConfigParam(u"C", Variant(1e-10), false, false);
  t.AddConfigParam(u"D", Variant(false), false, false);
  t.AddConfigParam(u"E", Variant::FromDateTime(45413.5), false, false);
  t.AddAttribute(i, u"real", Variant(1.5));
  t.AddAttribute(i, u"flag", Variant(true));
  t.AddAttribute(i, u"count", Variant(7));
  pugi::xml_document doc;
  const pugi::xml_node root = ParseXml(doc, t.BuiltConfigString(u"ovStatus", false, false, false));
  EXPECT_STREQ(root.child_value("A"), "1.5");
  // Currency is scaled by 10000, so -5000 is -0.5.
  EXPECT_STREQ(root.child_value("B"), "-0.5");
  EXPECT_STREQ(root.child_value("C"), "1E-10");
  EXPECT_STREQ(root.child_value("D"), "false");
  // 45413 is the day 2024-05-01 and the fraction .5 is noon. Without the enhanced flag the date
  // follows the format settings, whereas the enhanced form of the same value is "2024-05-01
  // 12:00:00".
  EXPECT_STREQ(root.child_value("E"), "01.05.2024 12:00:00");
  EXPECT_FALSE(root.child("A").attribute("Type"));
  // The same 1.5 is "1.5" as element text but "1,5" as an attribute: attribute values take the
  // decimal separator of the pinned settings, element texts do not.
  EXPECT_STREQ(root.child("A").attribute("real").value(), "1,5");
  EXPECT_STREQ(root.child("A").attribute("flag").value(), "true");
  EXPECT_STREQ(root.child("A").attribute("count").value(), "7");
}

TEST_F(OvXMLTest, RepeatedAndSharedPaths) {
  TovConfigTools t;
  t.AddConfigParam(u"Node", Variant(String(u"1")), false, false);
  t.AddConfigParam(u"Node", Variant(String(u"2")), false, false);
  t.AddConfigParam(u"A/B", Variant(String(u"b")), false, false);
  t.AddConfigParam(u"A/C", Variant(String(u"c")), false, false);
  const AnsiString xml = t.BuiltConfigString(u"ovNodes", false, false, false);
  // Repeating a whole path adds a second element beside the first, so duplicates are kept. A
  // shared leading part is reused: A is written once and holds both B and C.
  EXPECT_NE(xml.find("<Node>1</Node><Node>2</Node><A><B>b</B><C>c</C></A>"), std::string::npos) << xml;
}

TEST_F(OvXMLTest, EscapedNamesRoundTrip) {
  TovConfigTools t;
  t.AddConfigParam(u"1st/x y", Variant(String(u"v")), false, false);
  const AnsiString xml = t.BuiltConfigString(u"ovConfig", false, false, false);
  // A leading digit is kept behind an added "_", while a blank is replaced by one. Each changed
  // element carries its original spelling in Name.
  EXPECT_NE(xml.find("<_1st Name=\"1st\"><x_y Name=\"x y\">v</x_y></_1st>"), std::string::npos) << xml;

  TovConfigTools back;
  ASSERT_TRUE(back.ParseConfigString(xml));
  // The element in between becomes an entry of its own with an empty value, so one written
  // parameter reads back as two entries: "1st" and "1st/x y".
  ASSERT_EQ(back.ConfigList.Length(), 2);
  EXPECT_EQ(back.ConfigList[0].Param, u"1st");
  EXPECT_EQ(Str(back.ConfigList[0].Value), u"");
  EXPECT_EQ(back.ConfigList[1].Param, u"1st/x y");
  // Lookup ignores case and also accepts the element spelling, so "1ST/X_Y" finds the entry stored
  // as "1st/x y".
  EXPECT_EQ(Str(back.GetConfigParam(u"1ST/X_Y")), u"v");
  // Name has been used up for the path and must not reappear among the entry's own attributes.
  EXPECT_TRUE(back.ConfigList[1].Attributes.empty());
}

// Names XML cannot carry are written with "_" and restored from Name; the
// reply stays well-formed instead of failing as a whole.
TEST_F(OvXMLTest, NamesOutsideXmlAreCarriedInNameAttribute) {
  const struct {
    String Param;
    // One "_" stands for each character that cannot be written, so the emoji, two UTF-16 units,
    // still gives a single one. A leading "-" or "." is replaced, unlike the leading digit in
    // EscapedNamesRoundTrip, which stays behind an added "_".
    const char* Element;
  } cases[] = {
      {u"Phone (home)", "Phone__home_"},
      {u"-minus", "_minus"},
      {u".dot", "_dot"},
      {u"a&b<c>", "a_b_c_"},
      {u"Preis€", "Preis_"},
      {u"emoji\U0001F600x", "emoji_x"},
      {u"Größe", "Größe"},
      {u"a.b-c_d", "a.b-c_d"},
  };
  for (const auto& c : cases) {
    TovConfigTools t;
    t.AddConfigParam(c.Param, Variant(String(u"v")), false, false);
    // The same name again below a parent, since inner path segments have to be escaped and
    // restored just like a name at the top.
    t.AddConfigParam(u"Group/" + c.Param, Variant(String(u"w")), false, false);
    const AnsiString xml = t.BuiltConfigString(u"ovConfig", false, true, false);
    pugi::xml_document doc;
    const pugi::xml_node root = ParseXml(doc, xml);
    const pugi::xml_node e = root.first_child();
    EXPECT_STREQ(e.name(), c.Element) << U8(c.Param);
    // Name is written just when the element name differs from the parameter. For a missing
    // attribute pugixml yields an empty text, which is what the first branch expects.
    EXPECT_EQ(std::string(e.attribute("Name").value()), c.Param == ov::Utf8ToString(c.Element) ? "" : U8(c.Param));

    TovConfigTools back;
    ASSERT_TRUE(back.ParseConfigString(xml)) << U8(back.Message);
    EXPECT_EQ(Str(back.GetConfigParam(c.Param)), u"v") << U8(c.Param);
    EXPECT_EQ(Str(back.GetConfigParam(u"Group/" + c.Param)), u"w") << U8(c.Param);
    EXPECT_EQ(back.ConfigList[0].Param, c.Param);
  }
}

TEST_F(OvXMLTest, BlankSegmentAndDefaultNodeNameStayWellFormed) {
  TovConfigTools t;
  // The middle segment is a single blank. ParseXml reports a failure by itself, so the call below
  // is the whole check and the resulting names are left open.
  t.AddConfigParam(u"a/ /b", Variant(String(u"v")), false, false);
  pugi::xml_document doc;
  ParseXml(doc, t.BuiltConfigString(u"ovConfig", false, false, false));

  TovConfigTools f;
  // With names carried by attribute, DefaultNodeName supplies the element name and is escaped like
  // any other: "My Field" becomes My_Field. Name then holds the parameter, not the original
  // spelling of the element.
  f.DefaultNodeName = u"My Field";
  f.AddConfigParam(u"x(1)", Variant(String(u"v")), false, false);
  const AnsiString xml = f.BuiltConfigString(u"ovConfig", false, false, true);
  const pugi::xml_node e = ParseXml(doc, xml).first_child();
  EXPECT_STREQ(e.name(), "My_Field");
  EXPECT_STREQ(e.attribute("Name").value(), "x(1)");
}

TEST_F(OvXMLTest, WriterFailuresRaiseAndSetMessage) {
  const struct {
    String Root;
    String Param;
    String Attribute;
    // The path case uses a valid root and attribute name, so that the combination of "a/b" with
    // names by attribute is what makes it fail. The other rows leave this off and break one name
    // each.
    bool ByAttrib;
    const char16_t* Message;
  } cases[] = {
      {u"ovConfig", u"a/b", u"k", true, u"node paths and nodenamebyattribute is not supported"},
      {u"bad root", u"a", u"k", false, u"invalid root element name (bad root)"},
      {u"ovConfig", u"a", u"bad name", false, u"invalid attribute name (bad name)"},
      {u"ovConfig", u"a", u"ns:x", false, u"invalid attribute name (ns:x)"},
  };
  for (const auto& c : cases) {
    TovConfigTools t;
    t.AddAttribute(t.AddConfigParam(c.Param, Variant(1), false, false), c.Attribute, Variant(1));
    try {
      t.BuiltConfigString(c.Root, false, false, c.ByAttrib);
      // Reached when the build did not raise, which would otherwise let the case pass without a
      // check.
      ADD_FAILURE() << "no exception for " << U8(c.Message);
    } catch (const Exception& e) {
      // Both ways of learning about the failure must agree: the exception and the Message left on
      // the object carry the same text.
      EXPECT_EQ(e.Message(), c.Message);
      EXPECT_EQ(t.Message, c.Message);
    }
  }
}

TEST_F(OvXMLTest, NodeNameByAttribute) {
  TovConfigTools t;
  const int i = t.AddConfigParam(u"Colour", Variant(String(u"red")), false, false);
  t.AddAttribute(i, u"Hint", Variant(String(u"h")));
  const AnsiString xml = t.BuiltConfigString(u"ovConfig", false, false, true);
  // Field is the element name when DefaultNodeName is not set. Name comes first and the entry's
  // own attributes follow it.
  EXPECT_NE(xml.find("<Field Name=\"Colour\" Hint=\"h\">red</Field>"), std::string::npos) << xml;
  TovConfigTools back;
  ASSERT_TRUE(back.ParseConfigString(xml));
  EXPECT_EQ(Str(back.GetConfigParam(u"colour")), u"red");
  EXPECT_EQ(Str(back.GetAttribute(u"colour", u"Hint", Variant(), false)), u"h");
}

TEST_F(OvXMLTest, TextsKeepWhatXmlCanCarry) {
  // Element texts lose line-feed-only line ends to CR LF on reading;
  // attribute values come back as written; compressed values bypass the XML
  // character rules and come back exactly.
  const struct {
    String In;
    // A text of bare line feeds is read with CR LF, but one that already holds a CR LF is left
    // alone: in "line1\r\nline2\n" the last line feed stays single. Characters XML forbids,
    // including half of a surrogate pair, become one blank each.
    String Element;
    String Attribute;
  } cases[] = {
      {u"a\x01" u"b\x1F" u"c\tx", u"a b c\tx", u"a b c\tx"},
      {u"<&>\"'", u"<&>\"'", u"<&>\"'"},
      {u"line1\nline2", u"line1\r\nline2", u"line1\nline2"},
      {u"line1\r\nline2\n", u"line1\r\nline2\n", u"line1\r\nline2\n"},
      {u"cr\ronly", u"cr\ronly", u"cr\ronly"},
      {u"pair \U0001F600 kept", u"pair \U0001F600 kept", u"pair \U0001F600 kept"},
      {String(u"lone \xD800 half"), u"lone   half", u"lone   half"},
      {u"\uFFFE\uFFFF", u"  ", u"  "},
      {u"   ", u"   ", u"   "},
  };
  for (const bool compress : {false, true}) {
    for (const bool enhanced : {false, true}) {
      for (const auto& c : cases) {
        TovConfigTools t;
        const int i = t.AddConfigParam(u"V", Variant(c.In), false, false);
        t.AddAttribute(i, u"attr", Variant(c.In));
        const AnsiString xml = t.BuiltConfigString(u"ovConfig", compress, enhanced, false);
        TovConfigTools back;
        ASSERT_TRUE(back.ParseConfigString(xml)) << U8(back.Message);
        // A compressed value must equal the input itself, forbidden characters included, whereas
        // an uncompressed one is expected in the form the element column gives.
        EXPECT_EQ(Str(back.GetConfigParam(u"V")), compress ? c.In : c.Element)
            << U8(c.In) << " compress " << compress << " enhanced " << enhanced;
        // Compression does not reach attributes, so the same expectation holds for all four flag
        // combinations.
        EXPECT_EQ(Str(back.GetAttribute(u"V", u"attr", Variant(), true)), c.Attribute) << U8(c.In);
      }
    }
  }
}

TEST_F(OvXMLTest, BinaryValuesInBase64Lines) {
  AnsiString bytes;
  // The product is cut to its low byte. As 7 is odd, the first 256 steps produce all 256 byte
  // values once, so zero, control and high bytes are all covered.
  for (int i = 0; i < 300; ++i) bytes += static_cast<char>(i * 7);
  TovConfigTools t;
  t.AddConfigParam(u"Blob", Variant::FromAnsiString(bytes), true, false);
  // An empty binary value must come back as an empty one, and it sits below a parent so that the
  // path adds an entry.
  t.AddConfigParam(u"Dir/Blob", Variant::FromAnsiString(""), true, false);
  for (const bool compress : {false, true}) {
    for (const bool enhanced : {false, true}) {
      const AnsiString xml = t.BuiltConfigString(u"ovConfig", compress, enhanced, false);
      pugi::xml_document doc;
      const pugi::xml_node blob = ParseXml(doc, xml).child("Blob");
      // BINARY is written even without the enhanced flag, since the reader needs the word to turn
      // the text back into bytes.
      EXPECT_STREQ(blob.attribute("Type").value(), "BINARY");
      if (!compress) {
        const std::string text = blob.child_value();
        EXPECT_EQ(text, TovBase64::StrToBase64(bytes, true));
        // Lines are 76 characters long. The first break is at 76, the second line starts at 78
        // behind the two break characters, and its own break is at 78 + 76 = 154.
        EXPECT_EQ(text.find("\r\n"), 76u);
        EXPECT_EQ(text.find("\r\n", 78), 154u);
      }
      TovConfigTools back;
      ASSERT_TRUE(back.ParseConfigString(xml)) << U8(back.Message);
      // Blob, Dir and Dir/Blob: the parent takes index 1, so the empty value is at index 2.
      ASSERT_EQ(back.ConfigList.Length(), 3);
      EXPECT_TRUE(back.ConfigList[0].Binary);
      EXPECT_EQ(back.ConfigList[0].Value.VarType(), varString);
      EXPECT_EQ(back.ConfigList[0].Value.AsAnsiString(), bytes);
      EXPECT_EQ(back.ConfigList[2].Value.AsAnsiString(), "");
    }
  }
}

TEST_F(OvXMLTest, CompressedRootAttributes) {
  TovConfigTools t;
  t.AddConfigParam(u"V", Variant(String(u"x")), false, false);
  pugi::xml_document doc;
  const pugi::xml_node root = ParseXml(doc, t.BuiltConfigString(u"ovConfig", true, false, false));
  EXPECT_STREQ(root.attribute("Compressed").value(), "true");
  EXPECT_STREQ(root.attribute("Encoding").value(), "Base64");
  // Undoes the writer's steps in reverse order: the value is compressed first and the result
  // encoded, so it is decoded first and then decompressed.
  const AnsiString stream = TovBase64::Base64ToStr(root.child_value("V"));
  EXPECT_EQ(TovStrings::DecompressString(stream), "x");
}

// --- Reader ------------------------------------------------------------------------

// One document in every format version: element names, Name attributes,
// prefixes and attributes are taken as each version defines them.
TEST_F(OvXMLTest, EachFormatVersionReads) {
  const struct {
    const char* Version;
    // The parameters of the two entries, joined by "|". Up to 1.3 they are bare element names, in
    // 1.4 and 1.5 Name replaces them, and from 1.6 on the second also carries its parent's path.
    // The unlisted "3.0" and a document without a version read like the newest formats.
    const char* Paths;
    bool Attributes;
  } cases[] = {
      {"1.0", "G|X_Y", false},    {"1.1", "G|X_Y", false},     {"1.2", "G|X_Y", false},
      {"1.3", "G|X_Y", true},     {"1.4", "Grp|x y", true},    {"1.5", "Grp|x y", true},
      {"1.6", "Grp|Grp/x y", true}, {"1.7", "Grp|Grp/x y", true}, {"1.8", "Grp|Grp/x y", true},
      {"2.0", "Grp|Grp/x y", true}, {"2.1", "Grp|Grp/x y", true}, {"3.0", "Grp|Grp/x y", true},
      {nullptr, "Grp|Grp/x y", true},
  };
  for (const auto& c : cases) {
    const std::string version = c.Version ? std::string(" FormatVersion=\"") + c.Version + "\"" : "";
    const std::string xml = "<?xml version=\"1.0\"?><ovConfig" + version +
                            "><G Name=\"Grp\"><X_Y Name=\"x y\" Type=\"INT\" hint=\"h\">5</X_Y></G></ovConfig>";
    TovConfigTools t;
    String root;
    // The third argument chooses how failures are told: false returns false and sets Message, true
    // raises an exception, as EmptyAndMalformedInput shows.
    ASSERT_TRUE(t.ParseConfigString(xml, root, false)) << U8(t.Message);
    EXPECT_EQ(root, u"ovConfig");
    EXPECT_EQ(t.RootNodeName, u"ovConfig");
    ASSERT_EQ(t.ConfigList.Length(), 2);
    EXPECT_EQ(U8(t.ConfigList[0].Param) + "|" + U8(t.ConfigList[1].Param), c.Paths) << (c.Version ? c.Version : "-");
    // The Type word is honoured in each version listed, even in those that ignore other
    // attributes.
    EXPECT_EQ(t.ConfigList[1].Value, Variant(std::int64_t{5}));
    // The one attribute counted is hint. Name and Type are consumed by the reader and do not
    // appear in the list.
    EXPECT_EQ(t.ConfigList[1].Attributes.size(), c.Attributes ? 1u : 0u);
    EXPECT_EQ(t.ConfigList[0].Attributes.size(), 0u);
  }
}

TEST_F(OvXMLTest, EmptyAndMalformedInput) {
  TovConfigTools t;
  t.AddConfigParam(u"Old", Variant(1), false, false);
  // Input of nothing but white space counts as an empty configuration: the parse succeeds and
  // still drops the old entry.
  EXPECT_TRUE(t.ParseConfigString(std::string(" \r\n\t ")));
  EXPECT_EQ(t.ConfigList.Length(), 0);

  const char* bad[] = {"<a><b></a>", "not xml", "<a attr=\"x></a>", "<?xml version=\"1.0\"?>"};
  for (const char* text : bad) {
    // Adds an entry before each attempt, so that the empty list afterwards shows that a failed
    // parse discards earlier content too.
    t.AddConfigParam(u"Old", Variant(1), false, false);
    EXPECT_FALSE(t.ParseConfigString(std::string(text))) << text;
    EXPECT_FALSE(t.Message.empty()) << text;
    EXPECT_EQ(t.ConfigList.Length(), 0);
    String root;
    EXPECT_THROW(t.ParseConfigString(std::string(text), root, true), Exception) << text;
  }
}

TEST_F(OvXMLTest, DamagedCompressedContentFails) {
  // The flag is spelled "true", "YES" and "1" in turn. The second value consists of characters
  // outside the Base64 alphabet, which an uncompressed document would tolerate, so its failure
  // shows that "YES" switched compression on.
  const char* docs[] = {
      "<r Compressed=\"true\"><V>bm90IHpsaWI=</V></r>",
      "<r Compressed=\"YES\"><V>%%%%</V></r>",
      "<r Compressed=\"1\"><V Type=\"BINARY\">eNo=</V></r>",
  };
  for (const char* xml : docs) {
    TovConfigTools t;
    EXPECT_FALSE(t.ParseConfigString(std::string(xml))) << xml;
    EXPECT_FALSE(t.Message.empty());
  }
  // Damaged Base64 outside compressed documents only loses the foreign characters.
  TovConfigTools t;
  // Dropping "*" and "!" leaves QUJD, the Base64 form of "ABC". The type word is in lower case
  // here, so its case does not matter to the reader.
  ASSERT_TRUE(t.ParseConfigString(std::string("<r><V Type=\"binary\">QU*JD!</V></r>")));
  EXPECT_EQ(t.GetConfigParam(u"V").AsAnsiString(), "ABC");
}

// Peers that write proper UTF-8 put characters beyond the BMP as 4-byte
// sequences into compressed values; they must not come back as U+0000.
TEST_F(OvXMLTest, CompressedFourByteSequencesDecode) {
  const AnsiString utf8 = "x\xF0\x9F\x98\x80y";
  // The value is assembled by hand so that the compressed bytes are exactly this UTF-8 sequence,
  // independent of how BuiltConfigString would encode such a character.
  const AnsiString stream = TovBase64::StrToBase64(TovStrings::CompressString(utf8), true);
  const std::string xml = "<r FormatVersion=\"2.0\" Compressed=\"true\"><V>" + stream + "</V></r>";
  TovConfigTools t;
  ASSERT_TRUE(t.ParseConfigString(xml)) << U8(t.Message);
  EXPECT_EQ(Str(t.GetConfigParam(u"V")), u"x\U0001F600y");
}

TEST_F(OvXMLTest, DeclaredEncodings) {
  // UTF-16 with the low byte first, led by its byte order mark. An array rather than a pointer,
  // because sizeof must give the full length: the text is full of zero bytes, and a string built
  // from a bare pointer would stop at the first one. One is subtracted for the terminator added to
  // the literal.
  static constexpr char kUtf16[] = "\xFF\xFE<\0r\0>\0<\0V\0>\0\xE4\0<\0/\0V\0>\0<\0/\0r\0>\0";
  const struct {
    std::string Xml;
    String Value;
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"windows-1252\"?><r><V>\x80\xE4</V></r>", u"€ä"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><V>\xE4\xDF</V></r>", u"äß"},
      {"<?xml version='1.0' encoding='ISO-8859-15'?><r><V>\xA4</V></r>", u"€"},
      {"<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><r><V>\x93\xFA\x96\x7B</V></r>", u"日本"},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><r><V>\xC3\xA4</V></r>", u"ä"},
      {"\xEF\xBB\xBF<r><V>\xC3\xA4</V></r>", u"ä"},
      {std::string(kUtf16, sizeof kUtf16 - 1), u"ä"},
  };
  for (const auto& c : cases) {
    TovConfigTools t;
    ASSERT_TRUE(t.ParseConfigString(c.Xml)) << U8(t.Message) << " in " << c.Xml;
    EXPECT_EQ(Str(t.GetConfigParam(u"V")), c.Value) << c.Xml;
  }
  TovConfigTools t;
  // An unknown encoding name fails the parse instead of falling back to some default, and the
  // message repeats the name as declared.
  EXPECT_FALSE(t.ParseConfigString(std::string("<?xml version=\"1.0\" encoding=\"klingon\"?><r/>")));
  EXPECT_EQ(t.Message, u"unsupported encoding (klingon)");
}

TEST_F(OvXMLTest, NestingDepthIsBounded) {
  // Builds depth elements inside each other below the root r, so the root comes on top of the
  // given depth.
  const auto nested = [](int depth) {
    std::string xml = "<r>";
    for (int i = 0; i < depth; ++i) xml += "<a>";
    for (int i = 0; i < depth; ++i) xml += "</a>";
    return xml + "</r>";
  };
  TovConfigTools t;
  // The root does not count towards the limit: 128 levels below it still parse, and each gives one
  // entry. One more level is refused.
  ASSERT_TRUE(t.ParseConfigString(nested(128))) << U8(t.Message);
  EXPECT_EQ(t.GetListSize(), 128);
  EXPECT_FALSE(t.ParseConfigString(nested(129)));
  EXPECT_EQ(t.Message, u"document nested too deeply (more than 128 levels)");
  // A depth at which handling the levels by recursion could exhaust the stack. It has to end in an
  // ordinary refusal as well.
  EXPECT_FALSE(t.ParseConfigString(nested(200000)));
}

// --- Parse allowance ------------------------------------------------------------------

std::string Repeated(std::string_view Piece, int Count) {
  std::string s;
  s.reserve(Piece.size() * static_cast<std::size_t>(Count));
  for (int i = 0; i < Count; ++i) s += Piece;
  return s;
}

// An allowance counts what the parse takes for nodes, not its copy of the
// text: a long text passes a small allowance in any encoding, many small
// elements or attributes stop at it.
TEST(XmlNodeAllowance, CountsTheNodesNotTheText) {
  constexpr std::uint64_t kAllowance = std::uint64_t{1} << 20;
  // The text is four times the allowance of 1 MiB, so counting the parser's copy of it would make
  // the first three cases fail.
  const std::string longText = "<r><V>" + std::string(std::size_t{4} << 20, 'x') + "</V></r>";
  std::string wide = "\xFF\xFE";
  // The characters are all ASCII, so adding a zero byte to each gives UTF-16 with the low byte
  // first, matching the mark FF FE at the front.
  for (const char c : longText) wide += {c, '\0'};
  std::string attributes = "<r";
  // Each attribute gets a name of its own, since XML does not allow one to repeat within an
  // element.
  for (int i = 0; i < 30000; ++i) attributes += " a" + std::to_string(i) + "=\"\"";
  const struct {
    const char* Case;
    std::string Xml;
    bool Parses;
    // A lower bound proving that nodes are really counted. 10,000 elements at 64 bytes are
    // 640,000, within the allowance of 1,048,576; 20,000 would need at least 1,280,000 and must
    // stop.
    std::uint64_t TakesAtLeast;
  } cases[] = {
      {"a text of 4 MiB", longText, true, 0},
      {"the same in UTF-16", wide, true, 0},
      {"the same in Latin-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + longText, true, 0},
      {"10,000 elements", "<r>" + Repeated("<x/>", 10000) + "</r>", true, 10000 * 64},
      {"20,000 elements", "<r>" + Repeated("<x/>", 20000) + "</r>", false, 0},
      {"30,000 attributes", attributes + "/>", false, 0},
  };
  for (const auto& c : cases) {
    pugi::xml_document doc;
    String error;
    ov::XmlNodeAllowance allowance{kAllowance};
    EXPECT_EQ(ov::LoadXmlDocument(doc, c.Xml, error, &allowance), c.Parses) << c.Case << ": " << U8(error);
    // Exhausted tells running out of allowance apart from a malformed document, so it must be set
    // in the refused cases and clear in the others.
    EXPECT_EQ(allowance.Exhausted, !c.Parses) << c.Case;
    EXPECT_GE(kAllowance - allowance.Left, c.TakesAtLeast) << c.Case;
  }
}

// A parser whose memory functions were replaced cannot keep an allowance:
// the parse is refused rather than run uncounted.
TEST(XmlNodeAllowance, AReplacedAllocatorRefusesACountedParse) {
  // pugixml keeps its memory functions for the whole process. The current pair is remembered and
  // put back further down, or later tests with an allowance would be refused as well.
  const pugi::allocation_function allocate = pugi::get_memory_allocation_function();
  const pugi::deallocation_function deallocate = pugi::get_memory_deallocation_function();
  // The replacements do nothing but call malloc and free, so the refusal comes from the exchange
  // itself and not from any odd behaviour of the new functions.
  pugi::set_memory_management_functions([](std::size_t Size) { return std::malloc(Size); },
                                        [](void* Block) { std::free(Block); });
  pugi::xml_document doc;
  String error;
  ov::XmlNodeAllowance allowance{std::uint64_t{1} << 20};
  const bool parsed = ov::LoadXmlDocument(doc, "<r/>", error, &allowance);
  // Without an allowance there is nothing to count, so the same document must still parse with the
  // replaced functions.
  const bool uncounted = ov::LoadXmlDocument(doc, "<r/>", error);
  pugi::set_memory_management_functions(allocate, deallocate);
  EXPECT_FALSE(parsed);
  EXPECT_EQ(U8(error), "the parser's memory cannot be counted");
  EXPECT_TRUE(uncounted);
}

// Parses on several threads at once each count against their own
// allowance, and a parse without one counts against none.
TEST(XmlNodeAllowance, EachThreadCountsItsOwnParse) {
  const std::string xml = "<r>" + Repeated("<x/>", 10000) + "</r>";  // about 0.7 MiB of nodes
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is turned into a flag and copied in here, because t changes while the
    // threads run. Thread 0 parses without an allowance alongside the three that count.
    threads.emplace_back([&, counted = t > 0] {
      for (int i = 0; i < 25; ++i) {
        pugi::xml_document doc;
        String error;
        // A fresh allowance per parse. One parse takes about 0.7 of the 1 MiB, so a second one
        // charged to the same allowance, from this thread or another, would exhaust it and show up
        // as a failure.
        ov::XmlNodeAllowance allowance{std::uint64_t{1} << 20};
        if (!ov::LoadXmlDocument(doc, xml, error, counted ? &allowance : nullptr)) ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

// --- Change protection ----------------------------------------------------------------

TEST_F(OvXMLTest, ChangeProtectionRoundTripAndTampering) {
  TovConfigTools t;
  // Has to be set before building, so that the Hash attribute is written, and on the reading
  // object before parsing, so that it is checked.
  t.ChangeProtection = true;
  const int i = t.AddConfigParam(u"User", Variant(String(u"bob \U0001F600")), false, false);
  t.AddAttribute(i, u"Mail", Variant(String(u"bob@example.org")));
  t.AddConfigParam(u"Role", Variant(String(u"admin")), false, false);
  const AnsiString xml = t.BuiltConfigString(u"ovConfig", false, false, false);
  pugi::xml_document doc;
  const std::string hash = ParseXml(doc, xml).attribute("Hash").value();
  // The hash is written as 32 hexadecimal digits in upper case.
  ASSERT_EQ(hash.size(), 32u);
  EXPECT_EQ(hash.find_first_not_of("0123456789ABCDEF"), std::string::npos);

  TovConfigTools back;
  back.ChangeProtection = true;
  ASSERT_TRUE(back.ParseConfigString(xml)) << U8(back.Message);

  // Works on a copy and changes the first occurrence. The searched text must be present: otherwise
  // find gives npos and replace throws, so a case cannot silently leave the document as it was.
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string x = xml;
    x.replace(x.find(from), from.size(), to);
    return x;
  };
  // Covers a changed element text, a changed attribute value and a hash that was taken out: a
  // protected reader treats a missing hash like a wrong one.
  const std::string tampered[] = {
      replaced(">admin<", ">root<"),
      replaced("bob@example.org", "eve@example.org"),
      replaced("Hash=\"" + hash + "\"", ""),
      replaced("Hash=\"" + hash + "\"", "Hash=\"" + hash.substr(0, 31) + "0\""),
  };
  for (const std::string& x : tampered) {
    TovConfigTools r;
    r.ChangeProtection = true;
    EXPECT_FALSE(r.ParseConfigString(x));
    EXPECT_EQ(r.Message, u"change protection hash mismatch");
    // What was read stays.
    EXPECT_EQ(r.GetListSize(), 2);
    String root;
    EXPECT_THROW(r.ParseConfigString(x, root, true), Exception);
  }
  // Without protection the same documents read.
  TovConfigTools plain;
  EXPECT_TRUE(plain.ParseConfigString(tampered[0]));
}

// --- Files ---------------------------------------------------------------------------

TEST_F(OvXMLTest, SaveAndLoadConfig) {
  // The process id keeps test runs going on at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("ovxml_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const String file = ov::Utf8ToString((dir / "doc.xml").string());
  TovConfigTools t;
  t.AddConfigParam(u"A/B", Variant(3), false, false);
  // The flags ask for compression and type words together, the combination in which the integer 3
  // is later expected back as the text "3".
  ASSERT_TRUE(t.SaveConfig(file, u"ovNodes", true, true));
  TovConfigTools back;
  ASSERT_TRUE(back.LoadConfig(file));
  EXPECT_EQ(back.RootNodeName, u"ovNodes");
  // Compressed values come back as text whatever their type.
  EXPECT_EQ(back.GetConfigParam(u"a/b"), Variant(String(u"3")));
  EXPECT_FALSE(back.LoadConfig(ov::Utf8ToString((dir / "missing.xml").string())));
  // SaveConfig does not create missing directories. It reports the failure by its result, as
  // LoadConfig does for the missing file.
  EXPECT_FALSE(t.SaveConfig(ov::Utf8ToString((dir / "no/such/dir.xml").string()), u"ovNodes", false, false));
  std::filesystem::remove_all(dir);
}

TEST_F(OvXMLTest, LargeDocumentRoundTrip) {
  TovConfigTools t;
  for (int i = 0; i < 1500; ++i) {
    // Spreads 1500 values over 50 objects, 30 each. Values of one object are added 50 steps apart,
    // so the writer has to find the existing object element again and not just the one used last.
    const String path = u"Objects/Object " + ov::IntToStr(i % 50) + u"/Value " + ov::IntToStr(i);
    const int id = t.AddConfigParam(path, Variant(i), false, false);
    t.AddAttribute(id, u"Index", Variant(String(ov::IntToStr(i))));
  }
  const AnsiString xml = t.BuiltConfigString(u"ovConfig", false, true, false);
  TovConfigTools back;
  ASSERT_TRUE(back.ParseConfigString(xml)) << U8(back.Message);
  // Entries plus one for "Objects" and one per object element.
  EXPECT_EQ(back.GetListSize(), 1500 + 1 + 50);
  // As 37 and 50 share no factor, the 41 sampled entries each fall into a different object.
  for (int i = 0; i < 1500; i += 37) {
    // Deliberately the other spelling: lower case, and "_" where the written names have blanks, so
    // the tolerant lookup is tested on a large list too.
    const String path = u"objects/object_" + ov::IntToStr(i % 50) + u"/value_" + ov::IntToStr(i);
    EXPECT_EQ(back.GetConfigParam(path), Variant(std::int64_t{i})) << i;
    EXPECT_EQ(Str(back.GetAttribute(path, u"Index", Variant(), false)), ov::IntToStr(i));
  }
}

// --- Format versions and XML tools -------------------------------------------------------

TEST(OvXMLFormatVersion, ExactTexts) {
  const struct {
    const char16_t* Text;
    // Texts are matched exactly: a leading blank, a missing ".0" or an unlisted number gives
    // ovFV_Unknown. That does not make a document unreadable, as the "3.0" row of
    // EachFormatVersionReads shows.
    TovCfgFormatVersion Version;
  } cases[] = {
      {u"1.0", ovFV_10}, {u"1.4", ovFV_14}, {u"1.8", ovFV_18}, {u"2.0", ovFV_20},   {u"2.1", ovFV_21},
      {u"2.2", ovFV_Unknown}, {u" 2.0", ovFV_Unknown}, {u"2", ovFV_Unknown}, {u"", ovFV_Unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(TovConfigTools::GetConfigFormatVersion(c.Text), c.Version) << U8(c.Text);
}

TEST(OvXMLTools, PrepareString) {
  const struct {
    String In;
    bool Notation;
    // Decides what becomes of characters XML forbids: a numeric reference when set, otherwise a
    // blank. Encoding comes before the Notation escaping, so with both set the reference's own
    // ampersand is escaped again and U+000B ends as "&amp;#x000B;". Surrogates in a proper pair
    // are kept, while lone ones are encoded one by one.
    bool Encode;
    String Out;
  } cases[] = {
      {u"a\x01\x02" u"b", false, true, u"a&#x0001;&#x0002;b"},
      {u"a\x01\x02" u"b", false, false, u"a  b"},
      {u"<a & 'b'>\"", true, false, u"&lt;a &amp; &apos;b&apos;&gt;&quot;"},
      {u"\x0B&", true, true, u"&amp;#x000B;&amp;"},
      {u"\t\r\n\uE000\uFFFD", false, true, u"\t\r\n\uE000\uFFFD"},
      {u"\U0001F600", false, true, u"\U0001F600"},
      {String(u"\xDC00\xD800"), false, true, u"&#xDC00;&#xD800;"},
      {u"\uFFFF", false, false, u" "},
  };
  for (const auto& c : cases) EXPECT_EQ(TovXMLTools::PrepareString(c.In, c.Notation, c.Encode), c.Out) << U8(c.In);
}

// A CR of element text survives being written and read in both encodings,
// whatever else stands around it; what was already in Out stays in front.
TEST(OvXMLSave, CarriageReturnsOfTextAreWrittenAsReferences) {
  const char* const texts[] = {"a\rb", "\r", "a\r\nb\nc\r\r", "\xC3\xA4\r\xF0\x9F\x98\x80"};
  for (const bool utf16 : {false, true}) {
    for (const char* text : texts) {
      pugi::xml_document doc;
      pugi::xml_node e = doc.append_child("e");
      e.append_attribute("a").set_value(text);
      e.append_child(pugi::node_pcdata).set_value(text);
      std::string out = "kept";
      // The raw format adds no white space that would change the texts read back. The byte order
      // mark tells the reader which encoding it has, as no declaration is written.
      ov::AppendXml(out, doc, pugi::format_raw | pugi::format_no_declaration | pugi::format_write_bom, utf16);
      ASSERT_EQ(out.substr(0, 4), "kept");
      const std::string written = out.substr(4);
      std::u16string units;
      // Joins byte pairs, low byte first, and runs in the UTF-16 case alone. Going through
      // unsigned char keeps bytes from 0x80 up from being sign-extended into the high half.
      for (std::size_t i = 0; utf16 && i + 1 < written.size(); i += 2)
        units += static_cast<char16_t>(static_cast<unsigned char>(written[i]) |
                                       static_cast<unsigned char>(written[i + 1]) << 8);
      // UTF-16 has to be searched by units, since a byte 0x0D may also be one half of an unrelated
      // character.
      EXPECT_EQ(utf16 ? units.find(u'\r') : written.find('\r'), std::string::npos) << "utf16 " << utf16;
      pugi::xml_document back;
      String error;
      ASSERT_TRUE(ov::LoadXmlDocument(back, written, error)) << U8(error);
      // XML readers turn a literal CR or CR LF into a line feed, so a text with CRs can compare
      // equal here only if they were written as references.
      EXPECT_STREQ(back.child("e").text().get(), text) << "utf16 " << utf16;
      EXPECT_STREQ(back.child("e").attribute("a").value(), text) << "utf16 " << utf16;
    }
  }
}

TEST(OvXMLDocumentTools, AttributeNodeAndValue) {
  pugi::xml_document doc;
  // In y the reference yields a CR directly before a line feed, so the parsed text contains a true
  // CR LF followed later by a single line feed.
  ASSERT_TRUE(doc.load_string("<r a=\"1\" e=\"\"><x>l1\nl2</x><y>a&#13;\nb\nc</y><z><w/></z><v/></r>"));
  const pugi::xml_node r = doc.document_element();
  EXPECT_EQ(TovIXMLDocumentTools::GetAttribute(r, u"a", u"d"), u"1");
  // An attribute that is present but empty gives the empty text; the default is for a missing one.
  // Names are case-sensitive here, so "A" does not find "a".
  EXPECT_EQ(TovIXMLDocumentTools::GetAttribute(r, u"e", u"d"), u"");
  EXPECT_EQ(TovIXMLDocumentTools::GetAttribute(r, u"A", u"d"), u"d");

  EXPECT_EQ(TovIXMLDocumentTools::GetNodeValue(r.child("x")), Variant(String(u"l1\r\nl2")));
  // Since the text already has a CR LF, its remaining single line feed is left alone, while the
  // text of x, with line feeds only, is converted.
  EXPECT_EQ(TovIXMLDocumentTools::GetNodeValue(r.child("y")), Variant(String(u"a\r\nb\nc")));
  // An element holding just child elements has no value and gives Null, whereas the entirely empty
  // v gives an empty string.
  EXPECT_TRUE(TovIXMLDocumentTools::GetNodeValue(r.child("z")).IsNull());
  EXPECT_EQ(TovIXMLDocumentTools::GetNodeValue(r.child("v")), Variant(String()));

  // The path begins with the root element's name. Elements missing along it are created, here both
  // new and deeper below the existing z.
  const pugi::xml_node made = TovIXMLDocumentTools::GetNode(doc, u"r/z/new/deeper");
  EXPECT_STREQ(made.name(), "deeper");
  EXPECT_STREQ(made.parent().parent().name(), "z");
  // Asking again must return the same node, so GetNode creates an element once and then finds it.
  EXPECT_EQ(TovIXMLDocumentTools::GetNode(doc, u"r/z/new/deeper"), made);
  TStringList path;
  path.Add(u"r");
  path.Add(u"x");
  EXPECT_EQ(TovIXMLDocumentTools::GetNode(doc, path), r.child("x"));
  // A path whose first part differs from the existing root gives an empty node, as a document
  // cannot have a second root. An empty path gives one too.
  EXPECT_FALSE(TovIXMLDocumentTools::GetNode(doc, u"other/x"));
  EXPECT_FALSE(TovIXMLDocumentTools::GetNode(doc, TWideStringArray{}));

  pugi::xml_document empty;
  // In a document without a root, the first part of the path creates it.
  const pugi::xml_node root = TovIXMLDocumentTools::GetNode(empty, TWideStringArray{u"ovConfig", u"A"});
  EXPECT_STREQ(root.name(), "A");
  EXPECT_STREQ(empty.document_element().name(), "ovConfig");
}

}  // namespace
