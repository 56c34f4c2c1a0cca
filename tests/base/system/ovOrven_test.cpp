/*
 * Checks where the program finds its installation root, folders, database, cluster node, identity,
 * flags and thread priorities, and what it falls back to when a source is missing, blank or
 * malformed. The fixture points the registry, ORVENSYS, TMPDIR and the XDG data home at temporary
 * places, so a test arranges a machine by writing registry values and files and then calls the
 * static getters. Many tests walk a table of cases and reset or overwrite the stored state on each
 * round, because a value left in the registry is seen by the next call. Several tests also depend
 * on the order of their steps, since they compare the result before and after an installation
 * exists.
 */
#include "base/system/ovOrven.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>

#include "base/system/ovADO.h"
#include "base/system/ovRegistry.h"
#include "base/system/ovToolsEvo2.h"
#include "base/text/ovExceptions.h"
#include "ovBuildInfo.h"
#include "platform/ovCommandLine.h"
#include "support/ovPgTestCluster.h"
#include "support/ovScopedEnv.h"
#include "support/ovTempFolder.h"
#include "support/ovTestDatabase.h"
#include "support/ovText.h"

namespace {

namespace fs = std::filesystem;
using ov::StringToUtf8;
using ov::Utf8ToString;
using ov::platform::ScopedCommandLine;
using ov::test::ScopedEnv;

// The same subkey serves HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER, so a machine value and a user
// value of one name differ only in the hive.
constexpr StringView kSystemKey = u"SOFTWARE\\orven\\System\\";

using ov::test::U8;

// Follows the link to the running test binary. The closing slash is added because the getters
// return folders with one, and the tests compare whole strings.
std::string ExecutableFolder() { return fs::read_symlink("/proc/self/exe").parent_path().string() + "/"; }

// A temporary machine: an empty registry, no ORVENSYS, a temporary folder as
// TMPDIR and XDG data home, no switches on the command line. The
// installation under Root() exists only once Install() has run.
class TovOrvenTest : public ::testing::Test {
 protected:
  // The initialisers call FRoot.File(), which works because FRoot is declared first and members
  // are initialised in the order of their declaration.
  TovOrvenTest()
      : FRegistry("ORVENREG", FRoot.File("reg")),
        FInstallation("ORVENSYS", std::nullopt),
        FTemp("TMPDIR", FRoot.File("tmp")),
        FData("XDG_DATA_HOME", FRoot.File("xdg")),
        FArguments({}) {
    // The registry and temp folders are made here, while "inst" and "xdg" stay absent so that
    // tests can tell who creates what.
    fs::create_directories(FRoot.File("reg"));
    fs::create_directories(FRoot.File("tmp"));
  }

  // The installation root as TovOrven writes it.
  std::string Root() const { return FRoot.File("inst") + "/"; }

  // A complete installation whose data-link file holds ConnectionString.
  void Install(StringView ConnectionString = u"Provider=SQLite;Data Source=ovsyscfg.db") {
    // May run again over an existing installation: create_directories accepts folders that are
    // there, and the data-link file and Path are written anew with the new values.
    fs::create_directories(Root() + "cfg");
    fs::create_directories(Root() + "sys");
    TovTools::CreateUDLFile(Utf8ToString(Root() + "cfg/ovsyscfg.udl"), ConnectionString);
    // The content does not matter, as the installation check is exercised here by the presence and
    // kind of this file.
    Touch(Root() + "sys/ovquentarsrv");
    SetMachine(u"Path", Variant(Utf8ToString(Root())));
  }

  // An ofstream does not create missing folders, so the parents come first. Opening an existing
  // file this way cuts it back to the single "x".
  static void Touch(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "x";
  }
  // ASSERT_TRUE needs a function returning void, and a failure leaves this helper only: the
  // calling test is marked failed but runs on.
  static void SetMachine(StringView name, const Variant& value) {
    ASSERT_TRUE(TovRegistry::SetValue(HKEY_LOCAL_MACHINE, kSystemKey, name, value, false));
  }
  static void SetUser(StringView name, const Variant& value) {
    ASSERT_TRUE(TovRegistry::SetValue(HKEY_CURRENT_USER, kSystemKey, name, value, false));
  }

