/*
 * Checks the URL, address, header and multipart helpers of TovNet on fixed inputs, and its HTTP
 * client calls against a LoopbackServer on this machine. The tests share no state, and a failure
 * inside a table loop prints the input that caused it. The client test sees the traffic from two
 * sides: the server echoes method, body size and one header into its answer, and it keeps the
 * whole requests for reading afterwards. Uploads take their files from a temporary folder, which
 * also shows whether a sent file was deleted.
 */
#include "runtime/ovNet.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "runtime/ovLoopbackServer.h"
#include "support/ovTempFolder.h"

namespace {

namespace bhttp = boost::beast::http;
using ov::test::LoopbackServer;

TEST(TovNet, UrlParameterLookups) {
  // Starts with a value other than the expected one, so the check below shows that the parser sets
  // it.
  TovEncoding encoding = ovENC_Mega;
  const TovUrlParams params = TovNet::ParseUrlParams("User=bob&a=1&a=2&flag&encoding=foo", encoding);
  EXPECT_EQ(encoding, ovENC_None);
  // The repeated "a", the bare "flag" and "encoding" itself all stay in the list.
  ASSERT_EQ(params.size(), 5u);
  // Names match in either case but are not trimmed, so "user " is unknown. The first of two equal
  // names wins, and a name without "=" exists with an empty value, which is returned instead of
  // the default.
  const struct {
    const char16_t* name;
    const char16_t* want;
    bool exists;
  } cases[] = {{u"user", u"bob", true}, {u"USER", u"bob", true}, {u"user ", u"x", false},
               {u"a", u"1", true},      {u"flag", u"", true},    {u"none", u"x", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(TovNet::GetUrlParamValue(c.name, params, u"x"), c.want) << ov::StringToUtf8(c.name);
    EXPECT_EQ(TovNet::UrlParamExists(c.name, params), c.exists) << ov::StringToUtf8(c.name);
  }
  EXPECT_EQ(TovNet::GetRawUrlParamValue(u"a", params, "d"), "1");
  EXPECT_EQ(TovNet::GetRawUrlParamValue(u"zz", params, "d"), "d");
  // 6 is the highest number accepted; 7 throws instead of falling back to some encoding.
  EXPECT_EQ(TovNet::CipherEncodingToEncoding(6), ovENC_Internal);
  EXPECT_THROW(TovNet::CipherEncodingToEncoding(7), Exception);
}

TEST(TovNet, BuildsUrls) {
  // A slash is added where the root has none. The overload with parameters keeps a slash that the
  // target brings along, giving "//x", while the two-argument overload merges the two.
  EXPECT_EQ(TovNet::BuildUrl(u"http://h:1", u"x", {}, ovENC_None), "http://h:1/x");
  EXPECT_EQ(TovNet::BuildUrl(u"http://h:1/", u"x", {}, ovENC_None), "http://h:1/x");
  EXPECT_EQ(TovNet::BuildUrl(u"http://h:1/", u"/x", {u"a=b c"}, ovENC_None), "http://h:1//x?a=b%20c");
  EXPECT_EQ(TovNet::BuildUrl(u"http://h:1/", u"/x"), "http://h:1/x");
  // An empty target drops the parameters as well, so the encoding never comes into play.
  EXPECT_EQ(TovNet::BuildUrl(false, u"h", 4410, u"", {u"a=1"}, ovENC_Mega), "http://h:4410");
  // Port 0 leaves the port out of the URL.
  EXPECT_EQ(TovNet::BuildUrl(true, u"h", 0, u"p", {u"a=1"}, ovENC_None), "https://h/p?a=1");
  // The AnsiStringView overload puts a slash before the target whatever it holds: "/p" becomes
  // "//p" and an empty target becomes "/".
  EXPECT_EQ(TovNet::BuildUrl(false, u"h", 8, AnsiStringView("/p")), "http://h:8//p");
  EXPECT_EQ(TovNet::BuildUrl(false, u"h", 8, AnsiStringView("")), "http://h:8/");
  EXPECT_THROW(TovNet::BuildUrl(u"http://h", u"x", {u"a=1"}, ovENC_DCW), Exception);
  const AnsiString local = TovNet::BuildUrl(false, u"", 4410, u"", {}, ovENC_None);
  EXPECT_TRUE(local.starts_with("http://") && local.ends_with(":4410") && local.size() > 12) << local;
}

TEST(TovNet, UrlCodings) {
  // The encoders differ in what they leave alone: EncodeUrlPart escapes "~", EncodeUrlPartW keeps
  // "*", and PercentEncode keeps "/" and "~".
  EXPECT_EQ(TovNet::EncodeUrlPart("a b~"), "a%20b%7E");
  EXPECT_EQ(TovNet::EncodeUrlPartW(u"a b*%"), "a%20b*%25");
  // Characters outside ASCII are escaped as their UTF-8 bytes: U+00E4 becomes C3 A4.
  EXPECT_EQ(TovNet::EncodeUrlPartW(u"\u00e4"), "%C3%A4");
  EXPECT_EQ(TovNet::PercentEncode(u"a b/~"), "a%20b/~");
  // One pass, digits of either case, each escape decoded once.
  EXPECT_EQ(TovNet::DecodeUrlPart("A%41%2f"), "AA/");
  EXPECT_EQ(TovNet::DecodeUrlPart("%2541"), "%41");
  EXPECT_EQ(TovNet::DecodeUrlPart("%2520"), "%20");
  // Only a percent sign with two hex digits after it is an escape. "%e4" becomes one byte, while
  // "%%", "%4%", "%zz" and the "%4" cut off at the end are copied as they stand.
  EXPECT_EQ(TovNet::DecodeUrlPart("%e4%%4%zz%4"), "\xE4%%4%zz%4");
  // A plus sign stays a plus sign; it is not read as a blank.
  EXPECT_EQ(TovNet::DecodeUrlPart("+%2B"), "++");
  // PercentDecode also takes the "%uXXXX" form and returns wide text.
  EXPECT_EQ(TovNet::PercentDecode("%u00e4%41%zz%"), u"\u00e4A%zz%");
  EXPECT_EQ(TovNet::PercentDecode("%2541"), u"%41");
  // Unlike DecodeUrlPart, this decoder accepts a single digit at the end of the text: "%4" gives
  // the character 4.
  EXPECT_EQ(TovNet::PercentDecode("a%4"), String(u"a\x04"));
  // Escaped bytes are put together as UTF-8, so two escapes give one character here.
  EXPECT_EQ(TovNet::PercentDecode("%C3%A4"), u"\u00e4");
}

TEST(TovNet, UrlParts) {
  EXPECT_TRUE(TovNet::CheckHTTPResponseCode(299));
  EXPECT_FALSE(TovNet::CheckHTTPResponseCode(300));
  EXPECT_FALSE(TovNet::CheckHTTPResponseCode(199));
  EXPECT_EQ(TovNet::CheckRootUrlSuffix(u""), u"");
  EXPECT_EQ(TovNet::CheckRootUrlSuffix(u"http://h"), u"http://h/");
  EXPECT_TRUE(TovNet::IsHTTPSUrl(u"HTTPS://h"));
  // Port 0 means that the URL names no usable port, for https too; the scheme's usual port is not
  // filled in. The server name and the path still come out when the port is bad.
  const struct {
    const char16_t* url;
    std::uint16_t port;
    const char16_t* server;
    const char16_t* path;
  } cases[] = {
      {u"https://h", 0, u"h", u"/"},
      {u"http://h:8/a/b?c=1", 8, u"h", u"/a/b?c=1"},
      {u"http://h:65535/", 65535, u"h", u"/"},
      // Out of range is no port at all, not the port it truncates to.
      {u"http://h:65536/", 0, u"h", u"/"},
      {u"http://h:70000/", 0, u"h", u"/"},
      {u"http://h:-1/", 0, u"h", u"/"},
      {u"http://h:x/", 0, u"h", u"/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TovNet::GetPortFromUrl(c.url), c.port) << ov::StringToUtf8(c.url);
    EXPECT_EQ(TovNet::GetServerFromUrl(c.url), c.server) << ov::StringToUtf8(c.url);
    EXPECT_EQ(TovNet::GetPathFromUrl(c.url), c.path) << ov::StringToUtf8(c.url);
  }
}

TEST(TovNet, AddressPatterns) {
  const TovIPAddress v4 = TovNet::GetIPFromStr(u" 192.168.1.* ");
  EXPECT_EQ(v4.Address, u"192.168.1.*");
  EXPECT_EQ(v4.IPType, ovIPv4);
  // The array has eight places for either kind of address. A "*" and a place that the text does
  // not fill both hold -1.
  EXPECT_EQ(v4.OctetArray, (std::vector<std::int32_t>{192, 168, 1, -1, -1, -1, -1, -1}));
  const TovIPAddress v6 = TovNet::GetIPFromStr(u"fe80::1");
  EXPECT_EQ(v6.IPType, ovIPv6);
  // The text is only split at its colons: "fe80", an empty group that counts as 0, and "1". The
  // "::" is not expanded here, so this array is not the full address.
  EXPECT_EQ(v6.OctetArray, (std::vector<std::int32_t>{0xFE80, 0, 1, -1, -1, -1, -1, -1}));
  EXPECT_EQ(TovNet::GetIPFromStr(u"host").IPType, ovIPUnknown);

  TovIPRanges list;
  EXPECT_TRUE(TovNet::GetIPListFromStr(u"10.0.0.1; 10.0.0.2", list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].Address, u"10.0.0.2");
  // The list is emptied first, so results of an earlier call do not linger.
  TovNet::GetIPListFromStr(u"", list);
  EXPECT_TRUE(list.empty());
  TovNet::GetIPListFromStr(u"1.1.1.1,,2.2.2.2\r\n3.3.3.3", list);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[1].IPType, ovIPUnknown);

  TovIPRanges ranges;
  TovNet::GetIPListFromStr(u"10.1", ranges);
  // "10.1" is a pattern cut short: the two missing parts match anything.
  EXPECT_TRUE(TovNet::IsIPInRange(u"10.1.2.3", ranges));
  // An IPv4 peer reported through an IPv6 socket matches in its IPv4 form.
  EXPECT_TRUE(TovNet::IsIPInRange(u"::ffff:10.1.2.3", ranges));
  EXPECT_FALSE(TovNet::IsIPInRange(u"localhost", ranges));
  TovNet::GetIPListFromStr(u"10.1.2.4,::1", ranges);
  EXPECT_FALSE(TovNet::IsIPInRange(u"10.1.2.3", ranges));
  EXPECT_TRUE(TovNet::IsIPInRange(u"::1", ranges));
}

TEST(TovNet, IPv6RangesCompareAllEightGroups) {
  // Addresses are compared in their expanded form, so the spelling of either side does not matter.
  // A "*" stands for one group: "fe80::*" leaves the last group open, and "fe80::1:5" fails
  // because its seventh group is 1 instead of 0.
  const struct {
    const char16_t* List;
    const char16_t* IP;
    bool InRange;
  } cases[] = {
      {u"::1", u"::1", true},
      {u"::1", u"0:0:0:0:0:0:0:1", true},
      {u"0:0:0:0:0:0:0:1", u"::1", true},
      {u"0000:0000:0000:0000:0000:0000:0000:0001", u"::0001", true},
      {u"::1", u"0:0:1:0:0:0:0:5", false},  // no pattern "0, 0, 1, *"
      {u"::1", u"::2", false},
      {u"fe80::1", u"FE80:0:0:0:0:0:0:1", true},
      {u"fe80::1", u"fe80:1::", false},
      {u"fe80::", u"fe80::1", false},
      {u"fe80::*", u"fe80::5", true},
      {u"fe80::*", u"fe80::1:5", false},
      {u"fe80:*::1", u"fe80:7::1", true},
      {u"fe80:*:*:*:*:*:*:*", u"fe80::1:2:3", true},
      {u"2001:db8:*:*:*:*:*:*", u"2001:db9::1", false},
      {u"fe80:0", u"fe80:0:1:2:3:4:5:6", true},  // a pattern cut short: the missing groups match anything
      {u"10.0.0.1", u"::ffff:10.0.0.1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ov::StringToUtf8(String(c.List) + u" / " + c.IP));
    TovIPRanges ranges;
    TovNet::GetIPListFromStr(c.List, ranges);
    EXPECT_EQ(TovNet::IsIPInRange(c.IP, ranges), c.InRange);
  }
}

TEST(TovNet, LocalHost) {
  const struct {
    const char16_t* ip;
    bool local;
  } cases[] = {{u"127.0.0.1", true},
               {u"LOCALHOST", true},
               {u"::1", true},
               {u"0:0:0:0:0:0:0:1", true},
               {u"0000:0000:0000:0000:0000:0000:0000:0001", true},
               {u"::0001", true},  // the same address as "::1"
               {u"::ffff:127.0.0.1", true},
               {u" 127.0.0.1", false},
               {u"127.0.0.2", false},
               {u"::2", false},
               {u"", false}};
  for (const auto& c : cases) EXPECT_EQ(TovNet::IsLocalHost(c.ip), c.local) << ov::StringToUtf8(c.ip);
}

TEST(TovNet, LocalAddressesAndFreePorts) {
  TStringList list;
  // A machine may have no address to list, so the entries are checked only if the call succeeds.
  if (TovNet::GetLocalIP(list)) {
    for (int i = 0; i < list.Count(); ++i) EXPECT_EQ(TovNet::GetIPFromStr(list[i]).IPType, ovIPv4);
  }
  EXPECT_FALSE(TovNet::GetSingleLocalIP().empty());
  // The server holds its port until the end of the test, which makes that port reliably taken.
  LoopbackServer busy([](const LoopbackServer::Request&) { return LoopbackServer::Response{}; });
  EXPECT_FALSE(TovNet::PortIsFree(busy.Port()));
  // 70000 is above 65535, the highest port, and is reported as not free.
  EXPECT_FALSE(TovNet::PortIsFree(70000));
}

TEST(TovNet, XmlTextsAndRawHeaders) {
  String text = u"a\tb\nc\r\x01";
  // With true, the tab and the control character each become a blank, while both line end
  // characters stay.
  EXPECT_TRUE(TovNet::PrepareXMLString(text, true));
  EXPECT_EQ(text, u"a b\nc\r ");
  text = u"a<b & \"c\" 'd'>";
  EXPECT_TRUE(TovNet::PrepareXMLString(text, false));
  // Each character is replaced once: a second pass over the ampersands would turn "&lt;" into
  // "&amp;lt;".
  EXPECT_EQ(text, u"a&lt;b &amp; &quot;c&quot; &apos;d&apos;&gt;");

  const AnsiString header = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 12";
  EXPECT_EQ(TovNet::GetHttpRawHeaderValue("content-type", header), "text/xml");
  // The end of a header's name is enough to find it, and the last line needs no line end.
  EXPECT_EQ(TovNet::GetHttpRawHeaderValue("Length", header), "12");
  EXPECT_EQ(TovNet::GetHttpRawHeaderValue("X-None", header), "");
}

TEST(TovNet, MultiPartBodies) {
  // The line end before a boundary belongs to the boundary, so "one" comes back without it, while
  // the one inside "two\r\nlines" is kept.
  const AnsiString body =
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"first\"\r\n\r\n"
      "one\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"Second\"\r\n\r\n"
      "two\r\nlines\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"upload\"; filename=\"a.txt\"\r\n"
      "Content-Type: Text/Plain\r\n\r\n"
      "file bytes\r\n"
      "--XyZ--\r\n";
  TMultiParts parts;
  ASSERT_TRUE(TovNet::ParseMultiPartData(body, parts, true));
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].Name, "first");
  EXPECT_EQ(parts[0].Data, "one");
  EXPECT_EQ(parts[1].Data, "two\r\nlines");
  EXPECT_EQ(parts[2].FileName, u"a.txt");
  // CType is stored in lower case; the header value read below keeps the case it was sent in.
  EXPECT_EQ(parts[2].CType, "text/plain");
  EXPECT_EQ(parts[2].Data, "file bytes");
  EXPECT_EQ(TovNet::GetMultiPartData(parts, "SECOND", "d"), "two\r\nlines");
  EXPECT_EQ(TovNet::GetMultiPartData(parts, "third", "d"), "d");
  EXPECT_EQ(TovNet::GetMultiPartHeaderValue(parts[2], u"content-type", u"x"), u"Text/Plain");

  TMultiParts open;
  ASSERT_TRUE(TovNet::ParseMultiPartData("--B\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\ndata", open, false));
  ASSERT_EQ(open.size(), 1u);
  // Without a closing boundary the part is still listed, but its data stays empty.
  EXPECT_EQ(open[0].Data, "");
  EXPECT_FALSE(TovNet::ParseMultiPartData("", open, false));
}

TEST(TovNet, ClientCallsWithRawHeadersAndUploads) {
  // The body names the method and the number of bytes received, and X-Got returns the X-Req
  // header, so the answer alone tells what the client sent.
  LoopbackServer server([](const LoopbackServer::Request& request) {
    LoopbackServer::Response response{request.target() == "/fail" ? bhttp::status::forbidden : bhttp::status::ok, 11};
    response.set("X-Got", std::string(request["X-Req"]));
    response.body() = std::string(request.method_string()) + ":" + std::to_string(request.body().size());
    return response;
  });
  const String base = u"http://127.0.0.1:" + ov::IntToStr(server.Port());
  int code = 0;
  AnsiString header;
  EXPECT_EQ(TovNet::HTTPGet(base + u"/g", code, "X-Req: v1\r\n", header), "GET:0");
  EXPECT_EQ(code, 200);
  EXPECT_TRUE(header.starts_with("HTTP/1.1 200 OK\r\n")) << header;
  EXPECT_EQ(TovNet::GetHttpRawHeaderValue("x-got", header), "v1");
  // Any status is a result here.
  EXPECT_EQ(TovNet::HTTPGet(base + u"/fail", code), "GET:0");
  EXPECT_EQ(code, 403);
  // The last argument replaces the default method PUT.
  EXPECT_EQ(TovNet::HTTPPutBuffer(base + u"/b", "12345", code, "", header, "PATCH"), "PATCH:5");
  EXPECT_EQ(TovNet::HTTPPutBuffer(base + u"/b", "12", code), "PUT:2");

  ov::test::TempFolder folder;
  const String big = ov::Utf8ToString(folder.Write("big.bin", std::string(10000, 'z')));
  const String empty = ov::Utf8ToString(folder.Write("empty.bin", ""));
  std::vector<std::uint32_t> progress;
  const TovHTTPProgressProc track = [&](const String&, std::uint32_t sent, std::uint32_t total, bool&) {
    progress.push_back(sent);
    EXPECT_EQ(total, 10000u);
  };
  EXPECT_TRUE(TovNet::HTTPPutFile(base + u"/u", big, code, track, false));
  EXPECT_EQ(code, 200);
  // The callback gets the running total after each block of 4096 bytes: 4096, 8192, then the
  // remaining 1808 make 10000.
  EXPECT_EQ(progress, (std::vector<std::uint32_t>{4096, 8192, 10000}));
  EXPECT_EQ(server.Requests().back().body(), std::string(10000, 'z'));

  const TovHTTPProgressProc stop = [](const String&, std::uint32_t, std::uint32_t, bool& abort) { abort = true; };
  // Setting abort makes the call return false, and the file stays even though the last argument
  // asks for its deletion.
  EXPECT_FALSE(TovNet::HTTPPutFile(base + u"/u", big, code, stop, true));
  EXPECT_TRUE(folder.Exists("big.bin"));

  // The result says that the exchange took place, not that the server agreed; the status has to be
  // read from code. An empty file is sent like any other, and a null callback is allowed.
  EXPECT_TRUE(TovNet::HTTPPutFile(base + u"/fail", empty, code, nullptr, true));
  EXPECT_EQ(code, 403);
  EXPECT_TRUE(folder.Exists("empty.bin"));  // kept: no 2xx
  EXPECT_TRUE(TovNet::HTTPPutFile(base + u"/u", empty, code, nullptr, true));
  EXPECT_FALSE(folder.Exists("empty.bin"));

  try {
    TovNet::HTTPPutFile(base + u"/u", ov::Utf8ToString(folder.File("missing.bin")), code, nullptr, false);
    ADD_FAILURE() << "no exception for a missing file";
  } catch (const Exception& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("file handle exception code ")) << e.what();
  }
}

}  // namespace
