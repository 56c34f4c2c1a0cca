// Export: the document written for each format version and encoding, the
// export rules, packages extended by a second Content, and failures that
// write nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/crypto/internal/ovScriptTools.h"
#include "base/crypto/ovMD5.h"
#include "base/system/ovDateTime.h"
#include "base/text/ovStringList.h"
#include "transfer/ovTransferFixture.h"

namespace {

using ov::test::Child;
using ov::test::TransferTest;
using ov::test::U8;

// The suite is an alias template over the fixture, so each TYPED_TEST below is instantiated once
// per engine type in BothEngines. The fixture is then a dependent base class, which is why its
// members are reached through this-> throughout.
template <typename Tag>
using Export = TransferTest<Tag>;
TYPED_TEST_SUITE(Export, ov::test::BothEngines, ov::test::EngineNames);

// A subtree with a value of each kind the format treats apart, a name with
// "/" and non-ASCII names, values and a character beyond the BMP.
void FillSource(TovConfigManager& cm, StringView root) {
  // An ASSERT that fails returns from this helper alone, not from the test that called it, so a
  // failed set shows up here first and later comparisons may fail as a consequence.
  const String r(root);
  // The name and value are non-ASCII, and the value holds a CR LF. An XML parser turns a literal
  // CR LF into a single LF, so the value comes back equal only if the CR is written in an escaped
  // form.
  ASSERT_TRUE(cm.SetConfigValue(r, u"Grüße", Variant(u"Grüße\r\nzwei"), u"STRING"));
  // U+1F600 takes a surrogate pair in UTF-16 and four bytes in UTF-8, so it breaks when code units
  // are converted one at a time.
  ASSERT_TRUE(cm.SetConfigValue(r, u"Wide", Variant(u"a\U0001F600b")));
  ASSERT_TRUE(cm.SetConfigValue(r, u"When", Variant::FromDateTime(EncodeDateTime(2024, 1, 1, 12, 0, 0, 0))));
  ASSERT_TRUE(cm.SetConfigValue(r, u"Ratio", Variant(1.5)));
  ASSERT_TRUE(cm.SetConfigValue(r, u"Count", Variant(42)));
  ASSERT_TRUE(cm.SetConfigValue(r, u"On", Variant(true)));
  ASSERT_TRUE(cm.SetConfigValue(r, u"Blob", Variant(u"YWJj"), u"BINARY"));
  // The empty BINARY value stands beside the filled one because the two are written differently:
  // from 1.3 on the filled one is marked Compressed, this one in no version.
  ASSERT_TRUE(cm.SetConfigValue(r, u"Empty", Variant(u""), u"BINARY"));
  // %2F keeps the slash inside one node name; a plain slash would make two levels, a and b. The
  // export must write the name in this same escaped form.
  ASSERT_TRUE(cm.SetConfigValue(r + u"/a%2Fb", u"X", Variant(1)));
  ASSERT_TRUE(cm.SetConfigValue(r + u"/a%2Fb/deeper", u"Y", Variant(u"y")));
  ASSERT_TRUE(cm.SetConfigValue(r + u"/Z", u"Z", Variant(u"z")));
}

// Every node below From and To, with its values (name, type word, value).
void ExpectSameSubtree(TovConfigManager& cm, StringView From, StringView To) {
  // The lambda returns a value, so it has to use EXPECT: ASSERT expands to a bare return and does
  // not compile in a function that returns something.
  const auto values = [&](StringView key) {
    TProperties p;
    EXPECT_TRUE(cm.GetNodeProperties(key, p, true, false, false, u"", "", false, true, false));
    return p;
  };
  TConfigNodes from, to;
  ASSERT_TRUE(cm.GetRecursiveChildNodes(From, from, true, true, true));
  ASSERT_TRUE(cm.GetRecursiveChildNodes(To, to, true, true, true));
  // The loop indexes both lists with one counter, so differing sizes must stop the comparison
  // here. The pairing also makes order count: the same nodes in another order fail on RelKey,
  // which is compared because the full keys differ by their root.
  ASSERT_EQ(from.size(), to.size());
  for (std::size_t i = 0; i < from.size(); ++i) {
    EXPECT_EQ(from[i].RelKey, to[i].RelKey);
    const TProperties a = values(from[i].Key), b = values(to[i].Key);
    ASSERT_EQ(a.size(), b.size()) << U8(from[i].Key);
    for (std::size_t j = 0; j < a.size(); ++j) {
      EXPECT_EQ(a[j].Name, b[j].Name);
      EXPECT_EQ(a[j].DataType, b[j].DataType) << U8(a[j].Name);
      // Compared inside EXPECT_TRUE, with both values turned to text for the message, so that a
      // failure shows readable values whatever the Variant holds.
      EXPECT_TRUE(a[j].Value == b[j].Value) << U8(a[j].Name) << ": " << U8(TovTypes::VarToStr(a[j].Value)) << " / "
                                            << U8(TovTypes::VarToStr(b[j].Value));
    }
  }
}

// Four versions times two encodings make eight rounds. Each exports the same source, imports the
// file under a fresh root, compares the two subtrees, and then looks into the file for what is
// particular to its version and encoding.
TYPED_TEST(Export, EveryFormatVersionAndEncodingRoundTripsUnderAnotherRoot) {
  FillSource(*this->FCm, u"/orven/Src");
  int n = 0;
  for (const TovExportFormatVersion version : {ovEFV_V1_2, ovEFV_V1_3, ovEFV_V1_4, ovEFV_V1_5}) {
    for (const TCharEncodeType encoding : {ovCE_UTF8, ovCE_UTF16}) {
      // n is raised here and used again for the target below, so the first round pairs v1.xml with
      // Dst1 and the last v8.xml with Dst8. No round can pass on values left by an earlier one.
      const String file = this->File("v" + std::to_string(++n) + ".xml");
      ASSERT_TRUE(this->ExportPlain(u"/orven/Src", file, version, encoding)) << U8(this->FCm->Message());
      const String target = u"/orven/Dst" + ov::IntToStr(n);
      ASSERT_TRUE(this->ImportFile(target, file)) << U8(this->FCm->Message());
      ExpectSameSubtree(*this->FCm, u"/orven/Src", target);

      // pugixml nodes are handles into their document, so doc must stay in scope for as long as
      // top, content and the nodes found below them are used.
      pugi::xml_document doc;
      const pugi::xml_node top = this->Load(doc, file);
      EXPECT_STREQ(top.name(), "q9Document");
      EXPECT_EQ(ov::test::W(top.attribute("FormatVersion").value()),
                TovConfigManager::GetExportFormatVersionStr(version));
      EXPECT_STREQ(top.attribute("Type").value(), "Default");
      EXPECT_TRUE(top.attribute("PackageId").empty());
      // FF FE is the byte order mark of little-endian UTF-16. Comparing the two conditions checks
      // both directions: the mark must be there for UTF-16 and missing for UTF-8.
      EXPECT_EQ(this->Bytes(file).substr(0, 2) == "\xFF\xFE", encoding == ovCE_UTF16);
      // The Content element keeps the key it was exported from; the import above put it elsewhere
      // through its own target argument.
      const pugi::xml_node content = Child(top, "Content", "/orven/Src");
      ASSERT_TRUE(content);
      EXPECT_TRUE(Child(content, "Node", "a%2Fb"));
      const bool oldForm = version == ovEFV_V1_2;
      // True in one case of the eight, 1.2 in UTF-8. There ü, the bytes C3 BC, is read as two
      // characters and encoded again as C3 83 C2 BC; in ß, the bytes C3 9F, the 9F becomes Ÿ as in
      // Windows-1252, which gives C5 B8. The expected literal is split before its last letter
      // because a hex escape would swallow the e as one more digit.
      const bool bytewise = oldForm && encoding == ovCE_UTF8;
      // The old form writes a UTF-8 document's names and texts as their bytes.
      EXPECT_EQ(bool(Child(content, "Property", "Gr\xC3\x83\xC2\xBC\xC3\x83\xC5\xB8" "e")), bytewise);
      // The same property must be found under its real name in the other seven cases, so exactly
      // one of the two spellings is present each time.
      EXPECT_EQ(bool(Child(content, "Property", "Grüße")), !bytewise);
      // 1.2 writes a date and time as two hexadecimal groups, each closed by an h; the later
      // versions write it in readable form.
      EXPECT_STREQ(Child(content, "Property", "When").text().get(), oldForm ? "000B4646h02932E00h" : "2024-01-01 12:00:00");
      const pugi::xml_node blob = Child(content, "Property", "Blob");
      // 1.2 writes the BINARY text just as it was stored. From 1.3 on the text is compressed and
      // so differs from the stored one, and the attribute checked next tells a reader to unpack
      // it.
      EXPECT_EQ(std::string(blob.text().get()) == "YWJj", oldForm);
      EXPECT_EQ(std::string(blob.attribute("Compressed").value()), oldForm ? "" : "true");
      EXPECT_TRUE(Child(content, "Property", "Empty").attribute("Compressed").empty());
      EXPECT_TRUE(Child(content, "Property", "Count").attribute("User").empty());
    }
  }
}

// One value is stored with a change user and date, one without. Both are exported with change
// information asked for, so that a missing attribute is due to the version or the value and not to
// the flag.
TYPED_TEST(Export, ChangeInformationOnlyForValuesWithAChangeUser) {
  auto& cm = *this->FCm;
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/C", u"Changed", Variant(1), u"INT", u"bob", EncodeDateTime(2023, 5, 6, 7, 8, 9, 0),
                                true));
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/C", u"Plain", Variant(2)));
  for (const TovExportFormatVersion version : {ovEFV_V1_2, ovEFV_V1_3}) {
    const String file = this->File("c.xml");
    ASSERT_TRUE(this->ExportPlain(u"/orven/C", file, version, ovCE_UTF8, true));
    pugi::xml_document doc;
    const pugi::xml_node content = Child(this->Load(doc, file), "Content", "/orven/C");
    const pugi::xml_node changed = Child(content, "Property", "Changed");
    // 1.2 leaves the user out even when it is asked for; 1.3 writes user and date as attributes of
    // the property.
    if (version == ovEFV_V1_2) {
      EXPECT_TRUE(changed.attribute("User").empty());
    } else {
      EXPECT_STREQ(changed.attribute("User").value(), "bob");
      EXPECT_STREQ(changed.attribute("Date").value(), "2023-05-06 07:08:09");
    }
    const pugi::xml_node plain = Child(content, "Property", "Plain");
    EXPECT_TRUE(plain.attribute("User").empty());
    EXPECT_TRUE(plain.attribute("Date").empty());
  }
}