  // Keep this member first. The ones below take their paths from it when they are built, and it is
  // destroyed after them.
  ov::test::TempFolder FRoot;
  ScopedEnv FRegistry;
  ScopedEnv FInstallation;
  ScopedEnv FTemp;
  ScopedEnv FData;
  ScopedCommandLine FArguments;
};

// --- Installation root and folders -------------------------------------------------

TEST_F(TovOrvenTest, RootIsRegistryPathThenOrvensysThenExecutableFolder) {
  // In both inputs nullopt means that the value or variable does not exist, while "" means that it
  // exists and is empty. The table expects both to fall through to the next source.
  struct Case {
    std::optional<std::string> path;  // HKLM "Path"
    std::optional<std::string> orvensys;
    std::string expected;
  } cases[] = {
      {std::nullopt, std::nullopt, ExecutableFolder()},
      {std::nullopt, "", ExecutableFolder()},
      {std::nullopt, " /srv/orven ", "/srv/orven/"},
      {std::nullopt, "/srv/orven/", "/srv/orven/"},
      {"  /opt/orven  ", "/srv/orven", "/opt/orven/"},
      {"/opt\\orven\\", std::nullopt, "/opt/orven/"},  // written by a Windows peer
      {"   ", "/srv/orven", "/srv/orven/"},            // a blank value counts as none
      {"", std::nullopt, ExecutableFolder()},
  };
  for (const Case& c : cases) {
    // The registry keeps its values between rounds. Without this, the Path of an earlier row would
    // still win in a row that has none.
    TovRegistry::DeleteValue(HKEY_LOCAL_MACHINE, kSystemKey, u"Path", false);
    if (c.path) SetMachine(u"Path", Variant(Utf8ToString(*c.path)));
    // Lives until the end of the round and covers the fixture's own ORVENSYS setting.
    const ScopedEnv orvensys("ORVENSYS", c.orvensys);
    // Blanks are trimmed, "\" becomes "/" and one closing slash is ensured: " /srv/orven " gives
    // "/srv/orven/", and "/opt/orven/" comes out whether or not the stored value ended in a
    // separator.
    EXPECT_EQ(U8(TovOrven::GetSysPath()), c.expected)
        << c.path.value_or("(none)") << " / " << c.orvensys.value_or("(none)");
  }
}

// A run as root that reaches its root by another path pins it: the folders
// and the database a data-link file names without a folder follow, whatever
// the registry and ORVENSYS say, until the pin is taken away.
TEST_F(TovOrvenTest, APinnedRootServesTheFoldersAndTheDatabaseFolder) {
  // Path and ORVENSYS name two different folders, so a pinned root has to beat both for the first
  // two rows to pass.
  SetMachine(u"Path", Variant(Utf8ToString(Root())));
  const ScopedEnv orvensys("ORVENSYS", "/srv/orven");
  // Built once, before any pin is set. Its location must therefore be worked out on each call to
  // Location() and not kept from construction.
  const TADOConnection connection(u"Provider=SQLite;Data Source=ovsyscfg.db");
  const struct {
    const char* pinned;
    std::string root;
  } cases[] = {
      {"/proc/self/fd/7", "/proc/self/fd/7/"},
      {"/var/lib/ovkelsrv/", "/var/lib/ovkelsrv/"},
      {"", Root()},  // none again
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pinned);
    // The pin outlasts the call and the fixture does not undo it, so the row with "" has to stay
    // last; otherwise later tests would run with a pinned root. After that row the registry Path
    // counts again, ahead of ORVENSYS.
    ov::SetInstallationRoot(Utf8ToString(c.pinned));
    EXPECT_EQ(U8(TovOrven::GetSysPath()), c.root);
    EXPECT_EQ(U8(TovOrven::GetConfigPath()), c.root + "cfg/");
    EXPECT_EQ(U8(TovOrven::GetLogPath()), c.root + "log/");
    EXPECT_EQ(U8(connection.Location()), c.root + "cfg/ovsyscfg.db");
  }
}

TEST_F(TovOrvenTest, FoldersLieBelowTheRootAndOnlyTheBackupFolderIsCreated) {
  // Path names a folder that does not exist yet, which lets the test see whether a getter creates
  // it.
  SetMachine(u"Path", Variant(Utf8ToString(Root())));
  // The getters are static and take no arguments, so plain function pointers can hold them.
  struct Case {
    String (*get)();
    const char* relative;
  } cases[] = {
      {TovOrven::GetPubRootPath, "sys/pub/"},   {TovOrven::GetSupplyPath, "sys/pub/supply/"},
      {TovOrven::GetLogPath, "log/"},           {TovOrven::GetBatchLogPath, "log/batch/"},
      {TovOrven::GetConfigPath, "cfg/"},        {TovOrven::GetBinaryPath, "sys/"},
      {TovOrven::GetDataPath, "data/"},         {TovOrven::GetDataBackupPath, "backup/"},
      {TovOrven::GetBlobPath, "data/blobs/"},   {TovOrven::GetDocPath, "doc/"},
      {TovOrven::GetPackagesPath, "packages/"}, {TovOrven::GetPluginsPath, "sys/plugins/"},
  };
  for (const Case& c : cases) EXPECT_EQ(U8(c.get()), Root() + c.relative);
  // Has to come before GetBackupPath(), which creates sys/backup and with it the root.
  EXPECT_FALSE(fs::exists(Root())) << "reading a folder creates nothing";

  // Not the same folder as GetDataBackupPath(), which gives "backup/" directly below the root.
  EXPECT_EQ(U8(TovOrven::GetBackupPath()), Root() + "sys/backup/");
  EXPECT_TRUE(fs::is_directory(Root() + "sys/backup"));

  // A negative number asks for the folder that holds the components; 0 is an ordinary component
  // number and gets a subfolder.
  EXPECT_EQ(U8(TovOrven::GetComponentPath(-1)), Root() + "sys/com/");
  EXPECT_EQ(U8(TovOrven::GetComponentPath(10)), Root() + "sys/com/10/");
  EXPECT_EQ(U8(TovOrven::GetComponentPath(0)), Root() + "sys/com/0/");
}

TEST_F(TovOrvenTest, NewFilesInThePrivateFoldersAreForOwnerAndGroup) {
  SetMachine(u"Path", Variant(Utf8ToString(Root())));
  // An empty mode means that the path lies outside the private folders and no special mode is
  // asked for.
  const struct {
    const char* relative;
    std::optional<unsigned> mode;
  } cases[] = {
      {"cfg/ovsyscfg.udl", 0640u},           {"cfg/sub/x.xml", 0640u},   {"log/ovkelsrv-0-20240101.txt", 0640u},
      {"sys/backup/q9backup.1.xml", 0640u},  {"sys/pub/page.css", {}},   {"sys/backups.xml", {}},
      {"cfgx/a.xml", {}},                    {"data/x.xml", {}},
  };
  // Folders are compared by whole names and not by leading characters: "cfgx/a.xml" begins like
  // "cfg" and "sys/backups.xml" like "sys/backup", yet neither gets a mode. Files deeper down,
  // such as "cfg/sub/x.xml", do.
  for (const auto& c : cases) EXPECT_EQ(ov::NewFileMode(Utf8ToString(Root() + c.relative)), c.mode) << c.relative;
  EXPECT_EQ(ov::NewFileMode(Utf8ToString("/elsewhere/cfg/x.xml")), std::nullopt);
  // A "\" from a Windows peer is a folder separator.
  std::string windows = Root() + "sys\\backup\\x.xml";
  EXPECT_EQ(ov::NewFileMode(Utf8ToString(windows)), 0640u);

  {
    // With a umask of 0 the folder shows the mode that the code itself asks for. A umask of 027
    // would turn 0777 into 0750 and let the check below pass for the wrong reason.
    const ov::test::ScopedUmask umask(0);
    TovOrven::GetBackupPath();
  }
  EXPECT_EQ(ov::test::ModeOf(Root() + "sys/backup"), 0750u);
}

