// Import: where documents go, which values are written, package records,
// the release check, zip bundles (hostile ones too) and imports that fail or
// are killed halfway, leaving the tree as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "base/crypto/ovBase64.h"
#include "base/system/ovDateTime.h"
#include "base/system/ovOrven.h"
#include "base/system/ovVersionTools.h"
#include "platform/ovConfigurationSchema.h"
#include "support/ovChildProcess.h"
#include "support/ovLargeTree.h"
#include "transfer/ovTransferFixture.h"

namespace {

using ov::test::MakeZip;
using ov::test::TransferTest;
using ov::test::U8;
using ov::test::W;
using ov::test::ZipEntry;

// An alias instead of a class of its own: the tests of the suite use the members of TransferTest,
// and through a dependent base, so they have to write this-> before them.
template <typename Tag>
using Import = TransferTest<Tag>;
TYPED_TEST_SUITE(Import, ov::test::BothEngines, ov::test::EngineNames);

// The test that kills its import sets these two variables and the child process reads them; both
// sides use the constants, so the names cannot drift apart.
constexpr const char* kChildConnection = "OV_XFER_CHILD_CONNECTION";
constexpr const char* kChildFile = "OV_XFER_CHILD_FILE";

// An exchange document around Body: a package with a matching header hash
// when Name is given, else a plain one.
std::string Document(const std::string& Body, const std::string& Name = "", const std::string& Release = "",
                     const std::string& Version = "1.2", const std::string& Format = "1.5") {
  // Format goes into the header unchecked, so a test can name a version the import does not know.
  // All strings are pasted in as they are: text with markup characters has to come escaped from
  // the caller.
  std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><q9Document FormatVersion=\"" + Format + "\"";
  if (Name.empty()) {
    head += " Type=\"Default\">";
  } else {
    // Id and date are fixed so that tests can compare the package record with literals. The hash
    // is made from name, version, id and date; Body and Release are not part of it, so a test may
    // vary them and the header still matches.
    const std::string id = "0123456789ABCDEF0123456789ABCDEF", date = "2023-12-24 18:00:00";
    const std::string hash = U8(ov::exchange::PackageHash(W(Name), W(Version), W(id), W(date)));
    head += " Type=\"Package\" PackageName=\"" + Name + "\" PackageVersion=\"" + Version + "\" PackageDate=\"" + date +
            "\" PackageId=\"" + id + "\" Hash=\"" + hash + "\" ReleaseRequired=\"" + Release + "\">";
  }
  return head + Body + "</q9Document>";
}

std::string Content(const std::string& Root, const std::string& Inner) {
  return "<Content RootNode=\"" + Root + "\">" + Inner + "</Content>";
}

// Extra is pasted directly behind the DataType attribute and therefore has to begin with a blank,
// as " User=..." does below.
std::string Value(const std::string& Name, const std::string& Text, const std::string& Type = "STRING",
                  const std::string& Extra = "") {
  return "<Property Name=\"" + Name + "\" DataType=\"" + Type + "\"" + Extra + ">" + Text + "</Property>";
}

TYPED_TEST(Import, PlainDocumentsGoToTheRootKeyPackagesToTheirOwnRoot) {
  // The %2F in the node's name stands for a slash within one name. The key has to keep it escaped,
  // or the import would make a node a with a child b.
  const String plain = W(this->Files().Write("plain.xml", Document(Content("/orven/A", Value("V", "1") +
                                                                                 "<Node Name=\"a%2Fb\">" + Value("X", "x") + "</Node>"))));
  ASSERT_TRUE(this->ImportFile(u"/orven/B", plain)) << U8(this->FCm->Message());
  EXPECT_EQ(this->Text(u"/orven/B", u"V"), u"1");
  EXPECT_EQ(this->Text(u"/orven/B/a%2Fb", u"X"), u"x");
  // The root key replaces the document's root and is not put in front of it: V lies at /orven/B,
  // and nothing may appear at /orven/A yet.
  EXPECT_FALSE(this->FCm->NodeExists(u"/orven/A", false));
  // Without a root key a plain document goes to its own root.
  ASSERT_TRUE(this->ImportFile(u"", plain));
  EXPECT_EQ(this->Text(u"/orven/A", u"V"), u"1");

  const String package =
      W(this->Files().Write("pkg.xml", Document(Content("/orven/P", Value("V", "2")), "Mail")));
  // The root key is given here too, but a package ignores it: the value has to arrive at /orven/P,
  // and /orven/C must not even be created.
  ASSERT_TRUE(this->ImportFile(u"/orven/C", package)) << U8(this->FCm->Message());
  EXPECT_EQ(this->Text(u"/orven/P", u"V"), u"2");
  EXPECT_FALSE(this->FCm->NodeExists(u"/orven/C", false));
}

TYPED_TEST(Import, APackageIsRecordedAndASecondImportChangesOnlyItsDate) {
  auto& cm = *this->FCm;
  // Each value has its part: V is an ordinary one that a user edits later, Description feeds the
  // help, the three names beginning with Include are renewed by a second import, Other below the
  // same node is not, and Redirect must never arrive.
  const std::string doc = Document(
      Content("/orven/A", Value("V", "1") + Value("Description", "Helps.")) +
          Content("/orven/Scripts/S", Value("Include", "pkg") + Value("Include1", "pkg") +
                                          Value("IncludeScript", "pkg") + Value("Other", "pkg") + Value("Redirect", "r")),
      "Mail");
  const String file = W(this->Files().Write("mail.xml", doc));
  String info;
  ASSERT_TRUE(cm.Import(u"", file, info, nullptr, false, true, true, false, false)) << U8(cm.Message());
  const String record = u"/orven/Classes/Packages/Details/Mail/1.2.0.0";
  EXPECT_EQ(this->Text(record, u"PackageName"), u"Mail");
  EXPECT_EQ(this->Text(record, u"PackageVersion"), u"1.2.0.0");
  EXPECT_EQ(this->Text(record, u"PackageId"), u"0123456789ABCDEF0123456789ABCDEF");
  // The document has two roots, /orven/A and then /orven/Scripts/S; the record names the last one.
  EXPECT_EQ(this->Text(record, u"RootNode"), u"/orven/Scripts/S");
  // The import takes its date from the fixture's clock, so the exact value can be expected here
  // and, a day further on, after the second import.
  EXPECT_TRUE(this->Value(record, u"ImportDate") == Variant::FromDateTime(EncodeDateTime(2024, 1, 1, 12, 0, 0, 0)));
  // The record keeps the whole file, Base64 encoded, so the comparison is with the bytes of the
  // document and not with the values read from it.
  EXPECT_EQ(this->Text(record, u"PackageData"), ov::AnsiToString(TovBase64::StrToBase64(doc, false)));
  EXPECT_EQ(this->Text(u"/orven/Classes/Packages/Summary", u"Mail"), u"1.2.0.0");
  // The Description below /orven/A also becomes a help entry, named by the key of its node with a
  // slash at the end.
  EXPECT_EQ(this->Text(u"/orven/Classes/Help/Context/Customer", u"/orven/A/"), u"Helps.");
  EXPECT_TRUE(this->Value(u"/orven/Scripts/S", u"Redirect").IsEmpty());

  // The user edits; a child node whose name begins with Include is no value.
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/A", u"V", Variant(u"edited")));
  for (StringView name : {u"Include", u"Other"}) ASSERT_TRUE(cm.SetConfigValue(u"/orven/Scripts/S", name, Variant(u"edited")));
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/Scripts/S/IncludeNode", u"Kept", Variant(1)));
  // Taken after the user's edits, so that the comparison below shows what the second import did
  // and nothing else.
  const auto before = this->Dump();
  // Without this step the second import would write the same date again, and the ImportDate row
  // would not show up among the changed ones.
  this->FClock.Advance(std::chrono::hours(24));
  ASSERT_TRUE(cm.Import(u"", file, info, nullptr, false, true, true, false, false)) << U8(cm.Message());
  EXPECT_EQ(this->Text(u"/orven/A", u"V"), u"edited");
  EXPECT_EQ(this->Text(u"/orven/Scripts/S", u"Other"), u"edited");
  // Below the scripts a package brings its includes anew.
  EXPECT_EQ(this->Text(u"/orven/Scripts/S", u"Include"), u"pkg");
  EXPECT_EQ(this->Text(u"/orven/Scripts/S/IncludeNode", u"Kept"), u"1");
  EXPECT_TRUE(this->Value(record, u"ImportDate") == Variant::FromDateTime(EncodeDateTime(2024, 1, 2, 12, 0, 0, 0)));
  // Rows that differ: the includes (deleted and written again) and the date.
  const auto after = this->Dump();
  std::vector<std::string> changed;
  // set_difference needs both dumps in sorted order. It yields the rows that are in the later dump
  // but not in the earlier one, so a changed row appears once, in its new form.
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(changed));
  std::vector<std::string> names;
  for (const std::string& row : changed) {
    // The name is the third field of a row, between the second and the third bar. In
    // "7|3|Include|..." the bars stand at 1, 3 and 11, so the name starts at 4 and has 11 - 3 - 1
    // = 7 characters.
    const std::size_t first = row.find('|'), second = row.find('|', first + 1);
    names.push_back(row.substr(second + 1, row.find('|', second + 1) - second - 1));
  }
  // The key cache stamps its change state once the clock has moved.
  std::erase(names, "DatabaseChangeTicks");
  // The rows come in the order of their first fields, which are not the names; sorting makes the
  // comparison independent of that.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ImportDate", "Include", "Include1", "IncludeScript"}));

