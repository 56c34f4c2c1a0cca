#include "platform/ovHttpServer.h"

#include <utility>  // before Asio: Boost 1.74 under C++20 needs it

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "platform/ovHttpListener.h"
#include "platform/ovHttpTls.h"
#include "platform/ovNetwork.h"
#include "platform/ovPercentCoding.h"
#include "platform/ovProcess.h"
#include "platform/ovWorkerPool.h"

namespace ov::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// How long a refused request's unread rest is read and dropped, so that the
// client sees the error reply instead of a reset.
constexpr std::chrono::milliseconds kDrainTime{2000};
constexpr std::size_t kDrainBytes = 4 * 1024 * 1024;
// Waiting for the peer's TLS close_notify after the reply.
constexpr std::chrono::milliseconds kTlsShutdownTime{1000};
// A file body goes out through a buffer of this size per connection.
constexpr std::size_t kFileChunk = 64 * 1024;

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Descriptors kept free of connections: files, database connections,
// listeners, the log; each worker may hold a file and a connection at once.
constexpr std::size_t kReservedDescriptors = 128;
constexpr std::size_t kReservedPerWorker = 2;
constexpr std::size_t kMostConnections = std::size_t{1} << 20;

std::size_t ConnectionCapFor(const ServerOptions& o, std::uint64_t fileLimit) {
  const std::size_t reserve = kReservedDescriptors + kReservedPerWorker * static_cast<std::size_t>(std::max(1, o.MaxWorkers));
  std::size_t cap = 1024;
  if (fileLimit > 0) {
    const std::uint64_t usable = fileLimit > 2 * reserve ? fileLimit - reserve : fileLimit / 2;
    cap = static_cast<std::size_t>(std::min<std::uint64_t>(usable, kMostConnections));
  }
  if (o.MaxConnections > 0) cap = std::min(cap, static_cast<std::size_t>(o.MaxConnections));
  return std::max<std::size_t>(cap, 1);
}

std::size_t AddressCapFor(const ServerOptions& o, std::size_t cap) {
  if (o.MaxConnectionsPerAddress > 0) return std::min(cap, static_cast<std::size_t>(o.MaxConnectionsPerAddress));
  return std::max<std::size_t>(cap / 4, 1);
}

// A peer as it counts for its share of the slots: one machine is one
// address on both listeners, an IPv6 network one /64.
using PeerKey = platform::PeerShareKey;

PeerKey KeyOf(const asio::ip::address& a) {
  if (a.is_v4()) return platform::PeerShareKeyOf(asio::ip::make_address_v6(asio::ip::v4_mapped, a.to_v4()).to_bytes());
  return platform::PeerShareKeyOf(a.to_v6().to_bytes());
}

bool IsHostCharacter(char c) {
  const auto u = static_cast<unsigned char>(c);
  // unreserved, sub-delims but ",", and "%" of a pct-encoded octet
  return std::isalnum(u) || std::string_view("-._~!$&'()*+;=%").find(c) != std::string_view::npos;
}

// A Host value as RFC 9112 has it: uri-host [ ":" port ], or empty. A comma
// joins two Host lines into one, so it is no host either.
bool IsValidHost(std::string_view host) {
  std::string_view name = host;
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    const std::string_view literal = host.substr(1, close - 1);
    if (!std::all_of(literal.begin(), literal.end(), [](char c) { return c == ':' || IsHostCharacter(c); }))
      return false;
    name = {};
    host.remove_prefix(close + 1);
    if (!host.empty() && !host.starts_with(':')) return false;
  } else {
    const std::size_t colon = host.find(':');
    name = host.substr(0, colon);
    host = colon == std::string_view::npos ? std::string_view() : host.substr(colon);
  }
  if (!std::all_of(name.begin(), name.end(), IsHostCharacter)) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (name[i] == '%' && (i + 2 >= name.size() || !std::isxdigit(static_cast<unsigned char>(name[i + 1])) ||
                           !std::isxdigit(static_cast<unsigned char>(name[i + 2]))))
      return false;
  if (host.empty()) return true;
  const std::string_view port = host.substr(1);
  return std::all_of(port.begin(), port.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// The parameters of a query or form body: its "&"-separated parts.
std::size_t ParameterCount(std::string_view query) {
  return query.empty() ? 0 : static_cast<std::size_t>(std::count(query.begin(), query.end(), '&')) + 1;
}

bool IsFormMediaType(std::string_view contentType) {
  std::string_view media = contentType.substr(0, contentType.find(';'));
  while (!media.empty() && (media.front() == ' ' || media.front() == '\t')) media.remove_prefix(1);
  while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
  return EqualsNoCase(media, "application/x-www-form-urlencoded");
}

std::string_view StandardReason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "";
  }
}

// A handler's text in a header line loses CR and LF, so that no text taken
// from a request can start a header or a reply of its own.
void AppendHeaderText(std::string& out, std::string_view text) {
  for (char c : text)
    if (c != '\r' && c != '\n') out.push_back(c);
}

void AppendHeader(std::string& out, std::string_view name, std::string_view value) {
  AppendHeaderText(out, name);
  out += ": ";
  AppendHeaderText(out, value);
  out += "\r\n";
}