TEST_F(TovOrvenTest, InstalledNeedsPathDataLinkFileAndCentralServer) {
  struct Case {
    const char* what;
    // The lambdas capture nothing, so they convert to this pointer type; whatever a row needs
    // comes in as root or through static helpers.
    void (*spoil)(const std::string& root);
    bool installed;
  } cases[] = {
      {"complete", [](const std::string&) {}, true},
      {"central server named as on Windows",
       [](const std::string& root) { fs::rename(root + "sys/ovquentarsrv", root + "sys/OVQUENTARSRV.EXE"); }, true},
      {"no Path", [](const std::string&) { TovRegistry::DeleteValue(HKEY_LOCAL_MACHINE, kSystemKey, u"Path", false); },
       false},
      {"Path names no folder", [](const std::string&) { SetMachine(u"Path", Variant(String(u"/no/such/dir/"))); },
       false},
      {"no data-link file", [](const std::string& root) { fs::remove(root + "cfg/ovsyscfg.udl"); }, false},
      {"no central server", [](const std::string& root) { fs::remove(root + "sys/ovquentarsrv"); }, false},
      {"only a namesake folder",
       [](const std::string& root) {
         // The file must go first, as a folder of the same name cannot be created beside it.
         fs::remove(root + "sys/ovquentarsrv");
         fs::create_directories(root + "sys/ovquentarsrv");
       },
       false},
  };
  for (const Case& c : cases) {
    // Starts each row from nothing. Otherwise the renamed OVQUENTARSRV.EXE would survive and
    // satisfy the row without a central server, and a folder named ovquentarsrv would keep Touch()
    // from writing the file.
    fs::remove_all(Root());
    Install();
    c.spoil(Root());
    EXPECT_EQ(TovOrven::IsOrvenInstalled(), c.installed) << c.what;
  }
}

TEST_F(TovOrvenTest, DebugPathFromSwitchRegistryOrDefault) {
  SetMachine(u"Path", Variant(Utf8ToString(Root())));
  // The default below the root, expected when neither the switch nor the registry gives a usable
  // value.
  const std::string fallback = Root() + "log/debug/";
  EXPECT_EQ(U8(TovOrven::GetDebugPath()), fallback);

  // Stored with blanks around it and without a closing slash; both are put right, giving
  // "/var/dbg/".
  SetMachine(u"DebugPath", Variant(String(u" /var/dbg ")));
  EXPECT_EQ(U8(TovOrven::GetDebugPath()), "/var/dbg/");
  {
    // The registry value stays in place during both blocks, so the results show how the switch
    // ranks against it. The switch ends with its block.
    const ScopedCommandLine args({"--debugpath=/tmp/x"});
    EXPECT_EQ(U8(TovOrven::GetDebugPath()), "/tmp/x/") << "the switch wins";
  }
  {
    const ScopedCommandLine args({"--DebugPath="});
    EXPECT_EQ(U8(TovOrven::GetDebugPath()), "/var/dbg/") << "an empty switch counts as none";
  }
  SetMachine(u"DebugPath", Variant(String(u"  ")));
  EXPECT_EQ(U8(TovOrven::GetDebugPath()), fallback) << "a blank value gives the default";
}

TEST_F(TovOrvenTest, TempPathOfInstallationOrUserAndPerServiceInstance) {
  // No Path is set yet, so the first checks expect the user's temp folder, which the constructor
  // directed here through TMPDIR.
  const std::string user = FRoot.File("tmp") + "/";
  const std::string tech = U8(TovOrven::GetProgramTechName());
  EXPECT_EQ(U8(TovOrven::GetTempPath(false, false)), user);
  // The first argument asks for the folder to be created, the second for a subfolder per service
  // instance. Without an --instanceid switch the instance is 0, written with three digits as
  // "-000~~~".
  EXPECT_EQ(U8(TovOrven::GetTempPath(false, true)), user + tech + "-000~~~/");
  EXPECT_FALSE(fs::exists(user + tech + "-000~~~")) << "nothing is created without CheckAndCreatePath";

  // From here on the installation is complete, and its sys/temp takes the place of the user's
  // folder.
  Install();
  EXPECT_EQ(U8(TovOrven::GetTempPath(false, false)), Root() + "sys/temp/");
  {
    const ScopedCommandLine args({"--instanceid=2"});
    EXPECT_EQ(U8(TovOrven::GetTempPath(true, true)), Root() + "sys/temp/" + tech + "-002~~~/");
    EXPECT_TRUE(fs::is_directory(Root() + "sys/temp/" + tech + "-002~~~"));
  }
  {
    const ScopedCommandLine args({"--instanceid=two"});
    // "two" is not a number. The error appears only when the instance number is needed, as the
    // next check without the subfolder shows.
    EXPECT_THROW(TovOrven::GetTempPath(false, true), Exception);
    EXPECT_EQ(U8(TovOrven::GetTempPath(false, false)), Root() + "sys/temp/") << "the switch matters per service only";
  }
}