TYPED_TEST(Export, ExclusionsDefaultsAndRedirects) {
  auto& cm = *this->FCm;
  // The export rules are themselves values in the tree, and the name of each value is the key it
  // applies to. The closing slash makes this one exclude a node with everything below it.
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/Classes/Behaviour/Export/Exclusions", u"/orven/Software/Tool/Sub/", Variant(u"")));
  // Without a closing slash the rule names a single property. It is spelled in other case than the
  // stored key on purpose: Password must still be left out.
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/Classes/Behaviour/Export/Exclusions", u"/orven/software/tool/PASSWORD", Variant(u"")));
  // A default replaces what is stored, type included: Port holds the text "stored" below, but the
  // file must show INT and 8080.
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/Classes/Behaviour/Export/Defaults", u"/orven/Software/Tool/Port", Variant(8080)));
  for (StringView name : {u"Password", u"Port", u"Name", u"Redirect"})
    ASSERT_TRUE(cm.SetConfigValue(u"/orven/Software/Tool", name, Variant(u"stored")));
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/Software/Tool/Sub/Deep", u"V", Variant(1)));
  // Subway begins with the same letters as the excluded Sub. It must be exported, which fails if
  // the rule is matched as a bare prefix without its slash.
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/Software/Tool/Subway", u"V", Variant(1)));
  const String file = this->File("rules.xml");
  ASSERT_TRUE(this->ExportPlain(u"/orven/Software/Tool", file));
  pugi::xml_document doc;
  const pugi::xml_node content = Child(this->Load(doc, file), "Content", "/orven/Software/Tool");
  EXPECT_FALSE(Child(content, "Property", "Password"));
  EXPECT_STREQ(Child(content, "Property", "Port").attribute("DataType").value(), "INT");
  EXPECT_STREQ(Child(content, "Property", "Port").text().get(), "8080");
  EXPECT_STREQ(Child(content, "Property", "Name").text().get(), "stored");
  EXPECT_TRUE(Child(content, "Property", "Redirect"));  // only scripts lose it
  EXPECT_FALSE(Child(content, "Node", "Sub"));
  EXPECT_TRUE(Child(content, "Node", "Subway"));

  // An excluded root gives an empty Content.
  const String root = this->File("root.xml");
  // Excluding the exported root itself is no failure: the export succeeds and the Content element
  // is still written, with nothing in it.
  ASSERT_TRUE(this->ExportPlain(u"/orven/Software/Tool/Sub", root));
  pugi::xml_document rootDoc;
  const pugi::xml_node empty = Child(this->Load(rootDoc, root), "Content", "/orven/Software/Tool/Sub");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty.first_child());
}

