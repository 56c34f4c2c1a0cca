/*
 * Runs the HTTP server over TLS on the loopback address and checks what a client gets back, or how
 * the start fails. The suite setup makes the keys and certificates once, and the tests share them
 * through Folder. Each test takes the working options from TlsServer(), changes what it is about
 * and starts a server on a port the system picks. That port is known from Ports() only after
 * Start(), and Exchange() then sends one request to it.
 */
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/ovHttpServer.h"
#include "support/ovHttpTestClient.h"
#include "support/ovTempFolder.h"

namespace {

using ov::http::Reply;
using ov::http::Request;
using ov::http::Server;
using ov::http::ServerOptions;

// The space makes the quotes around pass: in the openssl command necessary. A single quote in the
// password would end that quoting early.
constexpr const char* kKeyPassword = "s3cret pass";

// A CA, a server certificate with a password-protected key and a client
// certificate, all made once with the openssl command.
class ovHttpServerTls : public ::testing::Test {
 protected:
  // The order matters: the CA comes first because both signing commands read ca.pem and ca.key,
  // and each request file must exist before it is signed. Only server.key is encrypted; -nodes
  // leaves the other two keys readable without a password.
  static void SetUpTestSuite() {
    Folder = std::make_unique<ov::test::TempFolder>();
    const std::string d = Folder->Path() + "/";
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 ";
    const std::string commands[] = {
        "openssl req -x509" + ec + "-nodes -keyout " + d + "ca.key -out " + d + "ca.pem -days 2 -subj /CN=TestCA",
        "openssl req" + ec + "-keyout " + d + "server.key -passout 'pass:" + kKeyPassword + "' -out " + d +
            "server.csr -subj /CN=localhost",
        "openssl x509 -req -in " + d + "server.csr -CA " + d + "ca.pem -CAkey " + d + "ca.key -CAcreateserial -out " +
            d + "server.pem -days 2",
        "openssl req" + ec + "-nodes -keyout " + d + "client.key -out " + d + "client.csr -subj /CN=client",
        "openssl x509 -req -in " + d + "client.csr -CA " + d + "ca.pem -CAkey " + d + "ca.key -CAcreateserial -out " +
            d + "client.pem -days 2",
    };
    // The output is thrown away, so the failing command itself is printed for running by hand. The
    // first failure ends the setup, as later commands need the earlier files.
    for (const std::string& c : commands) ASSERT_EQ(std::system((c + " >/dev/null 2>&1").c_str()), 0) << c;
  }
  static void TearDownTestSuite() { Folder.reset(); }

  // Usable only between suite setup and teardown, while Folder is set. Being static lets lambdas
  // without captures call it.
  static std::string File(const char* name) { return Folder->File(name); }

  static ServerOptions TlsServer() {
    ServerOptions o;
    o.Bindings.push_back({"127.0.0.1", 0});
    o.DefaultPort = 0;
    o.ReactorThreads = 2;
    o.Tls.Enabled = true;
    o.Tls.CertFile = File("server.pem");
    o.Tls.KeyFile = File("server.key");
    o.Tls.KeyPassword = kKeyPassword;
    return o;
  }

  // A version of 0 means the test sets no limit of its own on that end.
  struct ClientSide {
    int MinVersion = 0;
    int MaxVersion = 0;
    bool WithCertificate = false;
  };
  using Outcome = ov::test::TlsOutcome;

  // One request over TLS; the server's certificate is checked against the CA.
  static Outcome Exchange(std::uint16_t port, const ClientSide& side, const std::string& request) {
    ov::test::TlsClientSide client{
        .CaFile = File("ca.pem"), .MinVersion = side.MinVersion, .MaxVersion = side.MaxVersion};
    if (side.WithCertificate) {
      client.CertFile = File("client.pem");
      client.KeyFile = File("client.key");
    }
    return ov::test::TlsExchange(port, client, request);
  }