  // A plain document leaves the includes alone.
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/Scripts/S", u"Include", Variant(u"edited")));
  const String plain = W(this->Files().Write("plain.xml", Document(Content("/orven/Scripts/S", Value("Include", "p")))));
  ASSERT_TRUE(this->ImportFile(u"", plain));
  EXPECT_EQ(this->Text(u"/orven/Scripts/S", u"Include"), u"edited");
}

TYPED_TEST(Import, OverwriteAndValuesAUserHasChanged) {
  auto& cm = *this->FCm;
  // ByUser is stored with bob as its change user, ByNoOne below without any. That difference alone
  // decides which of them the second import may replace.
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/K", u"ByUser", Variant(u"mine"), u"STRING", u"bob", Now(), true));
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/K", u"ByNoOne", Variant(u"old")));
  const String file = W(this->Files().Write(
      "k.xml", Document(Content("/orven/K", Value("ByUser", "new") + Value("ByNoOne", "new") +
                                                Value("FromFile", "f", "STRING", " User=\"alice\" Date=\"2023-03-04 05:06:07\"") +
                                                Value("Fresh", "n")))));
  // The three imports of the same file go from the most careful to the least, each on the state
  // the one before left. Without overwrite only names that are not there yet are written: FromFile
  // and Fresh.
  ASSERT_TRUE(this->ImportFile(u"", file, false));
  EXPECT_EQ(this->Text(u"/orven/K", u"ByUser"), u"mine");
  EXPECT_EQ(this->Text(u"/orven/K", u"ByNoOne"), u"old");
  EXPECT_EQ(this->Text(u"/orven/K", u"Fresh"), u"n");
  // With overwrite, but keeping what a user has changed: ByNoOne is replaced, while ByUser stays
  // because it carries a change user.
  ASSERT_TRUE(this->ImportFile(u"", file, true, true));
  EXPECT_EQ(this->Text(u"/orven/K", u"ByUser"), u"mine");
  EXPECT_EQ(this->Text(u"/orven/K", u"ByNoOne"), u"new");
  ASSERT_TRUE(this->ImportFile(u"", file, true, false));
  EXPECT_EQ(this->Text(u"/orven/K", u"ByUser"), u"new");
  // The change user and date of the file are kept; a value without one gets none.
  const auto rows = this->Raw().Query(
      "SELECT KEYNAME, CHANGEUSER, CHANGEDATE FROM ov_configuration WHERE KEYNAME IN ('FromFile', 'Fresh') ORDER BY KEYNAME");
  // Sorted by name, Fresh is row 0 and FromFile row 1.
  ASSERT_EQ(rows.Rows.size(), 2u);
  EXPECT_EQ(rows.Text(0, "CHANGEUSER"), "");
  EXPECT_TRUE(rows.IsNull(0, "CHANGEDATE"));
  EXPECT_EQ(rows.Text(1, "CHANGEUSER"), "alice");
  // The first 19 characters reach up to the seconds; whatever an engine prints behind them does
  // not matter.
  EXPECT_EQ(rows.Text(1, "CHANGEDATE").substr(0, 19), "2023-03-04 05:06:07");
}