TEST_F(TovOrvenTest, EveryTempWorkPathIsANewFolder) {
  const std::string first = U8(TovOrven::GetTempWorkPath());
  const std::string second = U8(TovOrven::GetTempWorkPath());
  // The temp folder's path goes into a pattern, so "." and "+" in it are escaped: "a.b" becomes
  // "a\.b". The rest expects "work-", 32 upper-case hexadecimal digits and "~~~".
  const std::regex shape(std::regex_replace(FRoot.File("tmp"), std::regex("[.+]"), "\\$&") +
                         "/work-[0-9A-F]{32}~~~/");
  EXPECT_TRUE(std::regex_match(first, shape)) << first;
  EXPECT_TRUE(std::regex_match(second, shape)) << second;
  EXPECT_NE(first, second);
  // Both folders exist straight after the calls; unlike GetTempPath(), this getter needs no flag
  // to create them.
  EXPECT_TRUE(fs::is_directory(first));
  EXPECT_TRUE(fs::is_directory(second));
}

TEST_F(TovOrvenTest, ApplicationDataAndPluginFolders) {
  const std::string data = FRoot.File("xdg") + "/orven/";
  // False gives the user's data folder, which follows XDG_DATA_HOME. True gives a fixed
  // machine-wide folder outside the temporary one, so only its text is compared.
  EXPECT_EQ(U8(TovOrven::GetAppDataPath(false)), data);
  EXPECT_EQ(U8(TovOrven::GetAppDataPath(true)), "/var/lib/orven/");

  SetMachine(u"Path", Variant(Utf8ToString(Root())));
  const std::string plugins = Root() + "sys/plugins/";
  EXPECT_EQ(U8(TovOrven::GetPluginsUploadPath(ovOSP_Win32)), plugins + "upload/Win32/");
  EXPECT_EQ(U8(TovOrven::GetPluginsUpdatePath(ovOSP_Win64)), plugins + "updates/Win64/");
  // An engine type with an empty folder name leaves its level empty, so ovET_ImportEngine is
  // expected to give "supply//Common/".
  struct Case {
    TEngineType engine;
    const char* folder;
  } engines[] = {{ovET_ExportService, "export"}, {ovET_ConversionEngine, "conversion"},
                 {ovET_UserExit, "userexit"},    {ovET_RecognitionEngine, "recognition"},
                 {ovET_ImportEngine, ""},        {ovET_Unknown, ""}};
  for (const Case& c : engines)
    EXPECT_EQ(U8(TovOrven::GetPluginsSupplyPath(ovOSP_Common, c.engine)), plugins + "supply/" + c.folder + "/Common/");

  // The service name is put in lower case and the instance padded to three digits: "MySvc" and 3
  // give "mysvc-003~~~". The folder lies in the user's data and not below the installation, and
  // the call creates it.
  const std::string work = U8(TovOrven::GetPluginsWorkPath(ovOSP_Win32, u"MySvc", 3));
  EXPECT_EQ(work, data + "plugins/work/mysvc-003~~~/Win32/");
  EXPECT_TRUE(fs::is_directory(work));
  // A 64-bit program that names no platform and no service.
  EXPECT_EQ(U8(TovOrven::GetPluginsWorkPath(ovOSP_Unknown, u"", 0)),
            data + "plugins/work/" + U8(TovOrven::GetProgramTechName()) + "-000~~~/Win64/");
}

TEST_F(TovOrvenTest, EngineDataFineReaderLibraryAndStyleFile) {
  // Must run before Install(): without an installation the engine data is looked for beside the
  // executable, afterwards below sys/com/ocr.
  EXPECT_EQ(U8(TovOrven::GetOCRDataPath(ovOCR_Tesseract)), ExecutableFolder() + "ocr/tesseract/");
  Install();
  // Engines with an empty name get the common ocr folder itself.
  struct Case {
    TovOCREngine engine;
    const char* folder;
  } engines[] = {{ovOCR_FineReader, "finereader/data/"},
                 {ovOCR_Transym, "transym/"},
                 {ovOCR_Tesseract, "tesseract/"},
                 {ovOCR_Nicomsoft, "nicomsoft/"},
                 {ovOCR_MSO, ""},
                 {ovOCR_Unknown, ""}};
  for (const Case& c : engines) EXPECT_EQ(U8(TovOrven::GetOCRDataPath(c.engine)), Root() + "sys/com/ocr/" + c.folder);

  // The three places are tried here from the least to the most preferred. Each Touch() adds a file
  // that outranks the earlier result while the lower ones stay, so the order of these steps is
  // what proves the ranking.
  EXPECT_EQ(U8(TovOrven::GetFineReaderEnginePath()), ExecutableFolder() + "FREngine.dll");
  // Stored without a closing slash; the expected path shows that the separator is supplied.
  const std::string engineRoot = FRoot.File("soltan");
  ASSERT_TRUE(TovRegistry::SetValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\orven\\SOLTAN\\", u"Path",
                                    Variant(Utf8ToString(engineRoot)), false));
  Touch(engineRoot + "/ocr/finereader/10/FREngine.dll");
  EXPECT_EQ(U8(TovOrven::GetFineReaderEnginePath()), engineRoot + "/ocr/finereader/10/FREngine.dll");
  Touch(Root() + "sys/com/fr10/FREngine.dll");
  EXPECT_EQ(U8(TovOrven::GetFineReaderEnginePath()), Root() + "sys/com/fr10/FREngine.dll");

  EXPECT_FALSE(TovOrven::StyleDefinitionExists());
  // The path is returned even though the file does not exist yet, so callers have to ask
  // StyleDefinitionExists() separately.
  EXPECT_EQ(U8(TovOrven::GetStyleDefinitionPath()), Root() + "cfg/ovStyle.xml");
  Touch(Root() + "cfg/ovStyle.xml");
  EXPECT_TRUE(TovOrven::StyleDefinitionExists());
}

