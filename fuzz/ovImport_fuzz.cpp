// Feeds arbitrary bytes to the import, as an exchange document or, when they
// begin like a zip archive, as a bundle, against a temporary SQLite tree; and
// reads the same file's details. After each input the tree is emptied.
// A finding: a crash, a leak, an escaping exception, a failed import without
// a reason, or a successful one that left no row where its document named one.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/system/ovInitialization.h"
#include "base/text/ovExceptions.h"
#include "config/ovConfigManager.h"
#include "platform/ovConfigurationSchema.h"
#include "platform/ovDatabase.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "ovImport_fuzz: %s\n", what.c_str());
  std::abort();
}

struct Harness {
  std::filesystem::path Dir;
  std::unique_ptr<ov::platform::DbConnection> Raw;
  std::unique_ptr<TovConfigManager> Config;

  Harness() {
    char pattern[] = "/tmp/ovImport_fuzz.XXXXXX";
    if (!::mkdtemp(pattern)) Fail("no temporary folder");
    Dir = pattern;
    const auto root = Dir / "root";
    std::filesystem::create_directories(Dir / "registry");
    for (const char* sub : {"cfg", "sys/temp", "sys/backup"}) std::filesystem::create_directories(root / sub);
    ::setenv("ORVENREG", (Dir / "registry").c_str(), 1);
    ::setenv("ORVENSYS", root.c_str(), 1);
    ov::InitializeBaseUnits();
    const std::string connection = "Provider=SQLite;Data Source=" + (root / "cfg" / "tree.db").string();
    ov::platform::DbSettings settings = ov::platform::ParseConnectionString(connection);
    settings.CreateDatabase = true;
    Raw = ov::platform::DbConnection::Open(settings);
    ov::platform::ApplyConfigurationSchema(*Raw);
    Config = std::make_unique<TovConfigManager>(false, ov::Utf8ToString(connection), u"ov_configuration");
  }
  ~Harness() {
    Config.reset();
    Raw.reset();
    std::error_code ignored;
    std::filesystem::remove_all(Dir, ignored);
  }
};

Harness& Instance() {
  static Harness harness;
  return harness;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Harness& h = Instance();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const bool bundle = bytes.rfind("PK", 0) == 0;
  const std::filesystem::path file = h.Dir / (bundle ? "input.zip" : "input.xml");
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  const String name = ov::Utf8ToString(file.string());
  try {
    String info;
    const bool imported = h.Config->Import(u"/fuzz", name, info, nullptr, size % 2 == 0, size % 3 == 0, true,
                                           size % 5 == 0, size % 7 != 0);
    if (!imported && h.Config->Message().empty()) Fail("a failed import without a reason");
    const Tq9PackageInformation details = h.Config->GetPackageDetails(name, true);
    // Only the root, with nothing below it, leaves no row.
    const bool namesNodes = std::any_of(details.NodeList.begin(), details.NodeList.end(), [](const auto& node) {
      return !node.NodeName.empty() || node.HasSubNodes || !node.Properties.empty();
    });
    if (imported && namesNodes &&
        h.Raw->Query("SELECT count(*) AS N FROM ov_configuration").Int(0, "N") == 0)
      Fail("an import of nodes that wrote no row");
  } catch (const std::exception& e) {
    Fail(std::string("escaping exception: ") + e.what());
  }
  h.Raw->Exec("DELETE FROM ov_configuration");
  h.Config->InitCache();
  return 0;
}
