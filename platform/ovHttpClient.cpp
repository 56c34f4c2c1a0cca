/*
 * Carries out an HTTP/1.1 exchange: splits the URL, connects, does the TLS handshake for https,
 * writes the request and reads the reply. Connecting, handshaking, writing and reading are
 * asynchronous operations that Run drives to their end on an io_context local to the exchange, so
 * the calling thread blocks. The deadline set on the TCP layer just before each of them bounds the
 * wait. The writing and reading steps fill one shared reply object, and redirects repeat the whole
 * exchange with a changed copy of the request.
 */
#include "platform/ovHttpClient.h"

#include <utility>  // before Boost.Asio under C++20

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <optional>

namespace ov::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// The lambda takes unsigned char because std::tolower is undefined for the negative values a plain
// char can hold.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Runs one asynchronous operation to its end on the exchange's own context,
// so that the stream's expiry time bounds it.
template <class Start>
error_code Run(asio::io_context& ioc, Start&& start) {
  // Remains the result only if the handler never runs.
  error_code result = asio::error::would_block;
  start([&result](error_code ec, auto&&...) { result = ec; });
  // run() leaves the context stopped when it is out of work; without restart() the next operation
  // on it would return at once, unfinished.
  ioc.restart();
  ioc.run();
  return result;
}

[[noreturn]] void Fail(const std::string& what, const error_code& ec) {
  const std::string reason = ec == beast::error::timeout ? std::string("timed out") : ec.message();
  throw ClientError(what + " (" + reason + ")", ec.value());
}

// Puts the brackets back around an IPv6 host and leaves out the scheme's default port: host ::1
// with port 8080 gives [::1]:8080, with port 80 over plain HTTP just [::1].
std::string HostHeader(const UrlParts& url) {
  std::string host = url.Host.find(':') != std::string::npos ? "[" + url.Host + "]" : url.Host;
  if (url.Port != (url.Secure ? 443 : 80)) host += ":" + std::to_string(url.Port);
  return host;
}

// Tries the resolved addresses in turn until one connects. The error of the latest attempt is kept
// in last and reported when none does.
void Connect(asio::io_context& ioc, beast::tcp_stream& stream, const UrlParts& url, const ClientOptions& options) {
  tcp::resolver resolver(ioc);
  error_code ec;
  const auto endpoints = resolver.resolve(url.Host, std::to_string(url.Port), ec);
  if (ec) Fail("cannot resolve " + url.Host, ec);
  std::optional<asio::ip::address> bound;
  if (!options.BoundIP.empty()) {
    bound = asio::ip::make_address(options.BoundIP, ec);
    if (ec) Fail("invalid bound address " + options.BoundIP, ec);
  }
  // Reported when every address is skipped for being of another family than the bound one.
  error_code last = asio::error::host_not_found;
  for (const auto& entry : endpoints) {
    const tcp::endpoint target = entry.endpoint();
    if (bound && bound->is_v4() != target.address().is_v4()) continue;
    // Drops the socket of a failed attempt, since open() refuses one that is already open.
    stream.socket().close(ec);
    stream.socket().open(target.protocol(), last);
    if (last) continue;
    if (bound || options.BoundPort != 0 || options.BoundPortMin != 0) {
      const asio::ip::address local =
          bound ? *bound : (target.address().is_v4() ? asio::ip::address(asio::ip::address_v4::any())
                                                     : asio::ip::address(asio::ip::address_v6::any()));
      // Held in 32 bits so that the loop can end at 65535; a 16-bit counter would wrap to 0 and
      // never pass lastPort.
      std::uint32_t first = options.BoundPort, lastPort = options.BoundPort;
      // BoundPort wins over the range, and a maximum below the minimum is raised to it: 5000 and 0
      // try port 5000 alone. With only BoundIP set, port 0 lets the system choose.
      if (options.BoundPort == 0 && options.BoundPortMin != 0) {
        first = options.BoundPortMin;
        lastPort = std::max(options.BoundPortMin, options.BoundPortMax);
      }
      for (std::uint32_t port = first; port <= lastPort; ++port) {
        stream.socket().bind(tcp::endpoint(local, static_cast<std::uint16_t>(port)), last);
        if (!last) break;
      }
      if (last) Fail("cannot bind the client to " + local.to_string(), last);
    }
    // The deadline starts anew for each address, so with 5 seconds three silent addresses can take
    // 15.
    stream.expires_after(options.ConnectTimeout);
    last = Run(ioc, [&](auto handler) { stream.async_connect(target, std::move(handler)); });
    if (!last) return;
  }
  Fail("cannot connect to " + url.Host + ":" + std::to_string(url.Port), last);
}