// --- Cluster ------------------------------------------------------------------------

TEST_F(TovOrvenTest, ClusterNodeFromRegistry) {
  // A missing value means node 0, unlike an empty string, which raises an error.
  EXPECT_EQ(TovOrven::GetClusterNode(), 0);
  // Numbers and numeric text are both accepted, and negative ones become 0: -2 and "-7" both give
  // node 0.
  struct Case {
    Variant stored;
    int node;
  } cases[] = {
      {Variant(std::int32_t{3}), 3},
      {Variant(String(u"5")), 5},
      {Variant(std::int32_t{-2}), 0},
      {Variant(String(u"-7")), 0},
  };
  for (const Case& c : cases) {
    SetMachine(u"ClusterNode", c.stored);
    EXPECT_EQ(TovOrven::GetClusterNode(), c.node) << U8(c.stored.AsString());
  }
}

TEST_F(TovOrvenTest, BadClusterNodeRaisesNamingTheValue) {
  // 4294967296 is 2 to the power of 32. It must be refused, as cutting it down to 32 bits would
  // silently give node 0.
  for (const char16_t* bad : {u"node1", u"", u"4294967296"}) {
    SetMachine(u"ClusterNode", Variant(String(bad)));
    try {
      TovOrven::GetClusterNode();
      // Reached only when nothing was thrown. It records the failure without leaving the loop, so
      // the remaining values are still tried.
      ADD_FAILURE() << U8(bad);
    } catch (const Exception& e) {
      // The value is expected in quotation marks, which keeps even the empty one visible in the
      // message, as "".
      EXPECT_NE(e.Message().find(u"\"" + String(bad) + u"\""), String::npos) << e.what();
      EXPECT_NE(e.Message().find(u"ClusterNode"), String::npos) << e.what();
    }
  }
}

TEST(TovOrvenCluster, ConfigurationTreePaths) {
  // Node 0 is written out like any other node and is not treated as a missing one.
  EXPECT_EQ(TovOrven::GetQ9ClusterNodePath(0), u"/orven/Software/orven quentar daemon/Cluster/Node 0");
  EXPECT_EQ(TovOrven::GetQ9ClusterNodePath(12), u"/orven/Software/orven quentar daemon/Cluster/Node 12");
  const String services = u"/orven/Software/orven quentar daemon/Services/";
  EXPECT_EQ(TovOrven::GetQ9ClusterNodeServicePath(u"ovkelsrv", 0, 1), services + u"ovkelsrv/Cluster/Node 0/Instance 1");
  EXPECT_EQ(TovOrven::GetQ9ClusterNodeServicePath(u"ovkelsrv", 2, 0), services + u"ovkelsrv/Cluster/Node 2/Instance 0");
  // A negative instance leaves out the last level and gives the node's own path; instance 0 is a
  // real one, as the line above shows.
  EXPECT_EQ(TovOrven::GetQ9ClusterNodeServicePath(u"ovkelsrv", 2, -1), services + u"ovkelsrv/Cluster/Node 2");
}

// --- Program identity ----------------------------------------------------------------

TEST(TovOrvenIdentity, VersionTexts) {
  // A text of 28 "#" characters counts as a version that was not filled in.
  const String dev(28, u'#');
  // The two functions look in different places. BuildTextOf goes by the start of the text, so
  // "9999.9999.1.0" is a development build but "v9999.9999.9999.9999" is a release.
  // ProductVersionOf looks for the full mark anywhere, so it keeps the first as it stands and
  // calls the second a development build.
  struct Case {
    String product;
    String build;
    String version;
  } cases[] = {
      {u"1.2.3.4", u"release 1.2.3.4", u"1.2.3.4"},
      {u"9999.9999.1.0", u"development build", u"9999.9999.1.0"},
      {u"9999.9999.9999.9999", u"development build", u"development build"},
      {u"v9999.9999.9999.9999", u"release v9999.9999.9999.9999", u"development build"},
      {dev + u"1", u"development build", u"development build"},
      {u"1.0 " + dev, u"release 1.0 " + dev, u"development build"},
      {u"  ", u"development build", u"development build"},
  };
  for (const Case& c : cases) {
    TovFileInfo info;
    info.ProductVersion = c.product;
    EXPECT_EQ(ov::BuildTextOf(c.product), c.build) << U8(c.product);
    EXPECT_EQ(ov::ProductVersionOf(info), c.version) << U8(c.product);
    EXPECT_EQ(ov::ProgramVersionStringOf(info, u"1.0.0.7", u"x64"), u"1.0.0.7 (x64) " + c.build);
  }
  EXPECT_EQ(ov::ProductVersionOf(std::nullopt), u"unknown");
  // Without file information the passed file version is dropped as well, and only the architecture
  // remains.
  EXPECT_EQ(ov::ProgramVersionStringOf(std::nullopt, u"Unknown", u"x86"), u"unknown build (x86)");
}