// The status line and header of Reply, with our framing: a length (except
// for 1xx and 204) and "Connection: close". False when the status carries no
// body (1xx, 204, 304).
bool FormatHead(std::string& h, const Reply& rep, std::string_view serverName) {
  const bool noLength = (rep.Status >= 100 && rep.Status < 200) || rep.Status == 204;
  h.reserve(160 + rep.ContentType.size() + rep.Headers.size() * 48);
  h += "HTTP/1.1 ";
  h += std::to_string(rep.Status);
  h += ' ';
  AppendHeaderText(h, rep.Reason.empty() ? StandardReason(rep.Status) : std::string_view(rep.Reason));
  h += "\r\n";
  if (!serverName.empty()) AppendHeader(h, "Server", serverName);
  if (!rep.ContentType.empty()) AppendHeader(h, "Content-Type", rep.ContentType);
  if (!rep.ContentEncoding.empty()) AppendHeader(h, "Content-Encoding", rep.ContentEncoding);
  for (const auto& [name, value] : rep.Headers) {
    // The framing is ours: a second length or another connection mode would
    // let a client read the reply differently than we sent it.
    if (EqualsNoCase(name, "Content-Length") || EqualsNoCase(name, "Connection") ||
        EqualsNoCase(name, "Transfer-Encoding"))
      continue;
    AppendHeader(h, name, value);
  }
  if (!noLength) {
    h += "Content-Length: ";
    h += std::to_string(rep.File ? rep.File->Size() : rep.Body.size());
    h += "\r\n";
  }
  h += "Connection: close\r\n\r\n";
  return !noLength && rep.Status != 304;
}

std::string VersionText(unsigned version) {
  return "HTTP/" + std::to_string(version / 10) + "." + std::to_string(version % 10);
}

// A session whose reply waits for its completion.
struct PendingSession {
  virtual ~PendingSession() = default;
  // Sends Answer; any thread. REQUIRES: the pending table's mutex held.
  virtual void Complete(Reply Answer) = 0;
};

// The sessions whose replies wait for their completions, owned here while
// they wait: a completion holds this table, never the session or the server,
// so one called late (after the peer left, or the server stopped) finds
// nothing and touches nothing.
struct PendingReplies {
  std::mutex Mutex;
  bool Open = true;  // false once the server stops
  std::unordered_map<const PendingSession*, std::shared_ptr<PendingSession>> Sessions;

  // False when the server stops: the session then closes unanswered.
  bool Add(std::shared_ptr<PendingSession> Session) {
    const std::lock_guard lock(Mutex);
    if (!Open) return false;
    const PendingSession* key = Session.get();
    Sessions.emplace(key, std::move(Session));
    return true;
  }
  void Complete(const PendingSession* Key, Reply Answer) {
    // Under the mutex, the session's end too: Close waits for it, so the
    // server and its reactors outlive it.
    const std::lock_guard lock(Mutex);
    std::shared_ptr<PendingSession> session;
    if (!Open) return;
    const auto it = Sessions.find(Key);
    if (it == Sessions.end()) return;  // completed already
    session = std::move(it->second);
    Sessions.erase(it);
    session->Complete(std::move(Answer));
  }
  // The sessions still waiting, to be closed by the caller; later completions do nothing.
  std::unordered_map<const PendingSession*, std::shared_ptr<PendingSession>> Close() {
    const std::lock_guard lock(Mutex);
    Open = false;
    return std::move(Sessions);
  }
};

// The session whose Defer runs on this thread.
thread_local const PendingSession* tDeferring = nullptr;

// A session while it waits for its request head: the sessions of one reactor
// form a list in the order they started, so that the oldest can give its slot
// to a newcomer when all are taken. The links and flags are guarded by the
// reactor's HeadsLock.
struct HeadSession {
  virtual ~HeadSession() = default;
  // Closes the connection; on its reactor's thread.
  virtual void GiveWay() = 0;

  std::chrono::steady_clock::time_point Started;
  std::weak_ptr<HeadSession> Self;
  HeadSession* Older = nullptr;
  HeadSession* Newer = nullptr;
  bool Listed = false;
  bool SlotPassedOn = false;  // its slot belongs to the newcomer it gave way to
};

// What the sessions share with the server.
struct Core {
  // One listening socket's duplicate on one reactor.
  struct Acceptor {
    Acceptor(asio::io_context& io, tcp protocol, std::uint16_t port) : Socket(io), Protocol(protocol), Port(port) {}
    tcp::acceptor Socket;
    const tcp Protocol;
    const std::uint16_t Port;
  };
  struct Reactor {
    // Before Io: the sessions that go with the io_context leave this list.
    std::mutex HeadsLock;
    HeadSession* Oldest = nullptr;  // guarded by HeadsLock, as the links
    HeadSession* Newest = nullptr;
    asio::io_context Io{1};
    std::vector<std::unique_ptr<Acceptor>> Acceptors;
    std::thread Thread;

    void ListHead(HeadSession& s) {
      const std::lock_guard lock(HeadsLock);
      s.Listed = true;
      s.Older = Newest;
      s.Newer = nullptr;
      (Newest ? Newest->Newer : Oldest) = &s;
      Newest = &s;
    }
    // True unless the session gave its slot away meanwhile.
    bool UnlistHead(HeadSession& s) {
      const std::lock_guard lock(HeadsLock);
      Unlink(s);
      return !s.SlotPassedOn;
    }
    // REQUIRES: HeadsLock held.
    void Unlink(HeadSession& s) {
      if (!s.Listed) return;
      (s.Older ? s.Older->Newer : Oldest) = s.Newer;
      (s.Newer ? s.Newer->Older : Newest) = s.Older;
      s.Older = s.Newer = nullptr;
      s.Listed = false;
    }
  };

  ServerOptions Options;
  Handler OnRequest;
  InlinePredicate RunsInline;
  std::unique_ptr<ssl::context> Tls;
  std::vector<std::uint16_t> BoundPorts;
  std::unique_ptr<platform::WorkerPool> Pool;
  std::vector<std::unique_ptr<Reactor>> Reactors;
  std::atomic<std::size_t> Active{0};
  std::size_t Cap = 1;         // set by Start
  std::size_t AddressCap = 1;  // set by Start
  std::mutex PeersLock;
  std::unordered_map<PeerKey, std::size_t, platform::PeerShareKeyHash> Peers;  // guarded by PeersLock: slots held per address
  std::shared_ptr<PendingReplies> Pending = std::make_shared<PendingReplies>();
  bool Started = false;