TYPED_TEST(Export, ScriptNodesLoseTheirEditingStateAndAreLocked) {
  auto& cm = *this->FCm;
  // The first five names are the editing state a script node loses. Title is the control: it has
  // to survive, so dropping every value but the script would not pass.
  for (StringView name : {u"ScriptBackup", u"LockDate", u"LockUser", u"Markers", u"Redirect", u"Title"})
    ASSERT_TRUE(cm.SetConfigValue(u"/orven/Scripts/Mail", name, Variant(u"x")));
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/Scripts/Mail", u"Script", Variant(u"print('#1')")));
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/Scripts/Done", u"Script", Variant(u"kept")));
  // Done is marked Secured before the export, so its script must come out unchanged even when
  // protection is on, and not be locked over again.
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/Scripts/Done", u"Secured", Variant(true)));
  // An empty script offers nothing to lock, so this node must not gain a Secured value in either
  // round.
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/Scripts/Empty", u"Script", Variant(u"")));

  for (const bool protect : {false, true}) {
    const String file = this->File("scripts.xml");
    // The password is passed in both rounds and only the flag before it changes. The unprotected
    // round thus shows that a password alone locks nothing.
    ASSERT_TRUE(cm.Export(u"/orven/Scripts", file, true, false, u"", u"", u"", false, ovCE_UTF8, nullptr, nullptr,
                          ovPDT_PlainText, protect, "pw#1", false, u"", ovEFV_V1_5));
    pugi::xml_document doc;
    const pugi::xml_node content = Child(this->Load(doc, file), "Content", "/orven/Scripts");
    const pugi::xml_node mail = Child(content, "Node", "Mail");
    for (const char* gone : {"ScriptBackup", "LockDate", "LockUser", "Markers", "Redirect"})
      EXPECT_FALSE(Child(mail, "Property", gone)) << gone;
    EXPECT_TRUE(Child(mail, "Property", "Title"));
    const std::string script = Child(mail, "Property", "Script").text().get();
    // Both entries carry the type words of their new values.
    EXPECT_STREQ(Child(mail, "Property", "Script").attribute("DataType").value(), protect ? "STRING" : "UCS4STR");
    if (!protect) {
      EXPECT_EQ(script, "print('#1')");
      EXPECT_FALSE(Child(mail, "Property", "Secured"));
    } else {
      // The script tools open the lock: the script, under the digest of the password.
      EXPECT_EQ(ovInternal::TovScriptTools::UnlockScript(script, true), "print('#1')");
      EXPECT_EQ(ovInternal::TovScriptTools::GetScriptPassword(script), TovMD5::GetMD5FromString("pw#1"));
      EXPECT_STREQ(Child(mail, "Property", "Secured").text().get(), "True");
      EXPECT_STREQ(Child(mail, "Property", "Secured").attribute("DataType").value(), "BOOLEAN");
    }
    const pugi::xml_node done = Child(content, "Node", "Done");
    EXPECT_STREQ(Child(done, "Property", "Script").text().get(), "kept");
    EXPECT_FALSE(Child(Child(content, "Node", "Empty"), "Property", "Secured"));
  }
  // The tree keeps its values.
  EXPECT_EQ(this->Text(u"/orven/Scripts/Mail", u"Script"), u"print('#1')");
  // Dropping the editing state and locking the script affect the written document alone; the
  // stored node still has its Markers and its plain script after both rounds.
  EXPECT_EQ(this->Text(u"/orven/Scripts/Mail", u"Markers"), u"x");
}

