// The exchange format's converters, text forms, header hash and Property
// reading, without a database.
#include <gtest/gtest.h>

#include <zlib.h>

#include <pugixml.hpp>

#include "base/crypto/ovBase64.h"
#include "base/crypto/ovMD5.h"
#include "base/system/ovDateTime.h"
#include "base/system/ovToolsEvo2.h"
#include "base/text/ovStrings.h"
#include "base/text/ovVariantTypes.h"
#include "config/ovConfigManager.h"
#include "transfer/ovExchangeDocument.h"

namespace {

namespace ex = ov::exchange;

// Reads each version text and, for the known ones, writes it back. Nothing is trimmed, so '1.5 '
// with its trailing blank is as unknown as '1.6'.
TEST(ExchangeFormat, FormatVersionsAreReadExactly) {
  const std::pair<StringView, TovExportFormatVersion> cases[] = {
      {u"1.2", ovEFV_V1_2}, {u"1.3", ovEFV_V1_3},   {u"1.4", ovEFV_V1_4},       {u"1.5", ovEFV_V1_5},
      {u"1.6", ovEFV_Unknown}, {u"1.5 ", ovEFV_Unknown}, {u"", ovEFV_Unknown}, {u" 1.2", ovEFV_Unknown}};
  for (const auto& [text, version] : cases) {
    EXPECT_EQ(TovConfigManager::GetExportFormatVersion(text), version) << ov::StringToUtf8(text);
    // Several texts read as unknown, so there is no way back to the one that was read; the fixed
    // word 'Unknown' is checked on its own below.
    if (version != ovEFV_Unknown) {
      EXPECT_EQ(TovConfigManager::GetExportFormatVersionStr(version), text);
    }
  }
  EXPECT_EQ(TovConfigManager::GetExportFormatVersionStr(ovEFV_Unknown), u"Unknown");
}

// Reading accepts any mix of cases, writing gives one fixed spelling. A number such as '1' is not
// taken as a position in the enumeration.
TEST(ExchangeFormat, DescriptionTypesIgnoreCase) {
  const std::pair<StringView, TovPackageDescriptionType> cases[] = {
      {u"markdown", ovPDT_MarkDown}, {u"PlainText", ovPDT_PlainText}, {u"RICHTEXT", ovPDT_RichText},
      {u"1", ovPDT_Unknown},         {u"", ovPDT_Unknown}};
  for (const auto& [text, type] : cases)
    EXPECT_EQ(TovConfigManager::GetPackageDescriptionType(text), type) << ov::StringToUtf8(text);
  EXPECT_EQ(TovConfigManager::GetPackageDescriptionTypeStr(ovPDT_MarkDown), u"MarkDown");
  EXPECT_EQ(TovConfigManager::GetPackageDescriptionTypeStr(ovPDT_PlainText), u"PlainText");
  EXPECT_EQ(TovConfigManager::GetPackageDescriptionTypeStr(ovPDT_RichText), u"RichText");
  // Unlike an unknown format version, an unknown description type is written as an empty text.
  EXPECT_EQ(TovConfigManager::GetPackageDescriptionTypeStr(ovPDT_Unknown), u"");
}

// Each UTF-16 unit on its own: a character beyond the BMP hashes as its two
// surrogates, three bytes each, not as one four-byte sequence.
TEST(ExchangeFormat, HeaderHashEncodesEachUnitOnItsOwn) {
  const String name = u"Mail\U0001F600";
  // U+1F600 is the pair D83D DE00, which gives ED A0 BD and ED B8 80. The four fields follow one
  // another without separators, so their order is part of the hash.
  const std::string perUnit = std::string("Mail\xED\xA0\xBD\xED\xB8\x80") + "1.2" + "ABC" + "2024-01-01 12:00:00";
  const AnsiString expected = TovMD5::GetMD5(perUnit.data(), static_cast<std::int32_t>(perUnit.size()));
  EXPECT_EQ(ex::PackageHash(name, u"1.2", u"ABC", u"2024-01-01 12:00:00"), ov::AnsiToString(expected));
  // The regular UTF-8 form of the same name, with four bytes for the character, must give a
  // different hash.
  const std::string proper = ov::StringToUtf8(name) + "1.2ABC2024-01-01 12:00:00";
  EXPECT_NE(ex::PackageHash(name, u"1.2", u"ABC", u"2024-01-01 12:00:00"),
            ov::AnsiToString(TovMD5::GetMD5(proper.data(), static_cast<std::int32_t>(proper.size()))));
  // Four empty fields are valid input: the hash is then that of zero bytes, written in upper-case
  // hex.
  EXPECT_EQ(ex::PackageHash(u"", u"", u"", u""), u"D41D8CD98F00B204E9800998ECF8427E");
}

TEST(ExchangeFormat, TheOldTextFormIsUtf8TakenAsWindows1252) {
  const String encoded = ex::EncodeV12(u"Grüße");
  // Five letters become seven units, because 'ü' and 'ß' take two UTF-8 bytes each and every byte
  // turns into one character.
  EXPECT_EQ(encoded.size(), 7u);
  EXPECT_EQ(encoded, ov::AnsiToString("Gr\xC3\xBC\xC3\x9F" "e"));
  EXPECT_EQ(ex::DecodeV12(encoded), u"Grüße");
  // Every byte survives, the five that Windows-1252 leaves undefined too.
  const String wide = u"\U0001F600 \u0081\u00A0";
  EXPECT_EQ(ex::DecodeV12(ex::EncodeV12(wide)), wide);
  // A text that was never encoded (a 1.2 document written as UTF-16) reads as it stands.
  EXPECT_EQ(ex::DecodeV12(u"Grüße"), u"Grüße");
  // This letter does not exist in Windows-1252, so the text cannot be a row of encoded bytes and
  // is returned unchanged.
  EXPECT_EQ(ex::DecodeV12(u"Ω"), u"Ω");
}

// The returned node is only a handle into doc, so the caller keeps the document alive as long as
// it uses the node.
pugi::xml_node Parse(pugi::xml_document& doc, std::string_view xml) {
  ex::LoadDocument(doc, xml, u"test");
  return doc.document_element();
}

// Covers how the version decides the reading: names in the 1.2 form are decoded, and a date is two
// hex numbers in 1.2 but plain date text in 1.5. Independent of that, the type is trimmed and put
// in upper-case, and a lone LF in a text becomes CR LF.
TEST(ExchangeFormat, PropertiesAreReadByTheirVersion) {
  struct Case {
    const char* Xml;
    TovExportFormatVersion Version;
    StringView Name, DataType;
    Variant Value;
  };
  const AnsiString packed = TovBase64::StrToBase64(TovStrings::CompressString("abc"), false);
  // Kept in a named string because the table below stores only a pointer to its characters.
  const std::string compressed = "<Property Name=\"B\" DataType=\"BINARY\" Compressed=\"true\">" + packed + "</Property>";
  // A BINARY value stays Base64 text. The compressed one is unpacked and encoded again, so it ends
  // as the same 'YWJj' as the plain one, and an empty compressed element gives an empty text, not
  // an error.
  const Case cases[] = {
      {"<Property Name=\"Gr\xC3\x83\xC2\xBC\xC3\x83\xC5\xB8" "e\" DataType=\" STRING \">a\nb</Property>", ovEFV_V1_2,
       u"Grüße", u"STRING", Variant(u"a\r\nb")},
      {"<Property Name=\"D\" DataType=\"DATE\">000B4646h02932E00h</Property>", ovEFV_V1_2, u"D", u"DATE",
       Variant::FromDateTime(EncodeDateTime(2024, 1, 1, 12, 0, 0, 0))},
      {"<Property Name=\"D\" DataType=\"date\">2024-01-01 12:00:00</Property>", ovEFV_V1_5, u"D", u"DATE",
       Variant::FromDateTime(EncodeDateTime(2024, 1, 1, 12, 0, 0, 0))},
      {"<Property Name=\"S\" DataType=\"UCS4STR\">a\nb</Property>", ovEFV_V1_3, u"S", u"UCS4STR", Variant(u"a\r\nb")},
      {"<Property Name=\"I\" DataType=\"INT\">42</Property>", ovEFV_V1_4, u"I", u"INT", Variant(std::int64_t{42})},
      {"<Property Name=\"B\" DataType=\"BINARY\">YWJj</Property>", ovEFV_V1_5, u"B", u"BINARY", Variant(u"YWJj")},
      {compressed.c_str(), ovEFV_V1_5, u"B", u"BINARY", Variant(u"YWJj")},
      {"<Property Name=\"E\" DataType=\"BINARY\" Compressed=\"true\"/>", ovEFV_V1_5, u"E", u"BINARY", Variant(u"")},
  };
  for (const Case& c : cases) {
    pugi::xml_document doc;
    const TProperty p = ex::ReadProperty(Parse(doc, c.Xml), c.Version);
    EXPECT_EQ(p.Name, c.Name) << c.Xml;
    // SORTL is not read from the XML; it follows from the decoded name, so 'Grüße' has to be
    // decoded before it is put in upper-case.
    EXPECT_EQ(p.SORTL, UpperCaseStr(c.Name)) << c.Xml;
    EXPECT_EQ(p.DataType, c.DataType) << c.Xml;
    EXPECT_TRUE(p.Value == c.Value) << c.Xml << ": " << ov::StringToUtf8(TovTypes::VarToStr(p.Value));
  }
}

TEST(ExchangeFormat, ChangeInformationIsReadFromVersion13On) {
  pugi::xml_document doc;
  const pugi::xml_node e =
      Parse(doc, "<Property Name=\"V\" DataType=\"INT\" User=\"bob\" Date=\"2024-02-03 04:05:06\">1</Property>");
  const TProperty p = ex::ReadProperty(e, ovEFV_V1_3);
  EXPECT_EQ(p.User, u"bob");
  EXPECT_EQ(p.Changed, EncodeDateTime(2024, 2, 3, 4, 5, 6, 0));
  // The same element read as 1.2: the attributes are present but ignored, leaving an empty user
  // and a zero date.
  const TProperty old = ex::ReadProperty(e, ovEFV_V1_2);
  EXPECT_EQ(old.User, u"");
  EXPECT_EQ(old.Changed, 0);
  pugi::xml_document bad;
  // A date that cannot be read counts as no date and gives 0; the property itself is still
  // accepted.
  EXPECT_EQ(ex::ReadProperty(Parse(bad, "<Property Name=\"V\" DataType=\"INT\" User=\"x\" Date=\"soon\"/>"), ovEFV_V1_5)
                .Changed,
            0);
}

TEST(ExchangeFormat, HostilePropertiesAreRefused) {
  // A compressed value whose stream claims 2 GiB: refused before anything
  // is unpacked.
  std::string claim = "\xF0\xFF\xFF\x7F" "a";
  // compressBound gives the largest size the result can have. compress expects that capacity in
  // size and replaces it with the length written, so only the first size bytes of the buffer are
  // used afterwards.
  std::vector<unsigned char> packed(compressBound(claim.size()));
  uLongf size = packed.size();
  ASSERT_EQ(compress(packed.data(), &size, reinterpret_cast<const Bytef*>(claim.data()), claim.size()), Z_OK);
  const AnsiString bomb =
      TovBase64::StrToBase64(AnsiStringView(reinterpret_cast<const char*>(packed.data()), size), false);
  const std::string bombXml = "<Property Name=\"B\" DataType=\"BINARY\" Compressed=\"true\">" + bomb + "</Property>";
  // The type is compared after trimming and without regard to case, so ' tree ' is refused just
  // like 'TREE'.
  const char* cases[] = {
      "<Property Name=\"T\" DataType=\"TREE\">x</Property>",
      "<Property Name=\"T\" DataType=\" tree \">x</Property>",
      "<Property Name=\"B\" DataType=\"BINARY\" Compressed=\"true\">bm90IHppcA==</Property>",
      bombXml.c_str(),
  };
  for (const char* xml : cases) {
    pugi::xml_document doc;
    EXPECT_THROW(ex::ReadProperty(Parse(doc, xml), ovEFV_V1_5), Exception) << xml;
  }
}

// Saves the same text in both encodings and loads it again without saying which one was used, so
// the bytes themselves have to tell.
TEST(ExchangeFormat, DocumentsAreSavedInTheirDeclaredEncoding) {
  for (const TCharEncodeType encoding : {ovCE_UTF8, ovCE_UTF16}) {
    pugi::xml_document doc;
    doc.append_child("q9Document").append_child(pugi::node_pcdata).set_value("Grüße \xF0\x9F\x98\x80");
    const std::string bytes = ex::SaveDocument(doc, encoding);
    if (encoding == ovCE_UTF16) {
      ASSERT_GE(bytes.size(), 2u);
      // UTF-16 is written with the low byte first and opens with its byte order mark.
      EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    } else {
      // A search that may only match at position 0, in other words a test of the beginning: no
      // mark, the declaration with its encoding, then the root element with no line break between.
      EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><q9Document>", 0), 0u) << bytes;
    }
    pugi::xml_document back;
    ex::LoadDocument(back, bytes, u"saved");
    EXPECT_EQ(ex::ElementText(back.document_element()), u"Grüße \U0001F600");
  }
  pugi::xml_document broken;
  // An element left open must raise an exception, not yield a partly filled document.
  EXPECT_THROW(ex::LoadDocument(broken, "<q9Document>", u"broken.xml"), Exception);
}

}  // namespace
