// The header and node list of a document, read without importing it.
#include <gtest/gtest.h>

#include "base/system/ovDateTime.h"
#include "base/system/ovVersionTools.h"
#include "transfer/ovTransferFixture.h"

namespace {

using ov::test::TransferTest;
using ov::test::U8;
using ov::test::W;

// Reads package headers and node lists through GetPackageInformation and the two forms of
// GetPackageDetails, from files written by the tests. Package builds a document whose hash fits
// its header, and the refusal test edits that text afterwards to break the match. On success
// GetPackageInformation leaves the manager's message alone while GetPackageDetails clears it, so
// tests seed a message first to tell the two apart. With RaiseExceptions set, a refused document
// throws as well.
template <typename Tag>
using PackageInformation = TransferTest<Tag>;
TYPED_TEST_SUITE(PackageInformation, ov::test::BothEngines, ov::test::EngineNames);

// Serves as both the PackageId attribute and an input of the hash, so the two agree in each built
// package.
constexpr const char* kId = "00112233445566778899AABBCCDDEEFF";

// A package header with a matching hash, then Body.
std::string Package(const std::string& Body, const std::string& Type = "Package", const std::string& Version = "1.2") {
  const std::string date = "2024-02-03 04:05:06";
  // Name, version, id and date enter the hash; Type and Body do not, so tests can vary those two
  // and keep a valid package. The name is fixed to "Mail" here and in the attribute below, and
  // both have to change together.
  const std::string hash = U8(ov::exchange::PackageHash(u"Mail", W(Version), W(kId), W(date)));
  // Body is inserted as it stands and has to be well-formed XML.
  return "<q9Document FormatVersion=\"1.5\" Type=\"" + Type + "\" PackageName=\"Mail\" PackageVersion=\"" + Version +
         "\" PackageDate=\"" + date + "\" PackageId=\"" + kId + "\" Hash=\"" + hash +
         "\" ReleaseRequired=\"5.4\">" + Body + "</q9Document>";
}

TYPED_TEST(PackageInformation, TheHeaderOfAPackage) {
  auto& cm = *this->FCm;
  const String file = W(this->Files().Write(
      "p.xml", Package("<Info Contains=\"RichText\">a\nb</Info><Content RootNode=\"/orven/A\"/>", "package")));
  cm.SetMessage(u"earlier");
  const Tq9PackageInformation info = cm.GetPackageInformation(file);
  EXPECT_EQ(cm.Message(), u"earlier");
  EXPECT_EQ(info.FileName, file);
  EXPECT_TRUE(info.IsPackage);  // the type in any case
  EXPECT_EQ(info.Name, u"Mail");
  EXPECT_EQ(info.Id, W(kId));
  EXPECT_EQ(info.Date, EncodeDateTime(2024, 2, 3, 4, 5, 6, 0));
  // Versions are filled up to four parts: "1.2" in the file reads as 1.2.0.0.
  EXPECT_EQ(TovVersionTools::GetVersionStr(info.Version), u"1.2.0.0");
  EXPECT_EQ(TovVersionTools::GetVersionStr(info.ReleaseRequired), u"5.4.0.0");
  EXPECT_EQ(info.FormatVersion, ovEFV_V1_5);
  // The line feed in the XML text comes back as a carriage return and line feed.
  EXPECT_EQ(info.Description, u"a\r\nb");
  EXPECT_EQ(info.DescriptionType, ovPDT_RichText);
  // The document has a Content element, but this call reads the header alone; listing nodes is
  // left to GetPackageDetails.
  EXPECT_TRUE(info.NodeList.empty());
}

TYPED_TEST(PackageInformation, HashChecksAndRefusals) {
  auto& cm = *this->FCm;
  std::string edited = Package("");
  // Changes the date by one second and leaves the Hash attribute as it was, so the two no longer
  // match.
  edited.replace(edited.find("04:05:06"), 8, "04:05:07");
  std::string bumped = Package("");
  // The 20 characters replaced are the whole attribute with its quotes, which keeps the search
  // from hitting another "1.2".
  bumped.replace(bumped.find("PackageVersion=\"1.2\""), 20, "PackageVersion=\"1.3\"");
  // Computed from the unedited header, so it equals the Hash attribute still in both edited files.
  // The mismatch message is expected to quote that stored value, not one recomputed from the
  // edited header.
  const std::string hash = U8(ov::exchange::PackageHash(u"Mail", u"1.2", W(kId), u"2024-02-03 04:05:06"));
  // An empty Message marks a document that is accepted.
  const struct {
    std::string Bytes;
    std::string Message;
  } cases[] = {
      {Package(""), ""},
      {edited, "Package hash mismatch (" + hash + ")!"},
      {bumped, "Package hash mismatch (" + hash + ")!"},
      // Plain documents and packages without a hash are not checked.
      {Package("", "Default").replace(Package("", "Default").find("PackageVersion=\"1.2\""), 20, "PackageVersion=\"7.0\""), ""},
      {"<q9Document Type=\"Package\" PackageName=\"x\" PackageVersion=\"1\"/>", ""},
      {"<other Type=\"Package\"/>", "Unknown XML filetype!"},
  };
  for (const auto& c : cases) {
    const String file = W(this->Files().Write("h.xml", c.Bytes));
    // Success leaves the message untouched, so without this the text of an earlier row would
    // remain and fail an accepted one.
    cm.SetMessage(u"");
    cm.GetPackageInformation(file);
    EXPECT_EQ(U8(cm.Message()), c.Message) << c.Bytes;
    // The details keep the refusal and clear the message otherwise.
    cm.SetMessage(u"earlier");
    cm.GetPackageDetails(file, false);
    EXPECT_EQ(U8(cm.Message()), c.Message) << c.Bytes;
    bool isPackage = false;
    String infoText, infoType, name, version, id;
    TovPackageNodes nodes;
    // This form reports a refusal through its result as well.
    EXPECT_EQ(cm.GetPackageDetails(file, isPackage, infoText, infoType, name, version, id, nodes), c.Message.empty());
    cm.RaiseExceptions = true;
    if (c.Message.empty()) {
      EXPECT_NO_THROW(cm.GetPackageInformation(file));
    } else {
      EXPECT_THROW(cm.GetPackageInformation(file), Exception);
      EXPECT_THROW(cm.GetPackageDetails(file, true), Exception);
    }
    // The next row expects refusals as messages again, and a leftover true would make its first
    // calls throw.
    cm.RaiseExceptions = false;
  }
}

TYPED_TEST(PackageInformation, APlainDocumentWithoutInfo) {
  auto& cm = *this->FCm;
  const String file = W(this->Files().Write("d.xml", "<q9Document FormatVersion=\"1.2\" Type=\"Default\"/>"));
  const Tq9PackageInformation info = cm.GetPackageInformation(file);
  EXPECT_FALSE(info.IsPackage);
  EXPECT_EQ(info.Description, u"");
  // MarkDown is the description type when there is no Info element, and a missing PackageDate
  // gives a date of 0.
  EXPECT_EQ(info.DescriptionType, ovPDT_MarkDown);
  EXPECT_EQ(info.FormatVersion, ovEFV_V1_2);
  EXPECT_EQ(info.Date, 0);
}

TYPED_TEST(PackageInformation, DetailsListEveryNodeOfEveryContent) {
  auto& cm = *this->FCm;
  // The literal is split before "e" because e is a hex digit and would otherwise be read as part
  // of the \xB8 escape.
  const std::string name12 = "Gr\xC3\x83\xC2\xBC\xC3\x83\xC5\xB8" "e";
  const String file = W(this->Files().Write(
      "n.xml",
      Package("<Content RootNode=\"/orven/A\" Complete=\"false\"><Property Name=\"V\"/><Node Name=\"a%2Fb\">"
              "<node Name=\"Deep\"><Property Name=\"W\"/><Property Name=\"X\"/></node></Node><Node Name=\"c\"/>"
              "</Content><Other/><Content RootNode=\"orven/B/\"><Node Name=\"x\" Complete=\"true\"/></Content>")));
  const Tq9PackageInformation details = cm.GetPackageDetails(file, true);
  EXPECT_EQ(cm.Message(), u"");
  // Keys come without a leading slash and with a trailing one, however RootNode is written, and an
  // encoded slash stays "%2F" so that it does not split the name. A node precedes its children,
  // the lower-case "node" counts like "Node", and the Other element adds nothing. Complete is true
  // unless the attribute says otherwise: only the first root is false, and its children do not
  // inherit that.
  const struct {
    StringView Key;
    bool Complete, Root, Sub;
    TWideStringArray Properties;
  } expected[] = {
      {u"orven/A/", false, true, true, {u"V"}},
      {u"orven/A/a%2Fb/", true, false, true, {}},
      {u"orven/A/a%2Fb/Deep/", true, false, false, {u"W", u"X"}},
      {u"orven/A/c/", true, false, false, {}},
      {u"orven/B/", true, true, true, {}},
      {u"orven/B/x/", true, false, false, {}},
  };
  // Ends the test on a wrong count, since the loop indexes NodeList by the size of the table.
  ASSERT_EQ(details.NodeList.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const TovPackageNode& n = details.NodeList[i];
    EXPECT_EQ(n.NodeName, expected[i].Key);
    EXPECT_EQ(n.Complete, expected[i].Complete) << i;
    EXPECT_EQ(n.RootNode, expected[i].Root) << i;
    EXPECT_EQ(n.HasSubNodes, expected[i].Sub) << i;
    EXPECT_EQ(n.Properties, expected[i].Properties) << i;
  }
  // With false the nodes are still listed, but "orven/A/" loses its property "V".
  EXPECT_TRUE(cm.GetPackageDetails(file, false).NodeList[0].Properties.empty());

  // The names of a 1.2 document are read back from their 8-bit form.
  const String old = W(this->Files().Write(
      "old.xml", "<q9Document FormatVersion=\"1.2\"><Content RootNode=\"/r\"><Property Name=\"" + name12 +
                     "\"/></Content></q9Document>"));
  EXPECT_EQ(cm.GetPackageDetails(old, true).NodeList.at(0).Properties, TWideStringArray{u"Grüße"});

  bool isPackage = false;
  String infoText, infoType, name, version, id;
  TovPackageNodes nodes;
  // This form returns the same data as separate values, with the description type and the
  // four-part version as text.
  ASSERT_TRUE(cm.GetPackageDetails(file, isPackage, infoText, infoType, name, version, id, nodes));
  EXPECT_TRUE(isPackage);
  EXPECT_EQ(infoType, u"MarkDown");
  EXPECT_EQ(name, u"Mail");
  EXPECT_EQ(version, u"1.2.0.0");
  EXPECT_EQ(id, W(kId));
  EXPECT_EQ(nodes.size(), 6u);
}

TYPED_TEST(PackageInformation, AMissingFileIsSaidSo) {
  auto& cm = *this->FCm;
  const String missing = this->File("none.xml");
  cm.SetMessage(u"earlier");
  const Tq9PackageInformation info = cm.GetPackageInformation(missing);
  // A missing file yields an empty FileName and no message here, whereas GetPackageDetails below
  // reports it.
  EXPECT_EQ(info.FileName, u"");
  EXPECT_EQ(cm.Message(), u"earlier");
  const Tq9PackageInformation details = cm.GetPackageDetails(missing, true);
  EXPECT_TRUE(details.NodeList.empty());
  EXPECT_EQ(cm.Message(), u"file " + missing + u" not found!");
  // Starts as true so that the check below proves the failing call resets it.
  bool isPackage = true;
  String infoText, infoType, name, version, id;
  TovPackageNodes nodes;
  EXPECT_FALSE(cm.GetPackageDetails(missing, isPackage, infoText, infoType, name, version, id, nodes));
  EXPECT_FALSE(isPackage);
  // A file that exists but cannot be parsed is reported even by GetPackageInformation. Just the
  // file name and colon are compared, leaving the wording of the parse error open.
  const String broken = W(this->Files().Write("broken.xml", "<q9Document"));
  cm.GetPackageInformation(broken);
  EXPECT_TRUE(cm.Message().starts_with(broken + u": ")) << U8(cm.Message());
}

}  // namespace