TYPED_TEST(Export, AListOfValidPropertiesMarksEveryNodeIncomplete) {
  auto& cm = *this->FCm;
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/L", u"Keep", Variant(1)));
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/L", u"Drop", Variant(2)));
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/L/Sub", u"KEEP", Variant(3)));
  // The second round passes a list that exists but is empty. That differs from passing no list: it
  // lets no property through, while the nodes are still written.
  for (const bool empty : {false, true}) {
    TStringList valid;
    // One lower-case entry has to match both Keep and KEEP, on the root and on the child, so the
    // names are compared without regard to case.
    if (!empty) valid.Add(u"keep");
    const String file = this->File("list.xml");
    ASSERT_TRUE(cm.Export(u"/orven/L", file, true, false, u"", u"", u"", false, ovCE_UTF8, nullptr, &valid,
                          ovPDT_PlainText, false, "", false, u"", ovEFV_V1_5));
    pugi::xml_document doc;
    const pugi::xml_node content = Child(this->Load(doc, file), "Content", "/orven/L");
    const pugi::xml_node sub = Child(content, "Node", "Sub");
    // Complete is false on the Content element and on the nested node alike, in both rounds,
    // because a filtered node does not tell everything that the source holds.
    EXPECT_STREQ(content.attribute("Complete").value(), "false");
    EXPECT_STREQ(sub.attribute("Complete").value(), "false");
    EXPECT_EQ(bool(Child(content, "Property", "Keep")), !empty);
    EXPECT_EQ(bool(Child(sub, "Property", "KEEP")), !empty);
    EXPECT_FALSE(Child(content, "Property", "Drop"));
  }
}