// Has to run before the TLS stream is made, because OpenSSL copies the context's settings into
// each connection when it is created.
void SetUpTls(asio::ssl::context& ctx, const ClientOptions& options) {
  const TlsOptions& tls = options.Tls;
  SSL_CTX* native = ctx.native_handle();
  if (tls.MinVersion != 0) SSL_CTX_set_min_proto_version(native, tls.MinVersion);
  if (tls.MaxVersion != 0) SSL_CTX_set_max_proto_version(native, tls.MaxVersion);
  if (!tls.CipherList.empty() && SSL_CTX_set_cipher_list(native, tls.CipherList.c_str()) != 1)
    throw ClientError("invalid cipher list " + tls.CipherList, 0);
  if (!tls.CertFile.empty()) {
    const std::string password = tls.KeyPassword;
    // Set before the key is loaded, as an encrypted key asks for its password during loading.
    ctx.set_password_callback([password](std::size_t, asio::ssl::context::password_purpose) { return password; });
    ctx.use_certificate_chain_file(tls.CertFile);
    // Without a KeyFile the key is expected in the certificate's own PEM file.
    ctx.use_private_key_file(tls.KeyFile.empty() ? tls.CertFile : tls.KeyFile, asio::ssl::context::pem);
  }
  ctx.set_verify_mode(tls.VerifyMode);
  if (tls.VerifyDepth > 0) SSL_CTX_set_verify_depth(native, tls.VerifyDepth);
  if (!tls.RootCertFile.empty()) ctx.load_verify_file(tls.RootCertFile);
  std::size_t start = 0;
  // Empty entries are skipped: "/a;;/b" adds /a and /b.
  while (start < options.VerifyDirs.size()) {
    std::size_t end = options.VerifyDirs.find(';', start);
    if (end == std::string::npos) end = options.VerifyDirs.size();
    if (end > start) ctx.add_verify_path(options.VerifyDirs.substr(start, end - start));
    start = end + 1;
  }
  // The system's certificates count only when the server is verified and no other roots were
  // named.
  if (tls.RootCertFile.empty() && options.VerifyDirs.empty() && tls.VerifyMode != 0) ctx.set_default_verify_paths();
}

