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

#include "platform/ovHttpMessage.h"

namespace ov::test {

struct HttpResult {
  int Status = 0;  // 0 when no status line came back (refused, reset, cut, time-out)
  std::string Reason;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;
  std::string Raw;  // everything received
  // The first header of that name, compared without regard to case, or empty.
  std::string Header(std::string_view name) const;
  // How many header lines carry that name.
  int Count(std::string_view name) const;
};

// A socket closed when it goes.
struct OpenSocket {
  int Fd = -1;
  explicit OpenSocket(int fd = -1) : Fd(fd) {}
  OpenSocket(OpenSocket&& o) noexcept : Fd(std::exchange(o.Fd, -1)) {}
  OpenSocket& operator=(OpenSocket&& o) noexcept {
    std::swap(Fd, o.Fd);
    return *this;
  }
  ~OpenSocket();
};

// Parses what a server sent: status line, headers, body (a chunked body is
// joined); an interim "100 Continue" before the reply is skipped.
HttpResult ParseReply(std::string raw);

// Connects to Host (an IPv4 or IPv6 literal) on Port, from the local
// address Source when it is given (any loopback address of 127.0.0.0/8 on
// Linux, to play another peer); Fd -1 when it fails.
OpenSocket Connect(const std::string& host, std::uint16_t port, const std::string& source = {});

// Everything until the peer closes (or resets), at most Timeout in all.
std::string ReadAll(int fd, std::chrono::milliseconds timeout);

// Sends Raw whole (as far as the server takes it) and reads the reply until
// the server closes or Timeout passes. An empty result when it cannot connect.
HttpResult SendRaw(const std::string& host, std::uint16_t port, std::string_view raw,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

// As SendRaw, on a socket already connected.
HttpResult SendOn(OpenSocket s, std::string_view raw, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// As SendRaw, but raises std::runtime_error when it cannot connect.
HttpResult HttpExchange(const std::string& host, std::uint16_t port, std::string_view raw,
                        std::chrono::milliseconds timeout = std::chrono::seconds(15));

// One request with "Connection: close"; Body, when given, goes with its
// Content-Length and Content-Type. Timeout bounds the wait for the answer.
HttpResult HttpRequest(std::uint16_t port, std::string_view method, std::string_view target,
                       std::string_view body = {}, std::string_view contentType = {},
                       const std::string& host = "127.0.0.1",
                       std::chrono::milliseconds timeout = std::chrono::seconds(15));
inline HttpResult HttpGet(std::uint16_t port, std::string_view target) { return HttpRequest(port, "GET", target); }

// The client's side of a TLS exchange: the CA file that checks the server's
// certificate (empty: no check), the protocol range (0: OpenSSL's default),
// a cipher list (empty: the default; "DEFAULT:@SECLEVEL=0" lets OpenSSL
// speak protocol versions its security level refuses) and a client
// certificate with its key (empty: none).
struct TlsClientSide {
  std::string CaFile{};
  int MinVersion = 0;
  int MaxVersion = 0;
  std::string CipherList{};
  std::string CertFile{}, KeyFile{};
};

struct TlsOutcome {
  bool Handshake = false;  // false when the connect or the handshake failed
  HttpResult Reply;        // what came back, until the server closed
};

// Sends Request over TLS to 127.0.0.1 on Port, with "localhost" as the
// server name, and reads the reply until the server closes.
TlsOutcome TlsExchange(std::uint16_t port, const TlsClientSide& side, std::string_view request);

// A TCP port on 127.0.0.1 that nobody listened on a moment ago, below the
// range the kernel hands to outgoing connections where there is room.
std::uint16_t FreeLoopbackPort();
// The same, free on every IPv4 and every IPv6 address.
std::uint16_t FreePort();

// The body a handler's reply sends: its File whole when it has one, else Body.
std::string ReplyBody(const ov::http::Reply& reply);

// Percent-encodes every byte outside the unreserved set, for query values.
std::string UrlEncode(std::string_view s);

}  // namespace ov::test
