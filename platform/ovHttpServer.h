// The HTTP server adapter: Boost.Beast over Boost.Asio, optionally with TLS.
// One request per connection; a handler that can never wait runs on its
// reactor thread, every other one on a worker pool that grows up to a cap.
// A reply with a Delay waits on a timer of its connection, not on a thread;
// a deferred reply (Reply::Defer) waits for its completion, not on a thread.
// A request with a body always goes to the pool.
//
// Framing (RFC 9112): GET, HEAD and POST only (else 405); HTTP/1.0 and 1.1
// only (else 505); HTTP/1.1 needs one Host field, and a Host must be one
// uri-host with an optional port (else 400); "chunked" is the only transfer
// coding read (another gets 501, a Transfer-Encoding that names none 400);
// a line of the head or of a chunked body ended by LF alone gets 400 at once;
// a target is a path or an absolute "http://" or "https://" URL, which is
// served as its path and query (else 400).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ovHttpMessage.h"

namespace ov::http {

struct Binding {
  std::string Address;  // "0.0.0.0", "::", "127.0.0.1", "::1", ...
  std::uint16_t Port = 0;  // 0 takes the server's DefaultPort; both 0: a free port the system picks
};

struct TlsOptions {
  bool Enabled = false;
  std::string CertFile;      // PEM chain
  std::string KeyFile;       // PEM key
  std::string KeyPassword;   // already decoded
  std::string RootCertFile;  // CA file for client verification; empty: none
  int MinVersion = 0;        // OpenSSL protocol version numbers (TLS1_2_VERSION, ...); 0: library default
  int MaxVersion = 0;
  std::string CipherList;    // OpenSSL cipher string; empty: library default
  int VerifyMode = 0;        // OpenSSL SSL_VERIFY_* bits
  int VerifyDepth = 0;       // 0: library default
};

struct ServerOptions {
  // Empty: 0.0.0.0 and, where the machine has IPv6, :: (IPv6 only) on DefaultPort.
  std::vector<Binding> Bindings;
  std::uint16_t DefaultPort = 4410;
  std::string ServerName;      // the "Server" header; empty sends none
  int ReactorThreads = 0;      // 0: half the cores, at least 2
  int MaxWorkers = 64;         // cap of the worker pool
  // Connections held at once. When all are taken, the connection that has
  // waited longest for its request head (on any reactor) is reset to make
  // room; when none is waiting for its head, a new one is refused at once.
  // The cap in force follows the process's file limit (Start raises the soft
  // limit to the hard one): the limit less a reserve of 128 descriptors and 2
  // per worker, for files, database connections, listeners and the log; half
  // the limit when the limit is below twice the reserve; no more than this
  // when it is above 0.
  int MaxConnections = 0;
  // Connections one peer may hold at once: IPv4 and its IPv4-mapped form are
  // one peer, an IPv6 /64 is one peer. Above it that peer's new connection
  // is refused at once (it takes no head's slot) while others are served.
  // 0: a quarter of the cap, at least 1.
  int MaxConnectionsPerAddress = 0;
  std::size_t MaxRequestLine = 8 * 1024;    // larger gets 414
  std::size_t MaxHeaderBytes = 32 * 1024;   // larger gets 431 (request line and header together stay below 64 KiB)
  std::size_t MaxBody = 1024 * 1024;        // larger gets 413
  // More parameters ("&"-separated parts of the query and form body) get 400
  // before any handler runs.
  std::size_t MaxParameters = 1000;
  // The whole request head (TLS handshake, request line and header fields)
  // must arrive within this from the connection's start, however it trickles
  // in (within ReadTimeout when that is shorter). A connection past it is
  // closed without a reply.
  std::chrono::milliseconds HeadTimeout{10000};
  std::chrono::milliseconds ReadTimeout{30000};  // the body, counted from the end of the head
  std::chrono::milliseconds WriteTimeout{30000};
  TlsOptions Tls;
};

// Decides per request whether the handler may run inline on the reactor
// (it can never wait: no database, directory, sleep or lock held across).
using InlinePredicate = std::function<bool(const Request&)>;

// Start and Stop belong to the owner's thread; ActiveConnections is safe from
// any thread, Ports from any thread once Start has returned. The handler and
// the predicate run on several reactor and worker threads at once.
class Server {
 public:
  // Handler runs for GET, HEAD and POST; other methods get 405 without it.
  // Without RunsInline every request goes to the worker pool.
  Server(ServerOptions Options, Handler OnRequest, InlinePredicate RunsInline = {});
  ~Server();  // Stop()
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds every listener and starts the threads. Raises std::runtime_error
  // with the reason (port in use, bad certificate, wrong key password, ...);
  // nothing keeps running then.
  void Start();
  // Closes the listeners, lets running handlers finish, joins every thread;
  // connections not yet answered, those whose reply waits out its Delay or
  // for its completion included, are closed. Idempotent; never raises; never from a handler.
  void Stop();
  // The bound ports in the order of the bindings (a port 0 shows the one the
  // system chose). Valid after Start.
  std::vector<std::uint16_t> Ports() const;
  std::size_t ActiveConnections() const;
  // The connection caps in force, for the whole server and per peer address.
  // Valid after Start.
  std::size_t ConnectionCap() const;
  std::size_t AddressConnectionCap() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
};

}  // namespace ov::http
