// Reading a zip bundle of exchange documents into memory: nothing of it
// touches the disk, so no item name can place a file anywhere.
//
// Stateless and reentrant (each call opens the archive on its own).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/text/ovText.h"

namespace ov::exchange {

struct BundleItem {
  String Name;       // as stored, "/" separated
  std::string Data;  // the unpacked bytes
};

// What a bundle may hold; a zip bomb stops at the first cap it reaches.
struct BundleLimits {
  std::size_t MaxItems = 1000;
  std::uint64_t MaxTotalSize = std::uint64_t{256} << 20;  // all items unpacked together
  // An item that unpacks to more than RatioFrom bytes may be at most
  // MaxRatio times its packed size.
  std::uint64_t RatioFrom = std::uint64_t{1} << 20;
  std::uint64_t MaxRatio = 200;
};

// Every file item of the archive Bytes, in archive order; folder items are
// passed over. Raises Exception naming Name and the reason when Bytes are no
// readable zip archive, an item is encrypted or damaged, an item's name is
// absolute or holds a ".." part, an item is a link, or a cap is passed ("too
// many items", "the items unpack to more than <n> MiB", "item <name> is
// packed more than <n> to one").
std::vector<BundleItem> ReadZipBundle(std::string_view Bytes, StringView Name, const BundleLimits& Limits = {});

}  // namespace ov::exchange