TYPED_TEST(Import, ChangeTrackingIsTheCallsOwn) {
  auto& cm = *this->FCm;
  const String user = cm.Username;
  bool sawShared = false;
  const String file = W(this->Files().Write("t.xml", Document(Content("/orven/T", "<Node Name=\"N\">" + Value("V", "v") + "</Node>"))));
  // The callback looks at the object in the middle of the import. The results are joined with
  // "or", so one call that sees a changed setting is enough to fail the test, even if the setting
  // is put back before the import returns.
  ASSERT_TRUE(this->ImportFile(u"", file, false, false, false, [&](const String&) {
    sawShared = sawShared || cm.TrackChanges || cm.Username != user;
  }));
  EXPECT_FALSE(sawShared);
  EXPECT_FALSE(cm.TrackChanges);
  // A node the import creates carries the import's date and no user.
  const auto node = this->Raw().Query("SELECT CHANGEUSER, CHANGEDATE FROM ov_configuration WHERE KEYNAME = 'N'");
  ASSERT_EQ(node.Rows.size(), 1u);
  EXPECT_EQ(node.Text(0, "CHANGEUSER"), "");
  EXPECT_EQ(node.Text(0, "CHANGEDATE").substr(0, 19), "2024-01-01 12:00:00");
}

TYPED_TEST(Import, RedirectBelowTheScriptsIsNeverImported) {
  // The same name stands once below the scripts and once elsewhere: the second shows that the
  // place and not the name alone decides, and Keep shows that the rest of the scripts node is
  // still imported.
  const String file = W(this->Files().Write(
      "r.xml", Document(Content("/orven/Scripts/X", Value("Redirect", "r") + Value("Keep", "k")) +
                        Content("/orven/Y", Value("Redirect", "r")))));
  ASSERT_TRUE(this->ImportFile(u"", file));
  EXPECT_TRUE(this->Value(u"/orven/Scripts/X", u"Redirect").IsEmpty());
  EXPECT_EQ(this->Text(u"/orven/Scripts/X", u"Keep"), u"k");
  EXPECT_EQ(this->Text(u"/orven/Y", u"Redirect"), u"r");
}

