/*
 * Acts as the HTTP client of the tests and picks ports for their servers. HttpRequest builds the
 * request text for HttpExchange, which connects; SendRaw and SendOn take raw bytes, and all of
 * them end in Exchange, which sends, reads until the server closes or time runs out, and lets
 * ParseReply split the bytes. Without a connection SendRaw and SendOn return an empty result,
 * while HttpExchange raises. The port pickers join a trial bind with a file lock shared by all
 * test processes, and fall back to a port chosen by the kernel. TlsExchange has its own path
 * through Boost.Asio and meets the others at ParseReply.
 */
#include "support/ovHttpTestClient.h"

#include <utility>  // before Asio: Boost 1.74 under C++20 needs it

#include <arpa/inet.h>
#include <openssl/ssl.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

namespace ov::test {

namespace {

// The casts matter: tolower is undefined for a negative char, which a byte above 127 may be.
bool SameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Joins the data of the chunks up to the one of size 0 and ignores what follows it. For
// "4\r\nabcd\r\n0\r\n\r\n" the first line ends at 1, the 4 bytes from 3 are taken, and pos becomes
// 1 + 2 + 4 + 2 = 9, where the 0 stands. A body cut short yields the part that came; a size line
// that does not start with a hexadecimal number raises from stoul.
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

}  // namespace

OpenSocket::~OpenSocket() {
  if (Fd >= 0) ::close(Fd);
}

// The first match wins, and a missing header looks like an empty one; Count tells them apart.
std::string HttpResult::Header(std::string_view name) const {
  for (const auto& [n, v] : Headers)
    if (SameNoCase(n, name)) return v;
  return {};
}

int HttpResult::Count(std::string_view name) const {
  return static_cast<int>(
      std::count_if(Headers.begin(), Headers.end(), [&](const auto& h) { return SameNoCase(h.first, name); }));
}

HttpResult ParseReply(std::string raw) {
  HttpResult r;
  std::size_t start = 0;
  // An interim 100 reply is stepped over, so that status and headers come from the final one. Raw
  // keeps both.
  if (raw.rfind("HTTP/1.1 100 ", 0) == 0 && raw.find("\r\n\r\n") != std::string::npos)
    start = raw.find("\r\n\r\n") + 4;
  r.Raw = std::move(raw);
  // The views must point into r.Raw, not into the parameter, which has been moved from.
  std::string_view text = std::string_view(r.Raw).substr(start);
  const auto head = text.find("\r\n\r\n");
  // Without a complete header block only Raw is filled in.
  if (text.rfind("HTTP/", 0) != 0 || head == std::string_view::npos) return r;
  const auto eol = text.find("\r\n");
  const std::string_view status = text.substr(0, eol);
  const auto sp1 = status.find(' ');
  if (sp1 == std::string_view::npos) return r;
  const auto sp2 = status.find(' ', sp1 + 1);
  // In "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, so the 3 characters from 9 are the
  // code. Without a reason phrase there is no second space, and three characters are taken.
  r.Status = std::atoi(std::string(status.substr(sp1 + 1, sp2 == std::string_view::npos ? 3 : sp2 - sp1 - 1)).c_str());
  if (sp2 != std::string_view::npos) r.Reason = std::string(status.substr(sp2 + 1));
  std::size_t pos = eol + 2;
  while (pos < head) {
    // The last header line ends exactly at head, which puts pos at head + 2 and ends the loop.
    const auto e = std::min(text.find("\r\n", pos), head);
    const auto line = text.substr(pos, e - pos);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      auto value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      // Repeated headers stay separate entries in order of arrival, which Count relies on.
      r.Headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    pos = e + 2;
  }
  r.Body = std::string(text.substr(head + 4));
  if (SameNoCase(r.Header("Transfer-Encoding"), "chunked")) r.Body = Dechunk(r.Body);
  return r;
}

namespace {

// Fills addr from a numeric IPv4 or IPv6 address and returns the length that bind and connect need
// for that family. Names are not looked up: they raise std::invalid_argument.
socklen_t SocketAddress(const std::string& host, std::uint16_t port, sockaddr_storage& addr) {
  addr = {};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
  if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    return sizeof *v4;
  }
  if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    return sizeof *v6;
  }
  throw std::invalid_argument("not an address: " + host);
}

}  // namespace