TYPED_TEST(Export, FileNamesPlainReplacementAndTheProgressOfNodes) {
  auto& cm = *this->FCm;
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/F/b", u"V", Variant(1)));
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/F/a", u"V", Variant(1)));
  std::vector<String> seen;
  // Neither folder exists yet and the extension is not .xml: the export must create the folders
  // and write out.xml in place of the name given.
  const String txt = this->File("sub/dir/out.txt");
  // The key lacks its leading slash and has a closing one, yet it must be reported as /orven/F.
  // With the version given as unknown the file is written as 1.5.
  ASSERT_TRUE(cm.Export(u"orven/F/", txt, true, false, u"", u"", u"", false, ovCE_UTF8,
                        [&](const String& key) { seen.push_back(key); }, nullptr, ovPDT_PlainText, false, "", false,
                        u"", ovEFV_Unknown));
  // The root is reported first and then its children by name: b was stored before a, yet a comes
  // first.
  EXPECT_EQ(seen, (std::vector<String>{u"/orven/F", u"/orven/F/a", u"/orven/F/b"}));
  EXPECT_FALSE(this->Files().Exists("sub/dir/out.txt"));
  ASSERT_TRUE(this->Files().Exists("sub/dir/out.xml"));
  pugi::xml_document doc;
  EXPECT_STREQ(this->Load(doc, this->File("sub/dir/out.xml")).attribute("FormatVersion").value(), "1.5");

  // A plain export replaces what was there, also a package.
  ASSERT_TRUE(this->ExportPackage(u"/orven/F/a", this->File("sub/dir/out.xml"), u"P", u"1"));
  ASSERT_TRUE(this->ExportPlain(u"/orven/F/b", this->File("sub/dir/out.xml")));
  pugi::xml_document again;
  const pugi::xml_node top = this->Load(again, this->File("sub/dir/out.xml"));
  EXPECT_STREQ(top.attribute("Type").value(), "Default");
  // The package written just before held a Content for /orven/F/a. A count of one shows that it
  // was replaced and not extended.
  EXPECT_EQ(std::distance(top.children("Content").begin(), top.children("Content").end()), 1);
  EXPECT_TRUE(Child(top, "Content", "/orven/F/b"));
}