TYPED_TEST(Import, ThePackagesReleaseIsChecked) {
  const TovVersion product = TovOrven::GetProductTovVersion();
  // The cases below count on a major version of at least 1: only then is 0.9 an older release than
  // the product.
  ASSERT_NE(product.Major, 0u);
  // One major version above the product is newer whatever the lower parts are: a product 3.4 gives
  // 4.0.0.0.
  const std::string newer = std::to_string(product.Major + 1) + ".0.0.0";
  const std::string same = U8(TovVersionTools::GetVersionStr(product));
  const auto before = this->Dump();
  const String file = W(this->Files().Write("rel.xml", Document(Content("/orven/R", Value("V", "1")), "Rel", newer)));
  EXPECT_FALSE(this->ImportFile(u"", file));
  EXPECT_EQ(this->FCm->Message(), W("importing this package requires release " + newer + " or higher!"));
  EXPECT_EQ(this->Dump(), before);
  // The last flag lets the package in despite its release: the file just refused is imported
  // unchanged.
  EXPECT_TRUE(this->ImportFile(u"", file, false, false, true));
  // The product's own release is enough, as the package asks for that one or higher. An older one
  // passes too, and an empty or all-zero release asks for nothing.
  for (const std::string& release : {same, std::string("0.9"), std::string(""), std::string("0.0.0.0")}) {
    const String ok = W(this->Files().Write("ok.xml", Document(Content("/orven/R", Value("V", "1")), "Rel", release)));
    EXPECT_TRUE(this->ImportFile(u"", ok)) << release << ": " << U8(this->FCm->Message());
  }
}

