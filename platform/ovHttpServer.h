// The HTTP server adapter: Boost.Beast over Boost.Asio, optionally with TLS.
// One request per connection; a handler that can never wait runs on its
// reactor thread, every other one on a worker pool that grows up to a cap.
// A reply with a Delay waits on a timer of its connection, not on a thread.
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
  int MaxConnections = 1024;   // above it a connection is refused at once
  std::size_t MaxRequestLine = 8 * 1024;    // larger gets 414
  std::size_t MaxHeaderBytes = 32 * 1024;   // larger gets 431 (request line and header together stay below 64 KiB)
  std::size_t MaxBody = 1024 * 1024;        // larger gets 413
  std::chrono::milliseconds ReadTimeout{30000};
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
  // connections not yet answered, those whose reply waits out its Delay
  // included, are closed. Idempotent; never raises; never from a handler.
  void Stop();
  // The bound ports in the order of the bindings (a port 0 shows the one the
  // system chose). Valid after Start.
  std::vector<std::uint16_t> Ports() const;
  std::size_t ActiveConnections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
};

}  // namespace ov::http