TYPED_TEST(Export, APackageIsExtendedByASecondContent) {
  auto& cm = *this->FCm;
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/P1", u"V", Variant(1)));
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/P2/x", u"W", Variant(2)));
  const String file = this->File("pkg.xml");
  ASSERT_TRUE(this->ExportPackage(u"/orven/P1", file, u"Mail", u"1.2", u"1.0", false, u"line one\nline two"));
  pugi::xml_document first;
  const pugi::xml_node head = this->Load(first, file);
  const std::string id = head.attribute("PackageId").value(), hash = head.attribute("Hash").value();
  // The id is a fresh value with each new package, so only its length can be checked here; it is
  // kept to show later whether the header was carried over.
  EXPECT_EQ(id.size(), 32u);
  EXPECT_STREQ(head.attribute("PackageDate").value(), "2024-01-01 12:00:00");
  // The hash is derived from name, version, id and date, so a change to any of these in the header
  // would have to change it too.
  EXPECT_EQ(ov::test::W(hash), ov::exchange::PackageHash(u"Mail", u"1.2", ov::test::W(id), u"2024-01-01 12:00:00"));
  EXPECT_STREQ(head.child("Info").attribute("Contains").value(), "MarkDown");

  // With the clock an hour on, a header written anew would carry another date and so another hash.
  // Without this step the later comparison could not tell a kept date from a renewed one.
  this->FClock.Advance(std::chrono::hours(1));
  // Name, version, info, info format and format version all differ from those of the first export.
  // None of them may reach the file: extending a package adds a Content and leaves the header as
  // it was.
  ASSERT_TRUE(cm.Export(u"/orven/P2", file, true, true, u"Other", u"9.9", u"other info", false, ovCE_UTF8, nullptr,
                        nullptr, ovPDT_RichText, false, "", false, u"", ovEFV_V1_3));
  pugi::xml_document doc;
  const pugi::xml_node top = this->Load(doc, file);
  EXPECT_STREQ(top.attribute("PackageId").value(), id.c_str());
  EXPECT_STREQ(top.attribute("Hash").value(), hash.c_str());
  EXPECT_STREQ(top.attribute("PackageName").value(), "Mail");
  // The second export asked for 1.3, but the document keeps the version it was begun with, since
  // the version applies to the file as a whole.
  EXPECT_STREQ(top.attribute("FormatVersion").value(), "1.5");
  EXPECT_STREQ(top.child("Info").text().get(), "line one\nline two");
  EXPECT_TRUE(Child(top, "Content", "/orven/P1"));
  EXPECT_TRUE(Child(Child(top, "Content", "/orven/P2"), "Node", "x"));

  const Tq9PackageInformation details = cm.GetPackageDetails(file, true);
  EXPECT_EQ(cm.Message(), u"");
  // Three nodes from two Content elements: P1, P2 and P2/x. The names are listed without a leading
  // slash and with a closing one, and the root of the second Content is marked as a root as well.
  ASSERT_EQ(details.NodeList.size(), 3u);
  EXPECT_EQ(details.NodeList[0].NodeName, u"orven/P1/");
  EXPECT_TRUE(details.NodeList[1].RootNode);
  EXPECT_EQ(details.NodeList[2].NodeName, u"orven/P2/x/");

  // OverwritePackage starts the file anew.
  ASSERT_TRUE(this->ExportPackage(u"/orven/P2", file, u"Mail", u"1.3", u"", true));
  pugi::xml_document fresh;
  const pugi::xml_node renewed = this->Load(fresh, file);
  // A new id and a single Content show that the old package was dropped, although the name is the
  // same as before.
  EXPECT_STRNE(renewed.attribute("PackageId").value(), id.c_str());
  EXPECT_EQ(std::distance(renewed.children("Content").begin(), renewed.children("Content").end()), 1);
}