TYPED_TEST(Import, RefusedDocumentsWriteNothing) {
  auto& cm = *this->FCm;
  // The hash is computed for version 1.2 and the header is changed to 1.3 afterwards, so the two
  // no longer agree. The 20 is the length of PackageVersion="1.2" with its quotes.
  std::string tampered = Document(Content("/orven/H", Value("V", "1")), "Hash", "", "1.2");
  tampered.replace(tampered.find("PackageVersion=\"1.2\""), 20, "PackageVersion=\"1.3\"");
  const struct {
    std::string Bytes;
    std::string Message;
  } cases[] = {
      {tampered, "Package hash mismatch ("},
      {"<?xml version=\"1.0\"?><other><Content RootNode=\"/orven/H\">" + Value("V", "1") + "</Content></other>",
       "Unknown XML filetype!"},
      {Document(Content("/orven/H", Value("V", "1")), "", "", "1.2", "2.0"), "unknown q9 import format version"},
      {Document(Content("/orven/H", Value("V", "1", "TREE"))), "value V has the data type of a node"},
      {"<q9Document><Content", "doc.xml: "},
      // A package goes to its own root, which here is the tree's.
      {Document("<Content>" + Value("V", "1") + "</Content>", "Rootless"),
       "the document holds values for the root of the tree"},
  };
  const auto before = this->Dump();
  // Each case is written under the same name, doc.xml, which the message for the broken XML begins
  // with. The messages are searched for a part, since some go on with details.
  for (const auto& c : cases) {
    const String file = W(this->Files().Write("doc.xml", c.Bytes));
    EXPECT_FALSE(this->ImportFile(u"", file)) << c.Bytes;
    EXPECT_NE(U8(cm.Message()).find(c.Message), std::string::npos) << U8(cm.Message());
    EXPECT_EQ(this->Dump(), before);
  }
  const String missing = this->File("missing.xml");
  EXPECT_FALSE(this->ImportFile(u"", missing));
  EXPECT_EQ(cm.Message(), u"file " + missing + u" not found!");
  // The same failure now arrives as an exception; before this line it came as a false result with
  // the reason in Message.
  cm.RaiseExceptions = true;
  EXPECT_THROW(this->ImportFile(u"", missing), Exception);
}

TYPED_TEST(Import, AZipBundleImportsEveryDocumentInArchiveOrderAndUnpacksNothingToDisk) {
  // Temporary files would go to this empty folder of the test, so anything unpacked on the way
  // would be found there at the end.
  const ov::test::ScopedEnv tmp("TMPDIR", this->Files().Path() + "/tmp");
  std::filesystem::create_directories(this->Files().Path() + "/tmp");
  const std::string first = Document(Content("/orven/Z", Value("V", "1") + Value("W", "1")) + "<Info>first</Info>");
  const std::string second = Document(Content("/orven/Z", Value("V", "2")), "Zipped");
  // The names run against the alphabet on purpose: in archive order a-second.xml comes last and
  // leaves V at 2, in sorted order it would end at 1. The folder entry docs/ is no document and
  // must not disturb, and the ending counts in capitals too.
  const String bundle = W(this->Files().Write(
      "bundle.ZIP", MakeZip({{"docs/", ""}, {"docs/z-first.xml", first}, {"docs/a-second.xml", second}})));
  String info;
  // With overwrite, so that the second document may replace the V the first one wrote; W is only
  // in the first and shows that this one was imported as well.
  ASSERT_TRUE(this->FCm->Import(u"", bundle, info, nullptr, true, false, true, false, false)) << U8(this->FCm->Message());
  EXPECT_EQ(this->Text(u"/orven/Z", u"V"), u"2");
  EXPECT_EQ(this->Text(u"/orven/Z", u"W"), u"1");
  EXPECT_EQ(this->Text(u"/orven/Classes/Packages/Summary", u"Zipped"), u"1.2.0.0");
  EXPECT_TRUE(std::filesystem::is_empty(this->Files().Path() + "/tmp"));

  // Every document is checked before the first is written.
  const auto before = this->Dump();
  // The good document comes first: if documents were written as they are read, /orven/Half would
  // be there when the broken one fails.
  const String half = W(this->Files().Write(
      "half.zip", MakeZip({{"good.xml", Document(Content("/orven/Half", Value("V", "1")))}, {"bad.xml", "<q9Document"}})));
  EXPECT_FALSE(this->ImportFile(u"", half));
  EXPECT_EQ(this->Dump(), before);
  // The bytes begin with PK as an archive does, but no archive follows; the refusal has to name
  // the bundle.
  const String notZip = W(this->Files().Write("not.zip", "PK but no archive"));
  EXPECT_FALSE(this->ImportFile(u"", notZip));
  EXPECT_TRUE(this->FCm->Message().starts_with(u"zip bundle " + notZip + u": ")) << U8(this->FCm->Message());
}

