// Test helper: a raw-socket HTTP/1.1 client for tests of a server on the
// loopback, so a test sees exactly the bytes the server sends and can send
// malformed requests of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ov::test {

struct HttpResult {
  int Status = 0;  // 0 when no status line came back (connection cut, time-out)
  std::string Reason;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;
  std::string Raw;  // everything received
  // The first header of that name, compared without regard to case, or empty.
  std::string Header(std::string_view name) const;
};

// Connects to Host:Port, sends Raw as it is, reads until the server closes the
// connection or Timeout passes, and parses what came back (a chunked body is
// joined). Raises std::runtime_error when it cannot connect.
HttpResult HttpExchange(const std::string& host, std::uint16_t port, std::string_view raw,
                        std::chrono::milliseconds timeout = std::chrono::seconds(15));

// One request with "Connection: close"; Body, when given, goes with its
// Content-Length and Content-Type.
HttpResult HttpRequest(std::uint16_t port, std::string_view method, std::string_view target,
                       std::string_view body = {}, std::string_view contentType = {},
                       const std::string& host = "127.0.0.1");
inline HttpResult HttpGet(std::uint16_t port, std::string_view target) { return HttpRequest(port, "GET", target); }

// A TCP port on 127.0.0.1 that nobody listened on a moment ago.
std::uint16_t FreeLoopbackPort();

// Percent-encodes every byte outside the unreserved set, for query values.
std::string UrlEncode(std::string_view s);

}  // namespace ov::test