  void Accept(Reactor& r, Acceptor& a);
  void AcceptNow(Reactor& r, Acceptor& a);
  void OnAccepted(Reactor& r, const Acceptor& from, int fd, const tcp::endpoint& peer);
  // When every slot is taken: the session that has waited longest for its
  // request head, on any reactor, gives its slot up and is closed. False
  // when no session is waiting for its head.
  bool TakeSlotOfOldestHead();
  // False when the address holds its share already.
  bool TakeAddressSlot(const PeerKey& key) {
    const std::lock_guard lock(PeersLock);
    std::size_t& held = Peers[key];
    if (held >= AddressCap) return false;
    ++held;
    return true;
  }
  void GiveBackAddressSlot(const PeerKey& key) {
    const std::lock_guard lock(PeersLock);
    const auto it = Peers.find(key);
    if (it != Peers.end() && --it->second == 0) Peers.erase(it);
  }
};

// One connection, one request. The plain transport works on the descriptor
// itself and registers it with the reactor only when it has to wait: a request
// that is there when the connection is accepted and a reply that fits the
// socket buffer cost accept, recv, sendmsg and close, nothing more. The TLS
// transport goes through asio::ssl throughout.
template <bool kTls>
class Session : public std::enable_shared_from_this<Session<kTls>>, public PendingSession, public HeadSession {
  using Clock = asio::steady_timer::clock_type;
  using TlsStream = ssl::stream<tcp::socket>;

 public:
  Session(Core& server, Core::Reactor& reactor, tcp protocol, int fd, const tcp::endpoint& peer,
          std::uint16_t localPort, const PeerKey& key)
      : S(server), FReactor(reactor), FIo(reactor.Io), FProtocol(protocol), FFd(fd), FPeerKey(key) {
    asio::ip::address a = peer.address();
    if (a.is_v6() && a.to_v6().is_v4_mapped()) a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    FRequest.PeerAddress = a.to_string();
    FRequest.PeerPort = peer.port();
    FRequest.LocalPort = localPort;
    FRequest.Secure = kTls;
    // The head has its own, shorter deadline: a client that trickles a
    // header byte by byte must not hold its slot for the whole read time.
    FDeadline = Clock::now() + std::min(S.Options.HeadTimeout, S.Options.ReadTimeout);
    // The request line counts against the header limit too; which of the two
    // was too long is told apart when the limit strikes. Beast raises on a
    // single field of 64 KiB or more, so the fields stay below that.
    FParser.header_limit(
        static_cast<std::uint32_t>(std::min<std::size_t>(S.Options.MaxRequestLine + S.Options.MaxHeaderBytes, 65535)));
    FParser.body_limit(S.Options.MaxBody);
  }
  ~Session() {
    if (!FSocket && !FTls && FFd >= 0) ::close(FFd);
    const bool ownSlot = FHeadLeft || FReactor.UnlistHead(*this);
    if (!FAddressSlotGone) S.GiveBackAddressSlot(FPeerKey);
    if (ownSlot) S.Active.fetch_sub(1, std::memory_order_relaxed);
  }

  // Accepted: when the connection was taken, before its slot was counted, so
  // that the order of heads is the order of arrival even across reactors.
  void Start(Clock::time_point accepted) {
    Started = accepted;
    Self = this->weak_from_this();
    FReactor.ListHead(*this);
    if constexpr (kTls) {
      if (!Register()) return;
      FTls = std::make_unique<TlsStream>(std::move(*FSocket), *S.Tls);
      FSocket.reset();
      WatchDeadline();
      FTls->async_handshake(ssl::stream_base::server, [self = this->shared_from_this()](const error_code& ec) {
        if (!ec) self->Read();
      });
    } else {
      Read();
    }
  }

 private:
  // --- deadline: one timer wait that follows a moving deadline; the wait holds
  // the session weakly and starts only when the session first waits for I/O.
  void SetDeadline(std::chrono::milliseconds after) {
    FDeadline = Clock::now() + after;
    if (FWaiting && FDeadline < FTimer->expiry()) Wait();
  }
  void Disarm() { FDeadline = Clock::time_point::max(); }
  void WatchDeadline() {
    if (!FWaiting && FDeadline != Clock::time_point::max()) Wait();
  }
  void Wait() {
    if (!FTimer) FTimer.emplace(FIo);
    FWaiting = true;
    FTimer->expires_at(FDeadline);
    FTimer->async_wait([weak = this->weak_from_this()](const error_code& ec) {
      const auto self = weak.lock();
      if (ec || !self) return;
      self->FWaiting = false;
      if (self->FDeadline == Clock::time_point::max()) return;
      if (self->FDeadline > Clock::now()) return self->Wait();
      self->CloseTransport();
    });
  }
  // Ends every wait on the connection; their handlers let the session go.
  void CloseTransport() {
    error_code ignored;
    if (FSocket) FSocket->close(ignored);
    if (FTls) FTls->lowest_layer().close(ignored);
  }

