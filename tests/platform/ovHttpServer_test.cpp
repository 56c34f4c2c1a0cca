/*
 * Runs a real HTTP server on loopback sockets and checks it from the client side, mostly with
 * hand-written request bytes. A typical test fills ServerOptions, passes a handler and perhaps a
 * predicate that picks requests to run on the reactor, calls Start, and then reads the chosen port
 * from Ports. Handlers run on server threads, so what they share with the test is atomic, locked
 * or signalled through a promise. WaitFor bridges the gap between what a client has seen and the
 * server's counters, which may lag. Objects a handler captures by reference are declared before
 * the server, so they outlive it.
 */
#include "platform/ovHttpServer.h"

#include <utility>  // before Asio: Boost 1.74 under C++20 needs it

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/ovHttpTestClient.h"
#include "support/ovProcessStats.h"
#include "support/ovTempFolder.h"

namespace {

using namespace std::chrono_literals;
using ov::http::Reply;
using ov::http::Request;
using ov::http::Server;
using ov::http::ServerOptions;
using ov::test::HttpResult;
using ov::test::SendRaw;

// Port 0 makes the system pick a free port, so tests can run side by side; the real number comes
// from Ports() after Start. Tests change single fields of the returned options before they build
// their server.
ServerOptions Loopback(const char* address = "127.0.0.1") {
  ServerOptions o;
  o.Bindings.push_back({address, 0});
  o.DefaultPort = 0;
  o.ReactorThreads = 2;
  return o;
}

// Keeps the last request and answers with its decoded path.
struct Recorder {
  // Guards Last, which a server thread writes while the test thread may read it. Get therefore
  // returns a copy, not a reference.
  std::mutex Lock;
  Request Last;
  Request Get() {
    std::lock_guard l(Lock);
    return Last;
  }
  // The returned handler keeps a pointer to this Recorder, so the Recorder has to outlive the
  // server that holds the handler.
  ov::http::Handler Handler() {
    return [this](const Request& r, Reply& rep) {
      {
        std::lock_guard l(Lock);
        Last = r;
      }
      // No lock is needed from here on: r and rep belong to this call, and the shared copy has
      // already been stored.
      rep.ContentType = "text/plain; charset=utf-8";
      rep.Body = r.Document;
    };
  }
};

// Polls pred every 5 ms until it holds or the limit has passed. The predicate is tested before the
// clock, so it runs at least once, and a condition that comes true during the last sleep still
// counts. Use it for state that server threads change on their own, such as ActiveConnections.
template <class Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The server closed (or reset) the connection within Limit.
bool ClosedWithin(int fd, std::chrono::milliseconds limit) {
  // poll reports a closed connection as readable too, so the recv after it has to tell the cases
  // apart: 0 is an orderly close, an error other than EAGAIN is a reset, and 1 means that data
  // came, which is no close. A poll result of 0 is the time-out. The byte is taken from the
  // stream, so do not call this on a socket whose reply is read later.
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
  char byte;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN);
}

// Holds only while nothing is there to read: EAGAIN says that the connection is up and silent. A
// waiting byte or an end of stream both give false, so it fits connections that have had no reply
// yet.
bool StillOpen(int fd) {
  char byte;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
}

// Sends one request per address family and compares what the handler got with what was on the
// wire. The path reaches the handler twice, decoded as Document and raw as Uri, while the query
// stays raw: %41 is not turned into A.
TEST(ovHttpServer, RequestFieldsOverIPv4AndIPv6) {
  for (const char* address : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(address);
    Recorder rec;
    Server server(Loopback(address), rec.Handler());
    server.Start();
    const std::uint16_t port = server.Ports().at(0);
    ASSERT_NE(port, 0);
    const HttpResult reply = SendRaw(address, port,
                                      "GET /a%20b/%C3%A4+c?x=1&y=%41 HTTP/1.1\r\nHost: here\r\n"
                                      "X-Custom: one\r\nx-custom: two\r\n\r\n");
    EXPECT_EQ(reply.Status, 200);
    // %20 became a blank and %C3%A4 the two bytes C3 A4, but the plus sign stays a plus, since it
    // stands for a blank in form data and not in a path.
    EXPECT_EQ(reply.Body, "/a b/\xC3\xA4+c");
    EXPECT_EQ(reply.Header("Connection"), "close");
    EXPECT_EQ(reply.Header("Content-Type"), "text/plain; charset=utf-8");
    // The recorder stores the request before the handler returns, so once the reply is here this
    // is surely the request just sent.
    const Request r = rec.Get();
    EXPECT_EQ(r.Method, "GET");
    EXPECT_EQ(r.Uri, "/a%20b/%C3%A4+c");
    EXPECT_EQ(r.Query, "x=1&y=%41");
    EXPECT_EQ(r.Version, "HTTP/1.1");
    // Lookup ignores case and gives the first of two equal names, here "one" and not "two".
    EXPECT_EQ(r.Header("X-CUSTOM"), "one");
    // Host and both custom fields: repeated fields are neither merged nor dropped, and they keep
    // their order and spelling.
    ASSERT_EQ(r.Headers.size(), 3u);
    EXPECT_EQ(r.Headers[2].first, "x-custom");
    EXPECT_EQ(r.PeerAddress, address);
    EXPECT_NE(r.PeerPort, 0);
    EXPECT_EQ(r.LocalPort, port);
    EXPECT_FALSE(r.Secure);
  }
}

// A form body is put in front of the query string, so a lookup that takes the first match prefers
// the body. Body "a=1&b=%20" with target "/c?q=2" gives "a=1&b=%20&q=2", still undecoded. The
// joining ampersand appears only when both parts have text. The media type is compared without
// regard to case and without its parameters, but as a whole: one letter more, as in the last case,
// and the body stays out of the query.
TEST(ovHttpServer, FormBodyParametersComeBeforeTheQuery) {
  struct Case {
    const char* ContentType;
    const char* Target;
    const char* Body;
    const char* Query;
  } cases[] = {
      {"application/x-www-form-urlencoded", "/c?q=2", "a=1&b=%20", "a=1&b=%20&q=2"},
      {"Application/X-WWW-Form-URLEncoded ; charset=utf-8", "/c?q=2", "a=1", "a=1&q=2"},
      {"application/x-www-form-urlencoded", "/c", "a=1", "a=1"},
      {"application/x-www-form-urlencoded", "/c?q=2", "", "q=2"},
      {"text/plain", "/c?q=2", "a=1", "q=2"},
      {"application/x-www-form-urlencodedx", "/c", "a=1", ""},
  };
  Recorder rec;
  Server server(Loopback(), rec.Handler());
  server.Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ContentType) + " " + c.Body);
    const std::string body = c.Body;
    const HttpResult reply =
        SendRaw("127.0.0.1", server.Ports()[0],
                std::string("POST ") + c.Target + " HTTP/1.1\r\nHost: x\r\nContent-Type: " + c.ContentType +
                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(reply.Status, 200);
    const Request r = rec.Get();
    EXPECT_EQ(r.Query, c.Query);
    // Joining the body to the query does not use it up; the handler can still read it as it came.
    EXPECT_EQ(r.Body, body);
  }
}