TYPED_TEST(Export, FailuresWriteNothingAndCreateNothing) {
  auto& cm = *this->FCm;
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/Here", u"V", Variant(1)));
  ASSERT_TRUE(this->ExportPlain(u"/orven/Here", this->File("old.xml")));
  const std::string old = this->Bytes(this->File("old.xml"));
  // A snapshot of the stored tree, compared again after the failures: a refused export must leave
  // no trace in the tree either.
  const auto before = this->Dump();

  // The root of the tree: no file, the old file whole.
  EXPECT_FALSE(this->ExportPlain(u"/", this->File("old.xml")));
  EXPECT_EQ(cm.Message(), u"the root of the tree cannot be exported");
  EXPECT_FALSE(this->ExportPlain(u"/", this->File("new.xml")));
  EXPECT_FALSE(this->Files().Exists("new.xml"));
  EXPECT_EQ(this->Bytes(this->File("old.xml")), old);

  // No file name: nothing written, not even ".xml" in the working folder.
  EXPECT_FALSE(this->ExportPlain(u"/orven/Here", u""));
  EXPECT_EQ(cm.Message(), u"no file name given");
  EXPECT_FALSE(std::filesystem::exists(".xml"));

  // A package file to extend that is no XML stays as it was.
  this->Files().Write("broken.xml", "not <xml");
  EXPECT_FALSE(this->ExportPackage(u"/orven/Here", this->File("broken.xml"), u"P", u"1"));
  EXPECT_EQ(this->Files().Read("broken.xml"), "not <xml");
  EXPECT_NE(cm.Message(), u"");
  EXPECT_EQ(this->Dump(), before);

  // The same refusal that returned false above must throw once this is set. It is switched back
  // afterwards, so that the comparison that follows runs with the usual error handling.
  cm.RaiseExceptions = true;
  EXPECT_THROW(this->ExportPlain(u"/", this->File("new.xml")), Exception);
  cm.RaiseExceptions = false;
  EXPECT_EQ(this->Dump(), before);
}