TEST(TovOrvenIdentity, NamesAndCopyright) {
  TovFileInfo released;
  released.FileDescription = u"ORVEN KEL DAEMON";
  released.LegalCopyright = u"Copyright (C) 2026 orven";
  TovFileInfo unsigned_ = released;
  unsigned_.LegalCopyright = u" ";
  TovFileInfo unset = released;
  unset.FileDescription = String(28, u'#');
  unset.LegalCopyright = String(28, u'#');
  struct Case {
    std::optional<TovFileInfo> info;
    const char16_t* file;
    const char16_t* name;
  } cases[] = {
      {released, u"whatever", u"ORVEN KEL DAEMON"},
      {unsigned_, u"ovquentarsrv", u"ORVEN QUENTAR DAEMON"},
      {unsigned_, u"OVKELSRV.EXE", u"ORVEN KEL DAEMON"},
      {unset, u"ovkelsrv", u"ORVEN KEL DAEMON"},
      {std::nullopt, u"ovquentarsrv.exe", u"ORVEN QUENTAR DAEMON"},
      {unsigned_, u"ovother", u"Unknown"},
  };
  for (const Case& c : cases) EXPECT_EQ(ov::ProgramNameOf(c.info, c.file), c.name) << U8(c.file);

  EXPECT_EQ(ov::ProductCopyrightOf(released), released.LegalCopyright);
  // The wording of the default is left open; it must not be blank, and the two cases below have to
  // give the same text.
  const String fallback = ov::ProductCopyrightOf(std::nullopt);
  EXPECT_FALSE(ov::ToolboxTrim(fallback).empty());
  EXPECT_EQ(ov::ProductCopyrightOf(unsigned_), fallback);
  EXPECT_EQ(ov::ProductCopyrightOf(unset), fallback);
}

TEST(TovOrvenIdentity, RunningProgram) {
  namespace bi = ov::buildinfo;
  // Put together from the four build numbers, because the version string begins with the file
  // version and ends with the separate product version text.
  const String version = ov::IntToStr(bi::VersionMajor) + u"." + ov::IntToStr(bi::VersionMinor) + u"." +
                         ov::IntToStr(bi::VersionRevision) + u"." + ov::IntToStr(bi::VersionBuild);
  EXPECT_EQ(TovOrven::GetProgramTechName(), u"ov_tests_base");
  EXPECT_EQ(TovOrven::GetProgramName(), bi::FileDescription);
  EXPECT_EQ(TovOrven::GetProductCopyright(), bi::LegalCopyright);
  EXPECT_EQ(TovOrven::GetProductVersion(), bi::ProductVersion);
  // Holds for a 64-bit build whose product version is not a development one; BuildTextOf would
  // otherwise give "development build" in place of "release".
  EXPECT_EQ(TovOrven::GetProgramVersionString(), version + u" (x64) release " + String(bi::ProductVersion));
  const TovVersion product = TovOrven::GetProductTovVersion();
  EXPECT_EQ(product.Major, bi::VersionMajor);
  EXPECT_EQ(product.Minor, bi::VersionMinor);
}

TEST(TovOrvenIdentity, DefaultServicePorts) {
  EXPECT_EQ(TovOrven::GetDefaultServicePort(ovESVC_KEL), 4410);
  EXPECT_EQ(TovOrven::GetDefaultServicePort(ovESVC_QUENTAR), 4040);
  // A set drops duplicates, so its size reaches 18 only if no two kinds share a port.
  std::set<int> ports;
  // Counts through the enumeration by number, which relies on the kinds running from 0 to 17
  // without gaps. A new kind changes this bound, the expected size and the check that 18 gives 0.
  for (int kind = 0; kind < 18; ++kind) {
    const int port = TovOrven::GetDefaultServicePort(static_cast<TovQuentarService>(kind));
    EXPECT_GT(port, 0) << kind;
    ports.insert(port);
  }
  EXPECT_EQ(ports.size(), 18u) << "every server kind has a port of its own";
  EXPECT_EQ(TovOrven::GetDefaultServicePort(static_cast<TovQuentarService>(18)), 0);
  EXPECT_EQ(TovOrven::GetDefaultServicePort(static_cast<TovQuentarService>(255)), 0);
}

// --- Database type and connection -------------------------------------------------------

TEST_F(TovOrvenTest, ConnectionStringFromTheDataLinkFile) {
  Install(u"Provider=SQLite;Data Source=ovsyscfg.db");
  // True gives a reference to the data-link file, false the connection string stored in it.
  EXPECT_EQ(U8(TovOrven::GetConnectionString(true)), "FILE NAME=" + Root() + "cfg/ovsyscfg.udl");
  EXPECT_EQ(TovOrven::GetConnectionString(false), u"Provider=SQLite;Data Source=ovsyscfg.db");
}

TEST_F(TovOrvenTest, DatabaseTypeByRegistryName) {
  // The common type needs only a known name at the start, the exact type the whole name:
  // "oracle12" is Oracle for the first, while the second falls back to the default passed in, here
  // ovDBT_Informix. Case is ignored but a leading blank is not, so " MSSQL" gives the default for
  // both.
  struct Case {
    const char16_t* stored;
    TovDatabaseType common;
    TovDatabaseType exact;
  } cases[] = {
      {u"mssql2012", ovDBT_MSSQL, ovDBT_MSSQL2012},
      {u"MSSQL", ovDBT_MSSQL, ovDBT_MSSQL},
      {u"Q9", ovDBT_Q9, ovDBT_Q9},
      {u"MySQL", ovDBT_MySQL, ovDBT_MySQL},
      {u"oracle12", ovDBT_Oracle, ovDBT_Informix},
      {u"DB2", ovDBT_DB2, ovDBT_DB2},
      {u"Informix", ovDBT_Informix, ovDBT_Informix},
      {u"SQLite", ovDBT_SQLite, ovDBT_SQLite},
      {u"postgresql", ovDBT_PostgreSQL, ovDBT_PostgreSQL},
      {u"PostgreSQL16", ovDBT_PostgreSQL, ovDBT_Informix},
      {u"Sybase", ovDBT_Informix, ovDBT_Informix},
      {u" MSSQL", ovDBT_Informix, ovDBT_Informix},
  };
  // The provider of the data-link file must not matter once the registry names a type.
  Install(u"Provider=PostgreSQL;Data Source=localhost");
  for (const Case& c : cases) {
    SetMachine(u"DatabaseType", Variant(String(c.stored)));
    EXPECT_EQ(TovOrven::GetDatabaseType(true, ovDBT_Informix), c.common) << U8(c.stored);
    EXPECT_EQ(TovOrven::GetDatabaseType(false, ovDBT_Informix), c.exact) << U8(c.stored);
  }
}

