// The HTTP client: one request per connection over Boost.Beast, plain or TLS
// (OpenSSL through asio::ssl), with connect and read time-outs, a bound local
// address or port range and optional redirects.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "platform/ovHttpMessage.h"
#include "platform/ovHttpServer.h"  // TlsOptions

namespace ov::http {

struct ClientOptions {
  std::chrono::milliseconds ConnectTimeout{5000};
  std::chrono::milliseconds ReadTimeout{300000};  // also bounds each write
  bool HandleRedirects = false;
  int RedirectMaximum = 2;
  std::string BoundIP;           // empty: any
  std::uint16_t BoundPort = 0;   // 0: BoundPortMin..BoundPortMax, or any when those are 0
  std::uint16_t BoundPortMin = 0;
  std::uint16_t BoundPortMax = 0;
  std::string UserAgent;         // empty sends none
  // Used for "https://" URLs: the client certificate and key (optional),
  // protocol bounds, ciphers and the verification of the server
  // (VerifyMode 0: not verified).
  TlsOptions Tls;
  std::string VerifyDirs;        // folders of trusted certificates, ";"-separated
};

struct ClientRequest {
  std::string Method = "GET";
  std::string Url;     // "http://host[:port]/path?query" or "https://..."
  HeaderList Headers;  // sent as given, after Host and User-Agent
  std::string Body;    // sent with Content-Length unless NextBlock is set
  // A body streamed in blocks: BodyLength is announced as Content-Length and
  // NextBlock is asked for each block, after the previous one was written
  // (the first call comes before any). It answers false, or an empty block,
  // to stop; a body stopped short of BodyLength ends the exchange without a
  // reply (ClientReply::Stopped).
  std::uint64_t BodyLength = 0;
  std::function<bool(std::string& block)> NextBlock;
};

struct ClientReply {
  int Status = 0;
  std::string Reason;
  HeaderList Headers;  // in the order received
  std::string Body;
  std::uint64_t BodySent = 0;  // request body bytes written
  bool Stopped = false;        // the streamed body ended short; no reply read
};

// A failure of the exchange (no connection, time-out, TLS, a bad URL or a
// malformed reply). Code is the system or library error number, 0 when none.
class ClientError : public std::runtime_error {
 public:
  ClientError(const std::string& what, int code) : std::runtime_error(what), Code(code) {}
  int Code;
};

class Client {
 public:
  explicit Client(ClientOptions Options) : FOptions(std::move(Options)) {}
  const ClientOptions& Options() const { return FOptions; }

  // One exchange on a new connection (redirects on new ones too), closed
  // after the reply. A reply of any status is a result; raises ClientError
  // for everything else. Safe from any thread; keeps no state between calls.
  ClientReply Send(const ClientRequest& Request) const;

 private:
  ClientOptions FOptions;
};

// The parts of an absolute http(s) URL; false when it is none.
struct UrlParts {
  bool Secure = false;
  std::string Host;  // without brackets
  std::uint16_t Port = 0;
  std::string Target;  // path and query, "/" at least
};
bool SplitUrl(const std::string& url, UrlParts& parts);

}  // namespace ov::http