TYPED_TEST(Import, HostileBundlesAreRefusedWhole) {
  const std::string good = Document(Content("/orven/Evil", Value("V", "1")));
  // A document of blanks packs a thousand to one: a zip bomb in small.
  const std::string bomb = Document(Content("/orven/Evil", Value("V", std::string(4 << 20, ' '))));
  // In the first case a harmless document precedes the bad name and must not be imported either.
  // The third field of an entry, true, makes it a link whose content is the target.
  const struct {
    std::vector<ZipEntry> Entries;
    const char* Reason;
  } cases[] = {
      {{{"ok.xml", good}, {"../evil.xml", good}}, "has an unsafe name"},
      {{{"a/../../evil.xml", good}}, "has an unsafe name"},
      {{{"/tmp/evil.xml", good}}, "has an unsafe name"},
      {{{"C:\\evil.xml", good}}, "has an unsafe name"},
      {{{"link.xml", "/etc/passwd", true}}, "is a link"},
      {{{"bomb.xml", bomb}}, "item bomb.xml is packed more than 200 to one"},
  };
  const auto before = this->Dump();
  for (const auto& c : cases) {
    const String file = W(this->Files().Write("evil.zip", MakeZip(c.Entries)));
    EXPECT_FALSE(this->ImportFile(u"", file)) << c.Reason;
    EXPECT_NE(U8(this->FCm->Message()).find(c.Reason), std::string::npos) << U8(this->FCm->Message());
    EXPECT_EQ(this->Dump(), before);
  }
  // Where ../evil.xml and /tmp/evil.xml would have landed if the names had been followed from the
  // temporary folder.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::temp_directory_path().parent_path() / "evil.xml"));
  EXPECT_FALSE(std::filesystem::exists("/tmp/evil.xml"));
}

// A failure at the last value of the last document (a trigger refuses it)
// leaves the tree as it was, and the key cache knows none of the nodes.
TYPED_TEST(Import, AFailureAtTheLastDocumentLeavesTheTreeUnchanged) {
  auto& cm = *this->FCm;
  // Each engine needs its own form: SQLite raises the error inside the trigger, PostgreSQL calls a
  // function that raises it. Both act on inserts of the name Poison alone, so the values before it
  // are really written first.
  if (TypeParam::kEngine == ov::test::TestEngine::SQLite) {
    this->Raw().Exec("CREATE TRIGGER poison BEFORE INSERT ON ov_configuration WHEN NEW.KEYNAME = 'Poison' "
                     "BEGIN SELECT RAISE(ABORT, 'poisoned value'); END");
  } else {
    this->Raw().Exec("CREATE FUNCTION poison() RETURNS trigger AS $$ BEGIN IF NEW.KEYNAME = 'Poison' THEN RAISE "
                     "EXCEPTION 'poisoned value'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql");
    this->Raw().Exec("CREATE TRIGGER poison BEFORE INSERT ON ov_configuration FOR EACH ROW EXECUTE FUNCTION poison()");
  }
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/Old", u"V", Variant(u"old")));
  const auto before = this->Dump();
  // By the time Poison is refused, V has been overwritten, the nodes New and Two created and the
  // package One imported, across two documents. All of it has to go back together.
  const String bundle = W(this->Files().Write(
      "two.zip", MakeZip({{"1.xml", Document(Content("/orven/Old", Value("V", "new") + "<Node Name=\"New\">" +
                                                                         Value("X", "x") + "</Node>"), "One")},
                          {"2.xml", Document(Content("/orven/Two", Value("A", "a") + Value("Poison", "p")))}})));
  EXPECT_FALSE(this->ImportFile(u"", bundle, true));
  EXPECT_NE(U8(cm.Message()).find("poisoned value"), std::string::npos) << U8(cm.Message());
  EXPECT_EQ(this->Dump(), before);
  // Asked without creating, the lookup gives an empty id for a node that is not there. An id still
  // remembered from the rolled-back import would show here.
  EXPECT_EQ(cm.GetParentTreeId(u"/orven/Old/New", false, false), u"");
  EXPECT_EQ(cm.GetParentTreeId(u"/orven/Two", false, false), u"");
  // A stale id of /orven/Two would put this value below a node that no longer exists; reading it
  // back by its key shows that the node was made anew.
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/Two", u"A", Variant(u"later")));
  EXPECT_EQ(this->Text(u"/orven/Two", u"A"), u"later");
}

