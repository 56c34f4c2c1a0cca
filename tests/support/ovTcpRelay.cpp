/*
 * Relays TCP connections on one background thread, which alone uses the links and the frozen flag
 * once it runs. The control methods queue an ask under the lock, write a byte to the wake pipe and
 * block until the thread has carried the ask out, so its effect holds when they return. The thread
 * handles asks before each poll, then passes bytes both ways and takes at most one new connection
 * a round. Listener and pipe must exist before the thread starts and outlive it.
 */
#include "support/ovTcpRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace ov::test {

namespace {

int ConnectTo(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  return fd;
}

// Copies what From has to To; false when From has ended or either side failed.
bool Pass(int from, int to) {
  char buffer[65536];
  const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
  if (n <= 0) return false;
  for (ssize_t sent = 0; sent < n;) {
    // One send may take only part of the chunk. MSG_NOSIGNAL makes a closed peer an error here
    // instead of a SIGPIPE, which by default ends the process.
    const ssize_t w = ::send(to, buffer + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
    if (w <= 0) return false;
    sent += w;
  }
  return true;
}

}  // namespace

struct TcpRelay::State {
  struct Link {
    int Client = -1, Server = -1;
    bool CloseAtSend = false;
  };
  enum class Ask { Freeze, Thaw, CloseAll, CloseAtNextSend, CutClients, CloseServers, Stop };

  std::string Host;
  int TargetPort = 0;
  int Listener = -1;
  std::uint16_t Port = 0;
  int Wake[2] = {-1, -1};
  std::mutex Lock;
  std::condition_variable Handled;
  std::vector<Ask> Asks;       // guarded by Lock
  // Asked numbers the asks and Done counts those carried out: a caller that drew 3 waits until
  // Done is at least 3.
  std::uint64_t Asked = 0;     // guarded by Lock
  std::uint64_t Done = 0;      // guarded by Lock
  int AcceptedCount = 0;       // guarded by Lock
  // The relay thread's own.
  std::vector<Link> Links;
  std::vector<int> CutServers;  // server sides left open by CutClients
  bool Frozen = false;
  std::thread Thread;

  void Request(Ask ask) {
    std::unique_lock lock(Lock);
    Asks.push_back(ask);
    const std::uint64_t mine = ++Asked;
    const char one = 1;
    // The poll in Run has no timeout, so without this byte an idle relay would not see the ask.
    [[maybe_unused]] const ssize_t w = ::write(Wake[1], &one, 1);
    Handled.wait(lock, [&] { return Done >= mine; });
  }

  static void CloseLink(Link& link) {
    ::close(link.Client);
    ::close(link.Server);
  }

  void CloseCutServers() {
    for (const int server : CutServers) ::close(server);
    CutServers.clear();
  }

  // False once asked to stop.
  bool HandleAsks() {
    std::vector<Ask> asks;
    {
      std::lock_guard lock(Lock);
      asks.swap(Asks);
    }
    bool go = true;
    for (const Ask ask : asks) {
      switch (ask) {
        case Ask::Freeze:
          Frozen = true;
          break;
        case Ask::Thaw:
          Frozen = false;
          break;
        case Ask::CloseAll:
        case Ask::Stop:
          for (Link& link : Links) CloseLink(link);
          Links.clear();
          if (ask == Ask::Stop) {
            CloseCutServers();
            go = false;
          }
          break;
        case Ask::CloseAtNextSend:
          for (Link& link : Links) link.CloseAtSend = true;
          break;
        case Ask::CutClients:
          for (const Link& link : Links) {
            ::close(link.Client);
            CutServers.push_back(link.Server);
          }
          Links.clear();
          break;
        case Ask::CloseServers:
          CloseCutServers();
          break;
      }
    }
    // Done rises after the whole batch is carried out, so no caller goes on early. Several threads
    // may wait for different numbers, hence notify_all.
    std::lock_guard lock(Lock);
    Done += asks.size();
    Handled.notify_all();
    return go;
  }