// Bytes go through stream, plain or TLS, while lowest is the TCP layer that holds the deadline;
// for plain HTTP both are the same object.
template <class Stream>
void WriteRequest(asio::io_context& ioc, Stream& stream, beast::tcp_stream& lowest, const UrlParts& url,
                  const ClientRequest& request, const ClientOptions& options, ClientReply& reply) {
  const auto fill = [&](auto& message) {
    message.method_string(request.Method);
    message.target(url.Target);
    message.version(11);
    message.set(bhttp::field::host, HostHeader(url));
    if (!options.UserAgent.empty()) message.set(bhttp::field::user_agent, options.UserAgent);
    message.set(bhttp::field::connection, "close");
    // insert keeps repeated names as separate lines, where set would replace the earlier one.
    for (const auto& [name, value] : request.Headers) message.insert(name, value);
  };
  if (!request.NextBlock) {
    bhttp::request<bhttp::string_body> message;
    fill(message);
    message.body() = request.Body;
    // An empty POST or PUT announces a length of 0; an empty GET sends no Content-Length.
    if (!request.Body.empty() || request.Method == "POST" || request.Method == "PUT")
      message.content_length(request.Body.size());
    lowest.expires_after(options.ReadTimeout);
    const error_code ec = Run(ioc, [&](auto handler) { bhttp::async_write(stream, message, std::move(handler)); });
    if (ec) Fail("cannot send the request to " + url.Host, ec);
    reply.BodySent = request.Body.size();
    return;
  }
  bhttp::request<bhttp::empty_body> message;
  fill(message);
  message.content_length(request.BodyLength);
  // Only the header goes through Beast; the blocks follow as raw bytes, which the announced
  // Content-Length frames.
  bhttp::request_serializer<bhttp::empty_body> serializer(message);
  lowest.expires_after(options.ReadTimeout);
  error_code ec = Run(ioc, [&](auto handler) { bhttp::async_write_header(stream, serializer, std::move(handler)); });
  if (ec) Fail("cannot send the request to " + url.Host, ec);
  std::string block;
  while (reply.BodySent < request.BodyLength) {
    block.clear();
    if (!request.NextBlock(block) || block.empty()) break;
    // Never sends more than was announced: with BodyLength 10 and 8 bytes sent, a block of 5 is
    // cut to 2.
    if (block.size() > request.BodyLength - reply.BodySent) block.resize(request.BodyLength - reply.BodySent);
    // Renewed for each block, so a long upload is bounded per block and not as a whole.
    lowest.expires_after(options.ReadTimeout);
    ec = Run(ioc, [&](auto handler) { asio::async_write(stream, asio::buffer(block), std::move(handler)); });
    if (ec) Fail("cannot send the request body to " + url.Host, ec);
    reply.BodySent += block.size();
  }
  // The last block is reported too, so a caller's progress sees the end.
  if (reply.BodySent == request.BodyLength && request.BodyLength > 0) {
    block.clear();
    // The answer and any bytes put into the block are ignored, since the body is complete.
    request.NextBlock(block);
  }
  reply.Stopped = reply.BodySent < request.BodyLength;
}

template <class Stream>
void ReadReply(asio::io_context& ioc, Stream& stream, beast::tcp_stream& lowest, const UrlParts& url,
               const ClientRequest& request, const ClientOptions& options, ClientReply& reply) {
  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  parser.header_limit(64 * 1024);
  // Lifts Beast's default body limit, which would make large replies fail; the whole body is held
  // in memory.
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  // A HEAD reply may announce a length without sending a body, and the parser would otherwise wait
  // for it.
  if (request.Method == "HEAD") parser.skip(true);
  // One deadline covers the whole reply, header and body together.
  lowest.expires_after(options.ReadTimeout);
  const error_code ec = Run(ioc, [&](auto handler) { bhttp::async_read(stream, buffer, parser, std::move(handler)); });
  // A peer may close the connection without the TLS closing message. That is accepted only when
  // the message is already complete, so a body cut short still fails.
  if (ec && !(ec == asio::ssl::error::stream_truncated && parser.is_done())) Fail("no reply from " + url.Host, ec);
  auto& message = parser.get();
  reply.Status = static_cast<int>(message.result_int());
  reply.Reason = std::string(message.reason());
  for (const auto& field : message) reply.Headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  reply.Body = std::move(message.body());
}

ClientReply Exchange(const UrlParts& url, const ClientRequest& request, const ClientOptions& options) {
  asio::io_context ioc;
  ClientReply reply;
  if (!url.Secure) {
    beast::tcp_stream stream(ioc);
    Connect(ioc, stream, url, options);
    WriteRequest(ioc, stream, stream, url, request, options, reply);
    // After a stopped body the server still expects the rest of the request, so waiting for a
    // reply could last until the time-out.
    if (!reply.Stopped) ReadReply(ioc, stream, stream, url, request, options, reply);
    error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    return reply;
  }
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  try {
    SetUpTls(ctx, options);
  } catch (const boost::system::system_error& e) {
    throw ClientError(std::string("TLS set-up failed (") + e.what() + ")", e.code().value());
  }
  beast::ssl_stream<beast::tcp_stream> stream(ioc, ctx);
  error_code ec;
  // Parsing succeeds only for an IP literal, so an error here means a host name; only names are
  // sent as the TLS server name.
  asio::ip::make_address(url.Host, ec);
  if (ec && !SSL_set_tlsext_host_name(stream.native_handle(), url.Host.c_str()))
    throw ClientError("cannot set the TLS server name " + url.Host, 0);
  // Ties the certificate to the requested host; verifying the chain alone would accept one issued
  // for another. It must be set before the handshake.
  if (options.Tls.VerifyMode & SSL_VERIFY_PEER) SSL_set1_host(stream.native_handle(), url.Host.c_str());
  Connect(ioc, beast::get_lowest_layer(stream), url, options);
  beast::get_lowest_layer(stream).expires_after(options.ReadTimeout);
  ec = Run(ioc, [&](auto handler) { stream.async_handshake(asio::ssl::stream_base::client, std::move(handler)); });
  if (ec) Fail("TLS handshake with " + url.Host + " failed", ec);
  WriteRequest(ioc, stream, beast::get_lowest_layer(stream), url, request, options, reply);
  if (!reply.Stopped) ReadReply(ioc, stream, beast::get_lowest_layer(stream), url, request, options, reply);
  // Nothing more is read, so the TLS closing exchange gets one second and its result is dropped; a
  // silent peer cannot hold the caller longer.
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(1));
  Run(ioc, [&](auto handler) { stream.async_shutdown(std::move(handler)); });
  return reply;
}

}  // namespace

