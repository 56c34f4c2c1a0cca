// Feeds arbitrary bytes to the zip unpacking as an archive. It may refuse
// them; whatever it writes must lie inside its target (the folder, or the one
// output file), and every path it lists must be there. Anything else (a
// crash, an exception, a file beside the target) is a finding.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/system/ovFiles.h"

namespace {

namespace sfs = std::filesystem;

// Below the working folder, which scripts/fuzz.sh makes and removes per target.
const std::string& Root() {
  static const std::string root = [] {
    std::string pattern = sfs::current_path().string() + "/ov-zip-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string zip = Root() + "/in.zip";
  const std::string target = Root() + "/target";
  std::ofstream(zip, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                               static_cast<std::streamsize>(size));
  TStringList files;
  TovFiles::GetFilesFromZip(ov::Utf8ToString(zip), ov::Utf8ToString(target), files);
  for (int i = 0; i < files.Count(); ++i) {
    const std::string path = ov::StringToUtf8(files.Get(i));
    if (path.rfind(target + "/", 0) != 0 || !sfs::is_regular_file(sfs::symlink_status(path))) std::abort();
  }
  TovFiles::GetFileFromZip(ov::Utf8ToString(Root() + "/out"), ov::Utf8ToString(zip));
  for (const auto& e : sfs::directory_iterator(Root())) {
    const std::string name = e.path().filename().string();
    if (name != "in.zip" && name != "target" && name != "out") std::abort();
  }
  sfs::remove_all(target);
  sfs::remove(Root() + "/out");
  return 0;
}