// A key that names no node is exported as a Content element without
// children, and the export creates neither that node nor its parents.
TYPED_TEST(Export, AKeyThatNamesNoNodeGivesAnEmptyContentAndCreatesNothing) {
  auto& cm = *this->FCm;
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/Here", u"V", Variant(1)));
  ASSERT_TRUE(this->ExportPlain(u"/orven/Here", this->File("old.xml")));
  const auto before = this->Dump();
  TStringList valid;
  valid.Add(u"V");
  // The cases cover a missing child, a missing node below a missing parent, a key spelled without
  // its leading slash below a node that exists, and a missing node together with a property list.
  const struct {
    StringView Key;
    bool SubNodes;
    const TStrings* Valid;
  } cases[] = {
      {u"/orven/Missing", true, nullptr},
      {u"/orven/Missing/Node", true, nullptr},
      {u"orven/Here/Missing/", false, nullptr},
      {u"/orven/Missing", true, &valid},
  };
  for (const auto& c : cases) {
    std::vector<String> seen;
    // A message is planted first, because an empty one after the export would otherwise prove
    // nothing: the export has to clear it.
    cm.SetMessage(u"earlier");
    // An existing file is replaced as by any export.
    ASSERT_TRUE(cm.Export(c.Key, this->File("old.xml"), c.SubNodes, false, u"", u"", u"", false, ovCE_UTF8,
                          [&](const String& key) { seen.push_back(key); }, c.Valid, ovPDT_PlainText, false, "", false,
                          u"", ovEFV_V1_5))
        << U8(cm.Message());
    EXPECT_EQ(cm.Message(), u"");
    // The expected key goes through the manager's own conversion, since one case is not written in
    // the form that the progress call and the document use.
    const String visKey = TovConfigManager::Convert2VisKey(TovConfigManager::PrepareKey(c.Key));
    EXPECT_EQ(seen, std::vector<String>{visKey});
    pugi::xml_document doc;
    const pugi::xml_node top = this->Load(doc, this->File("old.xml"));
    EXPECT_EQ(std::distance(top.children().begin(), top.children().end()), 1);
    const pugi::xml_node content = Child(top, "Content", U8(visKey));
    ASSERT_TRUE(content) << U8(visKey);
    EXPECT_FALSE(content.first_child()) << U8(visKey);
    // The property list marks even an empty Content as incomplete; without a list the attribute is
    // left out, and its missing value reads as an empty string.
    EXPECT_EQ(std::string(content.attribute("Complete").value()), c.Valid != nullptr ? "false" : "");
    EXPECT_EQ(this->Dump(), before) << U8(visKey);
    // Looking the key up finds no id, so the export has not created the node in passing.
    EXPECT_EQ(cm.GetParentTreeId(c.Key, false, false), u"");
  }
}

// A node whose values cannot be read (the table is seen through a view that
// fails on one row) fails the export instead of writing it without values.
TYPED_TEST(Export, ANodeThatCannotBeReadFailsTheExport) {
  auto& cm = *this->FCm;
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/Classes/Behaviour/Export/Exclusions", u"x", Variant(u"")));
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/Classes/Behaviour/Export/Defaults", u"x", Variant(u"")));
  // Fine sits on the root and Bad on the child, so that an export reads the failing row only if it
  // goes below the root.
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/R", u"Fine", Variant(1)));
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/R/Child", u"Bad", Variant(1)));
  const bool pg = TypeParam::kEngine == ov::test::TestEngine::PostgreSQL;
  // SQLite raises on malformed JSON, PostgreSQL on a division by zero.
  const std::string failing = pg ? "CAST(1 / (length(KEYNAME) - 3) AS text)" : "json('{')";
  // The view has the columns of the table and replaces KEYVALUE in rows named Bad alone. For
  // PostgreSQL the divisor is length(KEYNAME) - 3, which is 0 for Bad; since it depends on the
  // row, it cannot be worked out while the query is planned, as a constant 1 / 0 could be, failing
  // queries that never touch the row.
  this->Raw().Exec("CREATE VIEW ov_view AS SELECT ID, PARENTID, KEYNAME, DATATYPE, CASE WHEN KEYNAME = 'Bad' THEN " +
                   failing + " ELSE KEYVALUE END AS KEYVALUE, DIMENSION, CHANGEUSER, CHANGEDATE FROM ov_configuration");
  auto view = this->Open(false, u"ov_view");
  const String file = this->File("bad.xml");
  // Without the child nodes the same export works. This shows that the view is readable as such
  // and leaves a good file behind for the check at the end.
  EXPECT_TRUE(view->Export(u"/orven/R", file, false, false, u"", u"", u"", false, ovCE_UTF8, nullptr, nullptr,
                           ovPDT_PlainText, false, "", false, u"", ovEFV_V1_5));
  EXPECT_FALSE(view->Export(u"/orven/R", file, true, false, u"", u"", u"", false, ovCE_UTF8, nullptr, nullptr,
                            ovPDT_PlainText, false, "", false, u"", ovEFV_V1_5));
  EXPECT_NE(view->Message(), u"");
  pugi::xml_document doc;
  // The file of the first export stays: the second wrote nothing.
  EXPECT_FALSE(Child(Child(this->Load(doc, file), "Content", "/orven/R"), "Node", "Child"));
}

}  // namespace
