/*
 * Connects the HTTP server and client of the platform layer with the runtime's own types. On the
 * server side GetHTTPRequestObject unpacks a request into a TovHTTPRequest, and the
 * SetHTTPResponse forms fill a reply: those with content end in one common form, while the file
 * form confines request paths to the published folder and attaches an open file. On the client
 * side the HTTPGet, HTTPPut and HTTPPost forms all pass through ClientCall, which reports failure
 * by exception. Small readers turn TLS option words into values. No state is kept between calls.
 */
#include "runtime/ovIndy.h"

#include <zlib.h>

#include <filesystem>
#include <istream>
#include <iterator>
#include <ostream>

#include "base/system/ovDateTime.h"
#include "base/system/ovFiles.h"
#include "base/system/ovOrven.h"
#include "base/system/ovToolsEvo2.h"
#include "base/text/ovExceptions.h"
#include "base/text/ovStrings.h"
#include "platform/ovHttpClient.h"
#include "runtime/ovConsoleTools.h"
#include "runtime/ovNet.h"

namespace {

struct ReasonText {
  int Code;
  const char* Text;
};

// Sent exactly as written, trailing blanks included: peers compare them.
constexpr ReasonText kReasonTexts[] = {
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-authoritative Information "},
    {204, "No Content"},
    {205, "Reset Content "},
    {206, "Partial Content"},
    {301, "Moved Permanently"},
    {302, "Moved Temporarily"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method not allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Long"},
    {414, "Request-URI Too Long. 256 Chars max"},
    {415, "Unsupported Media Type"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway timeout"},
    {505, "HTTP version not supported"},
};

// Header fields a client reads into its own properties; the rest are the
// reply's custom lines.
constexpr std::string_view kStandardReplyFields[] = {
    "CONTENT-TYPE", "CONTENT-LENGTH", "CONTENT-ENCODING", "CONTENT-LANGUAGE", "CONTENT-RANGE",
    "CONTENT-DISPOSITION", "CONTENT-VERSION", "DATE", "EXPIRES", "LAST-MODIFIED",
    "ETAG", "SERVER", "CONNECTION", "PROXY-CONNECTION", "TRANSFER-ENCODING",
    "LOCATION", "CACHE-CONTROL", "PRAGMA", "ACCEPT-RANGES", "WWW-AUTHENTICATE",
    "PROXY-AUTHENTICATE",
};

// Level 0 stores without compression, 1 is fastest, 2 is zlib's default, and any other number
// gives the best compression.
AnsiString Gzip(AnsiStringView content, int compressionLevel) {
  int level = Z_BEST_COMPRESSION;
  if (compressionLevel == 0) level = Z_NO_COMPRESSION;
  if (compressionLevel == 1) level = Z_BEST_SPEED;
  if (compressionLevel == 2) level = Z_DEFAULT_COMPRESSION;
  z_stream zs{};
  // Window bits of 31 are 15 for the largest window plus 16, which makes zlib write a gzip header
  // and trailer instead of its own.
  if (deflateInit2(&zs, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw Exception("gzip compression failed");
  // Sized by deflateBound, so a single deflate call with Z_FINISH can take the whole input;
  // anything but Z_STREAM_END is then an error.
  AnsiString out(deflateBound(&zs, static_cast<uLong>(content.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  zs.avail_in = static_cast<uInt>(content.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  // Released before the result is tested, so the throw below does not leak the zlib state.
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw Exception("gzip compression failed");
  return out;
}

// ContentType without any "charset" parameter, then Charset.
AnsiString TypeWithCharset(StringView contentType, StringView charset) {
  const AnsiString type = ov::StringToUtf8(contentType);
  AnsiString result;
  std::size_t start = 0;
  // The last piece has no semicolon and ends at the size; start then becomes size + 1 and ends the
  // loop.
  while (start <= type.size()) {
    std::size_t end = type.find(';', start);
    if (end == AnsiString::npos) end = type.size();
    const AnsiString piece = ov::ToolboxTrim(AnsiStringView(type).substr(start, end - start));
    const bool isCharset =
        ov::AsciiUpperCase(ov::ToolboxTrim(AnsiStringView(piece).substr(0, piece.find('=')))) == "CHARSET";
    // The first piece is the type itself and is kept whatever its name; empty pieces, as from
    // ";;", vanish.
    if (!piece.empty() && !(start > 0 && isCharset)) result += (result.empty() ? "" : "; ") + piece;
    start = end + 1;
  }
  if (!charset.empty()) result += "; charset=" + ov::StringToUtf8(charset);
  return result;
}

// Only the first colon separates, so "X-A: b:c" gives "X-A" and "b:c". A line without a colon
// becomes a name with an empty value.
std::pair<std::string, std::string> SplitHeaderLine(AnsiStringView line) {
  const std::size_t colon = line.find(':');
  if (colon == AnsiStringView::npos) return {AnsiString(line), AnsiString()};
  return {AnsiString(line.substr(0, colon)), ov::ToolboxTrimLeft(line.substr(colon + 1))};
}

AnsiString HeaderText(const ov::http::HeaderList& headers, TovHTTPHeaderType headerType) {
  AnsiString text;
  for (const auto& [name, value] : headers) {
    // Only the custom type filters; with any other type every header is listed.
    if (headerType == ovHHT_Custom) {
      const AnsiString upper = ov::AsciiUpperCase(name);
      bool standard = false;
      for (const auto field : kStandardReplyFields) standard = standard || upper == field;
      if (standard) continue;
    }
    text += name + ": " + value + "\r\n";
  }
  return text;
}

// One client call of GlobalClassFactory's making.
AnsiString ClientCall(const char* method, StringView url, const AnsiString* body, StringView contentType,
                      int& responseCode, AnsiString* rawHeader, TovHTTPHeaderType headerType) {
  const auto client = GlobalClassFactory().CreateHttpClient(url);
  ov::http::ClientRequest request;
  request.Method = method;
  request.Url = ov::StringToUtf8(url);
  // A null body means no body and no Content-Type. An empty body that is not null still sends the
  // Content-Type.
  if (body) {
    request.Body = *body;
    request.Headers.emplace_back("Content-Type", ov::StringToUtf8(contentType));
  }
  // Reset before sending, so a call that fails without a reply leaves code 0 and an empty header
  // text, not the values of an earlier call.
  responseCode = 0;
  if (rawHeader) rawHeader->clear();
  const ov::http::ClientReply reply = client->Send(request);
  // Code and headers are handed out before the status test, so a caller that catches the exception
  // can still read them.
  responseCode = reply.Status;
  if (rawHeader) *rawHeader = HeaderText(reply.Headers, headerType);
  // The first digit decides: 204 passes, while 304 or 404 raises. The reply's body is not handed
  // out in that case.
  if (std::to_string(reply.Status)[0] != '2')
    throw Exception("HTTP response code " + std::to_string(reply.Status) + " - " + reply.Reason);
  return reply.Body;
}

// Reads from the stream's current position and does not rewind, so a stream already at its end
// gives an empty body.
AnsiString ReadRest(std::istream& stream) {
  return AnsiString(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// Gives the same empty 404 as a missing file, so the requester cannot tell the two apart; the
// difference shows only in the log, and only when consoleTools is given. True means that the reply
// is filled in.
bool Refuse(const ov::http::Request& request, ov::http::Reply& reply, TovConsoleTools* consoleTools) {
  if (consoleTools)
    consoleTools->LogCallerCaused(
        ov::TovCallerLine::FileRefusal, ovLog_Warning,
        u"file request outside the published folder refused (" + ov::CallerText(ov::Utf8ToString(request.Document)) +
            u")",
        ov::Utf8ToString(request.PeerAddress));
  TovIndy::SetHTTPResponse(reply, 404, "", u"", u"", false, 0);
  return true;
}

// Compares whole path components, not characters: "/srv/public/a" is not inside "/srv/pub", though
// the text begins alike. A root with a trailing slash ends in an empty component, which the second
// test lets pass. Both paths must be normalised first, since a ".." is compared here like any
// other name.
bool Inside(const std::filesystem::path& path, const std::filesystem::path& root) {
  const auto [rootEnd, pathAt] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return rootEnd == root.end() || (std::next(rootEnd) == root.end() && rootEnd->empty());
}

}  // namespace

// --- TLS option words ------------------------------------------------------------

TIdSSLVersion TovIndy::GetSSLMethod(StringView Method) {
  // Trimmed, so "TLSv1_1, TLSv1_2" does not fall back to TLS 1.1 for its
  // second word.
  const String word = UpperCaseStr(ov::ToolboxTrim(Method));
  // TLSV1_1 has no test of its own: it, an empty word and any unknown word reach the last return.
  if (word == u"SSLV2") return sslvSSLv2;
  if (word == u"SSLV23") return sslvSSLv23;
  if (word == u"SSLV3") return sslvSSLv3;
  if (word == u"TLSV1") return sslvTLSv1;
  if (word == u"TLSV1_2") return sslvTLSv1_2;
  return sslvTLSv1_1;
}

// Empty text gives TLS 1.1 alone, but "[]" gives an empty set. "[TLSv1, TLSv1_2]" sets two
// versions.
TIdSSLVersions TovIndy::GetSSLVersions(StringView Versions) {
  TIdSSLVersions result;
  if (Versions.empty()) return result.set(sslvTLSv1_1);
  String text;
  for (const Char c : Versions)
    if (c != u'[' && c != u']') text += c;
  if (text.empty()) return result;
  // The added comma closes the last word, so the loop needs no extra step after it.
  text += u',';
  std::size_t start = 0;
  for (std::size_t comma = text.find(u','); comma != String::npos; comma = text.find(u',', start)) {
    result.set(GetSSLMethod(StringView(text).substr(start, comma - start)));
    start = comma + 1;
  }
  return result;
}

// Any word not listed, the empty one included, means server mode.
TIdSSLMode TovIndy::GetSSLMode(StringView Mode) {
  const String word = UpperCaseStr(ov::ToolboxTrim(Mode));
  if (word == u"UNASSIGNED") return sslmUnassigned;
  if (word == u"CLIENT") return sslmClient;
  if (word == u"BOTH") return sslmBoth;
  return sslmServer;
}

// Searches for the flag names anywhere in the text, so brackets, separators and prefixes do not
// matter: "[sslvrfPeer,sslvrfClientOnce]" sets two flags. No flag name contains another, so none
// is set by accident.
TIdSSLVerifyModeSet TovIndy::GetSSLVerifyMode(StringView Mode) {
  const String text = UpperCaseStr(Mode);
  TIdSSLVerifyModeSet result;
  if (text.find(u"VRFPEER") != String::npos) result.set(sslvrfPeer);
  if (text.find(u"VRFFAILIFNOPEERCERT") != String::npos) result.set(sslvrfFailIfNoPeerCert);
  if (text.find(u"VRFCLIENTONCE") != String::npos) result.set(sslvrfClientOnce);
  return result;
}

TIdIPVersion TovIndy::GetIPVersion(AnsiStringView IP) {
  return IP.find(':') != AnsiStringView::npos ? Id_IPv6 : Id_IPv4;
}

// --- Replies ------------------------------------------------------------------------

AnsiString TovIndy::GetHTTPReasonText(int HTTPCode) {
  for (const auto& entry : kReasonTexts)
    if (entry.Code == HTTPCode) return entry.Text;
  return "Unknown";
}

bool TovIndy::SetHTTPResponse(ov::http::Reply& AResponseInfo, int HTTPCode, AnsiStringView Content,
                              StringView ContentType, StringView Charset, bool Compress, int CompressionLevel) {
  AResponseInfo.ContentType = TypeWithCharset(ContentType, Charset);
  AResponseInfo.Status = HTTPCode;
  AResponseInfo.Reason = GetHTTPReasonText(HTTPCode);
  // A reply carries either a file or a body; a file attached earlier must go before the body is
  // set.
  AResponseInfo.File.reset();
  if (Compress) {
    AResponseInfo.Body = Gzip(Content, CompressionLevel);
    AResponseInfo.ContentEncoding = "gzip";
  } else {
    AResponseInfo.Body = AnsiString(Content);
    // An encoding left from an earlier fill would make the receiver unpack plain content.
    AResponseInfo.ContentEncoding.clear();
  }
  return true;
}

bool TovIndy::SetHTTPResponse(ov::http::Reply& AResponseInfo, int HTTPCode, AnsiStringView Content,
                              const std::vector<AnsiString>& CustomHeaders, StringView ContentType,
                              StringView Charset) {
  // Appended to the headers already in the reply, so filling the same reply twice lists them
  // twice.
  for (const AnsiString& line : CustomHeaders) AResponseInfo.Headers.push_back(SplitHeaderLine(line));
  return SetHTTPResponse(AResponseInfo, HTTPCode, Content, ContentType, Charset, false, 3);
}

// Sends ContentText only; what was written to the response's content stream is not carried over.
bool TovIndy::SetHTTPResponse(ov::http::Reply& AResponseInfo, TovHTTPResponse& AResponse) {
  for (const TovHTTPHeader& header : AResponse.Headers().Values())
    AResponseInfo.Headers.emplace_back(header.Name, header.Value);
  return SetHTTPResponse(AResponseInfo, AResponse.Code, AResponse.ContentText, AResponse.ContentType,
                         ov::AnsiToString(AResponse.CharSet), false, 3);
}

bool TovIndy::SetHTTPResponse(const ov::http::Request& ARequestinfo, ov::http::Reply& AResponseInfo,
                              StringView FileName, int Expires, TovConsoleTools* ConsoleTools) {
  namespace fs = std::filesystem;
  // Only a path taken from the request is confined. A FileName is used as the caller gives it, so
  // the caller must vouch for it.
  const bool confined = FileName.empty();
  const std::string root = ov::StringToUtf8(TovOrven::GetPubRootPath());
  // Copies from the 6th character on: "/pub/css/a.css" adds "css/a.css" to the root.
  std::string path = confined ? root + ov::StringToUtf8(ov::CopyFrom(ov::Utf8ToString(ARequestinfo.Document), 6))
                              : ov::StringToUtf8(FileName);
  // This and the separator change come before the tests, so the path tested is the path opened
  // later.
  std::erase(path, '?');
  // Stored and Windows-made paths use "\" as a separator; it must not hide a
  // ".." from the confinement below.
  std::replace(path.begin(), path.end(), '\\', '/');
  std::error_code ec;
  if (confined) {
    // System calls end a path at a zero character and would open a different file from the one
    // tested.
    if (path.find('\0') != std::string::npos) return Refuse(ARequestinfo, AResponseInfo, ConsoleTools);
    const fs::path rootPath = fs::path(root).lexically_normal();
    // Works on the text alone and so also covers paths that do not exist. With the root
    // "/srv/pub/", the document "/pub/../x" becomes "/srv/x" and is refused.
    if (!Inside(fs::path(path).lexically_normal(), rootPath))
      return Refuse(ARequestinfo, AResponseInfo, ConsoleTools);
    // Fails for a missing file; the request then runs on to the open below and gets its 404 there.
    const fs::path resolved = fs::canonical(path, ec);
    if (!ec) {
      // Links are followed before the test, so none leads out of the root.
      const fs::path resolvedRoot = fs::canonical(root, ec);
      if (ec || !Inside(resolved, resolvedRoot)) return Refuse(ARequestinfo, AResponseInfo, ConsoleTools);
    }
  }
  // Streamed by the server from the open file: a connection holds a piece
  // of it at a time, never the whole.
  std::shared_ptr<const ov::http::FileContent> file = ov::http::FileContent::Open(path);
  if (!file) {
    // A missing file is no empty success.
    return SetHTTPResponse(AResponseInfo, 404, "", u"", u"", false, 0);
  }
  AnsiString type = ov::StringToUtf8(TovFiles::GetMIMEType(ov::Utf8ToString(path), u"text/plain"));
  // Only text types get a charset: "text/xml" gets us-ascii, "text/plain" gets ISO-8859-1, and
  // "image/png" stays as it is.
  if (type.rfind("text/", 0) == 0 && type.find("charset") == AnsiString::npos)
    type += type.find("xml") != AnsiString::npos ? "; charset=us-ascii" : "; charset=ISO-8859-1";
  AResponseInfo.Status = 200;
  AResponseInfo.Reason = "OK";
  AResponseInfo.ContentType = type;
  AResponseInfo.ContentEncoding.clear();
  // The content comes from File, so a body from an earlier fill is removed.
  AResponseInfo.Body.clear();
  AResponseInfo.File = std::move(file);
  // TDateTime counts in days, so Expires 1 means this time tomorrow and 0 means now.
  AResponseInfo.Headers.emplace_back("Expires", ov::HttpDate(TovDateTime::GMTNow() + Expires));
  // Only the last path component is sent, which keeps the server's folders out of the reply.
  AResponseInfo.Headers.emplace_back("Content-Disposition",
                                     "attachment; filename=\"" + fs::path(path).filename().string() + "\";");
  return true;
}

// --- Request readers --------------------------------------------------------------

AnsiString TovIndy::GetPostStreamString(const ov::http::Request& ARequestInfo) { return ARequestInfo.Body; }

// The question mark appears only with a query: "/a" and "x=1" give "/a?x=1", while "/a" alone
// stays "/a".
String TovIndy::GetRequestURI(const ov::http::Request& ARequestInfo) {
  String uri = ov::Utf8ToString(ARequestInfo.Uri);
  if (!ARequestInfo.Query.empty()) uri += u"?" + ov::Utf8ToString(ARequestInfo.Query);
  return uri;
}

std::unique_ptr<TovHTTPRequest> TovIndy::GetHTTPRequestObject(const ov::http::Request& ARequestInfo) {
  auto request = std::make_unique<TovHTTPRequest>();
  // Sets the command as well; a method missing from the word table keeps its word but counts as
  // unknown.
  request->SetCommandStr(ARequestInfo.Method);
  request->URIPath = ARequestInfo.Uri;
  request->URIQueryUnparsed = ARequestInfo.Query;
  request->URIQueryEncoding = ovENC_None;
  request->ContentType = ov::Utf8ToString(ARequestInfo.Header("Content-Type"));
  request->ContentEncoding = ov::Utf8ToString(ARequestInfo.Header("Content-Encoding"));
  request->SetHost(ov::Utf8ToString(ARequestInfo.Header("Host")));
  request->SetIP(ov::Utf8ToString(ARequestInfo.PeerAddress));
  request->URI = request->URIQueryUnparsed.empty() ? request->URIPath
                                                    : request->URIPath + "?" + request->URIQueryUnparsed;
  TStringList& segments = request->URIPathSegmentsForWriting();
  segments.Clear();
  // The path "/" has no segments. One slash at each end is removed, so "/a/b/" gives "a" and "b",
  // while the doubled slash in "/a//b" leaves an empty segment between them.
  if (request->URIPath.size() > 1) {
    AnsiString rest = request->URIPath;
    if (rest.front() == '/') rest.erase(0, 1);
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    if (!rest.empty()) {
      rest += '/';
      std::size_t start = 0;
      for (std::size_t slash = rest.find('/'); slash != AnsiString::npos; slash = rest.find('/', start)) {
        // Decoded only after the split, so an encoded slash stays inside its segment: "a%2Fb" is
        // one segment, "a/b".
        segments.Add(TovNet::PercentDecode(AnsiStringView(rest).substr(start, slash - start)));
        start = slash + 1;
      }
    }
  }
  request->ContentText = ARequestInfo.Body;
  for (const auto& [name, value] : ARequestInfo.Headers) {
    const AnsiString trimmedName = ov::ToolboxTrim(name);
    // SetHeader replaces, so of several headers with the same name the last one remains.
    if (!trimmedName.empty()) request->SetHeader(ov::AnsiToString(trimmedName), ov::ToolboxTrim(value));
  }
  TovEncoding encoding = ovENC_None;
  // Parses the raw query, which stays unchanged in URIQueryUnparsed, and reports the encoding
  // through its second argument. Of repeated parameters the last value is kept.
  const TovUrlParams params = TovNet::ParseUrlParams(request->URIQueryUnparsed, encoding);
  request->URIQueryEncoding = encoding;
  for (const TovUrlParam& param : params) request->SetURIQueryItem(param.Param, param.Value);
  return request;
}

// --- Client calls -------------------------------------------------------------------

AnsiString TovIndy::HTTPGet(StringView AUrl, int& ResponseCode, AnsiString& RawHeader, TovHTTPHeaderType HeaderType) {
  return ClientCall("GET", AUrl, nullptr, u"", ResponseCode, &RawHeader, HeaderType);
}

bool TovIndy::HTTPGet(StringView AUrl, std::ostream& FileStream, int& ResponseCode, AnsiString& RawHeader,
                      TovHTTPHeaderType HeaderType) {
  // The whole body is in memory before the first byte is written, so a failed call leaves
  // FileStream untouched.
  const AnsiString body = ClientCall("GET", AUrl, nullptr, u"", ResponseCode, &RawHeader, HeaderType);
  FileStream.write(body.data(), static_cast<std::streamsize>(body.size()));
  return true;
}

AnsiString TovIndy::HTTPGet(StringView AUrl, int& ResponseCode) {
  // Without a raw header to fill, the header type has no effect.
  return ClientCall("GET", AUrl, nullptr, u"", ResponseCode, nullptr, ovHHT_Raw);
}

AnsiString TovIndy::HTTPGet(StringView AUrl) {
  int code = 0;
  // The code is dropped, but a status outside the 2xx range still raises.
  return HTTPGet(AUrl, code);
}

AnsiString TovIndy::HTTPPut(StringView AUrl, std::istream& ContentStream, StringView ContentType, int& ResponseCode,
                            AnsiString& RawHeader, TovHTTPHeaderType HeaderType) {
  // The content is read completely before the call, so its size is bound by memory.
  const AnsiString body = ReadRest(ContentStream);
  return ClientCall("PUT", AUrl, &body, ContentType, ResponseCode, &RawHeader, HeaderType);
}

AnsiString TovIndy::HTTPPut(StringView AUrl, std::istream& ContentStream, StringView ContentType, int& ResponseCode) {
  const AnsiString body = ReadRest(ContentStream);
  return ClientCall("PUT", AUrl, &body, ContentType, ResponseCode, nullptr, ovHHT_Raw);
}

AnsiString TovIndy::HTTPPut(StringView AUrl, AnsiStringView ContentStr, StringView ContentType, int& ResponseCode,
                            AnsiString& RawHeader, TovHTTPHeaderType HeaderType) {
  // ClientCall takes a pointer to an AnsiString, hence the copy of the view.
  const AnsiString body(ContentStr);
  return ClientCall("PUT", AUrl, &body, ContentType, ResponseCode, &RawHeader, HeaderType);
}

AnsiString TovIndy::HTTPPut(StringView AUrl, AnsiStringView ContentStr, StringView ContentType, int& ResponseCode) {
  const AnsiString body(ContentStr);
  return ClientCall("PUT", AUrl, &body, ContentType, ResponseCode, nullptr, ovHHT_Raw);
}

AnsiString TovIndy::HTTPPost(StringView AUrl, std::istream& ContentStream, StringView ContentType, int& ResponseCode,
                             AnsiString& RawHeader, TovHTTPHeaderType HeaderType) {
  // Same course as HTTPPut; only the method word differs.
  const AnsiString body = ReadRest(ContentStream);
  return ClientCall("POST", AUrl, &body, ContentType, ResponseCode, &RawHeader, HeaderType);
}

AnsiString TovIndy::HTTPPost(StringView AUrl, std::istream& ContentStream, StringView ContentType,
                             int& ResponseCode) {
  const AnsiString body = ReadRest(ContentStream);
  return ClientCall("POST", AUrl, &body, ContentType, ResponseCode, nullptr, ovHHT_Raw);
}

AnsiString TovIndy::HTTPPost(StringView AUrl, AnsiStringView ContentStr, StringView ContentType, int& ResponseCode,
                             AnsiString& RawHeader, TovHTTPHeaderType HeaderType) {
  const AnsiString body(ContentStr);
  return ClientCall("POST", AUrl, &body, ContentType, ResponseCode, &RawHeader, HeaderType);
}

AnsiString TovIndy::HTTPPost(StringView AUrl, AnsiStringView ContentStr, StringView ContentType, int& ResponseCode) {
  const AnsiString body(ContentStr);
  return ClientCall("POST", AUrl, &body, ContentType, ResponseCode, nullptr, ovHHT_Raw);
}

// Does no work: a call changes no state, and the result is a constant true.
bool TovIndy::ReInitializeSSL() { return true; }