  void Run() {
    while (HandleAsks()) {
      // Slot 0 is the wake pipe, 1 the listener, and link i has slots 2 + 2i and 3 + 2i: link 1
      // uses 4 and 5. While frozen only the pipe is polled, so unread data does not make the loop
      // spin.
      std::vector<pollfd> fds{{Wake[0], POLLIN, 0}};
      if (!Frozen) {
        fds.push_back({Listener, POLLIN, 0});
        for (const Link& link : Links) {
          fds.push_back({link.Client, POLLIN, 0});
          fds.push_back({link.Server, POLLIN, 0});
        }
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents != 0) {
        char drain[64];
        [[maybe_unused]] const ssize_t r = ::read(Wake[0], drain, sizeof drain);
        continue;  // the asks first: a freeze must hold before anything more is relayed
      }
      if (Frozen) continue;
      std::vector<Link> kept;
      for (std::size_t i = 0; i < Links.size(); ++i) {
        Link& link = Links[i];
        const short fromClient = fds[2 + 2 * i].revents, fromServer = fds[3 + 2 * i].revents;
        bool open = true;
        // Hangups and errors count as events too, and the link ends once recv has nothing more to
        // give. With CloseAtSend set, Pass is skipped and what the client sent is dropped.
        if (fromClient != 0) open = !link.CloseAtSend && Pass(link.Client, link.Server);
        if (open && fromServer != 0) open = Pass(link.Server, link.Client);
        if (open) {
          kept.push_back(link);
        } else {
          CloseLink(link);
        }
      }
      Links.swap(kept);
      // Accepting comes after the loop over the links, because a link added earlier would have no
      // slot in fds this round.
      if (fds[1].revents != 0) {
        const int client = ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        const int server = ConnectTo(Host, TargetPort);
        if (server < 0) {
          ::close(client);
          continue;
        }
        Links.push_back({client, server, false});
        std::lock_guard lock(Lock);
        ++AcceptedCount;
      }
    }
  }
};

TcpRelay::TcpRelay(std::string host, int targetPort) : FState(std::make_unique<State>()) {
  State& s = *FState;
  s.Host = std::move(host);
  s.TargetPort = targetPort;
  s.Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The address asks for port 0, so getsockname must follow bind to learn the port the kernel
  // chose.
  if (s.Listener < 0 || ::bind(s.Listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(s.Listener, 16) != 0 ||
      ::getsockname(s.Listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(s.Wake, O_CLOEXEC) != 0) {
    if (s.Listener >= 0) ::close(s.Listener);
    throw std::runtime_error("the relay cannot listen on a loopback port");
  }
  s.Port = ntohs(address.sin_port);
  s.Thread = std::thread([&s] { s.Run(); });
}

TcpRelay::~TcpRelay() {
  // Request can return before Run has left its loop, so the thread is joined before the
  // descriptors it polls are closed.
  FState->Request(State::Ask::Stop);
  FState->Thread.join();
  ::close(FState->Listener);
  ::close(FState->Wake[0]);
  ::close(FState->Wake[1]);
}

std::uint16_t TcpRelay::Port() const { return FState->Port; }
void TcpRelay::Freeze() { FState->Request(State::Ask::Freeze); }
void TcpRelay::Thaw() { FState->Request(State::Ask::Thaw); }
void TcpRelay::CloseAll() { FState->Request(State::Ask::CloseAll); }
void TcpRelay::CloseAtNextSend() { FState->Request(State::Ask::CloseAtNextSend); }
void TcpRelay::CutClients() { FState->Request(State::Ask::CutClients); }
void TcpRelay::CloseServers() { FState->Request(State::Ask::CloseServers); }

int TcpRelay::Accepted() const {
  std::lock_guard lock(FState->Lock);
  return FState->AcceptedCount;
}

}  // namespace ov::test
