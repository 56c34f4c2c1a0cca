// Test helper: a plain-socket HTTP client for the server tests. It sends
// bytes as given (broken requests too) and reads until the server closes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace ov::test {

struct OpenSocket {
  int Fd = -1;
  explicit OpenSocket(int fd = -1) : Fd(fd) {}
  OpenSocket(OpenSocket&& o) noexcept : Fd(std::exchange(o.Fd, -1)) {}
  OpenSocket& operator=(OpenSocket&& o) noexcept {
    std::swap(Fd, o.Fd);
    return *this;
  }
  ~OpenSocket() {
    if (Fd >= 0) ::close(Fd);
  }
};

struct ParsedReply {
  int Status = 0;  // 0: no status line came (refused, reset, closed)
  std::string Head;
  std::string Body;

  // The value of the first header line of that name, or empty.
  std::string Header(std::string_view name) const {
    std::string found;
    Each(name, [&](std::string_view v) {
      if (found.empty()) found = std::string(v);
    });
    return found;
  }
  int Count(std::string_view name) const {
    int n = 0;
    Each(name, [&](std::string_view) { ++n; });
    return n;
  }

 private:
  template <class F>
  void Each(std::string_view name, F&& f) const {
    std::size_t pos = Head.find("\r\n");
    while (pos != std::string::npos && pos + 2 < Head.size()) {
      const std::size_t start = pos + 2;
      const std::size_t end = std::min(Head.find("\r\n", start), Head.size());
      const std::string_view line(Head.data() + start, end - start);
      const std::size_t colon = line.find(':');
      if (colon == name.size() && std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
          })) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        f(value);
      }
      pos = end < Head.size() ? end : std::string::npos;
    }
  }
};

// An interim "100 Continue" before the reply is skipped.
inline ParsedReply ParseReply(std::string raw) {
  ParsedReply r;
  if (raw.rfind("HTTP/1.1 100 ", 0) == 0 && raw.find("\r\n\r\n") != std::string::npos)
    raw.erase(0, raw.find("\r\n\r\n") + 4);
  const std::size_t end = raw.find("\r\n\r\n");
  if (raw.rfind("HTTP/1.", 0) != 0 || end == std::string::npos || raw.size() < 12) return r;
  r.Status = std::atoi(raw.substr(9, 3).c_str());
  r.Head = raw.substr(0, end);
  r.Body = raw.substr(end + 4);
  return r;
}

// Connects to Host (IPv4 or IPv6 literal) on Port; Fd -1 when it fails.
inline OpenSocket Connect(const std::string& host, std::uint16_t port) {
  sockaddr_storage addr{};
  socklen_t len = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
  if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    len = sizeof *v4;
  } else if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    len = sizeof *v6;
  } else {
    throw std::invalid_argument("not an address: " + host);
  }
  OpenSocket s(::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (s.Fd >= 0 && ::connect(s.Fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) s = OpenSocket();
  return s;
}

// Everything until the peer closes (or resets), at most Timeout in all.
inline std::string ReadAll(int fd, std::chrono::milliseconds timeout) {
  std::string out;
  const auto end = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Sends Request whole (as far as the server takes it) and reads the reply.
inline ParsedReply SendRaw(const std::string& host, std::uint16_t port, std::string_view request,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  OpenSocket s = Connect(host, port);
  if (s.Fd < 0) return {};
  std::size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = ::send(s.Fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server stopped reading: its reply tells why
    sent += static_cast<std::size_t>(n);
  }
  return ParseReply(ReadAll(s.Fd, timeout));
}

// A port that was free a moment ago on both 127.0.0.1 and ::1 (the system's
// choice for IPv4, checked on IPv6).
inline std::uint16_t FreePort() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    OpenSocket s4(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof a;
    if (::bind(s4.Fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s4.Fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      continue;
    OpenSocket s6(::socket(AF_INET6, SOCK_STREAM, 0));
    const int one = 1;
    ::setsockopt(s6.Fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 b{};
    b.sin6_family = AF_INET6;
    b.sin6_addr = in6addr_any;
    b.sin6_port = a.sin_port;
    if (::bind(s6.Fd, reinterpret_cast<sockaddr*>(&b), sizeof b) == 0) return ntohs(a.sin_port);
  }
  throw std::runtime_error("no free port");
}

}  // namespace ov::test