TEST_F(TovOrvenTest, WithoutRegistryNameTheDataLinkProviderDecides) {
  // The passed default is not used here: with neither a registry name nor a data-link file the
  // answer is MSSQL.
  EXPECT_EQ(TovOrven::GetDatabaseType(true, ovDBT_Unknown), ovDBT_MSSQL) << "no data-link file";
  struct Case {
    const char16_t* connection;
    TovDatabaseType type;
  } cases[] = {
      {u"Provider=SQLite;Data Source=ovsyscfg.db", ovDBT_SQLite},
      {u"Provider=PostgreSQL;Data Source=db.example;Port=5432;Initial Catalog=orven", ovDBT_PostgreSQL},
      {u"Provider=SQLOLEDB.1;Data Source=winbox", ovDBT_MSSQL},
  };
  for (const Case& c : cases) {
    // Rewrites the data-link file for each row. DatabaseType stays unset, so the provider decides
    // for the common and the exact type alike.
    Install(c.connection);
    EXPECT_EQ(TovOrven::GetDatabaseType(true, ovDBT_Unknown), c.type) << U8(c.connection);
    EXPECT_EQ(TovOrven::GetDatabaseType(false, ovDBT_Unknown), c.type) << U8(c.connection);
  }
}

TEST_F(TovOrvenTest, DatabaseProbesWithoutADatabase) {
  EXPECT_FALSE(TovOrven::IsDatabaseAvailable()) << "not installed";

  Install(u"Provider=SQLite;Data Source=ovsyscfg.db");
  // The installation is complete now, but the database file that the link names does not exist.
  EXPECT_FALSE(TovOrven::IsDatabaseAvailable());
  const std::string version = U8(TovOrven::GetDatabaseVersion());
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  // The reason in brackets is left open.
  EXPECT_EQ(version.rfind("Unable to get database version for SQLite (", 0), 0u) << version;
  EXPECT_NE(version.find(Root() + "cfg/ovsyscfg.db"), std::string::npos) << version;
  // SQLite by default creates a missing file when it opens a database, so a careless probe would
  // leave an empty one behind.
  EXPECT_FALSE(fs::exists(Root() + "cfg/ovsyscfg.db")) << "a probe must not create the database";

  // A loopback address with port 1, where no server is expected, so the probe fails without a
  // network.
  Install(u"Provider=PostgreSQL;Data Source=127.0.0.1;Port=1;Initial Catalog=orven;User ID=x");
  EXPECT_FALSE(TovOrven::IsDatabaseAvailable());
  EXPECT_EQ(U8(TovOrven::GetDatabaseVersion()).rfind("Unable to get database version for PostgreSQL (", 0), 0u);

  // The data-link file still names PostgreSQL. The message speaks of DB2 because the registry type
  // comes first, and a type that cannot be queried is reported as text and not thrown.
  SetMachine(u"DatabaseType", Variant(String(u"DB2")));
  EXPECT_EQ(TovOrven::GetDatabaseVersion(), u"Unable to get database version for DB2 (invalid database type (DB2)!)");
}

// The test cluster that OV_TEST_PG names ("host=... port=... user=...
// dbname=..."), as a connection string of the family.
String TestClusterConnectionString() {
  const ov::test::PgTestCluster cluster = ov::test::ReadPgTestCluster();
  // A ";" separates the entries, so the password is put in quotes to let it contain one.
  return Utf8ToString("Provider=PostgreSQL;Data Source=" + cluster.Host + ";Port=" + cluster.Port +
                      ";Initial Catalog=" + cluster.Database + ";User ID=" + cluster.User + ";Password='" +
                      cluster.Password + "'");
}

TEST_F(TovOrvenTest, SqliteDatabaseIsAvailableAndTellsItsVersion) {
  Install(u"Provider=SQLite;Data Source=ovsyscfg.db");
  // Needs the cfg folder, so it follows Install(). The connection string names the file without a
  // folder, which places it in cfg.
  ov::test::CreateSqliteDatabase(Root() + "cfg/ovsyscfg.db");
  EXPECT_TRUE(TovOrven::IsDatabaseAvailable());
  const std::string version = U8(TovOrven::GetDatabaseVersion());
  EXPECT_TRUE(std::regex_match(version, std::regex(R"(SQLite \(3\.[0-9]+\.[0-9]+\))"))) << version;

  // The database file stays where it is; removing the central server alone makes the installation
  // incomplete and so the database unavailable.
  fs::remove(Root() + "sys/ovquentarsrv");
  EXPECT_FALSE(TovOrven::IsDatabaseAvailable()) << "only an installation has a database";
}