// The server owns the fields that frame a reply. The handler tries to set its own Content-Length
// and Connection and to slip a line break into a value; the checks show that the computed length 5
// wins over 999, that the connection still closes, and that the field value stays on one line.
TEST(ovHttpServer, ReplyFraming) {
  ServerOptions options = Loopback();
  options.ServerName = "ovkelsrv";
  Server server(options, [](const Request& r, Reply& rep) {
    // An exception that leaves the handler must not end the server thread; it turns into a 500
    // with an empty body.
    if (r.Document == "/raise") throw std::runtime_error("broken");
    if (r.Document == "/empty") {
      rep.Status = 204;
      rep.Reason = "No Content";
      return;
    }
    rep.Body = "hello";
    rep.ContentEncoding = "gzip";
    rep.Headers = {{"Content-Length", "999"}, {"Connection", "keep-alive"}, {"X-Value", "a\r\nSet-Cookie: evil"}};
  });
  server.Start();
  const std::uint16_t port = server.Ports()[0];

  const HttpResult get = SendRaw("127.0.0.1", port, "GET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(get.Status, 200);
  EXPECT_EQ(get.Body, "hello");
  EXPECT_EQ(get.Header("Content-Length"), "5");
  EXPECT_EQ(get.Header("Connection"), "close");
  EXPECT_EQ(get.Header("Server"), "ovkelsrv");
  EXPECT_EQ(get.Header("Content-Encoding"), "gzip");
  // CR and LF are taken out of the value and the rest is kept, so "a", CR, LF, "Set-Cookie: evil"
  // becomes one harmless-looking value instead of a second field.
  EXPECT_EQ(get.Header("X-Value"), "aSet-Cookie: evil");
  EXPECT_EQ(get.Header("Set-Cookie"), "");
  // Counted as well as read, because a lookup alone would not show a second field with the value
  // 999.
  EXPECT_EQ(get.Count("Content-Length"), 1);

  const HttpResult head = SendRaw("127.0.0.1", port, "HEAD / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(head.Status, 200);
  // HEAD announces the length GET would have sent, though no body follows.
  EXPECT_EQ(head.Header("Content-Length"), "5");
  EXPECT_EQ(head.Body, "");

  const HttpResult raised = SendRaw("127.0.0.1", port, "GET /raise HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(raised.Status, 500);
  EXPECT_EQ(raised.Header("Content-Length"), "0");
  EXPECT_EQ(raised.Body, "");

  const HttpResult empty = SendRaw("127.0.0.1", port, "GET /empty HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(empty.Status, 204);
  // A 204 reply has no body by definition and must not carry a length, not even 0.
  EXPECT_EQ(empty.Count("Content-Length"), 0);
}

// Walks along the size limits, with cases just below and just above them, and through the methods
// the server takes. A refusal has to arrive as a readable status even when the client is still
// sending a request far larger than the limit.
TEST(ovHttpServer, LimitsAndMethods) {
  struct Case {
    std::string Name;
    std::string Request;
    int Status;
  };
  // Ends after a field line, without the blank line, so that a case can add its own framing
  // fields.
  const std::string form = "POST /f HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n";
  // The body is one long run of "a" without an ampersand, so it is a single parameter and its size
  // alone decides the result.
  auto withBody = [&](std::size_t n) {
    return form + "Content-Length: " + std::to_string(n) + "\r\n\r\n" + std::string(n, 'a');
  };
  // The request line counts as a whole: "GET /" and " HTTP/1.1" add 14 bytes, so 8150 letters make
  // 8164, below 8192, and 8200 make 8214, above it. In the chunked case the hexadecimal size
  // 100001 is 1,048,577, one byte over 1 MiB, and no Content-Length warns of it beforehand. Method
  // names are case-sensitive, so "get" is refused like any unknown method.
  const std::vector<Case> cases = {
      {"request line just below 8 KiB", "GET /" + std::string(8150, 'p') + " HTTP/1.1\r\nHost: x\r\n\r\n", 200},
      {"request line above 8 KiB", "GET /" + std::string(8200, 'p') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
      {"request line far above the header limit", "GET /" + std::string(100000, 'p') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
      {"body of 1 MiB", withBody(1024 * 1024), 200},
      {"body above 1 MiB", withBody(1024 * 1024 + 1), 413},
      {"chunked body above 1 MiB",
       form + "Transfer-Encoding: chunked\r\n\r\n100001\r\n" + std::string(0x100001, 'a') + "\r\n0\r\n\r\n", 413},
      {"expect 100-continue", form + "Expect: 100-continue\r\nContent-Length: 3\r\n\r\nx=1", 200},
      {"stray bytes after the body", form + "Content-Length: 3\r\n\r\nx=1\r\n" + std::string(100000, 's'), 200},
      {"headers above the limit", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(40000, 'h') + "\r\n\r\n", 431},
      {"header field above what the parser holds", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(70000, 'h') + "\r\n\r\n", 431},
      {"many small headers", "GET / HTTP/1.1\r\nHost: x\r\n" + [] {
         std::string h;
         // No single field is large here; the 5000 lines come to 53,890 bytes together, which
         // shows that the limit is on the sum of the header fields.
         for (int i = 0; i < 5000; ++i) h += "X-" + std::to_string(i) + ": v\r\n";
         return h;
       }() + "\r\n", 431},
      {"DELETE", "DELETE / HTTP/1.1\r\nHost: x\r\n\r\n", 405},
      {"unknown method with a body", "BREW /pot HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nabcd", 405},
      {"lower-case get", "get / HTTP/1.1\r\nHost: x\r\n\r\n", 405},
      {"not HTTP", "hello there\r\n\r\n", 400},
      {"bad header line", "GET / HTTP/1.1\r\nHost: x\r\nno colon here\r\n\r\n", 400},
  };
  Server server(Loopback(), [](const Request&, Reply& rep) { rep.Body = "ok"; });
  server.Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const HttpResult reply = SendRaw("127.0.0.1", server.Ports()[0], c.Request);
    EXPECT_EQ(reply.Status, c.Status);
    // HTTP requires a 405 reply to list the methods that are allowed.
    if (c.Status == 405) {
      EXPECT_EQ(reply.Header("Allow"), "GET, HEAD, POST");
    }
    if (c.Status != 200) {
      EXPECT_EQ(reply.Body, "");
      EXPECT_EQ(reply.Header("Content-Length"), "0");
    }
  }
}

// Checks how strictly requests are framed. Where two readers could disagree about where a request
// ends or which host it is meant for, the server has to refuse it before a handler runs. The table
// goes through the Host field, the version, the transfer codings, line ends and the forms of the
// target; the accepted cases between the refused ones keep the checks from becoming too strict.
TEST(ovHttpServer, FramingAsRfc9112Says) {
  struct Case {
    std::string Name;
    std::string Request;
    int Status;
    // Null marks a request that must be refused without a handler call.
    const char* Document = nullptr;  // what the handler saw, when it ran
    // Null leaves the query unchecked, while an empty string demands an empty query.
    const char* Query = nullptr;
  };
  const std::string post = "POST /p HTTP/1.1\r\nHost: x\r\n";
  const auto host = [](const std::string& value) { return "GET /h HTTP/1.1\r\nHost: " + value + "\r\n\r\n"; };
  const std::vector<Case> cases = {
      {"HTTP/1.1 without Host", "GET / HTTP/1.1\r\n\r\n", 400},
      {"HTTP/1.0 without Host", "GET /ten HTTP/1.0\r\n\r\n", 200, "/ten"},
      {"two Host fields", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"two hosts in one field", host("a, b"), 400},
      {"two hosts without a blank", host("a,b"), 400},
      {"a blank inside Host", host("a b"), 400},
      {"a path in Host", host("a/b"), 400},
      {"a port that is no number", host("a:b"), 400},
      {"a broken escape in Host", host("a%4"), 400},
      {"an unclosed IPv6 literal", host("[::1"), 400},
      {"empty Host", host(""), 200, "/h"},
      {"host and port", host("Example.ORG:4410"), 200, "/h"},
      {"IPv4 and port", host("127.0.0.1:80"), 200, "/h"},
      {"IPv6 literal and port", host("[::1]:4410"), 200, "/h"},
      {"escaped host name", host("ex%41mple.org"), 200, "/h"},
      {"NUL in Host", std::string("GET / HTTP/1.1\r\nHost: a\0b\r\n\r\n", 30), 400},
      {"NUL at the end of Host", std::string("GET / HTTP/1.1\r\nHost: a\0\r\n\r\n", 29), 400},
      {"control character in Host", "GET / HTTP/1.1\r\nHost: a\x01z\r\n\r\n", 400},
      {"HTTP/2.0", "GET / HTTP/2.0\r\nHost: x\r\n\r\n", 505},
      {"HTTP/0.9", "GET / HTTP/0.9\r\nHost: x\r\n\r\n", 505},
      {"HTTP/1.2", "GET / HTTP/1.2\r\nHost: x\r\n\r\n", 505},
      {"malformed version", "GET / HTTP/1.x\r\nHost: x\r\n\r\n", 400},
      {"unknown transfer coding", post + "Transfer-Encoding: xchunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 501},
      {"gzip before chunked", post + "Transfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 501},
      {"chunked twice", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {"chunked", post + "Transfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 200, "/p"},
      {"empty transfer coding before a length", post + "Transfer-Encoding:\r\nContent-Length: 3\r\n\r\nabc", 400},
      {"empty transfer coding after a length", post + "Content-Length: 3\r\nTransfer-Encoding: \r\n\r\nabc", 400},
      {"empty transfer coding alone", post + "Transfer-Encoding:\r\n\r\n", 400},
      {"transfer coding of commas only", post + "Transfer-Encoding: , ,\r\nContent-Length: 3\r\n\r\nabc", 400},
      {"chunk size line ended by LF", post + "Transfer-Encoding: chunked\r\n\r\n3\nabc\r\n0\r\n\r\n", 400},
      {"chunk data ended by LF", post + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\n0\r\n\r\n", 400},
      {"last chunk ended by LF", post + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\n\n", 400},
      {"trailer ended by LF", post + "Transfer-Encoding: chunked\r\n\r\n0\r\nX-T: 1\n\r\n", 400},
      {"chunk lines with CR LF and LF inside the data",
       post + "Transfer-Encoding: chunked\r\n\r\n3\r\na\nc\r\n0\r\nX-T: 1\r\n\r\n", 200, "/p"},
      {"head lines ended by LF", "GET / HTTP/1.1\nHost: x\n\n", 400},
      {"a head line ended by LF", "GET / HTTP/1.1\r\nHost: x\nX-A: 1\r\n\r\n", 400},
      {"absolute-form target", "GET http://host:8/OVGETUSERINFO?User=alice HTTP/1.1\r\nHost: x\r\n\r\n", 200,
       "/OVGETUSERINFO", "User=alice"},
      {"absolute-form without a path", "GET HTTPS://host?x=1 HTTP/1.1\r\nHost: x\r\n\r\n", 200, "/", "x=1"},
      {"absolute-form with an escaped path", "GET http://h/a%20b HTTP/1.1\r\nHost: x\r\n\r\n", 200, "/a b", ""},
      {"absolute-form without authority", "GET http:///x HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"another scheme", "GET ftp://h/x HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"asterisk", "GET * HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"relative target", "GET x/y HTTP/1.1\r\nHost: x\r\n\r\n", 400},
  };
  Recorder rec;
  // Counts handler calls across server threads; it is what proves that a refused request never got
  // that far.
  std::atomic<int> handled{0};
  Server server(Loopback(), [&](const Request& r, Reply& rep) {
    ++handled;
    rec.Handler()(r, rep);
  });
  server.Start();
  // Needs an entry for each status a refused case expects, because at() throws for a status that
  // is missing.
  const std::map<int, std::string> reasons = {
      {400, "Bad Request"}, {501, "Not Implemented"}, {505, "HTTP Version Not Supported"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Requests go out one after the other, so any change of the counter belongs to this case.
    const int before = handled;
    // Answered at once: the read time-out (30 s) is far beyond this.
    const HttpResult reply = SendRaw("127.0.0.1", server.Ports()[0], c.Request, 5s);
    EXPECT_EQ(reply.Status, c.Status) << reply.Raw;
    if (c.Document == nullptr) {
      EXPECT_EQ(handled, before);  // refused before any handler ran
      EXPECT_EQ(reply.Header("Content-Length"), "0");
      EXPECT_EQ(reply.Reason, reasons.at(c.Status));
      // The recorder still holds an earlier request here, so there is nothing to compare.
      continue;
    }
    const Request r = rec.Get();
    EXPECT_EQ(r.Document, c.Document);
    if (c.Query) {
      EXPECT_EQ(r.Query, c.Query);
    }
  }
}

// The limit is 1,000 parameters, counted over the form body and the query together: 999 in the
// body and one in the query pass, 1,000 and one do not. Empty parameters count too, or a body of
// bare ampersands would get by. A body that is not a form holds no parameters, so the same bytes
// are accepted there.
TEST(ovHttpServer, TooManyParametersGet400BeforeTheHandler) {
  // pairs(3) gives "p0=v&p1=v&p2=v": the first pair goes without an ampersand, so n is exactly the
  // number of parameters.
  auto pairs = [](int n) {
    std::string q;
    for (int i = 0; i < n; ++i) q += (i ? "&p" : "p") + std::to_string(i) + "=v";
    return q;
  };
  std::string ampersands = "User=alice";
  // Fills up to exactly 1 MiB, the largest body that is accepted, so that the number of parameters
  // and not the size causes the refusal.
  ampersands.resize(1024 * 1024, '&');
  const std::string form = "POST /f HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n";
  auto withBody = [&](const std::string& body, const std::string& target = "/f") {
    // substr(7) cuts "POST /f" off the prepared head, which makes room for another target.
    return "POST " + target + form.substr(7) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  const struct {
    const char* Name;
    std::string Request;
    int Status;
  } cases[] = {
      {"1,000 in the query", "GET /q?" + pairs(1000) + " HTTP/1.1\r\nHost: x\r\n\r\n", 200},
      {"1,001 in the query", "GET /q?" + pairs(1001) + " HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"1,000 in body and query together", withBody(pairs(999), "/f?q=1"), 200},
      {"1,001 in body and query together", withBody(pairs(1000), "/f?q=1"), 400},
      {"a million empty ones in a form body", withBody(ampersands), 400},
      {"a million in a body that is no form", "POST /f HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                                  std::to_string(ampersands.size()) + "\r\n\r\n" + ampersands,
       200},
  };
  std::atomic<int> handled{0};
  Server server(Loopback(), [&](const Request&, Reply& rep) {
    ++handled;
    rep.Body = "ok";
  });
  server.Start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const int before = handled;
    const HttpResult reply = SendRaw("127.0.0.1", server.Ports()[0], c.Request);
    EXPECT_EQ(reply.Status, c.Status);
    EXPECT_EQ(handled - before, c.Status == 200 ? 1 : 0);
  }
}

// Even where the predicate allows inline running, a request with a body has to go to the pool.
// With one reactor thread, a body handler that blocked there would stop the whole server, so the
// test blocks such a handler and then asks for a second, bodiless request.
TEST(ovHttpServer, RequestWithABodyNeverRunsOnTheReactor) {
  ServerOptions options = Loopback();
  options.ReactorThreads = 1;
  std::promise<void> release;
  // Shared, so that handler calls can wait on it while the promise stays with the test.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> bodyEntered{false};
  Server server(
      options,
      [&](const Request& r, Reply& rep) {
        if (!r.Body.empty()) {
          bodyEntered = true;
          // Bounded, so a failing test ends instead of hanging. The client waits 40 s, longer than
          // this, and would still get its reply.
          released.wait_for(30s);
        }
        rep.Body = r.Body.empty() ? "get" : "post";
      },
      [](const Request&) { return true; });  // the predicate would let everything run inline
  server.Start();
  const std::uint16_t port = server.Ports()[0];
  auto post = std::async(std::launch::async, [port] {
    return SendRaw("127.0.0.1", port, "POST /p HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc", 40s);
  });
  // Without this wait the GET could be answered before the body's handler has started, and the
  // test would prove nothing.
  ASSERT_TRUE(WaitFor([&] { return bodyEntered.load(); }));
  // The one reactor is free while the body's handler waits.
  EXPECT_EQ(SendRaw("127.0.0.1", port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 5s).Body, "get");
  // Lets the blocked handler go; before this the POST has no reply to read.
  release.set_value();
  EXPECT_EQ(post.get().Body, "post");
}

TEST(ovHttpServer, OneAddressHoldsAtMostItsShareAndStalledHeadsAreClosed) {
  ServerOptions options = Loopback();
  options.MaxConnections = 8;  // a share of 2 per address
  options.HeadTimeout = 3s;
  Server server(options, [](const Request& r, Reply& rep) { rep.Body = r.PeerAddress; });
  server.Start();
  ASSERT_EQ(server.ConnectionCap(), 8u);
  ASSERT_EQ(server.AddressConnectionCap(), 2u);
  const std::uint16_t port = server.Ports()[0];
  const std::string hostile = "127.0.0.2";

  // Its share of heads that never end: a request line and one field.
  const auto start = std::chrono::steady_clock::now();
  std::vector<ov::test::OpenSocket> stalled;
  for (int i = 0; i < 2; ++i) {
    stalled.push_back(ov::test::Connect("127.0.0.1", port, hostile));
    ASSERT_GE(stalled.back().Fd, 0);
    // The blank line that would end the head is missing, so the server keeps waiting for more.
    const std::string head = "GET / HTTP/1.1\r\nHost: x\r\n";
    ASSERT_EQ(::send(stalled.back().Fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  }
  // The server has to have counted both before the next connection comes, or that one could take a
  // place in the share.
  ASSERT_TRUE(WaitFor([&] { return server.ActiveConnections() == 2; }));

  // One more from that address is refused at once; another address is served at once.
  const HttpResult refused =
      ov::test::SendOn(ov::test::Connect("127.0.0.1", port, hostile), "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 5s);
  // Status 0 stands for a connection that ended without any reply.
  EXPECT_EQ(refused.Status, 0);
  const HttpResult other = SendRaw("127.0.0.1", port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 5s);
  EXPECT_EQ(other.Status, 200);
  EXPECT_EQ(other.Body, "127.0.0.1");
  for (const auto& s : stalled) {  // still held meanwhile
    char byte;
    EXPECT_EQ(::recv(s.Fd, &byte, 1, MSG_DONTWAIT), -1);
    EXPECT_EQ(errno, EAGAIN);
  }

  // The head deadline closes the stalled ones, long before the read time-out.
  for (const auto& s : stalled) EXPECT_EQ(ov::test::ReadAll(s.Fd, 20s), "");
  // The clock was started before the first connection, so the measured time cannot come out short
  // for that reason; the 100 ms only allow for timer inaccuracy.
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, options.HeadTimeout - 100ms);
  EXPECT_LT(elapsed, options.ReadTimeout);
  // Once the slots are given back, the same address has to be served again: the limit is on
  // connections held now, not on past behaviour.
  ASSERT_TRUE(WaitFor([&] { return server.ActiveConnections() == 0; }));
  EXPECT_EQ(ov::test::SendOn(ov::test::Connect("127.0.0.1", port, hostile), "GET / HTTP/1.1\r\nHost: x\r\n\r\n").Body,
            hostile);
}

// When the server is full, the connection that has waited longest for the end of its head is
// closed to make room. A connection whose head is complete is never chosen. The test first fills
// the slots with unfinished heads, then replaces them one by one with connections that hold a
// delayed reply, and at last finds a full server with nothing left to close.
TEST(ovHttpServer, WhenEverySlotIsTakenTheOldestHeadGivesWay) {
  ServerOptions options = Loopback();
  options.MaxConnections = 8;  // a share of 2 per address
  options.HeadTimeout = options.ReadTimeout = 1h;  // only giving way frees a slot here
  std::atomic<int> held{0};
  Server server(options, [&](const Request& r, Reply& rep) {
    if (r.Document == "/hold") {
      rep.Delay = 1h;  // past its head, the connection keeps its slot
      // Counted in the handler, so the test knows that this request is past its head and can no
      // longer be pushed out.
      ++held;
    }
    rep.Body = r.PeerAddress;
  });
  server.Start();
  const std::uint16_t port = server.Ports()[0];
  const std::string head = "GET / HTTP/1.1\r\nHost: x\r\n";  // never ends
  std::vector<ov::test::OpenSocket> stalled;
  // ASSERT leaves just this lambda on failure, not the test; the waits after the calls catch a
  // connection that was not made.
  const auto stall = [&](const std::string& source) {
    stalled.push_back(ov::test::Connect("127.0.0.1", port, source));
    ASSERT_EQ(::send(stalled.back().Fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  };
  // Four addresses fill every slot with stalled heads, one after the other.
  for (std::size_t i = 0; i < 8; ++i) {
    stall("127.0.0." + std::to_string(2 + i / 2));
    ASSERT_TRUE(WaitFor([&] { return server.ActiveConnections() == i + 1; }));
  }

  // A whole request from a fifth address is answered; the oldest head made room.
  const HttpResult answered = SendRaw("127.0.0.1", port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 5s);
  EXPECT_EQ(answered.Status, 200);
  EXPECT_EQ(answered.Body, "127.0.0.1");
  // The first head to arrive is the one that went; the seven after it must be untouched.
  EXPECT_TRUE(ClosedWithin(stalled[0].Fd, 5s));
  for (std::size_t i = 1; i < 8; ++i) EXPECT_TRUE(StillOpen(stalled[i].Fd)) << i;
  ASSERT_TRUE(WaitFor([&] { return server.ActiveConnections() == 7; }));
  // Refills the slot as stalled[8], now the youngest. Its address may connect again because
  // stalled[0], one of its two, has been closed.
  stall("127.0.0.2");
  ASSERT_TRUE(WaitFor([&] { return server.ActiveConnections() == 8; }));

  // Newcomers that keep their slots take the heads' slots oldest first.
  std::vector<ov::test::OpenSocket> holders;
  for (std::size_t k = 1; k <= 8; ++k) {
    SCOPED_TRACE(k);
    holders.push_back(ov::test::Connect("127.0.0.1", port, "127.0.0." + std::to_string(10 + (k - 1) / 2)));
    const std::string request = "GET /hold HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(::send(holders.back().Fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    ASSERT_TRUE(WaitFor([&] { return held == static_cast<int>(k); }));
    EXPECT_TRUE(ClosedWithin(stalled[k].Fd, 5s));
    for (std::size_t i = k + 1; i < stalled.size(); ++i) EXPECT_TRUE(StillOpen(stalled[i].Fd)) << i;
    // One left and one came, so the server stays exactly full.
    EXPECT_EQ(server.ActiveConnections(), 8u);
  }

  // No head is left to give way: a newcomer is refused at once, no holder is touched.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SendRaw("127.0.0.1", port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 5s).Status, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  for (const auto& h : holders) EXPECT_TRUE(StillOpen(h.Fd));
  EXPECT_EQ(server.ActiveConnections(), 8u);
}

// Without a set maximum the cap comes from the process's limit on open files, less a reserve that
// grows with the number of workers. For 16 workers the reserve is 128 + 32 = 160, so a limit of
// 1024 would give 864 connections and 216 for one address.
TEST(ovHttpServer, ConnectionCapFollowsTheFileLimit) {
  ServerOptions options = Loopback();
  options.MaxWorkers = 16;
  Server server(options, [](const Request&, Reply&) {});
  server.Start();
  // Read after Start, because Start raises the soft limit and the cap is worked out from the
  // raised one.
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_EQ(limit.rlim_cur, limit.rlim_max);  // raised by Start
  const std::uint64_t reserve = 128 + 2 * 16;
  // With a limit of no more than twice the reserve, subtracting it would leave little or nothing,
  // so half the limit is used instead. The cap stops at 1,048,576, however high the limit is.
  const std::uint64_t usable = limit.rlim_cur > 2 * reserve ? limit.rlim_cur - reserve : limit.rlim_cur / 2;
  EXPECT_EQ(server.ConnectionCap(), std::min<std::uint64_t>(usable, 1u << 20));
  EXPECT_EQ(server.AddressConnectionCap(), server.ConnectionCap() / 4);

  // A configured maximum takes the place of the derived one, and the share follows it: a quarter
  // of 40 is 10.
  options.MaxConnections = 40;
  Server capped(options, [](const Request&, Reply&) {});
  capped.Start();
  EXPECT_EQ(capped.ConnectionCap(), 40u);
  EXPECT_EQ(capped.AddressConnectionCap(), 10u);
}

// Bytes that differ from one 64 KiB piece to the next, so a piece sent
// twice or left out shows.
std::string Pattern(std::size_t size) {
  std::string s(size, '\0');
  // i * 7 alone repeats every 256 bytes and would look the same in each piece, so the piece number
  // is added: byte 0 is 0, and byte 65536 is 1.
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 65536) & 0xFF);
  return s;
}

// Serves the files of Folder by name; "?inline" runs the handler on the reactor.
Server FileServer(const ov::test::TempFolder& folder, ServerOptions options = Loopback()) {
  // The handler refers to folder, which has to outlive the server. Returning the new object
  // directly builds it in the caller's variable, so Server need not be movable.
  return Server(
      options,
      [&folder](const Request& r, Reply& rep) {
        rep.ContentType = "application/octet-stream";
        // substr(1) drops the leading slash. A file that cannot be opened gives an empty File and
        // so a 404.
        rep.File = ov::http::FileContent::Open(folder.File(r.Document.substr(1)));
        if (!rep.File) rep.Status = 404;
      },
      [](const Request& r) { return r.Query == "inline"; });
}

TEST(ovHttpServer, FileBodiesAreSentWholeFromDisk) {
  ov::test::TempFolder folder;
  // Sizes around the 64 KiB piece: nothing, one byte, one less than a piece, exactly one, one
  // more, and many pieces with a short last one. The last is 3,145,745 bytes, the name the slow
  // reader asks for below.
  const std::size_t sizes[] = {0, 1, 65535, 65536, 65537, 3 * 1024 * 1024 + 17};
  for (const std::size_t size : sizes) folder.Write("f" + std::to_string(size), Pattern(size));
  Server server = FileServer(folder);
  server.Start();
  const std::uint16_t port = server.Ports()[0];
  for (const std::size_t size : sizes) {
    // Any query other than "inline" takes the pool; the word "pool" just labels the case.
    for (const char* road : {"pool", "inline"}) {
      SCOPED_TRACE(std::to_string(size) + " " + road);
      const std::string target = "/f" + std::to_string(size) + "?" + road;
      const HttpResult get = SendRaw("127.0.0.1", port, "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
      EXPECT_EQ(get.Status, 200);
      EXPECT_EQ(get.Header("Content-Length"), std::to_string(size));
      // Compared inside EXPECT_TRUE so that a failure prints the size and not megabytes of binary
      // data.
      EXPECT_TRUE(get.Body == Pattern(size)) << get.Body.size() << " bytes";
      const HttpResult head = SendRaw("127.0.0.1", port, "HEAD " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
      EXPECT_EQ(head.Header("Content-Length"), std::to_string(size));
      EXPECT_EQ(head.Body, "");
    }
  }
  // A reader that lets the socket buffers fill first: the rest goes out as it reads.
  ov::test::OpenSocket slow = ov::test::Connect("127.0.0.1", port);
  const std::string request = "GET /f3145745 HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(slow.Fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  // Gives the server time to run into full socket buffers, so it has to pause and go on when
  // reading starts.
  std::this_thread::sleep_for(300ms);
  const HttpResult late = ov::test::ParseReply(ov::test::ReadAll(slow.Fd, 10s));
  EXPECT_EQ(late.Status, 200);
  EXPECT_TRUE(late.Body == Pattern(3 * 1024 * 1024 + 17)) << late.Body.size() << " bytes";
  EXPECT_TRUE(WaitFor([&] { return server.ActiveConnections() == 0; }));
}

// The length is announced from the opened file, so a file that changes afterwards cannot be sent
// as promised. The only honest way out is to end the connection early, which the client notices
// because fewer bytes come than Content-Length says.
TEST(ovHttpServer, AFileThatShrinksOrIsReplacedWhileSentEndsTheConnectionShort) {
  ov::test::TempFolder folder;
  const std::string content = Pattern(1024 * 1024);
  const std::string path = folder.File("file");
  // The first piece is read before the head goes: a file gone by then gets
  // no reply at all.
  const struct {
    const char* Name;
    // Runs in the handler right after the file was opened, hence between opening and the first
    // read for the reply.
    void (*Change)(const std::string& path);
    int Status;
  } cases[] = {
      {"shrinks", [](const std::string& p) { std::filesystem::resize_file(p, 100000); }, 200},
      {"replaced",
       [](const std::string& p) {
         ov::test::WriteFileBytes(p + ".new", Pattern(1024 * 1024 + 1));
         std::filesystem::rename(p + ".new", p);
       },
       0},
      {"removed", [](const std::string& p) { std::filesystem::remove(p); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ov::test::WriteFileBytes(path, content);
    Server server(Loopback(), [&](const Request&, Reply& rep) {
      rep.File = ov::http::FileContent::Open(path);
      c.Change(path);
    });
    server.Start();
    const HttpResult r = SendRaw("127.0.0.1", server.Ports()[0], "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(r.Status, c.Status);
    if (c.Status != 0) {
      EXPECT_EQ(r.Header("Content-Length"), std::to_string(content.size()));  // as it was when opened
    }
    EXPECT_LT(r.Body.size(), 100000u);  // no byte made up, none of another file
    EXPECT_TRUE(r.Body == content.substr(0, r.Body.size()));
    EXPECT_TRUE(WaitFor([&] { return server.ActiveConnections() == 0; }));
  }
}

// A file reply may keep one piece in memory per connection, not the whole file. Sixteen clients
// ask for 64 MiB each and read nothing, and the growth of the process's resident memory shows what
// the server holds for them.
TEST(ovHttpServer, ClientsThatDoNotReadHoldABufferOfAFileNotTheFile) {
  constexpr std::size_t kFileSize = 64 * 1024 * 1024;
  constexpr int kClients = 16;
  ov::test::TempFolder folder;
  folder.Write("big", "");
  std::filesystem::resize_file(folder.File("big"), kFileSize);  // sparse: no disk needed
  folder.Write("small", "s");
  ServerOptions options = Loopback();
  // The clients share one address, which would otherwise be held to its quarter of the slots.
  options.MaxConnectionsPerAddress = kClients;
  Server server = FileServer(folder, options);
  server.Start();
  const std::uint16_t port = server.Ports()[0];
  // A first request goes ahead of the measurement, so memory that the server sets up on first use
  // is not counted as growth.
  EXPECT_EQ(SendRaw("127.0.0.1", port, "GET /small HTTP/1.1\r\nHost: x\r\n\r\n").Body, "s");
  const std::size_t before = ov::test::ResidentKiB(::getpid());

  std::vector<ov::test::OpenSocket> deaf;
  for (int i = 0; i < kClients; ++i) {
    deaf.push_back(ov::test::Connect("127.0.0.1", port));
    const std::string request = "GET /big HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(::send(deaf.back().Fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
  }
  // Every one of them is being sent its file.
  const auto arrived = [](int fd) {
    // FIONREAD tells how many bytes wait in the socket without taking them, so the client stays
    // one that does not read.
    int pending = 0;
    return ::ioctl(fd, FIONREAD, &pending) == 0 && pending > 0;
  };
  ASSERT_TRUE(WaitFor([&] { return std::all_of(deaf.begin(), deaf.end(), [&](auto& s) { return arrived(s.Fd); }); },
                      20s));
  EXPECT_EQ(server.ActiveConnections(), static_cast<std::size_t>(kClients));
  // Holding the files would take 1 GiB; a buffer each is 1 MiB.
  const std::size_t after = ov::test::ResidentKiB(::getpid());
  // The values are unsigned, and memory may also have shrunk, so the difference is taken only when
  // it is positive.
  const std::size_t grown = after > before ? after - before : 0;
  // The bound of 48 MiB is far above the 1 MiB expected, to leave room for allocator noise, and
  // still below a single file of 64 MiB.
  EXPECT_LT(grown, 48u * 1024) << grown << " KiB";
  RecordProperty("resident_growth_kib", static_cast<int>(grown));
}

TEST(ovHttpServer, SlowHandlerDoesNotBlockOthers) {
  // The slow handler ends only when every other request has its answer: were
  // they waiting for it, none would come before their time-out.
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> slowEntered{false}, slowDone{false};
  Server server(Loopback(), [&](const Request& r, Reply& rep) {
    if (r.Document == "/slow") {
      slowEntered = true;
      // The limit of 60 s keeps a broken server from hanging the test, and the client's 90 s
      // outlast it.
      released.wait_for(60s);
      slowDone = true;
    }
    rep.Body = r.Document;
  });
  server.Start();
  const std::uint16_t port = server.Ports()[0];
  auto slow = std::async(std::launch::async,
                         [&] { return SendRaw("127.0.0.1", port, "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n", 90s); });
  // The fast requests must start only once the slow handler really occupies its thread.
  ASSERT_TRUE(WaitFor([&] { return slowEntered.load(); }, 30s));
  std::vector<std::future<HttpResult>> fast;
  for (int i = 0; i < 50; ++i)
    fast.push_back(std::async(std::launch::async, [port, i] {
      return SendRaw("127.0.0.1", port, "GET /f" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n", 30s);
    }));
  for (int i = 0; i < 50; ++i) {
    const HttpResult r = fast[i].get();
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Body, "/f" + std::to_string(i));
  }
  // Still false after fifty answers: the slow handler has been running the whole time and held
  // none of them up.
  EXPECT_FALSE(slowDone);
  release.set_value();
  EXPECT_EQ(slow.get().Body, "/slow");
}

// A delay has to be a timer and not a sleeping worker. With a single worker, one sleeping reply
// would already block the rest of the pool, so eight held replies followed by quick requests make
// any such wait visible.
TEST(ovHttpServer, DelayedRepliesHoldNoThreadAndStopDropsThem) {
  ServerOptions options = Loopback();
  options.MaxWorkers = 1;
  std::atomic<int> handled{0};
  Server server(
      options,
      [&](const Request& r, Reply& rep) {
        if (r.Document == "/held") rep.Delay = 1h;
        if (r.Document.starts_with("/later")) rep.Delay = 300ms;
        rep.Body = r.Document;
        // Raised last, so a count of 8 means that eight handler calls have done their work.
        ++handled;
      },
      [](const Request& r) { return r.Document == "/later-inline"; });
  server.Start();
  const std::uint16_t port = server.Ports()[0];

  // Eight replies held for an hour on a server with one worker.
  std::vector<ov::test::OpenSocket> held;
  for (int i = 0; i < 8; ++i) {
    held.push_back(ov::test::Connect("127.0.0.1", port));
    const std::string request = "GET /held HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(::send(held.back().Fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
  }
  ASSERT_TRUE(WaitFor([&] { return handled == 8; }));

  // The worker is free, and a delay is waited out on either road.
  for (const char* target : {"/later-pool", "/later-inline"}) {
    SCOPED_TRACE(target);
    const auto start = std::chrono::steady_clock::now();
    const HttpResult r = SendRaw("127.0.0.1", port, std::string("GET ") + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Body, target);
    // Measured from before the request was sent, so it covers at least the full delay.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  }
  EXPECT_EQ(SendRaw("127.0.0.1", port, "GET /now HTTP/1.1\r\nHost: x\r\n\r\n").Body, "/now");
  // The held connections keep their slots (the last exchange's slot is
  // given back just after its reply went out).
  EXPECT_TRUE(WaitFor([&] { return server.ActiveConnections() == 8u; }));

  // Must return without waiting out the hour: delayed replies are dropped and their connections
  // closed.
  server.Stop();
  EXPECT_EQ(server.ActiveConnections(), 0u);
  for (const auto& s : held) EXPECT_EQ(ov::test::ReadAll(s.Fd, 5s), "");  // closed without a reply
}

TEST(ovHttpServer, ThousandParallelConnectionsAllWhole) {
  namespace asio = boost::asio;
  using tcp = asio::ip::tcp;
  constexpr int kConnections = 1000;
  const std::string body(3000, 'b');  // more than one segment's worth is not needed; whole replies are
  ServerOptions options = Loopback();
  options.ReactorThreads = 4;
  options.MaxConnectionsPerAddress = kConnections;  // all from one address here
  Server server(options, [&](const Request& r, Reply& rep) { rep.Body = r.Document + body; },
                [](const Request& r) { return r.Document.size() % 2 == 0; });  // half inline, half on the pool
  server.Start();

  asio::io_context io;
  const tcp::endpoint target(asio::ip::make_address("127.0.0.1"), server.Ports()[0]);
  // Holds the buffers of one connection. Asio keeps only references to them, so the callbacks
  // capture the shared pointer and keep the object alive until they have run.
  struct Client {
    explicit Client(asio::io_context& io) : Socket(io) {}
    tcp::socket Socket;
    std::string Request, Received;
    bool Ended = false;
  };
  std::vector<std::shared_ptr<Client>> clients;
  for (int i = 0; i < kConnections; ++i) {
    auto c = std::make_shared<Client>(io);
    c->Request = "GET /n/" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n";
    clients.push_back(c);
  }
  // All connect first, then all send: they are open at the same time.
  std::atomic<int> connected{0};
  for (auto& c : clients)
    c->Socket.async_connect(target, [&, c](const boost::system::error_code& ec) {
      if (ec) return;
      // The callback that completes the last connection starts the sending for all of them. If one
      // connection fails, this count is never reached and the time limit ends the test.
      if (++connected == kConnections)
        for (auto& each : clients)
          asio::async_write(each->Socket, asio::buffer(each->Request), [each](const boost::system::error_code& wec, std::size_t) {
            if (wec) return;
            asio::async_read(each->Socket, asio::dynamic_buffer(each->Received),
                             [each](const boost::system::error_code& rec, std::size_t) {
                               // The server closes after its reply, so reading to the end of the
                               // stream is the expected finish and end of file counts as success.
                               each->Ended = rec == asio::error::eof;
                             });
          });
    });
  asio::steady_timer limit(io, 30s);
  limit.async_wait([&](const boost::system::error_code& ec) {
    // When the timer is destroyed or cancelled it reports an error, so only a real expiry stops
    // the loop.
    if (!ec) io.stop();
  });
  std::thread runner([&] {
    // Runs in slices of 50 ms because the pending timer would keep a plain run() busy for the full
    // 30 s after the last client has finished.
    while (!std::all_of(clients.begin(), clients.end(), [](auto& c) { return c->Ended; }) &&
           !io.stopped())
      io.run_for(50ms);
  });
  runner.join();
  EXPECT_EQ(connected.load(), kConnections);
  int whole = 0;
  for (int i = 0; i < kConnections; ++i) {
    const HttpResult r = ov::test::ParseReply(clients[i]->Received);
    const std::string want = "/n/" + std::to_string(i) + body;
    // The length is checked besides the body: for "/n/7" it is 4 + 3000 = 3004.
    if (clients[i]->Ended && r.Status == 200 && r.Body == want && r.Header("Content-Length") == std::to_string(want.size()))
      ++whole;
  }
  EXPECT_EQ(whole, kConnections);
  EXPECT_TRUE(WaitFor([&] { return server.ActiveConnections() == 0; }));
}

TEST(ovHttpServer, ConnectionsAboveTheCapAreRefusedAtOnce) {
  ServerOptions options = Loopback();
  options.MaxConnections = 3;
  options.MaxConnectionsPerAddress = 3;  // all from one address here
  Server server(options, [](const Request&, Reply& rep) { rep.Body = "ok"; });
  server.Start();
  const std::uint16_t port = server.Ports()[0];
  // Connections that have begun a request (the system hands over a
  // connection only once it has data).
  std::vector<ov::test::OpenSocket> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(ov::test::Connect("127.0.0.1", port));
    ASSERT_EQ(::send(idle.back().Fd, "GET", 3, MSG_NOSIGNAL), 3);
  }
  ASSERT_TRUE(WaitFor([&] { return server.ActiveConnections() == 3; }));

  const auto start = std::chrono::steady_clock::now();
  const HttpResult refused = SendRaw("127.0.0.1", port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(refused.Status, 0);
  // Queued instead, it would wait for the head time-out (10 s) or the client's.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  // Destroying the last socket closes it, and the freed slot has to serve a new client.
  idle.pop_back();
  ASSERT_TRUE(WaitFor([&] { return server.ActiveConnections() == 2; }));
  EXPECT_EQ(SendRaw("127.0.0.1", port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n").Body, "ok");
}

// ReadTimeout covers the whole request and does not start again with each byte. The client sends
// one byte a second, always within the 1.5 s, so a time-out on silence alone would let it go on
// for the 61 bytes of its request, about a minute.
TEST(ovHttpServer, ByteByByteClientIsCutByTheReadTimeout) {
  ServerOptions options = Loopback();
  options.ReadTimeout = 1500ms;
  Server server(options, [](const Request&, Reply& rep) { rep.Body = "ok"; });
  server.Start();
  const std::uint16_t port = server.Ports()[0];

  ov::test::OpenSocket slow = ov::test::Connect("127.0.0.1", port);
  const auto start = std::chrono::steady_clock::now();
  std::atomic<bool> cut{false};
  std::thread dribble([&] {
    const std::string request = "GET /slow HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(20, 'x') + "\r\n\r\n";
    for (char c : request) {
      // MSG_NOSIGNAL turns writing to a closed connection into an error result; otherwise SIGPIPE
      // would end the test process.
      if (::send(slow.Fd, &c, 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(1s);
      if (cut) break;
    }
  });
  // Others are served meanwhile.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(SendRaw("127.0.0.1", port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n").Body, "ok");
    std::this_thread::sleep_for(100ms);
  }
  const std::string rest = ov::test::ReadAll(slow.Fd, 10s);
  // Tells the sending thread to stop; it notices within a second, after its sleep.
  cut = true;
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The thread uses the socket slow, so it has to end before that is destroyed.
  dribble.join();
  EXPECT_EQ(rest, "");  // closed without a reply
  EXPECT_GE(elapsed, 1400ms);
  EXPECT_LT(elapsed, 4s);
}

// Deferred replies: the handler leaves, the completion comes from elsewhere.
struct Deferrals {
  // Guards Waiting, which handlers fill from the pool and the reactor while the test thread counts
  // and empties it.
  std::mutex Lock;
  std::vector<std::pair<std::string, ov::http::Completion>> Waiting;
  std::size_t Count() {
    std::lock_guard l(Lock);
    return Waiting.size();
  }
  std::vector<std::pair<std::string, ov::http::Completion>> Take() {
    std::lock_guard l(Lock);
    // Moving the list out leaves it empty, so Count starts again from 0 for the next round.
    return std::move(Waiting);
  }
};

// A handler can leave its reply open by setting Defer, which receives a completion to be called
// later from any thread. The test covers completion inside Defer, a Defer that throws, completion
// from a foreign thread, peers that have left or do not read, a second call, and calls after the
// server is gone.
TEST(ovHttpServer, DeferredRepliesWaitForTheirCompletionOnNoThread) {
  ServerOptions options = Loopback();
  options.MaxWorkers = 1;
  options.WriteTimeout = 500ms;
  Deferrals deferred;
  const std::string big(32 * 1024 * 1024, 'z');  // more than the socket buffers hold
  // Held by pointer so that the test can destroy the server while completions are still in its
  // hands.
  auto server = std::make_unique<Server>(
      options,
      [&](const Request& r, Reply& rep) {
        // Once Defer is set, this body must not be sent; the replies are searched for it below.
        rep.Body = "not this one";
        // Copied, so the lambdas do not depend on the request object.
        const std::string document = r.Document;
        if (document == "/now") {
          rep.Defer = [](ov::http::Completion done) {
            Reply answer;
            answer.Body = "at once";
            done(std::move(answer));
          };
        } else if (document == "/raises") {
          rep.Defer = [](const ov::http::Completion&) { throw std::runtime_error("no"); };
        } else {
          rep.Defer = [&deferred, document](ov::http::Completion done) {
            std::lock_guard l(deferred.Lock);
            deferred.Waiting.emplace_back(document, std::move(done));
          };
        }
      },
      [](const Request& r) { return r.Document == "/inline"; });
  server->Start();
  const std::uint16_t port = server->Ports()[0];
  // Sends and returns without reading, which leaves the connection waiting; the caller's socket
  // keeps it open.
  const auto ask = [&](const std::string& target) {
    ov::test::OpenSocket s = ov::test::Connect("127.0.0.1", port);
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
    EXPECT_EQ(::send(s.Fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    return s;
  };

  // Completed while the handler's thread still runs Defer, and a Defer that raises.
  EXPECT_EQ(SendRaw("127.0.0.1", port, "GET /now HTTP/1.1\r\nHost: x\r\n\r\n").Body, "at once");
  EXPECT_EQ(SendRaw("127.0.0.1", port, "GET /raises HTTP/1.1\r\nHost: x\r\n\r\n").Status, 500);

  // Eight replies wait on a server with one worker, from the pool and from
  // the reactor; one peer leaves, one does not read; all are completed from
  // another thread.
  std::vector<ov::test::OpenSocket> waiting;
  // Even numbers take the reactor and odd ones the pool, three requests each.
  for (int i = 0; i < 6; ++i) waiting.push_back(ask(i % 2 ? "/pool" + std::to_string(i) : "/inline"));
  {
    // The inner block closes this socket, but not before its completion has been stored, so the
    // peer leaves while its reply is pending.
    ov::test::OpenSocket gone = ask("/gone");
    ASSERT_TRUE(WaitFor([&] { return deferred.Count() == 7; }));
  }
  ov::test::OpenSocket deaf = ask("/deaf");
  ASSERT_TRUE(WaitFor([&] { return deferred.Count() == 8; }));
  EXPECT_EQ(server->ActiveConnections(), 8u);
  std::thread([&] {
    for (auto& [document, done] : deferred.Take()) {
      Reply answer;
      // Only this reply is too big for the socket buffers, so its write stalls until WriteTimeout
      // cuts it.
      answer.Body = document == "/deaf" ? big : "done " + document;
      // Passed as a copy, so that the second call still has a full answer to offer, which must be
      // ignored.
      done(answer);
      done(std::move(answer));  // a second call does nothing
    }
  }).join();
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    const std::string reply = ov::test::ReadAll(waiting[i].Fd, 5s);
    // Looks for the blank line followed directly by the text, which places it at the start of the
    // body.
    EXPECT_NE(reply.find("\r\n\r\ndone /"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("not this one"), std::string::npos);
  }
  // The peer that left and the one that does not read (cut by the write
  // time-out) give back their slots.
  EXPECT_TRUE(WaitFor([&] { return server->ActiveConnections() == 0; }));

  // Stop drops replies still waiting; their completions, called after the
  // server is gone, do nothing.
  std::vector<ov::test::OpenSocket> dropped;
  for (const char* target : {"/inline", "/pool"}) dropped.push_back(ask(target));
  // The earlier completions were taken out of the list, so these two are the only ones in it.
  ASSERT_TRUE(WaitFor([&] { return deferred.Count() == 2; }));
  server->Stop();
  EXPECT_EQ(server->ActiveConnections(), 0u);
  for (const auto& s : dropped) EXPECT_EQ(ov::test::ReadAll(s.Fd, 5s), "");
  server.reset();
  for (auto& [document, done] : deferred.Take()) done(Reply{});
}

// The handler runs on the reactor, and the stalled write has to end there without blocking it. The
// connection counts as active until the time-out, then frees its slot although the client never
// closed its side.
TEST(ovHttpServer, ClientThatDoesNotReadIsCutByTheWriteTimeout) {
  ServerOptions options = Loopback();
  options.WriteTimeout = 500ms;
  const std::string big(32 * 1024 * 1024, 'z');  // more than the socket buffers hold
  Server server(options, [&](const Request&, Reply& rep) { rep.Body = big; }, [](const Request&) { return true; });
  server.Start();
  ov::test::OpenSocket s = ov::test::Connect("127.0.0.1", server.Ports()[0]);
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(s.Fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitFor([&] { return server.ActiveConnections() == 1; }));
  EXPECT_TRUE(WaitFor([&] { return server.ActiveConnections() == 0; }, 5s));
  // The lower limit shows that the time-out and not an early error cut the connection; 100 ms are
  // allowed because the clock starts after the request was sent.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
  EXPECT_LT(ov::test::ReadAll(s.Fd, 5s).size(), big.size());
}

TEST(ovHttpServer, PeerLeavingMidRequestFreesItsConnection) {
  Server server(Loopback(), [](const Request&, Reply& rep) { rep.Body = "ok"; });
  server.Start();
  const std::uint16_t port = server.Ports()[0];
  // One request breaks off in the head and the other in the body, after 10 of 100 announced bytes,
  // so both reading phases have to notice the peer leaving.
  for (const std::string& partial :
       {std::string("GET /half HTTP/1.1\r\nHost: x"),
        std::string("POST /p HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n0123456789")}) {
    {
      ov::test::OpenSocket s = ov::test::Connect("127.0.0.1", port);
      ASSERT_EQ(::send(s.Fd, partial.data(), partial.size(), MSG_NOSIGNAL), static_cast<ssize_t>(partial.size()));
      ASSERT_TRUE(WaitFor([&] { return server.ActiveConnections() == 1; }));
    }
    EXPECT_TRUE(WaitFor([&] { return server.ActiveConnections() == 0; }));
  }
  EXPECT_EQ(SendRaw("127.0.0.1", port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n").Body, "ok");
}

// Start is all or nothing. The second server has two bindings, a free one and then a taken one;
// the failure of the second must also undo the first, so Ports stays empty.
TEST(ovHttpServer, PortTakenFailsStartAndNothingRuns) {
  Server first(Loopback(), [](const Request&, Reply&) {});
  first.Start();
  ServerOptions options = Loopback();
  options.Bindings.push_back({"127.0.0.1", first.Ports()[0]});
  Server second(options, [](const Request&, Reply&) {});
  try {
    second.Start();
    FAIL() << "Start on a taken port succeeded";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("in use"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(std::to_string(first.Ports()[0])), std::string::npos) << e.what();
  }
  EXPECT_TRUE(second.Ports().empty());

  ServerOptions bad = Loopback("no.such.address");
  // Construction and Start are in one expression, so the test accepts an exception from either.
  EXPECT_THROW(Server(bad, [](const Request&, Reply&) {}).Start(), std::runtime_error);
}

TEST(ovHttpServer, DefaultBindingsListenOnBothFamilies) {
  const std::uint16_t port = ov::test::FreePort();
  ServerOptions options;
  options.DefaultPort = port;
  options.ReactorThreads = 2;
  Server server(options, [](const Request& r, Reply& rep) { rep.Body = r.PeerAddress; });
  server.Start();
  ASSERT_EQ(server.Ports(), (std::vector<std::uint16_t>{port, port}));
  EXPECT_EQ(SendRaw("127.0.0.1", port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n").Body, "127.0.0.1");
  EXPECT_EQ(SendRaw("::1", port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n").Body, "::1");
}

TEST(ovHttpServer, StopLetsRunningHandlersFinish) {
  std::atomic<bool> entered{false}, finished{false};
  Server server(Loopback(), [&](const Request&, Reply&) {
    entered = true;
    std::this_thread::sleep_for(500ms);
    finished = true;
  });
  server.Start();
  const std::uint16_t port = server.Ports()[0];
  auto client = std::async(std::launch::async, [port] { return SendRaw("127.0.0.1", port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n"); });
  // Stop has to come while the handler is asleep; any earlier and there would be no running
  // handler to wait for.
  ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
  server.Stop();
  // Checked directly after Stop returns, so it is Stop that waited for the 500 ms and not the
  // test.
  EXPECT_TRUE(finished);
  // A second Stop must be harmless.
  server.Stop();
  client.get();
  EXPECT_EQ(server.ActiveConnections(), 0u);
  EXPECT_EQ(SendRaw("127.0.0.1", port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n").Status, 0);  // nobody listens any more
}

}  // namespace