// Run only as the child of the test below: imports the file of its
// environment, announcing on standard output once half of it is written,
// and then waits to be killed.
TEST(ImportChild, DISABLED_ImportSlowly) {
  const char* connection = std::getenv(kChildConnection);
  const char* file = std::getenv(kChildFile);
  ASSERT_NE(connection, nullptr);
  ASSERT_NE(file, nullptr);
  TovConfigManager cm(false, W(connection), u"ov_configuration");
  int written = 0;
  String info;
  cm.Import(u"", W(file), info,
            [&](const String&) {
              // Just the 500th of the 1000 values gets past this line, so the message is printed
              // once.
              if (++written != 500) return;
              std::fputs("HALFWAY\n", stdout);
              // Standard output is a pipe here and therefore buffered; without the flush the
              // parent would wait for a message that never leaves the process.
              std::fflush(stdout);
              // Sleeping inside the callback keeps the import's transaction open while the parent
              // reads the message and sends the signal.
              std::this_thread::sleep_for(std::chrono::seconds(120));
            },
            true, false, false, false, false);
}

TYPED_TEST(Import, AnImportKilledHalfwayLeavesTheTreeUnchanged) {
  std::string values;
  for (int i = 0; i < 1000; ++i) {
    std::string name = "V";
    name += std::to_string(i);
    values += Value(name, "new");
  }
  const String file = W(this->Files().Write("big.xml", Document(Content("/orven/Big", values))));
  // V1 stands before the import, so the child changes an existing row as well as adding new ones;
  // both kinds have to be undone.
  ASSERT_TRUE(this->FCm->SetConfigValue(u"/orven/Big", u"V1", Variant(u"old")));
  const auto before = this->Dump();
  // The test's own object lets go of the database before the child begins to write; it is opened
  // again only after the kill.
  this->FCm.reset();

  char self[4096];
  // readlink does not end the text with a zero, so one byte is left free for the terminator set
  // below.
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(length, 0);
  self[length] = '\0';
  const ov::test::ScopedEnv connection(kChildConnection, this->FDatabase.ConnectionString());
  const ov::test::ScopedEnv target(kChildFile, U8(file));
  // The child is this same test program. The filter picks the one test, and the second switch is
  // needed because its name begins with DISABLED_.
  ov::test::ChildProcess child(self, {"--gtest_filter=ImportChild.DISABLED_ImportSlowly", "--gtest_also_run_disabled_tests"},
                               ov::test::ChildProcess::Output::Pipe);
  // The output is polled until the child reports. The deadline only keeps a child that never gets
  // there from hanging the run; the assertion after the loop then prints what it did say.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (child.ReadOutput().find("HALFWAY") == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_NE(child.ReadOutput().find("HALFWAY"), std::string::npos) << child.ReadOutput();
  // SIGKILL cannot be caught, so the child gets no chance to roll back; the database alone has to
  // undo the half import. A process ended by it is reported as 128 + 9 = 137.
  child.Signal(SIGKILL);
  EXPECT_EQ(child.Wait(std::chrono::seconds(30)), 128 + SIGKILL);

  EXPECT_EQ(this->Dump(), before);
  // Nothing of the dead writer blocks the next one.
  this->FCm = this->Open();
  ASSERT_TRUE(this->FCm->SetConfigValue(u"/orven/Big", u"V2", Variant(u"after")));
  EXPECT_EQ(this->Text(u"/orven/Big", u"V2"), u"after");
}

// An import that finds no row of a name while another connection creates
// it: the import waits for the node, which the other holds as every creator
// of a row below it does, looks again and keeps to the row the other made;
// for a value and for a node.
using ImportOnPostgres = TransferTest<ov::test::EngineTag<ov::test::TestEngine::PostgreSQL>>;