TEST_F(TovOrvenTest, PostgresDatabaseIsAvailableAndTellsItsVersion) {
  Install(TestClusterConnectionString());
  EXPECT_TRUE(TovOrven::IsDatabaseAvailable());
  const std::string version = U8(TovOrven::GetDatabaseVersion());
  // The server's own version text stands in the brackets after the type name and may go on after
  // the number, but must not bring a line break with it.
  EXPECT_TRUE(std::regex_match(version, std::regex(R"(PostgreSQL \(PostgreSQL [0-9]+.*\))"))) << version;
  EXPECT_EQ(version.find('\n'), std::string::npos) << version;
}

// --- Language and switches -------------------------------------------------------------

TEST_F(TovOrvenTest, LanguageFromMachineThenUser) {
  // With no stored language the result comes from the system's, in upper case, with "xx" passed on
  // as the default.
  EXPECT_EQ(TovOrven::GetLanguage(u"xx"), UpperCaseStr(TovTools::GetShortWindowsLanguage(u"xx")));
  SetMachine(u"Language", Variant(String(u"en")));
  EXPECT_EQ(TovOrven::GetLanguage(u"xx"), u"EN");
  // The machine value "en" is still stored, so "FR" shows that the user's choice outranks it.
  SetUser(u"Language", Variant(String(u"fr")));
  EXPECT_EQ(TovOrven::GetLanguage(u"xx"), u"FR");
}

TEST_F(TovOrvenTest, FlagsReadByValueOrYesWords) {
  // Where both hives are read, an existing user value wins even when it means no: machine true
  // with user "off" gives false for docu, while proxy stays true. Unknown words such as "maybe"
  // count as no.
  struct Case {
    std::optional<Variant> machine;
    std::optional<Variant> user;
    bool docu;   // machine then user
    bool proxy;  // machine only
  } cases[] = {
      {std::nullopt, std::nullopt, false, false},
      {Variant(true), std::nullopt, true, true},
      {Variant(std::int32_t{1}), std::nullopt, true, true},
      {Variant(String(u"yes")), std::nullopt, true, true},
      {Variant(String(u"Ja")), std::nullopt, true, true},
      {Variant(String(u"no")), std::nullopt, false, false},
      {Variant(String(u"maybe")), std::nullopt, false, false},
      {Variant(true), Variant(false), false, true},
      {Variant(true), Variant(String(u"off")), false, true},
      {std::nullopt, Variant(String(u"TRUE")), true, false},
      {Variant(false), Variant(std::int32_t{1}), true, false},
  };
  for (const Case& c : cases) {
    for (const char16_t* name : {u"DocuMode", u"ThemeActive", u"Proxy"}) {
      // Both hives are cleared first, so that nullopt in a row really means a missing value and
      // not one left from the row before.
      TovRegistry::DeleteValue(HKEY_LOCAL_MACHINE, kSystemKey, name, false);
      TovRegistry::DeleteValue(HKEY_CURRENT_USER, kSystemKey, name, false);
      if (c.machine) SetMachine(name, *c.machine);
      if (c.user) SetUser(name, *c.user);
    }
    const std::string what =
        (c.machine ? U8(c.machine->AsString()) : "-") + " / " + (c.user ? U8(c.user->AsString()) : "-");
    EXPECT_EQ(TovOrven::IsDocuModeActive(), c.docu) << what;
    // Follows the same rule as the documentation flag but reports it as an enumeration value.
    EXPECT_EQ(TovOrven::IsOrvenThemeActive(), c.docu ? ovTO_Enabled : ovTO_Disabled) << what;
    EXPECT_EQ(TovOrven::IsProxy(), c.proxy) << what;
  }
}

TEST_F(TovOrvenTest, ProxyName) {
  String name;
  EXPECT_FALSE(TovOrven::IsProxy(name));
  // The name is filled in even when the result is false, so a caller gets "Default" and not an
  // untouched string.
  EXPECT_EQ(name, u"Default");
  SetMachine(u"Proxy", Variant(true));
  SetMachine(u"ProxyName", Variant(String(u"corp-proxy")));
  EXPECT_TRUE(TovOrven::IsProxy(name));
  EXPECT_EQ(name, u"corp-proxy");
  EXPECT_EQ(TovOrven::ProxyName(), u"corp-proxy");
}

// --- Thread priorities ------------------------------------------------------------------

TEST(TovOrvenPriority, TextsAndBack) {
  // Levels 7 to 99999 count as time-critical and carry their number in the text. Reading back
  // ignores the number, so 15 becomes "Timecritical (15)" and returns as 6. Levels outside the
  // range become "Unknown" and return as 0, the same as "Idle".
  struct Case {
    int level;
    const char* text;
    int readBack;
  } cases[] = {
      {0, "Idle", 0},
      {1, "Lowest", 1},
      {2, "Lower", 2},
      {3, "Normal", 3},
      {4, "Higher", 4},
      {5, "Highest", 5},
      {6, "Timecritical", 6},
      {7, "Timecritical (7)", 6},
      {15, "Timecritical (15)", 6},
      {99999, "Timecritical (99999)", 6},
      {100000, "Unknown (100000)", 0},
      {-1, "Unknown (-1)", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TovOrven::GetPriorityStr(c.level), c.text) << c.level;
    EXPECT_EQ(TovOrven::GetPriorityFromStr(TovOrven::GetPriorityStr(c.level)), c.readBack) << c.level;
  }
  EXPECT_EQ(TovOrven::GetPriorityFromStr("normal"), 3);
  // Only the start of the text is compared, without regard to case, so trailing words do no harm.
  // A leading blank does: " Normal" is not recognised and gives 0.
  EXPECT_EQ(TovOrven::GetPriorityFromStr("HIGHEST please"), 5);
  EXPECT_EQ(TovOrven::GetPriorityFromStr(""), 0);
  EXPECT_EQ(TovOrven::GetPriorityFromStr(" Normal"), 0);
}

}  // namespace