// Fills parts as it goes, so they may be half set when the answer is false.
bool SplitUrl(const std::string& url, UrlParts& parts) {
  const std::string lower = Lower(url.substr(0, 8));
  std::size_t at;
  if (lower.rfind("http://", 0) == 0) {
    parts.Secure = false;
    at = 7;
  } else if (lower.rfind("https://", 0) == 0) {
    parts.Secure = true;
    at = 8;
  } else {
    return false;
  }
  const std::size_t end = url.find_first_of("/?#", at);
  const std::string authority = url.substr(at, end == std::string::npos ? std::string::npos : end - at);
  parts.Target = end == std::string::npos ? "/" : url.substr(end);
  if (parts.Target[0] != '/') parts.Target.insert(0, "/");
  // The fragment is for the client alone and is not sent.
  if (const std::size_t hash = parts.Target.find('#'); hash != std::string::npos) parts.Target.resize(hash);
  std::string port;
  if (!authority.empty() && authority[0] == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    parts.Host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return false;
      port = authority.substr(close + 2);
    }
  } else {
    const std::size_t colon = authority.find(':');
    parts.Host = authority.substr(0, colon);
    if (colon != std::string::npos) port = authority.substr(colon + 1);
  }
  if (parts.Host.empty()) return false;
  parts.Port = parts.Secure ? 443 : 80;
  // A colon with nothing after it keeps the default port.
  if (!port.empty()) {
    // At most five digits keep std::stoi within range; 70000 passes here and fails the range check
    // below.
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
      return false;
    const int value = std::stoi(port);
    if (value < 1 || value > 65535) return false;
    parts.Port = static_cast<std::uint16_t>(value);
  }
  return true;
}

ClientReply Client::Send(const ClientRequest& Request) const {
  ClientRequest current = Request;
  // Counts the redirects followed: a RedirectMaximum of 2 allows three exchanges, and the third
  // reply is returned whatever its status.
  for (int redirects = 0;; ++redirects) {
    UrlParts url;
    if (!SplitUrl(current.Url, url)) throw ClientError("invalid URL " + current.Url, 0);
    ClientReply reply = Exchange(url, current, FOptions);
    const bool redirect = reply.Status == 301 || reply.Status == 302 || reply.Status == 303 ||
                          reply.Status == 307 || reply.Status == 308;
    // A streamed body has been consumed by NextBlock and cannot be sent again, so its redirect
    // goes back to the caller.
    if (!redirect || !FOptions.HandleRedirects || redirects >= FOptions.RedirectMaximum || current.NextBlock)
      return reply;
    std::string location;
    // With several Location headers the last one wins.
    for (const auto& [name, value] : reply.Headers)
      if (Lower(name) == "location") location = value;
    if (location.empty()) return reply;
    if (location[0] == '/')
      location = std::string(url.Secure ? "https://" : "http://") + HostHeader(url) + location;
    current.Url = location;
    // 303 asks for the result to be fetched with GET; the other statuses repeat the method and
    // body.
    if (reply.Status == 303) {
      current.Method = "GET";
      current.Body.clear();
    }
  }
}

}  // namespace ov::http
