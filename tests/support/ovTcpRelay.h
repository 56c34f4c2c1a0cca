// Test helper: a TCP relay on a loopback port of its own to a server, which a
// test can freeze (as a server whose processes are stopped: connections stay
// open, the kernel takes what is sent, nothing answers) or have close its
// connections, at once, at the moment each client next sends, or on the
// client's side only (a network gone, before the server has noticed).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace ov::test {

class TcpRelay {
 public:
  // Relays every connection taken on Port() to Host:TargetPort. Raises
  // std::runtime_error when it cannot listen.
  TcpRelay(std::string host, int targetPort);
  // Closes every connection.
  ~TcpRelay();
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  std::uint16_t Port() const;
  // Freeze stops relaying and taking connections (they wait in the
  // listener's queue); what either side sends stays unread. Thaw goes on.
  void Freeze();
  void Thaw();
  // Closes both sides of every connection open now; returns once they are
  // closed.
  void CloseAll();
  // Each connection open now is closed, what it sent not relayed, when its
  // client next sends.
  void CloseAtNextSend();
  // Closes the client side of every connection open now; the server side
  // stays open, unread, until CloseServers (or the relay's end).
  void CutClients();
  void CloseServers();
  // The connections taken so far.
  int Accepted() const;

 private:
  struct State;
  std::unique_ptr<State> FState;
};

}  // namespace ov::test
