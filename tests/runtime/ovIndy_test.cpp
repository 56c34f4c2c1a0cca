/*
 * Exercises the TovIndy helpers in both directions: option words become TLS and address settings,
 * replies are filled from text, response objects or published files, and incoming requests become
 * request objects. The reply and request tests call the helpers directly on plain structs, so they
 * need no socket. The published-file tests share a fixture that builds a folder tree and points
 * ORVENSYS at it. The client tests send real requests to a loopback server whose handler echoes
 * method and body, which lets the returned text show what was sent.
 */
#include "runtime/ovIndy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <sstream>

#include "runtime/ovConsoleTools.h"
#include "runtime/ovLoopbackServer.h"
#include "support/ovHttpTestClient.h"
#include "support/ovScopedEnv.h"
#include "support/ovTempFolder.h"

namespace {

namespace bhttp = boost::beast::http;
using ov::test::LoopbackServer;

// Unpacks a gzip body in one call, so the content must fit the 1 MiB buffer; with more, inflate
// would not reach Z_STREAM_END. The checks are EXPECT because gtest's ASSERT macros need a
// function that returns void.
std::string Inflate(const std::string& gz) {
  z_stream zs{};
  // 31 is the largest window, 15, plus 16, which makes zlib accept a gzip wrapper and nothing
  // else.
  EXPECT_EQ(inflateInit2(&zs, 31), Z_OK);
  std::string out(1 << 20, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  zs.avail_in = static_cast<uInt>(gz.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return out;
}

std::string HeaderOf(const ov::http::Reply& reply, const std::string& name) {
  for (const auto& [n, v] : reply.Headers)
    if (n == name) return v;
  return "<none>";
}

// --- TLS option words ----------------------------------------------------------------

TEST(TovIndy, SSLMethodWordsAreTrimmed) {
  // Case and surrounding blanks or tabs do not matter. A word that is not recognised, such as
  // "tls1.2", and the empty word both give TLS 1.1.
  const struct {
    const char16_t* word;
    TIdSSLVersion want;
  } cases[] = {
      {u"TLSv1_2", sslvTLSv1_2}, {u"tlsv1", sslvTLSv1},   {u"SSLv23", sslvSSLv23}, {u"sslv2", sslvSSLv2},
      {u"SSLv3", sslvSSLv3},     {u" TLSv1_2", sslvTLSv1_2}, {u"TLSv1_2\t", sslvTLSv1_2},
      {u"tls1.2", sslvTLSv1_1},  {u"", sslvTLSv1_1},
  };
  for (const auto& c : cases) EXPECT_EQ(TovIndy::GetSSLMethod(c.word), c.want) << ov::StringToUtf8(c.word);
}

TEST(TovIndy, SSLVersionSets) {
  // Each version's enum value serves as its position in the set.
  const auto set = [](std::initializer_list<TIdSSLVersion> versions) {
    TIdSSLVersions s;
    for (const auto v : versions) s.set(v);
    return s;
  };
  EXPECT_EQ(TovIndy::GetSSLVersions(u"[TLSv1_2]"), set({sslvTLSv1_2}));
  EXPECT_EQ(TovIndy::GetSSLVersions(u"TLSv1,TLSv1_2"), set({sslvTLSv1, sslvTLSv1_2}));
  // A blank after the comma no longer drops the second word to TLS 1.1.
  EXPECT_EQ(TovIndy::GetSSLVersions(u"TLSv1_1, TLSv1_2"), set({sslvTLSv1_1, sslvTLSv1_2}));
  // An empty text counts as one empty word and so gives TLS 1.1, while empty brackets give an
  // empty set. The trailing comma in the last case likewise adds an empty word, and with it TLS
  // 1.1.
  EXPECT_EQ(TovIndy::GetSSLVersions(u""), set({sslvTLSv1_1}));
  EXPECT_EQ(TovIndy::GetSSLVersions(u"[]"), set({}));
  EXPECT_EQ(TovIndy::GetSSLVersions(u"TLSv1_2,"), set({sslvTLSv1_2, sslvTLSv1_1}));
}

TEST(TovIndy, ModesVerifyFlagsAndAddressFamilies) {
  EXPECT_EQ(TovIndy::GetSSLMode(u"Both"), sslmBoth);
  EXPECT_EQ(TovIndy::GetSSLMode(u"client "), sslmClient);
  EXPECT_EQ(TovIndy::GetSSLMode(u"unassigned"), sslmUnassigned);
  // A word that names no other mode falls back to server mode.
  EXPECT_EQ(TovIndy::GetSSLMode(u"none"), sslmServer);
  // The digits read from the right: "011" sets bits 0 and 1, for peer and fail-if-no-cert, and
  // "101" sets bits 0 and 2, for peer and client-once. The "sslvrf" and "vrf" spellings both
  // count, but a bare "peer" sets nothing.
  EXPECT_EQ(TovIndy::GetSSLVerifyMode(u"sslvrfPeer,sslvrfFailIfNoPeerCert"), TIdSSLVerifyModeSet("011"));
  EXPECT_EQ(TovIndy::GetSSLVerifyMode(u"VRFCLIENTONCE VRFPEER"), TIdSSLVerifyModeSet("101"));
  EXPECT_EQ(TovIndy::GetSSLVerifyMode(u"peer"), TIdSSLVerifyModeSet());
  EXPECT_EQ(TovIndy::GetIPVersion("::1"), Id_IPv6);
  EXPECT_EQ(TovIndy::GetIPVersion("0.0.0.0"), Id_IPv4);
  EXPECT_EQ(TovIndy::GetIPVersion(""), Id_IPv4);
}

// --- Replies ------------------------------------------------------------------------------

TEST(TovIndy, ReasonTextsAndCharset) {
  // The blanks at the end of the 203 and 205 texts are part of the expected value. Codes without a
  // text of their own give "Unknown", and the code itself is still sent unchanged.
  const struct {
    int code;
    const char* reason;
  } cases[] = {{200, "OK"},           {203, "Non-authoritative Information "}, {205, "Reset Content "},
               {414, "Request-URI Too Long. 256 Chars max"}, {418, "Unknown"}, {100, "Unknown"}, {307, "Unknown"}};
  for (const auto& c : cases) {
    ov::http::Reply reply;
    ASSERT_TRUE(TovIndy::SetHTTPResponse(reply, c.code, "body", u"text/plain", u"UTF-8", false, 2));
    EXPECT_EQ(reply.Status, c.code);
    EXPECT_EQ(reply.Reason, c.reason);
    EXPECT_EQ(reply.Body, "body");
    EXPECT_EQ(reply.ContentEncoding, "");
  }
  ov::http::Reply reply;
  // The charset argument wins over a charset already in the content type. When the argument is
  // empty, as in the second call, the old parameter is removed, whatever its case, and other
  // parameters such as "q=1" stay.
  TovIndy::SetHTTPResponse(reply, 200, "", u"text/html; charset=ISO-8859-1", u"UTF-8", false, 0);
  EXPECT_EQ(reply.ContentType, "text/html; charset=UTF-8");
  TovIndy::SetHTTPResponse(reply, 200, "", u"text/xml;Charset=x; q=1", u"", false, 0);
  EXPECT_EQ(reply.ContentType, "text/xml; q=1");
}

TEST(TovIndy, GzipRepliesInflateToTheContentAtEveryLevel) {
  std::string content;
  for (int i = 0; i < 2000; ++i) content += "line " + std::to_string(i % 17) + "\n";
  std::size_t fastest = 0, maximum = 0;
  // Level 3 must come before 99 and -1, because those two are compared with the size recorded for
  // it: levels out of range compress like the maximum.
  for (const int level : {0, 1, 2, 3, 4, 99, -1}) {
    ov::http::Reply reply;
    TovIndy::SetHTTPResponse(reply, 200, content, u"text/plain", u"UTF-8", true, level);
    EXPECT_EQ(reply.ContentEncoding, "gzip");
    // A gzip header takes 10 bytes and the trailer 8, so no valid body is shorter than 18. Empty
    // content adds a 2-byte deflate stream, which gives the 20 checked at the end.
    ASSERT_GE(reply.Body.size(), 18u);
    EXPECT_EQ(reply.Body.substr(0, 2), "\x1f\x8b");
    EXPECT_EQ(Inflate(reply.Body), content) << level;
    if (level == 0) {
      EXPECT_GT(reply.Body.size(), content.size());  // stored blocks
    }
    if (level == 1) fastest = reply.Body.size();
    if (level == 3) maximum = reply.Body.size();
    if (level == 99 || level == -1) {
      EXPECT_EQ(reply.Body.size(), maximum);
    }
  }
  EXPECT_LE(maximum, fastest);
  ov::http::Reply empty;
  TovIndy::SetHTTPResponse(empty, 200, "", u"text/plain", u"", true, 2);
  EXPECT_EQ(Inflate(empty.Body), "");
  EXPECT_EQ(empty.Body.size(), 20u);  // gzip header and trailer of an empty deflate stream
}

TEST(TovIndy, CustomLinesAndResponseObjects) {
  ov::http::Reply reply;
  // Each custom line is split at its colon, and the blank after the colon is optional.
  TovIndy::SetHTTPResponse(reply, 201, "x", {"X-One: 1", "X-Two:two"}, u"text/plain", u"UTF-8");
  EXPECT_EQ(reply.Reason, "Created");
  EXPECT_EQ(HeaderOf(reply, "X-One"), "1");
  EXPECT_EQ(HeaderOf(reply, "X-Two"), "two");

  TovHTTPResponse response;
  response.Code = 404;
  response.ContentText = "gone";
  response.ContentType = u"text/xml";
  response.CharSet = "UTF-8";
  response.SetHeader(u"x-trace", "abc");
  ov::http::Reply fromObject;
  // The object's separate CharSet is joined to its ContentType, and its own headers are carried
  // over with their names spelled as they were set.
  TovIndy::SetHTTPResponse(fromObject, response);
  EXPECT_EQ(fromObject.Status, 404);
  EXPECT_EQ(fromObject.Body, "gone");
  EXPECT_EQ(fromObject.ContentType, "text/xml; charset=UTF-8");
  EXPECT_EQ(HeaderOf(fromObject, "x-trace"), "abc");
}

// --- Published files ---------------------------------------------------------------------

class PublishedFiles : public ::testing::Test {
 protected:
  PublishedFiles() : FEnv("ORVENSYS", FRoot.Path()) {
    std::filesystem::create_directories(FRoot.File("sys/pub/css"));
    FRoot.Write("sys/pub/css/site.css", "body{}");
    FRoot.Write("sys/pub/ab.txt", "ab");
    FRoot.Write("sys/pub/page.html", "<p/>");
    // This file and outside.txt lie above sys/pub and really exist, so a 404 for them cannot come
    // from a missing file.
    FRoot.Write("cfg/x.udl", "secret");
    FRoot.Write("outside.txt", "secret");
    // The two links differ in their target: link.txt leads out of sys/pub and must be refused,
    // inner.txt stays inside and is served.
    std::filesystem::create_symlink(FRoot.File("outside.txt"), FRoot.File("sys/pub/link.txt"));
    std::filesystem::create_symlink(FRoot.File("sys/pub/ab.txt"), FRoot.File("sys/pub/inner.txt"));
  }
  // The helper returns true for refused documents as well as served ones, so tests must look at
  // the status to tell them apart.
  ov::http::Reply Get(const std::string& document, TovConsoleTools* log = nullptr) {
    ov::http::Request request;
    request.Method = "GET";
    request.Document = document;
    request.PeerAddress = "127.0.0.1";
    ov::http::Reply reply;
    EXPECT_TRUE(TovIndy::SetHTTPResponse(request, reply, u"", 7, log));
    return reply;
  }
  // FRoot must stay declared before FEnv: members are built in this order, and FEnv's initialiser
  // reads FRoot's path.
  ov::test::TempFolder FRoot;
  ov::test::ScopedEnv FEnv;
};

TEST_F(PublishedFiles, ServesFilesWithTheirTypeAndExpiry) {
  const struct {
    const char* document;
    const char* body;
    const char* type;
  } cases[] = {
      {"/pub/css/site.css", "body{}", "text/css; charset=ISO-8859-1"},
      {"/pub/a?b.txt", "ab", "text/plain; charset=ISO-8859-1"},
      {"/pub/page.html", "<p/>", "text/html; charset=ISO-8859-1"},
      {"/pub/css\\site.css", "body{}", "text/css; charset=ISO-8859-1"},
      {"/pub/inner.txt", "ab", "text/plain; charset=ISO-8859-1"},  // a link that stays inside
  };
  // The odd paths in the table show how names are mapped: the "?" in "a?b.txt" is dropped, which
  // leads to ab.txt, and a backslash separates folders like a slash.
  for (const auto& c : cases) {
    const ov::http::Reply reply = Get(c.document);
    EXPECT_EQ(reply.Status, 200) << c.document;
    // Handed to the server open, to be streamed: not read into memory here.
    ASSERT_TRUE(reply.File) << c.document;
    EXPECT_EQ(reply.Body, "") << c.document;
    EXPECT_EQ(ov::test::ReplyBody(reply), c.body) << c.document;
    EXPECT_EQ(reply.ContentType, c.type) << c.document;
    EXPECT_NE(HeaderOf(reply, "Expires"), "<none>");
    EXPECT_TRUE(HeaderOf(reply, "Expires").ends_with(" GMT"));
  }
  // The suggested name is the bare file name, without the css folder.
  EXPECT_EQ(HeaderOf(Get("/pub/css/site.css"), "Content-Disposition"), "attachment; filename=\"site.css\";");
}

TEST_F(PublishedFiles, MissingFilesAndFoldersAnswer404) {
  // A FIFO would hold a plain open until someone writes to it.
  ASSERT_EQ(::mkfifo(FRoot.File("sys/pub/pipe.txt").c_str(), 0600), 0);
  // A missing file, a folder with or without its closing slash, and a pipe all get the same bare
  // 404, with no file handed over.
  for (const char* document : {"/pub/missing.txt", "/pub/css", "/pub/", "/pub", "/pub/pipe.txt"}) {
    const ov::http::Reply reply = Get(document);
    EXPECT_EQ(reply.Status, 404) << document;
    EXPECT_EQ(reply.Body, "") << document;
    EXPECT_FALSE(reply.File) << document;
  }
}

TEST_F(PublishedFiles, NothingOutsideTheRootIsServed) {
  // The server hands over the decoded document, so "%2e%2e" and "%2f" arrive
  // as ".." and "/"; "\" and a NUL come as they are.
  const std::string attempts[] = {
      "/pub/../../cfg/x.udl", "/pub/..\\..\\cfg\\x.udl", "/pub/css/../../../outside.txt",
      "/pub/link.txt",        std::string("/pub/ab.txt\0.css", 16), "/pub/..",
      "/pub/css/../../../../../../etc/passwd",
  };
  TovConsoleTools log;
  // The climbing paths are counted to hit real files: from sys/pub/css three steps up lead to
  // outside.txt. The NUL case gives its length, 11 + 1 + 4 = 16, because a plain literal would end
  // at the NUL and ask for ab.txt, which is served.
  for (const std::string& document : attempts) {
    const ov::http::Reply reply = Get(document, &log);
    EXPECT_EQ(reply.Status, 404) << document;
    EXPECT_EQ(reply.Body, "") << document;
    EXPECT_FALSE(reply.File) << document;
  }
}

// --- Request readers ---------------------------------------------------------------------

TEST(TovIndy, RequestUriAndRequestObject) {
  ov::http::Request request;
  request.Method = "post";
  request.Uri = "/a/b%20c/";
  request.Query = "a=1&q=2&User=x";
  request.Body = "a=1";
  request.PeerAddress = "10.0.0.7";
  // X-A comes twice, in different case and with blanks around the first name and value. The later
  // entry wins, so the lookup below gives "2".
  request.Headers = {{"Host", "h:1"}, {" X-A ", " 1 "}, {"x-a", "2"}, {"", "skipped"}, {"Content-Type", "text/xml"}};
  // Path and query are joined with "?" and the percent encoding is kept; decoding happens in the
  // path segments, where "b%20c" becomes "b c". The slash at the end adds no empty segment.
  EXPECT_EQ(TovIndy::GetRequestURI(request), u"/a/b%20c/?a=1&q=2&User=x");
  EXPECT_EQ(TovIndy::GetPostStreamString(request), "a=1");

  const auto object = TovIndy::GetHTTPRequestObject(request);
  EXPECT_EQ(object->CommandStr(), "POST");
  EXPECT_EQ(object->Command(), ovHC_Post);
  EXPECT_EQ(object->URI, "/a/b%20c/?a=1&q=2&User=x");
  ASSERT_EQ(object->URIPathSegments().Count(), 2);
  EXPECT_EQ(object->URIPathSegments()[1], u"b c");
  EXPECT_EQ(object->GetHeader(u"X-A"), "2");
  EXPECT_EQ(object->GetHeader(u"HOST"), "h:1");
  EXPECT_EQ(object->ContentType, u"text/xml");
  EXPECT_EQ(object->IP(), u"10.0.0.7");
  EXPECT_EQ(object->ContentText, "a=1");
  EXPECT_EQ(object->GetURIQueryItem(u"user"), u"x");
  EXPECT_EQ(object->GetURIQueryItem(u"Q"), u"2");

  // Paths made of slashes alone have no segments, but an empty segment between two named ones is
  // kept.
  const struct {
    const char* uri;
    std::vector<String> segments;
  } paths[] = {{"/", {}}, {"//", {}}, {"/a//b", {u"a", u"", u"b"}}};
  for (const auto& p : paths) {
    request.Uri = p.uri;
    const auto o = TovIndy::GetHTTPRequestObject(request);
    std::vector<String> got;
    for (int i = 0; i < o->URIPathSegments().Count(); ++i) got.push_back(o->URIPathSegments()[i]);
    EXPECT_EQ(got, p.segments) << p.uri;
  }
}

// --- Client calls -------------------------------------------------------------------------

LoopbackServer::Response Answer(bhttp::status status, std::string body) {
  // Beast writes HTTP/1.1 as 11.
  LoopbackServer::Response response{status, 11};
  response.set("X-Custom", "yes");
  response.set(bhttp::field::content_type, "text/plain");
  response.body() = std::move(body);
  return response;
}

TEST(TovIndy, ClientCallsAgainstALoopbackServer) {
  // Two targets give fixed answers and the rest echo "METHOD:body", so a GET without a body comes
  // back as "GET:".
  LoopbackServer server([](const LoopbackServer::Request& request) {
    const std::string target(request.target());
    if (target == "/empty") return Answer(bhttp::status::no_content, "");
    if (target == "/missing") return Answer(bhttp::status::not_found, "nope");
    return Answer(bhttp::status::ok, std::string(request.method_string()) + ":" + request.body());
  });
  int code = 0;
  AnsiString raw;
  EXPECT_EQ(TovIndy::HTTPGet(ov::Utf8ToString(server.Url("/x")), code, raw, ovHHT_Raw), "GET:");
  EXPECT_EQ(code, 200);
  EXPECT_NE(raw.find("X-Custom: yes\r\n"), AnsiString::npos);
  EXPECT_NE(raw.find("Content-Type: text/plain\r\n"), AnsiString::npos);
  // The custom form leaves out standard headers such as Content-Type, which the raw form above
  // includes.
  TovIndy::HTTPGet(ov::Utf8ToString(server.Url("/x")), code, raw, ovHHT_Custom);
  EXPECT_NE(raw.find("X-Custom: yes\r\n"), AnsiString::npos);
  EXPECT_EQ(raw.find("Content-Type"), AnsiString::npos);

  EXPECT_EQ(TovIndy::HTTPGet(ov::Utf8ToString(server.Url("/empty")), code), "");
  EXPECT_EQ(code, 204);

  // Both are reset because the earlier calls left values behind; raw already held "X-Custom: yes".
  // The checks after the catch thus prove that status and headers are filled in before the
  // exception is raised.
  code = 0;
  raw.clear();
  try {
    TovIndy::HTTPGet(ov::Utf8ToString(server.Url("/missing")), code, raw, ovHHT_Raw);
    ADD_FAILURE() << "no exception for 404";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "HTTP response code 404 - Not Found");
  }
  EXPECT_EQ(code, 404);
  EXPECT_NE(raw.find("X-Custom: yes"), AnsiString::npos);

  EXPECT_EQ(TovIndy::HTTPPost(ov::Utf8ToString(server.Url("/p")), "a=1", u"application/x-www-form-urlencoded", code),
            "POST:a=1");
  std::istringstream stream("streamed");
  EXPECT_EQ(TovIndy::HTTPPut(ov::Utf8ToString(server.Url("/p")), stream, u"text/plain", code), "PUT:streamed");
  // The PUT is the latest request at this point, so back() shows the headers it was sent with. The
  // emptiness check must stop the test first, as back() on an empty list is undefined.
  const auto requests = server.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back()[bhttp::field::content_type], "text/plain");
  EXPECT_EQ(requests.back()[bhttp::field::user_agent], "ORVEN 5.2");

  // This overload writes the body to the caller's stream and returns a success flag instead of the
  // text.
  std::ostringstream file;
  EXPECT_TRUE(TovIndy::HTTPGet(ov::Utf8ToString(server.Url("/f")), file, code, raw, ovHHT_Raw));
  EXPECT_EQ(file.str(), "GET:");
}

TEST(TovIndy, ClientCallToAClosedPortRaisesWithoutAStatus) {
  // The inner block ends the server's life but keeps its port number, which leaves an address
  // where nothing should be listening.
  std::uint16_t port;
  {
    LoopbackServer gone([](const LoopbackServer::Request&) { return Answer(bhttp::status::ok, ""); });
    port = gone.Port();
  }
  // Starting from 7 shows that the call itself sets the code to 0 when no response arrives.
  int code = 7;
  EXPECT_THROW(TovIndy::HTTPGet(u"http://127.0.0.1:" + ov::IntToStr(port) + u"/", code), ov::http::ClientError);
  EXPECT_EQ(code, 0);
}

}  // namespace
