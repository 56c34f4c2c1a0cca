#include "support/ovHttpTestClient.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace ov::test {

namespace {

bool SameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string Dechunk(std::string_view body) {
  std::string out;
  std::size_t pos = 0;
  while (pos < body.size()) {
    const auto eol = body.find("\r\n", pos);
    if (eol == std::string_view::npos) break;
    const std::size_t len = std::stoul(std::string(body.substr(pos, eol - pos)), nullptr, 16);
    if (len == 0) break;
    out.append(body.substr(eol + 2, len));
    pos = eol + 2 + len + 2;
  }
  return out;
}

void Parse(HttpResult& r) {
  const auto head = r.Raw.find("\r\n\r\n");
  if (r.Raw.rfind("HTTP/", 0) != 0 || head == std::string::npos) return;
  std::string_view text(r.Raw);
  const auto eol = text.find("\r\n");
  std::string_view status = text.substr(0, eol);
  const auto sp1 = status.find(' ');
  if (sp1 == std::string_view::npos) return;
  const auto sp2 = status.find(' ', sp1 + 1);
  r.Status = std::stoi(std::string(status.substr(sp1 + 1, sp2 == std::string_view::npos ? 3 : sp2 - sp1 - 1)));
  if (sp2 != std::string_view::npos) r.Reason = std::string(status.substr(sp2 + 1));
  std::size_t pos = eol + 2;
  while (pos < head) {
    const auto e = text.find("\r\n", pos);
    const auto line = text.substr(pos, e - pos);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      auto value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      r.Headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    pos = e + 2;
  }
  r.Body = r.Raw.substr(head + 4);
  if (SameNoCase(r.Header("Transfer-Encoding"), "chunked")) r.Body = Dechunk(r.Body);
}

}  // namespace

std::string HttpResult::Header(std::string_view name) const {
  for (const auto& [n, v] : Headers)
    if (SameNoCase(n, name)) return v;
  return {};
}

HttpResult HttpExchange(const std::string& host, std::uint16_t port, std::string_view raw,
                        std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0)
    throw std::runtime_error("bad test address " + host);
  const int fd = ::socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int rc = fd < 0 ? -1 : ::connect(fd, res->ai_addr, res->ai_addrlen);
  ::freeaddrinfo(res);
  if (rc != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot connect to " + host + ":" + std::to_string(port));
  }
  HttpResult r;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto remaining = [&] {
    return static_cast<int>(
        std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                   deadline - std::chrono::steady_clock::now()).count()));
  };
  std::size_t sent = 0;
  while (sent < raw.size()) {
    const ssize_t n = ::send(fd, raw.data() + sent, raw.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may cut a request it refuses; read what it said
    sent += static_cast<std::size_t>(n);
  }
  char buf[65536];
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, remaining()) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    r.Raw.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  Parse(r);
  return r;
}

HttpResult HttpRequest(std::uint16_t port, std::string_view method, std::string_view target, std::string_view body,
                       std::string_view contentType, const std::string& host) {
  std::string raw;
  raw.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n");
  if (!contentType.empty()) raw.append("Content-Type: ").append(contentType).append("\r\n");
  if (!body.empty() || method == "POST") raw.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  raw.append("\r\n").append(body);
  return HttpExchange(host, port, raw);
}

std::uint16_t FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no free loopback port");
  }
  ::close(fd);
  return ntohs(a.sin_port);
}

std::string UrlEncode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace ov::test