TEST_F(ImportOnPostgres, ANameAnotherConnectionCreatesMeanwhileGetsNoSecondRow) {
  int n = 0;
  // The type of the row the other connection adds: UCS2STR for a value, TREE for a node. Each
  // round uses a fresh key, /orven/Race0 and then /orven/Race1.
  for (const std::string type : {"UCS2STR", "TREE"}) {
    SCOPED_TRACE(type);
    const bool node = type == "TREE";
    const std::string key = "/orven/Race" + std::to_string(n++);
    // Creates the parent node through another value, so that its id is known and X is the only
    // name still missing.
    ASSERT_TRUE(FCm->SetConfigValue(W(key), u"Other", Variant(1)));
    const std::string id = U8(FCm->GetParentTreeId(W(key), false, false));
    // The leading colons are needed: in this test the fixture's own member Value, which reads from
    // the database, would hide the function that builds the element.
    const String file = W(Files().Write(
        "race.xml", Document(Content(key, node ? "<Node Name=\"X\">" + ::Value("In", "x") + "</Node>" : ::Value("X", "mine")))));
    bool imported = false;
    std::string message;  // kept per thread
    ASSERT_TRUE(AddRowWhileWaitedFor(
        id, "X", node ? "" : "theirs",
        [&] {
          imported = ImportFile(u"", file, true);
          message = U8(FCm->Message());
        },
        type));
    EXPECT_TRUE(imported) << message;
    // A second row with the same parent and name is what would be left if the import relied on its
    // first look.
    EXPECT_EQ(Count("PARENTID = '" + id + "' AND KEYNAME = 'X'"), 1);
    if (node) {
      EXPECT_EQ(Text(W(key + "/X"), u"In"), u"x");
    } else {
      // The import runs with overwrite, so its text replaces "theirs" in the row the other
      // connection made. For a node, the import's value has to lie below that row instead.
      EXPECT_EQ(Text(W(key), u"X"), u"mine");
    }
  }
  EXPECT_EQ(DuplicateNames(), 0);
  EXPECT_EQ(Orphans(), 0);
}

// A package far larger than a PostgreSQL server's shared lock table with
// default settings (a lock per value written would fill it after some
// thousands) imports in one transaction, into nodes that stand (half of
// them) and nodes it makes, and every value is stored.
class LargeImport : public ::testing::TestWithParam<ov::test::TestEngine> {};

TEST_P(LargeImport, APackageOfSixtyThousandValuesImportsInOneTransaction) {
  const ov::test::ScopedRegistry registry;
  // Only the chosen engine's database is made. Both are declared before the connections, as locals
  // go in reverse order and a database has to outlive what is connected to it.
  std::optional<ov::test::PrivatePostgresCluster> cluster;
  std::optional<ov::test::TestDatabase> sqlite;
  std::string connection;
  if (GetParam() == ov::test::TestEngine::PostgreSQL) {
    cluster.emplace();
    connection = cluster->ConnectionString();
  } else {
    sqlite.emplace(ov::test::TestEngine::SQLite);
    connection = sqlite->ConnectionString();
  }
  const auto db = ov::platform::DbConnection::Open(ov::platform::ParseConnectionString(connection));
  ov::platform::ApplyConfigurationSchema(*db);
  if (cluster) {
    const auto settings = ov::test::ReadLockTableSettings(*db);
    // PostgreSQL sizes its lock table from these settings, at about 64 * 100 = 6400 locks. A
    // roomier server would let an import with a lock for each value pass, and the test would prove
    // nothing.
    ASSERT_EQ(settings.LocksPerTransaction, 64);
    ASSERT_LE(settings.Connections, 100);
  }
  TovConfigManager cm(false, W(connection), u"ov_configuration");
  // Here the lookup may create the node; its id is then read through the second connection to
  // prepare the tree below it.
  ASSERT_NE(cm.GetParentTreeId(u"/orven/Large", true, false), u"") << U8(cm.Message());
  const std::string root = ov::test::LargeTreeNodeId(*db, "Large");
  // The first half of the nodes stands before the import, so it has to find those and make the
  // others.
  ov::test::MakeLargeTreeNodes(*db, root, ov::test::kLargeTreeNodes / 2);
  const ov::test::TempFolder files;
  const String file =
      W(files.Write("large.xml", Document(Content("/orven/Large", ov::test::LargeTreeNodeElements()), "Large")));
  String info;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(cm.Import(u"", file, info, nullptr, true, false, true, false, false)) << U8(cm.Message());
  // The time is only recorded, not checked, so a slow machine does not fail the test.
  RecordProperty("import_seconds", std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                      std::chrono::steady_clock::now() - start)
                                                      .count()));
  // Counted in the database through the other connection, which sees only what the import has
  // committed.
  EXPECT_EQ(ov::test::LargeTreeValuesStored(*db, root), ov::test::kLargeTreeValues);
}

// The engine's name takes the place of the running number in the test names, so a failure shows
// which engine it belongs to.
INSTANTIATE_TEST_SUITE_P(Engines, LargeImport,
                         ::testing::Values(ov::test::TestEngine::SQLite, ov::test::TestEngine::PostgreSQL),
                         [](const auto& info) { return std::string(ov::test::TestEngineName(info.param)); });

}  // namespace