// A socket, bind or connect failure comes back as an OpenSocket with a negative Fd, which callers
// must check; a malformed address raises instead.
OpenSocket Connect(const std::string& host, std::uint16_t port, const std::string& source) {
  sockaddr_storage addr{};
  const socklen_t len = SocketAddress(host, port, addr);
  OpenSocket s(::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (s.Fd >= 0 && !source.empty()) {
    sockaddr_storage from{};
    // Port 0 fixes only the source address and leaves the source port to the kernel.
    const socklen_t fromLen = SocketAddress(source, 0, from);
    if (::bind(s.Fd, reinterpret_cast<sockaddr*>(&from), fromLen) != 0) return OpenSocket();
  }
  if (s.Fd >= 0 && ::connect(s.Fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) s = OpenSocket();
  return s;
}

std::string ReadAll(int fd, std::chrono::milliseconds timeout) {
  std::string out;
  // One deadline covers the whole reply, so a server that trickles bytes cannot stretch it. On
  // time-out the bytes received so far are returned.
  const auto end = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // The cast cuts to whole milliseconds, so less than one left counts as over.
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

namespace {

// Owns the socket, which is therefore closed on return. An empty raw sends nothing and goes
// straight to reading.
HttpResult Exchange(OpenSocket s, std::string_view raw, std::chrono::milliseconds timeout) {
  std::size_t sent = 0;
  while (sent < raw.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; the SIGPIPE it replaces
    // would end the test process.
    const ssize_t n = ::send(s.Fd, raw.data() + sent, raw.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server stopped reading: its reply tells why
    sent += static_cast<std::size_t>(n);
  }
  return ParseReply(ReadAll(s.Fd, timeout));
}

}  // namespace

HttpResult SendOn(OpenSocket s, std::string_view raw, std::chrono::milliseconds timeout) {
  if (s.Fd < 0) return {};
  return Exchange(std::move(s), raw, timeout);
}

HttpResult SendRaw(const std::string& host, std::uint16_t port, std::string_view raw,
                   std::chrono::milliseconds timeout) {
  OpenSocket s = Connect(host, port);
  if (s.Fd < 0) return {};
  return Exchange(std::move(s), raw, timeout);
}

HttpResult HttpExchange(const std::string& host, std::uint16_t port, std::string_view raw,
                        std::chrono::milliseconds timeout) {
  OpenSocket s = Connect(host, port);
  // DaemonInstance::Start polls on this exception to learn whether the daemon listens yet.
  if (s.Fd < 0) throw std::runtime_error("cannot connect to " + host + ":" + std::to_string(port));
  return Exchange(std::move(s), raw, timeout);
}

HttpResult HttpRequest(std::uint16_t port, std::string_view method, std::string_view target, std::string_view body,
                       std::string_view contentType, const std::string& host, std::chrono::milliseconds timeout) {
  std::string raw;
  // Connection: close asks the server to hang up after its reply; ReadAll ends only then or at its
  // time-out.
  raw.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n");
  if (!contentType.empty()) raw.append("Content-Type: ").append(contentType).append("\r\n");
  // A POST states its length even when it is 0; other methods with an empty body send no length.
  if (!body.empty() || method == "POST") raw.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  raw.append("\r\n").append(body);
  return HttpExchange(host, port, raw, timeout);
}

namespace {

// True when nothing is bound to Port on any IPv4 address (nor on loopback),
// and with Ipv6 on any IPv6 address either.
bool PortFree(std::uint16_t port, bool ipv6) {
  OpenSocket s4(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(port);
  // Binding to the wildcard address clashes with a holder of the port on any single IPv4 address.
  // The socket closes on return, so the port is only tested, not kept.
  if (s4.Fd < 0 || ::bind(s4.Fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
  if (!ipv6) return true;
  OpenSocket s6(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // s4 still holds the port on IPv4 here; a socket serving both families could clash with it and
  // make a free port look taken.
  const int one = 1;
  ::setsockopt(s6.Fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  sockaddr_in6 b{};
  b.sin6_family = AF_INET6;
  b.sin6_addr = in6addr_any;
  b.sin6_port = htons(port);
  return s6.Fd >= 0 && ::bind(s6.Fd, reinterpret_cast<sockaddr*>(&b), sizeof b) == 0;
}

// Claims Port for this process among all test processes of the machine: a
// port found free here may be found free by a test beside us until one of
// the two daemons binds it, and the loser would then talk to the winner. The
// claim is a lock on a file named after the port, held until the process
// ends (the kernel drops it even on kill -9); only the newest claims are
// kept, so a process that picks ports for ever holds a bounded number.
bool ClaimPort(std::uint16_t port) {
  static std::mutex lock;
  static std::deque<int> held;
  const std::string folder = "/tmp/ovkelsrv-test-ports";
  ::mkdir(folder.c_str(), 01777);
  const std::string path = folder + "/" + std::to_string(port);
  // O_CLOEXEC keeps the lock out of the daemons a test starts: an inherited descriptor would hold
  // it after this process has closed its own.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return true;  // a folder we may not use: the bind check alone
  // The lock belongs to this one open of the file, so a port that this process already claims is
  // refused as well.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  const std::lock_guard guard(lock);
  held.push_back(fd);
  // The 65th claim closes the oldest descriptor and thereby gives up its lock.
  if (held.size() > 64) {
    ::close(held.front());
    held.pop_front();
  }
  return true;
}

// A free port below the ephemeral range, so that no client socket of a test
// running beside (a burst of a thousand connections, say) takes it before our
// server binds it, or while a stopped server is down; above the ranges of
// scripts/*-test.sh. At random, so that test processes rarely try the same
// one at once. 0 on a machine whose ephemeral range leaves no room below.
std::uint16_t PortBelowEphemeralRange(bool ipv6) {
  constexpr unsigned kFirst = 26000;
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  unsigned low = 0;
  // If the ephemeral range starts at 32768, ports 26000 to 32767 are drawn from; a start below
  // 27000 gives 0, and callers then ask the kernel.
  if (!(range >> low) || low < kFirst + 1000) return 0;
  // One generator per thread needs no lock and is seeded once.
  static thread_local std::minstd_rand pick(std::random_device{}());
  std::uniform_int_distribution<unsigned> any(kFirst, low - 1);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const auto port = static_cast<std::uint16_t>(any(pick));
    // The bind check comes first, so that busy ports do not use up claims.
    if (PortFree(port, ipv6) && ClaimPort(port)) return port;
  }
  return 0;
}

}  // namespace

std::uint16_t FreeLoopbackPort() {
  if (const std::uint16_t port = PortBelowEphemeralRange(false)) return port;
  // Fallback: the kernel picks a port for the zero in sin_port, and getsockname tells which. It is
  // released on return and no claim protects it.
  OpenSocket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (s.Fd < 0 || ::bind(s.Fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s.Fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("no free loopback port");
  return ntohs(a.sin_port);
}

std::uint16_t FreePort() {
  if (const std::uint16_t port = PortBelowEphemeralRange(true)) return port;
  // The kernel picks a port that is free on IPv4 only, so each candidate is tested on both
  // families until one passes.
  for (int attempt = 0; attempt < 50; ++attempt) {
    OpenSocket s4(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof a;
    if (::bind(s4.Fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s4.Fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      continue;
    // Must be released first: PortFree binds the same port and would fail against our own socket.
    s4 = OpenSocket();
    if (PortFree(ntohs(a.sin_port), true)) return ntohs(a.sin_port);
  }
  throw std::runtime_error("no free port");
}

// Keeps letters, digits and - _ . ~ and writes other bytes as % and two hexadecimal digits: a
// slash, 2F, gives 2 and 15, so %2F. The unsigned loop variable keeps both table indexes within 0
// to 15 for bytes above 127.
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

std::string ReplyBody(const ov::http::Reply& reply) {
  if (!reply.File) return reply.Body;
  std::string body(reply.File->Size(), '\0');
  const long long n = reply.File->ReadAt(0, body.data(), body.size());
  // A short read cuts the body to the bytes obtained, and a failed one makes it empty.
  body.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return body;
}

TlsOutcome TlsExchange(std::uint16_t port, const TlsClientSide& side, std::string_view request) {
  namespace asio = boost::asio;
  namespace ssl = boost::asio::ssl;
  ssl::context ctx(ssl::context::tls_client);
  // Without a CA file no verification is switched on, and the handshake does not depend on who
  // signed the server's certificate.
  if (!side.CaFile.empty()) {
    ctx.load_verify_file(side.CaFile);
    ctx.set_verify_mode(ssl::verify_peer);
  }
  // A version of 0 leaves the library's own limit in place.
  if (side.MinVersion) SSL_CTX_set_min_proto_version(ctx.native_handle(), side.MinVersion);
  if (side.MaxVersion) SSL_CTX_set_max_proto_version(ctx.native_handle(), side.MaxVersion);
  // OpenSSL applies this list up to TLS 1.2; the suites of TLS 1.3 are set elsewhere.
  if (!side.CipherList.empty()) SSL_CTX_set_cipher_list(ctx.native_handle(), side.CipherList.c_str());
  if (!side.CertFile.empty()) {
    // A certificate needs its KeyFile as well; a file that cannot be loaded raises, unlike the
    // network errors below, which go into ec.
    ctx.use_certificate_file(side.CertFile, ssl::context::pem);
    ctx.use_private_key_file(side.KeyFile, ssl::context::pem);
  }
  asio::io_context io;
  ssl::stream<asio::ip::tcp::socket> stream(io, ctx);
  boost::system::error_code ec;
  stream.next_layer().connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  TlsOutcome out;
  if (ec) return out;
  SSL_set_tlsext_host_name(stream.native_handle(), "localhost");
  stream.handshake(ssl::stream_base::client, ec);
  if (ec) return out;
  // Under TLS 1.3 the client may finish before the server has judged its certificate, so a refusal
  // can show up as Handshake true with an empty reply.
  out.Handshake = true;
  asio::write(stream, asio::buffer(request.data(), request.size()), ec);
  std::string received;
  // No time limit applies here: the call blocks until the server ends the connection. Its error is
  // not looked at, and whatever came is parsed.
  asio::read(stream, asio::dynamic_buffer(received), ec);  // ends with the server's close_notify
  out.Reply = ParseReply(received);
  return out;
}

}  // namespace ov::test
