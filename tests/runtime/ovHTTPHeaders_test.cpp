/*
 * Checks the HTTP message objects by setting fields and headers and reading back what they store
 * or derive. Header and query lookups ignore case, command words map to enum values and back, and
 * RawHeader turns the fields into header text. No server or network takes part, and each test
 * builds its own object.
 */
#include "runtime/ovHTTPHeaders.h"

#include <gtest/gtest.h>

#include "base/crypto/ovBase64.h"
#include "support/ovTempFolder.h"

namespace {

TEST(TovHTTPHeaders, HeadersMatchWithoutRegardToCase) {
  TovHTTPResponse response;
  response.SetHeader(u"content-type", "a");
  response.SetHeader(u"Content-Type", "b");
  // The second call replaces the first entry along with its spelling, so the name list below holds
  // "Content-Type" and not "content-type".
  EXPECT_EQ(response.Headers().Count(), 1);
  EXPECT_EQ(response.GetHeader(u"CONTENT-TYPE"), "b");
  EXPECT_EQ(response.GetHeader(u"X-Never"), "");
  std::unique_ptr<TStringList> names;
  response.GetHeaderList(names);
  ASSERT_EQ(names->Count(), 1);
  EXPECT_EQ((*names)[0], u"Content-Type");

  // Clear empties the code, the content and the headers but leaves CharSet as it was set.
  response.CharSet = "UTF-8";
  response.ContentText = "x";
  response.Clear();
  EXPECT_EQ(response.Code, 0);
  EXPECT_EQ(response.CharSet, "UTF-8");
  EXPECT_EQ(response.ContentText, "");
  EXPECT_EQ(response.Headers().Count(), 0);
}

TEST(TovHTTPHeaders, CommandWords) {
  TovHTTPRequest request;
  EXPECT_EQ(request.Command(), ovHC_Unknown);
  request.SetCommandStr("post");
  EXPECT_EQ(request.CommandStr(), "POST");
  EXPECT_EQ(request.Command(), ovHC_Post);
  // A word without an enum value is kept as text while Command falls back to ovHC_Unknown.
  request.SetCommandStr("FOO");
  EXPECT_EQ(request.CommandStr(), "FOO");
  EXPECT_EQ(request.Command(), ovHC_Unknown);
  request.SetCommandStr("options");
  EXPECT_EQ(request.Command(), ovHC_Options);
  // The mapping back is not one to one: ovHC_Option also gives "OPTIONS", and both ovHC_Unknown
  // and ovHC_None give "PUT".
  const struct {
    TovHTTPCommands command;
    const char* word;
  } cases[] = {{ovHC_Option, "OPTIONS"}, {ovHC_Unknown, "PUT"}, {ovHC_None, "PUT"},
               {ovHC_Propfind, "PROPFIND"}, {ovHC_View, "VIEW"}, {ovHC_Head, "HEAD"}};
  for (const auto& c : cases) {
    request.SetCommand(c.command);
    EXPECT_EQ(request.CommandStr(), c.word);
  }
}

TEST(TovHTTPHeaders, QueryItems) {
  TovHTTPRequest request;
  request.SetURIQueryItem(u"User", u"a");
  request.SetURIQueryItem(u"USER", u"b");
  EXPECT_EQ(request.GetURIQueryItem(u"user"), u"b");
  EXPECT_EQ(request.GetURIQueryItem(u"none"), u"");
  std::unique_ptr<TStringList> names;
  request.GetQueryList(names);
  ASSERT_EQ(names->Count(), 1);
  // Query names are listed in lower case, whichever spelling set them.
  EXPECT_EQ((*names)[0], u"user");
}

TEST(TovHTTPHeaders, RawHeaderOfARequest) {
  TovHTTPRequest request;
  AnsiString raw = request.RawHeader();
  EXPECT_NE(raw.find("Content-Length: 0\r\n"), AnsiString::npos) << raw;
  EXPECT_NE(raw.find("Content-Type: application/octet-stream\r\n"), AnsiString::npos);
  EXPECT_NE(raw.find("User-Agent: ORVEN 5.2\r\n"), AnsiString::npos);
  EXPECT_NE(raw.find("Accept-Encoding: gzip\r\n"), AnsiString::npos);
  // The header carries the digest as 32 hex digits in Base64, which makes 44 characters; the 16
  // raw bytes would give 24. The decoded text is the MD5 of empty content.
  EXPECT_EQ(request.GetHeader(u"Content-MD5").size(), 44u);
  EXPECT_EQ(TovBase64::Base64ToStr(request.GetHeader(u"Content-MD5")), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_TRUE(request.GetHeader(u"Date").ends_with(" GMT"));
  EXPECT_EQ(raw.find("Authorization"), AnsiString::npos);

  // No ContentType has been set, so the default follows the command: it was
  // application/octet-stream above and becomes multipart/form-data for POST.
  request.SetCommand(ovHC_Post);
  request.Authentication().AuthType = ovHAT_Basic;
  request.Authentication().UserName = u"u";
  request.Authentication().Password = u"p";
  request.ContentText = "abc";
  raw = request.RawHeader();
  EXPECT_NE(raw.find("Content-Type: multipart/form-data\r\n"), AnsiString::npos);
  EXPECT_NE(raw.find("Content-Length: 3\r\n"), AnsiString::npos);
  // "dTpw" is the Base64 form of "u:p".
  EXPECT_NE(raw.find("Authorization: Basic dTpw\r\n"), AnsiString::npos);
}

TEST(TovHTTPHeaders, HttpDateAndFiles) {
  EXPECT_EQ(ov::HttpDate(EncodeDateTime(2026, 12, 9, 14, 5, 0, 0)), "Wed, 09 Dec 2026 14:05:00 GMT");
  ov::test::TempFolder folder;
  TovHTTPRequest request;
  // Loading a file fills the content and also sets ContentType from the extension.
  request.LoadFromFile(ov::Utf8ToString(folder.Write("a.css", "body{}")));
  EXPECT_EQ(request.ContentText, "body{}");
  EXPECT_EQ(request.ContentType, u"text/css");
}

}  // namespace