  void GiveWay() override {
    // A reset: the peer was stalling anyway, and it leaves no TIME_WAIT here.
    const linger reset{1, 0};
    ::setsockopt(FFd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    // Before the reset: once the peer sees it, the address may connect again.
    if (!FAddressSlotGone) S.GiveBackAddressSlot(FPeerKey);
    FAddressSlotGone = true;
    CloseTransport();
  }

  // The plain descriptor as an Asio socket, for waiting on it.
  bool Register() {
    if (FSocket) return true;
    FSocket.emplace(FIo);
    error_code ec;
    FSocket->assign(FProtocol, FFd, ec);
    if (ec) {
      FSocket.reset();
      return false;
    }
    return true;
  }
  template <class Then>
  void WaitFor(tcp::socket::wait_type what, Then then) {
    if (!Register()) return;
    WatchDeadline();
    FSocket->async_wait(what, [self = this->shared_from_this(), then](const error_code& ec) {
      if (!ec) (self.get()->*then)();
    });
  }

  // --- reading
  void Read() {
    if constexpr (kTls) {
      if (FSendContinue) {
        FSendContinue = false;
        asio::async_write(*FTls, asio::buffer(kContinue.data(), kContinue.size()),
                          [self = this->shared_from_this()](const error_code& ec, std::size_t) {
                            if (!ec) self->Read();
                          });
        return;
      }
      WatchDeadline();
      FTls->async_read_some(FBuffer.prepare(beast::read_size(FBuffer, 65536)),
                            [self = this->shared_from_this()](const error_code& ec, std::size_t n) {
                              self->FBuffer.commit(n);
                              if (ec) return;  // gone, reset or timed out: nobody to answer
                              if (self->Consume()) self->Read();
                            });
    } else {
      for (;;) {
        const auto space = FBuffer.prepare(beast::read_size(FBuffer, 65536));
        const ssize_t n = ::recv(FFd, space.data(), space.size(), 0);
        if (n > 0) {
          FBuffer.commit(static_cast<std::size_t>(n));
          if (!Consume()) return;
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return WaitFor(tcp::socket::wait_read, &Session::Read);
        return;  // gone, reset or timed out: nobody to answer
      }
    }
  }

  // Feeds the buffer to the parser; true when more bytes are needed.
  bool Consume() {
    while (FBuffer.size() > 0) {
      error_code ec;
      const std::size_t used = FParser.put(FBuffer.data(), ec);
      FBuffer.consume(used);
      if (used > 0) FLineChecked = 0;
      if (ec == bhttp::error::need_more) {
        if (!BareLineFeed()) return true;
        Refuse(400);
        return false;
      }
      if (ec) {
        OnParseError(ec);
        return false;
      }
      if (!FHeaderChecked && FParser.is_header_done()) {
        FHeaderChecked = true;
        // Given up for a newcomer meanwhile: the slot is no longer ours.
        if (!FReactor.UnlistHead(*this)) return false;
        FHeadLeft = true;
        if (!CheckHeader()) return false;
        if (!FParser.is_done()) SetDeadline(S.Options.ReadTimeout);  // the body's own time
      }
      if (FParser.is_done()) {
        Dispatch();
        return false;
      }
    }
    return true;
  }

  // The parser waits for CR LF: a line of the head, a chunk line or a
  // trailer ended by LF alone would hold the connection until its time-out
  // and end unanswered. The bytes the parser left are the unfinished line
  // and what follows it; those looked at already are not looked at again.
  bool BareLineFeed() {
    const auto data = FBuffer.data();
    const char* text = static_cast<const char*>(data.data());
    for (std::size_t at = FLineChecked; at < data.size(); ++at) {
      const void* lf = std::memchr(text + at, '\n', data.size() - at);
      if (!lf) break;
      at = static_cast<std::size_t>(static_cast<const char*>(lf) - text);
      if (at == 0 || text[at - 1] != '\r') return true;
    }
    FLineChecked = data.size();
    return false;
  }

  void OnParseError(const error_code& ec) {
    if (ec == bhttp::error::header_limit) return Refuse(RequestLineTooLong() ? 414 : 431);
    if (ec == bhttp::error::body_limit) return Refuse(413);
    if (ec == bhttp::error::bad_version && WellFormedVersion()) return Refuse(505);
    Refuse(400);
  }

  // The parser knows HTTP/1.x only; a request line still in the buffer that
  // ends in "HTTP/" DIGIT "." DIGIT names another version.
  bool WellFormedVersion() const {
    const auto data = FBuffer.data();
    const std::string_view text(static_cast<const char*>(data.data()), data.size());
    std::string_view line = text.substr(0, text.find("\r\n"));
    line = line.substr(line.rfind(' ') == std::string_view::npos ? 0 : line.rfind(' ') + 1);
    return line.size() == 8 && line.starts_with("HTTP/") && std::isdigit(static_cast<unsigned char>(line[5])) &&
           line[6] == '.' && std::isdigit(static_cast<unsigned char>(line[7]));
  }

  static std::size_t RequestLineSize(const bhttp::request<bhttp::string_body>& m) {
    return m.method_string().size() + m.target().size() + 10;  // "GET " target " HTTP/1.1"
  }

  // The parser takes the request line as soon as it is whole; one that is
  // not yet taken when the limit strikes is itself too long.
  bool RequestLineTooLong() const {
    const auto& m = FParser.get();
    return m.target().empty() || RequestLineSize(m) > S.Options.MaxRequestLine;
  }

  // False when the request was refused.
  bool CheckHeader() {
    const auto& m = FParser.get();
    if (RequestLineSize(m) > S.Options.MaxRequestLine) return Refuse(414), false;
    std::size_t headerBytes = 0;
    for (const auto& f : m) headerBytes += f.name_string().size() + f.value().size() + 4;
    if (headerBytes > S.Options.MaxHeaderBytes) return Refuse(431), false;
    const auto verb = m.method();
    if (verb != bhttp::verb::get && verb != bhttp::verb::head && verb != bhttp::verb::post) return Refuse(405), false;
    if (m.version() != 10 && m.version() != 11) return Refuse(505), false;
    int hosts = 0;
    for (const auto& f : m) {
      if (f.name() != bhttp::field::host) continue;
      if (++hosts > 1 || !IsValidHost(f.value())) return Refuse(400), false;
    }
    if (hosts == 0 && m.version() == 11) return Refuse(400), false;
    if (const int status = CheckTransferCoding(m)) return Refuse(status), false;
    if (!TargetForm(m.target())) return Refuse(400), false;
    if (!FParser.is_done() && bhttp::token_list(m[bhttp::field::expect]).exists("100-continue")) {
      if constexpr (kTls) {
        FSendContinue = true;
      } else {
        // Fits any fresh socket buffer; a client that misses it sends its
        // body after its own wait anyway.
        [[maybe_unused]] const ssize_t n =
            ::send(FFd, kContinue.data(), kContinue.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      }
    }
    return true;
  }

  // 0 when the transfer codings are ours to read (none, or "chunked" once),
  // else the status of the refusal.
  static int CheckTransferCoding(const bhttp::request<bhttp::string_body>& m) {
    int chunked = 0;
    for (const auto& f : m) {
      if (f.name() != bhttp::field::transfer_encoding) continue;
      int codings = 0;
      for (const auto coding : bhttp::token_list(f.value())) {
        if (!EqualsNoCase(coding, "chunked")) return 501;
        ++chunked;
        ++codings;
      }
      // Names no coding: the body's framing is unknown.
      if (codings == 0) return 400;
    }
    return chunked > 1 ? 400 : 0;
  }

  // The origin-form part of a target ("/path?query"); an absolute-form
  // target ("http://host/path?query") gives its path and query (the path
  // may be missing). Nullopt for any other form.
  static std::optional<std::string_view> TargetForm(std::string_view target) {
    if (target.starts_with('/')) return target;
    for (const std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
      if (target.size() < scheme.size() || !EqualsNoCase(target.substr(0, scheme.size()), scheme)) continue;
      const std::string_view rest = target.substr(scheme.size());
      const std::size_t path = rest.find_first_of("/?");
      if (path == 0 || rest.empty()) return std::nullopt;  // no authority
      return path == std::string_view::npos ? std::string_view() : rest.substr(path);
    }
    return std::nullopt;
  }

  // --- the handler
  void FillRequest() {
    auto& m = FParser.get();
    Request& r = FRequest;
    r.Method = std::string(m.method_string());
    const std::string_view target = TargetForm(m.target()).value_or(m.target());
    const std::size_t q = target.find('?');
    r.Uri = std::string(target.substr(0, q));
    if (r.Uri.empty()) r.Uri = "/";
    r.Document = platform::PercentDecode(r.Uri);
    if (q != std::string_view::npos) r.Query = std::string(target.substr(q + 1));
    r.Version = VersionText(m.version());
    r.Headers.reserve(8);
    for (const auto& f : m) r.Headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    r.Body = std::move(m.body());
    if (m.method() == bhttp::verb::post && !r.Body.empty() && IsFormMediaType(r.Header("Content-Type")))
      r.Query = r.Query.empty() ? r.Body : r.Body + "&" + r.Query;
  }

  void Dispatch() {
    Disarm();
    // Bytes after the request (a stray CRLF, a pipelined request) would turn
    // the close into a reset that can take the reply with it.
    FUnreadRest = FBuffer.size() != 0;
    FillRequest();
    if (ParameterCount(FRequest.Query) > S.Options.MaxParameters) return Refuse(400);
    bool inlineRun = false;
    // A body may take its time to parse: never on the reactor.
    if (S.RunsInline && FRequest.Body.empty()) {
      try {
        inlineRun = S.RunsInline(FRequest);
      } catch (...) {
      }
    }
    if (inlineRun) {
      RunHandler();
      if (FReply.Defer) return Defer();
      PrepareReply();
      return FReply.Delay > std::chrono::milliseconds::zero() ? SendLater() : Send();
    }
    // The reactor leaves the session alone while the worker has it.
    S.Pool->Submit([self = this->shared_from_this()] {
      self->RunHandler();
      if (self->FReply.Defer) return self->Defer();
      self->PrepareReply();
      const bool delayed = self->FReply.Delay > std::chrono::milliseconds::zero();
      if (!delayed && self->SendFromWorker()) return;
      asio::io_context& io = self->FIo;
      asio::post(io, [self = std::move(self), delayed] { delayed ? self->SendLater() : self->Send(); });
    });
  }

  // A delayed reply waits on a timer of the reactor, holding its connection
  // (and its slot) but no thread; Stop drops the wait and closes it.
  void SendLater() {
    FDelay.emplace(FIo);
    FDelay->expires_after(FReply.Delay);
    FDelay->async_wait([self = this->shared_from_this()](const error_code& ec) {
      if (!ec) self->Send();
    });
  }

  // The reply waits for its completion in the server's pending table, which
  // owns the session meanwhile; nothing watches the connection then, as
  // while a handler runs. A peer gone meanwhile shows when the reply is sent.
  void Defer() {
    const std::function<void(Completion)> defer = std::move(FReply.Defer);
    FReply.Defer = nullptr;
    const std::shared_ptr<PendingReplies> pending = S.Pending;
    if (!pending->Add(this->shared_from_this())) return;
    const PendingSession* key = this;
    tDeferring = this;
    try {
      defer([pending, key](Reply answer) { pending->Complete(key, std::move(answer)); });
      tDeferring = nullptr;
    } catch (...) {
      tDeferring = nullptr;
      Reply failed;
      failed.Status = 500;
      failed.Reason = std::string(StandardReason(500));
      // Does nothing when the completion came before the failure.
      pending->Complete(key, std::move(failed));
    }
  }

  void Complete(Reply answer) override {
    FReply = std::move(answer);
    FReply.Defer = nullptr;
    PrepareReply();
    const bool delayed = FReply.Delay > std::chrono::milliseconds::zero();
    // Sent here only on the thread that deferred it: another one (a writer
    // completing a whole group) hands every reply to its reactor, whose
    // threads send them side by side.
    if (!delayed && tDeferring == this && SendFromWorker()) return;
    asio::post(FIo, [self = this->shared_from_this(), delayed] { delayed ? self->SendLater() : self->Send(); });
  }

  void RunHandler() {
    try {
      S.OnRequest(FRequest, FReply);
    } catch (...) {
      FReply = Reply{};
      FReply.Status = 500;
      FReply.Reason = std::string(StandardReason(500));
    }
  }

  void Refuse(int status) {
    Disarm();
    FReply.Status = status;
    FReply.Reason = std::string(StandardReason(status));
    if (status == 405) FReply.Headers.emplace_back("Allow", "GET, HEAD, POST");
    FUnreadRest = FUnreadRest || !FParser.is_done();
    Write();
  }

  // --- writing
  // What is sent: FHead, then the body piece by piece: the reply's Body
  // whole, or the file through FChunk, its first piece read before the head
  // goes, so that a small file leaves with it. FWritten counts the bytes of
  // FHead and of the current FPiece sent.
  void PrepareReply() {
    const bool sendBody = FormatHead(FHead, FReply, S.Options.ServerName) && !FRequest.IsHead();
    FWritten = 0;
    FPiece = {};
    FFileLeft = 0;
    if (sendBody && FReply.File) FFileLeft = FReply.File->Size();
    else if (sendBody) FPiece = FReply.Body;
  }

  bool PieceSent() const { return FWritten - std::min(FWritten, FHead.size()) == FPiece.size(); }
  bool NeedsChunk() const { return FFileLeft > 0 && PieceSent(); }
  bool AllSent() const { return FFileLeft == 0 && FWritten == FHead.size() + FPiece.size(); }

  // On a worker: the file's next piece into FChunk. False when the file ends
  // (or fails) before its promised length: the connection then closes short.
  bool ReadChunk() {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(FFileLeft, kFileChunk));
    if (!FChunk) FChunk = std::make_unique_for_overwrite<char[]>(n);  // the first piece is the largest
    if (FReply.File->ReadAt(FFileAt, FChunk.get(), n) != static_cast<long long>(n)) return false;
    FFileAt += n;
    FFileLeft -= n;
    FPiece = std::string_view(FChunk.get(), n);
    FWritten = std::min(FWritten, FHead.size());
    return true;
  }

  // A file is read on a worker, never on the reactor; a plain connection's
  // worker also sends what the socket takes meanwhile, so that the reactor
  // sees the connection again only when the socket is full or all is sent.
  // The deadline rests meanwhile, so that no close of the reactor's meets
  // the worker; back on the reactor it holds again, its time not extended.
  void ReadNextChunk() {
    const Clock::time_point deadline = FDeadline;
    Disarm();
    S.Pool->Submit([self = this->shared_from_this(), deadline] {
      bool read = false;
      if constexpr (kTls) {
        read = self->ReadChunk();
      } else {
        const Progress progress = self->PushFromWorker();
        // Done or gone, and the reactor never watched it: it may end here.
        if (progress != Progress::Blocked && !self->FSocket) return;
        read = progress != Progress::Failed;
      }
      asio::io_context& io = self->FIo;
      asio::post(io, [self = std::move(self), read, deadline] {
        if (!read || deadline <= Clock::now()) return;  // the connection closes with the session
        self->FDeadline = deadline;
        if constexpr (kTls) {
          self->WatchDeadline();  // its wait may have ended while the deadline rested
          self->WriteTls();
        } else {
          self->WritePlain();  // waits only through WaitFor, which watches it
        }
      });
    });
  }

  void Write() {
    PrepareReply();
    Send();
  }

  void Send() {
    SetDeadline(S.Options.WriteTimeout);
    if constexpr (kTls) {
      WatchDeadline();
      WriteTls();
    } else {
      WritePlain();
    }
  }

  void WriteTls() {
    if (NeedsChunk()) return ReadNextChunk();
    if (AllSent()) {
      SetDeadline(std::min(S.Options.WriteTimeout, kTlsShutdownTime));
      FTls->async_shutdown([self = this->shared_from_this()](const error_code&) { self->Disarm(); });
      return;
    }
    const std::size_t headDone = std::min(FWritten, FHead.size());
    const std::array<asio::const_buffer, 2> buffers{
        asio::buffer(FHead.data() + headDone, FHead.size() - headDone),
        asio::buffer(FPiece.data() + (FWritten - headDone), FPiece.size() - (FWritten - headDone))};
    asio::async_write(*FTls, buffers, [self = this->shared_from_this()](const error_code& ec, std::size_t) {
      if (ec) return;
      self->FWritten = self->FHead.size() + self->FPiece.size();
      self->WriteTls();
    });
  }

  // On a worker: a plain reply on a connection the reactor never had to
  // watch goes out from here as far as the socket takes it, which saves the
  // trip back to the reactor. True when nothing is left to do.
  bool SendFromWorker() {
    if (kTls || FSocket) return false;
    return PushFromWorker() != Progress::Blocked;
  }

  enum class Progress { Done, Blocked, Failed };
  // On a worker that has the session, plain transport only: sends what the
  // socket takes now, reading the file's pieces as they are needed. Failed:
  // the peer is gone or the file ends short.
  Progress PushFromWorker() {
    for (;;) {
      if (NeedsChunk()) {
        if (!ReadChunk()) return Progress::Failed;
        continue;
      }
      if (AllSent()) return Progress::Done;
      const ssize_t n = SendSome(MSG_DONTWAIT);
      if (n >= 0) {
        FWritten += static_cast<std::size_t>(n);
        continue;
      }
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? Progress::Blocked : Progress::Failed;
    }
  }

  ssize_t SendSome(int flags) {
    iovec parts[2];
    int count = 0;
    if (FWritten < FHead.size()) parts[count++] = {FHead.data() + FWritten, FHead.size() - FWritten};
    const std::size_t pieceDone = FWritten > FHead.size() ? FWritten - FHead.size() : 0;
    if (pieceDone < FPiece.size())
      parts[count++] = {const_cast<char*>(FPiece.data()) + pieceDone, FPiece.size() - pieceDone};
    msghdr msg{};
    msg.msg_iov = parts;
    msg.msg_iovlen = static_cast<std::size_t>(count);
    return ::sendmsg(FFd, &msg, MSG_NOSIGNAL | flags);
  }

  void WritePlain() {
    for (;;) {
      if (NeedsChunk()) return ReadNextChunk();
      if (AllSent()) return Finish();
      const ssize_t n = SendSome(0);
      if (n >= 0) {
        FWritten += static_cast<std::size_t>(n);
        continue;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return WaitFor(tcp::socket::wait_write, &Session::WritePlain);
      return;  // the peer is gone
    }
  }

  void Finish() {
    if (!FUnreadRest) return Disarm();  // the descriptor closes with the session
    ::shutdown(FFd, SHUT_WR);
    SetDeadline(std::min(S.Options.ReadTimeout, kDrainTime));
    Drain();
  }

  void Drain() {
    char scratch[16 * 1024];
    for (;;) {
      const ssize_t n = ::recv(FFd, scratch, sizeof scratch, 0);
      if (n > 0) {
        FDrained += static_cast<std::size_t>(n);
        if (FDrained > kDrainBytes) return Disarm();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return WaitFor(tcp::socket::wait_read, &Session::Drain);
      return Disarm();
    }
  }

  static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

  Core& S;
  Core::Reactor& FReactor;
  asio::io_context& FIo;
  const tcp FProtocol;
  const int FFd;
  const PeerKey FPeerKey;  // its slot is counted until the session goes or gives way
  std::optional<tcp::socket> FSocket;  // plain, once it had to wait
  std::unique_ptr<TlsStream> FTls;
  std::optional<asio::steady_timer> FTimer;
  std::optional<asio::steady_timer> FDelay;  // a reply's delay
  Clock::time_point FDeadline;
  bool FWaiting = false;
  beast::flat_buffer FBuffer;
  bhttp::request_parser<bhttp::string_body> FParser;
  bool FHeaderChecked = false;
  bool FHeadLeft = false;  // off the reactor's list of heads, the slot kept
  bool FAddressSlotGone = false;  // given back when it gave way
  bool FSendContinue = false;
  bool FUnreadRest = false;
  Request FRequest;
  Reply FReply;
  std::string FHead;
  std::string_view FPiece;             // of FReply.Body or FChunk
  std::size_t FWritten = 0;
  std::unique_ptr<char[]> FChunk;      // a file's piece, once one is read
  std::uint64_t FFileAt = 0;           // where the file's next piece starts
  std::uint64_t FFileLeft = 0;         // what of the file is still to read
  std::size_t FLineChecked = 0;        // bytes of FBuffer known to hold no bare LF
  std::size_t FDrained = 0;
};

void Core::Accept(Reactor& r, Acceptor& a) {
  a.Socket.async_wait(tcp::acceptor::wait_read, [this, &r, &a](const error_code& ec) {
    if (!ec && a.Socket.is_open()) AcceptNow(r, a);
  });
}

void Core::AcceptNow(Reactor& r, Acceptor& a) {
  // A bounded batch, so that the connections already open get their turn;
  // the rest is taken after them without waiting for a new arrival, as the
  // listening socket signals edges only.
  for (int i = 0; i < 64; ++i) {
    tcp::endpoint peer;
    socklen_t len = static_cast<socklen_t>(peer.capacity());
    const int fd = ::accept4(a.Socket.native_handle(), peer.data(), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      peer.resize(len);
      OnAccepted(r, a, fd, peer);
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Accept(r, a);
    if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
    // Out of descriptors or memory: try again a little later instead of
    // spinning on the same error.
    auto pause = std::make_shared<asio::steady_timer>(r.Io, std::chrono::milliseconds(20));
    pause->async_wait([this, &r, &a, pause](const error_code& ec) {
      if (!ec) AcceptNow(r, a);
    });
    return;
  }
  asio::post(r.Io, [this, &r, &a] { AcceptNow(r, a); });
}

void Core::OnAccepted(Reactor& r, const Acceptor& from, int fd, const tcp::endpoint& peer) {
  // Refused at once; a reset leaves no TIME_WAIT behind on our side.
  const auto refuse = [fd] {
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
  };
  const auto accepted = std::chrono::steady_clock::now();
  const PeerKey key = KeyOf(peer.address());
  if (!TakeAddressSlot(key)) return refuse();
  if (Active.fetch_add(1, std::memory_order_relaxed) >= Cap) {
    Active.fetch_sub(1, std::memory_order_relaxed);
    // A few addresses stalling in their heads must not shut out everyone
    // else until the head deadline.
    if (!TakeSlotOfOldestHead()) {
      GiveBackAddressSlot(key);
      return refuse();
    }
  }
  if (Tls)
    std::make_shared<Session<true>>(*this, r, from.Protocol, fd, peer, from.Port, key)->Start(accepted);
  else
    std::make_shared<Session<false>>(*this, r, from.Protocol, fd, peer, from.Port, key)->Start(accepted);
}

bool Core::TakeSlotOfOldestHead() {
  // The oldest of each reactor's list, then the oldest of those; another
  // reactor may take it first, so the search runs again a few times.
  for (int attempt = 0; attempt < 4; ++attempt) {
    Reactor* from = nullptr;
    std::chrono::steady_clock::time_point oldest = std::chrono::steady_clock::time_point::max();
    for (const auto& r : Reactors) {
      const std::lock_guard lock(r->HeadsLock);
      if (r->Oldest && r->Oldest->Started < oldest) {
        oldest = r->Oldest->Started;
        from = r.get();
      }
    }
    if (!from) return false;
    std::weak_ptr<HeadSession> evicted;
    {
      const std::lock_guard lock(from->HeadsLock);
      HeadSession* head = from->Oldest;
      if (!head) continue;
      from->Unlink(*head);
      head->SlotPassedOn = true;
      evicted = head->Self;
    }
    asio::post(from->Io, [evicted = std::move(evicted)] {
      if (const auto session = evicted.lock()) session->GiveWay();
    });
    return true;
  }
  return false;
}

}  // namespace

struct Server::Impl : Core {};

Server::Server(ServerOptions options, Handler onRequest, InlinePredicate runsInline)
    : FImpl(std::make_unique<Impl>()) {
  FImpl->Options = std::move(options);
  FImpl->OnRequest = std::move(onRequest);
  FImpl->RunsInline = std::move(runsInline);
}

Server::~Server() { Stop(); }

void Server::Start() {
  Impl& d = *FImpl;
  if (d.Started) throw std::runtime_error("HTTP server: already started");
  if (!d.OnRequest) throw std::runtime_error("HTTP server: no request handler");
  if (d.Options.Tls.Enabled) d.Tls = MakeServerTlsContext(d.Options.Tls);

  std::vector<ListeningSocket> listeners;
  std::vector<std::uint16_t> ports;
  const auto deferFor = d.Options.ReadTimeout;
  if (d.Options.Bindings.empty()) {
    listeners.push_back(OpenListeningSocket("0.0.0.0", d.Options.DefaultPort, deferFor));
    int err = 0;
    try {
      listeners.push_back(OpenListeningSocket("::", d.Options.DefaultPort, deferFor, &err));
    } catch (const std::runtime_error&) {
      if (err != EAFNOSUPPORT && err != EADDRNOTAVAIL) throw;  // a machine without IPv6
    }
  } else {
    for (const Binding& b : d.Options.Bindings)
      listeners.push_back(OpenListeningSocket(b.Address, b.Port != 0 ? b.Port : d.Options.DefaultPort, deferFor));
  }
  for (const ListeningSocket& l : listeners) ports.push_back(l.Port());

  int threads = d.Options.ReactorThreads;
  if (threads <= 0) threads = std::max(2, static_cast<int>(std::thread::hardware_concurrency() / 2));
  std::vector<std::unique_ptr<Core::Reactor>> reactors;
  for (int i = 0; i < threads; ++i) {
    auto r = std::make_unique<Core::Reactor>();
    for (const ListeningSocket& l : listeners) {
      const tcp protocol = l.IsV6() ? tcp::v6() : tcp::v4();
      auto acceptor = std::make_unique<Core::Acceptor>(r->Io, protocol, l.Port());
      const int own = l.Duplicate();
      error_code ec;
      acceptor->Socket.assign(protocol, own, ec);
      if (ec) {
        ::close(own);
        throw std::runtime_error("HTTP server cannot take a listening socket: " + ec.message());
      }
      r->Acceptors.push_back(std::move(acceptor));
    }
    reactors.push_back(std::move(r));
  }
  // The duplicates hold the sockets open; the originals close here.
  listeners.clear();

  d.Cap = ConnectionCapFor(d.Options, platform::RaiseFileLimit());
  d.AddressCap = AddressCapFor(d.Options, d.Cap);
  d.Pool = std::make_unique<platform::WorkerPool>(d.Options.MaxWorkers);
  d.Reactors = std::move(reactors);
  d.BoundPorts = std::move(ports);
  d.Pending = std::make_shared<PendingReplies>();
  d.Started = true;
  for (auto& r : d.Reactors) {
    for (auto& a : r->Acceptors) asio::post(r->Io, [&d, r = r.get(), a = a.get()] { d.AcceptNow(*r, *a); });
    r->Thread = std::thread([io = &r->Io] {
      auto guard = asio::make_work_guard(*io);
      // A handler that raises loses its own connection only.
      for (;;) {
        try {
          io->run();
          return;
        } catch (...) {
        }
      }
    });
  }
}

void Server::Stop() {
  Impl& d = *FImpl;
  if (!d.Started) return;
  d.Started = false;
  // Reactors first: then the sessions the workers give back wait in stopped
  // queues and go with their io_context, on this thread.
  for (auto& r : d.Reactors) r->Io.stop();
  for (auto& r : d.Reactors)
    if (r->Thread.joinable()) r->Thread.join();
  d.Pool->Stop();
  // Waiting replies are dropped (their connections close) while the
  // reactors still exist; a completion called later does nothing.
  d.Pending->Close().clear();
  d.Reactors.clear();
  d.Pool.reset();
  d.Tls.reset();
}

std::vector<std::uint16_t> Server::Ports() const { return FImpl->BoundPorts; }

std::size_t Server::ActiveConnections() const { return FImpl->Active.load(std::memory_order_relaxed); }

std::size_t Server::ConnectionCap() const { return FImpl->Cap; }

std::size_t Server::AddressConnectionCap() const { return FImpl->AddressCap; }

}  // namespace ov::http