  static inline std::unique_ptr<ov::test::TempFolder> Folder;
};

TEST_F(ovHttpServerTls, ServesOverTlsWithTheKeyPassword) {
  Server server(TlsServer(), [](const Request& r, Reply& rep) {
    rep.Body = (r.Secure ? "secure " : "plain ") + r.Document + "?" + r.Query;
  });
  server.Start();
  const Outcome o = Exchange(server.Ports()[0], {},
                             "POST /x HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                             "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 3\r\n\r\na=1");
  ASSERT_TRUE(o.Handshake);
  EXPECT_EQ(o.Reply.Status, 200);
  // The request line has no query string, so a=1 can only have come from the form body.
  EXPECT_EQ(o.Reply.Body, "secure /x?a=1");
  // Plain HTTP on a TLS port gets no reply.
  EXPECT_EQ(ov::test::SendRaw("127.0.0.1", server.Ports()[0], "GET / HTTP/1.1\r\nHost: x\r\n\r\n").Status, 0);
}

TEST_F(ovHttpServerTls, FileBodiesAreSentWholeFromDisk) {
  std::string content(1024 * 1024 + 3, '\0');  // more than one piece of the connection's buffer
  // 13 * i alone repeats every 256 bytes, so the second term shifts each 64 KiB block by one: byte
  // 0 is 0, byte 65536 is 1. A lost, doubled or swapped block therefore changes the content.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 13 + i / 65536) & 0xFF);
  Folder->Write("file", content);
  Folder->Write("empty", "");
  // The handler drops the leading slash, so /file opens "file" in the folder. The last callable
  // says true only for the query "inline"; the cases cover both answers and expect the same bytes.
  Server server(
      TlsServer(),
      [](const Request& r, Reply& rep) { rep.File = ov::http::FileContent::Open(File(r.Document.substr(1).c_str())); },
      [](const Request& r) { return r.Query == "inline"; });
  server.Start();
  // Length and Body are separate because HEAD must announce the full file size yet carry no body.
  // For the empty file the header must read "0", not be missing.
  const struct {
    std::string Request;
    std::size_t Length;
    std::string Body;
  } cases[] = {
      {"GET /file HTTP/1.1\r\nHost: x\r\n\r\n", content.size(), content},
      {"GET /file?inline HTTP/1.1\r\nHost: x\r\n\r\n", content.size(), content},
      {"HEAD /file HTTP/1.1\r\nHost: x\r\n\r\n", content.size(), ""},
      {"GET /empty HTTP/1.1\r\nHost: x\r\n\r\n", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Request.substr(0, 20));
    const Outcome o = Exchange(server.Ports()[0], {}, c.Request);
    EXPECT_EQ(o.Reply.Status, 200);
    EXPECT_EQ(o.Reply.Header("Content-Length"), std::to_string(c.Length));
    // Compared as a bool so that a mismatch prints a size instead of a megabyte of binary data.
    EXPECT_TRUE(o.Reply.Body == c.Body) << o.Reply.Body.size() << " bytes";
  }
}

TEST_F(ovHttpServerTls, StartFailsClearlyOnBadSettings) {
  // Change spoils one setting of otherwise working options, and Says is text the exception must
  // contain.
  struct Case {
    const char* Name;
    void (*Change)(ServerOptions&);
    const char* Says;
  } cases[] = {
      {"wrong key password", [](ServerOptions& o) { o.Tls.KeyPassword = "wrong"; }, "password"},
      {"no key password", [](ServerOptions& o) { o.Tls.KeyPassword.clear(); }, "server.key"},
      {"missing certificate", [](ServerOptions& o) { o.Tls.CertFile += ".missing"; }, "server.pem.missing\" cannot be opened: No such file"},
      {"key of another certificate", [](ServerOptions& o) { o.Tls.CertFile = File("client.pem"); }, "does not belong"},
      {"no cipher known", [](ServerOptions& o) { o.Tls.CipherList = "NO-SUCH-CIPHER"; }, "NO-SUCH-CIPHER"},
      {"unknown protocol version", [](ServerOptions& o) { o.Tls.MinVersion = 0x7777; }, "minimum protocol version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ServerOptions options = TlsServer();
    c.Change(options);
    // Constructed outside the try block: bad settings must be reported by Start(), and a throwing
    // constructor would fail the test.
    Server server(options, [](const Request&, Reply&) {});
    try {
      server.Start();
      ADD_FAILURE() << "Start succeeded";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.Says), std::string::npos) << e.what();
    }
    EXPECT_TRUE(server.Ports().empty());
  }
}

TEST_F(ovHttpServerTls, ProtocolVersionsOutsideTheRangeAreRefused) {
  // In the first case the server starts at TLS 1.3 and the client stops at 1.2, so they share no
  // version. In the third the server speaks only 1.2, and a client without limits must settle on
  // it.
  struct Case {
    const char* Name;
    int ServerMin, ServerMax;
    ClientSide Client;
    bool Served;
  } cases[] = {
      {"client below the minimum", TLS1_3_VERSION, 0, {0, TLS1_2_VERSION}, false},
      {"client above the maximum", 0, TLS1_2_VERSION, {TLS1_3_VERSION, 0}, false},
      {"client at the minimum", TLS1_2_VERSION, TLS1_2_VERSION, {0, 0}, true},
      {"both by default", 0, 0, {0, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ServerOptions options = TlsServer();
    options.Tls.MinVersion = c.ServerMin;
    options.Tls.MaxVersion = c.ServerMax;
    Server server(options, [](const Request&, Reply& rep) { rep.Body = "ok"; });
    server.Start();
    const Outcome o = Exchange(server.Ports()[0], c.Client, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(o.Handshake, c.Served);
    EXPECT_EQ(o.Reply.Body, c.Served ? "ok" : "");
  }
}

TEST_F(ovHttpServerTls, ClientCertificateRequiredByVerifyMode) {
  ServerOptions options = TlsServer();
  options.Tls.RootCertFile = File("ca.pem");
  // SSL_VERIFY_PEER alone asks for a certificate but still lets in a client that has none; the
  // second flag makes that an error.
  options.Tls.VerifyMode = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
  options.Tls.VerifyDepth = 2;
  Server server(options, [](const Request&, Reply& rep) { rep.Body = "ok"; });
  server.Start();
  // Under TLS 1.3 the client may finish its side before the server refuses,
  // so the refusal shows as the missing reply.
  EXPECT_EQ(Exchange(server.Ports()[0], {}, "GET / HTTP/1.1\r\nHost: x\r\n\r\n").Reply.Status, 0);
  // Goes to the same server, so it also shows that the refused connection did not stop it serving.
  ClientSide withCert;
  withCert.WithCertificate = true;
  const Outcome o = Exchange(server.Ports()[0], withCert, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(o.Reply.Status, 200);
  EXPECT_EQ(o.Reply.Body, "ok");
}

}  // namespace
