#include "transfer/ovZipBundle.h"

#include <sys/stat.h>
#include <zip.h>

#include <memory>

#include "base/text/ovExceptions.h"

namespace ov::exchange {

namespace {

struct ArchiveCloser {
  void operator()(zip_t* Archive) const { zip_discard(Archive); }
};
struct FileCloser {
  void operator()(zip_file_t* File) const { zip_fclose(File); }
};

// Absolute ("/x", "\x", "C:x") or climbing ("..") names are refused: a
// bundle that carries them was made to write where it should not.
bool IsSafeName(std::string_view Name) {
  if (Name.empty() || Name.front() == '/' || Name.front() == '\\') return false;
  if (Name.size() >= 2 && Name[1] == ':') return false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= Name.size(); ++i) {
    if (i < Name.size() && Name[i] != '/' && Name[i] != '\\') continue;
    if (Name.substr(start, i - start) == "..") return false;
    start = i + 1;
  }
  return Name.find('\0') == std::string_view::npos;
}

bool IsLink(zip_t* Archive, zip_uint64_t Index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(Archive, Index, 0, &system, &attributes) != 0) return false;
  return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

}  // namespace

std::vector<BundleItem> ReadZipBundle(std::string_view Bytes, StringView Name, const BundleLimits& Limits) {
  const auto fail = [&](StringView Reason) -> Exception {
    return Exception(u"zip bundle " + String(Name) + u": " + String(Reason));
  };
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(Bytes.data(), Bytes.size(), 0, &error);
  if (source == nullptr) throw fail(ov::Utf8ToString(zip_error_strerror(&error)));
  std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!archive) {
    zip_source_free(source);
    const String reason = ov::Utf8ToString(zip_error_strerror(&error));
    zip_error_fini(&error);
    throw fail(reason);
  }
  zip_error_fini(&error);

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0 || static_cast<std::uint64_t>(count) > Limits.MaxItems) throw fail(u"too many items");
  std::vector<BundleItem> items;
  std::uint64_t total = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t stat;
    if (zip_stat_index(archive.get(), i, 0, &stat) != 0 || (stat.valid & ZIP_STAT_NAME) == 0)
      throw fail(u"item " + ov::IntToStr(static_cast<std::int64_t>(i)) + u" cannot be read");
    const std::string_view name(stat.name);
    const String itemName = ov::Utf8ToString(name);
    if (!IsSafeName(name)) throw fail(u"item " + itemName + u" has an unsafe name");
    if (IsLink(archive.get(), i)) throw fail(u"item " + itemName + u" is a link");
    if (name.back() == '/' || name.back() == '\\') continue;  // a folder
    const std::uint64_t packed = (stat.valid & ZIP_STAT_COMP_SIZE) != 0 ? stat.comp_size : 0;
    // Why an item of Unpacked bytes is refused; empty when it is not.
    const auto refusal = [&](std::uint64_t unpacked) -> String {
      if (total + unpacked > Limits.MaxTotalSize)
        return u"the items unpack to more than " + ov::IntToStr(std::int64_t(Limits.MaxTotalSize >> 20)) + u" MiB";
      if (unpacked > Limits.RatioFrom && unpacked / Limits.MaxRatio > packed)
        return u"item " + itemName + u" is packed more than " + ov::IntToStr(std::int64_t(Limits.MaxRatio)) +
               u" to one";
      return {};
    };
    // The sizes the directory declares may lie: the bytes read are counted too.
    if ((stat.valid & ZIP_STAT_SIZE) != 0) {
      if (const String reason = refusal(stat.size); !reason.empty()) throw fail(reason);
    }
    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive.get(), i, 0));
    if (!file) throw fail(u"item " + itemName + u": " + ov::Utf8ToString(zip_strerror(archive.get())));
    BundleItem& item = items.emplace_back();
    item.Name = itemName;
    char buffer[64 * 1024];
    for (;;) {
      const zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
      if (n < 0) throw fail(u"item " + itemName + u": " + ov::Utf8ToString(zip_file_strerror(file.get())));
      if (n == 0) break;
      item.Data.append(buffer, static_cast<std::size_t>(n));
      if (const String reason = refusal(item.Data.size()); !reason.empty()) throw fail(reason);
    }
    total += item.Data.size();
  }
  return items;
}

}  // namespace ov::exchange
