#include "platform/ovHttpMessage.h"

#include <algorithm>
#include <cctype>

namespace ov::http {

std::string_view Request::Header(std::string_view name) const {
  for (const auto& [n, v] : Headers) {
    if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }))
      return v;
  }
  return {};
}

}  // namespace ov::http
