// A small HTTP server on a free loopback port for client tests: each
// connection gets one request, answered by the test's function, then closed.
#pragma once

#include <utility>  // before Boost.Asio under C++20

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ov::test {

// Answers HTTP requests on one background thread, one connection at a time: read, record a copy,
// call the test's function, write, shut down. A request is recorded before its answer goes out, so
// a client that has its response will find its request in Requests(). FStop ends the loop and
// FLock guards the recorded list. The answer function runs on the server thread, not on the
// test's.
class LoopbackServer {
 public:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;
  using Response = boost::beast::http::response<boost::beast::http::string_body>;

  // Port 0 lets the system pick a free port, and the acceptor listens before the thread starts, so
  // a client may connect as soon as the constructor returns.
  explicit LoopbackServer(std::function<Response(const Request&)> answer)
      : FAnswer(std::move(answer)), FAcceptor(FContext, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    FThread = std::thread([this] { Serve(); });
  }
  ~LoopbackServer() {
    FStop = true;
    boost::system::error_code ec;
    boost::asio::ip::tcp::socket poke(FContext);
    // Serve() may be blocked in accept; this connection wakes it once FStop is set, as otherwise
    // join() would never return.
    poke.connect({boost::asio::ip::make_address("127.0.0.1"), Port()}, ec);
    FThread.join();
  }

  std::uint16_t Port() const { return FAcceptor.local_endpoint().port(); }
  std::string Url(const std::string& target) const { return "http://127.0.0.1:" + std::to_string(Port()) + target; }
  // The requests read whole, in order.
  std::vector<Request> Requests() {
    std::lock_guard lock(FLock);
    return FRequests;
  }

 private:
  void Serve() {
    while (!FStop) {
      boost::asio::ip::tcp::socket socket(FContext);
      boost::system::error_code ec;
      FAcceptor.accept(socket, ec);
      if (ec || FStop) continue;
      boost::beast::flat_buffer buffer;
      Request request;
      boost::beast::http::read(socket, buffer, request, ec);
      if (ec) continue;
      {
        std::lock_guard lock(FLock);
        FRequests.push_back(request);
      }
      Response response = FAnswer(request);
      response.version(11);
      // Sets Content-Length from the body, so answer functions need not.
      response.prepare_payload();
      boost::beast::http::write(socket, response, ec);
      socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    }
  }

  std::function<Response(const Request&)> FAnswer;
  boost::asio::io_context FContext;
  boost::asio::ip::tcp::acceptor FAcceptor;
  std::atomic<bool> FStop{false};
  std::mutex FLock;
  std::vector<Request> FRequests;
  std::thread FThread;
};

}  // namespace ov::test
