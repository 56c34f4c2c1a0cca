/*
 * Builds, codes and takes apart URLs, matches addresses against lists of patterns, splits
 * multipart bodies and sends GET and PUT requests. The functions keep no state between calls: what
 * a caller must carry on, such as parsed parameters, address ranges or parts, is handed back and
 * passed in again. Lookups compare with names stored in upper case, so they rely on lists filled
 * by the matching parser. A client call turns header text into a list, adds the no-cache headers,
 * sends through a client from the class factory and rebuilds the reply's header as text. Client
 * errors leave as Exception, with the response code already set to 0.
 */
#include "runtime/ovNet.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "base/crypto/internal/ovCipherToolsEvo3.h"
#include "base/text/ovConversion.h"
#include "base/text/ovExceptions.h"
#include "base/text/ovStrings.h"
#include "base/system/ovToolsEvo2.h"
#include "platform/ovHttpClient.h"
#include "platform/ovNetwork.h"
#include "platform/ovPercentCoding.h"

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Works byte by byte: what keep accepts is copied, the rest becomes "%" and two upper-case digits,
// so a blank (0x20) gives "%20". "%" is in none of the kept sets passed here, so encoding a text
// twice changes it again ("%20" to "%2520").
template <class Keep>
AnsiString EncodeBytes(AnsiStringView bytes, Keep keep) {
  AnsiString out;
  // Three output bytes for each input byte is the worst case, so the loop never has to reallocate.
  out.reserve(bytes.size() * 3);
  for (const char ch : bytes) {
    // Where char is signed, a byte from 0x80 up would be negative and c >> 4 would index before
    // kHex; the cast keeps both indexes within 0 to 15.
    const auto c = static_cast<unsigned char>(ch);
    if (keep(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool IsAlnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

String Scheme(bool https) { return https ? u"https://" : u"http://"; }

// An empty host stands for this machine's own name. A port of 0 or less adds nothing, which leaves
// the scheme's default port in force.
String HostPart(StringView host, int port) {
  // ComputerNameDnsFullyQualified
  String result = host.empty() ? TovTools::GetComputerNameEx(3) : String(host);
  if (port > 0) {
    result += u':';
    result += ov::IntToStr(port);
  }
  return result;
}

// The text after the first "//" (from the second character when there is none).
String AfterScheme(StringView url) {
  const std::size_t at = url.find(u"//");
  return at == StringView::npos ? ov::CopyFrom(url, 2) : String(url.substr(at + 2));
}

String ServerAndPort(StringView url) {
  const String rest = AfterScheme(url);
  return rest.substr(0, rest.find(u'/'));
}

// Takes lines ending in LF or CR LF, since the trim removes the CR. The first colon splits a line,
// so "X: a:b" becomes "X" and "a:b"; lines without a colon, or starting with one, are dropped.
ov::http::HeaderList ParseHeaderLines(AnsiStringView text) {
  ov::http::HeaderList headers;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == AnsiStringView::npos) end = text.size();
    const AnsiString line = ov::ToolboxTrim(text.substr(start, end - start));
    const std::size_t colon = line.find(':');
    if (colon != AnsiString::npos && colon > 0)
      headers.emplace_back(ov::ToolboxTrim(AnsiStringView(line).substr(0, colon)),
                           ov::ToolboxTrim(AnsiStringView(line).substr(colon + 1)));
    start = end + 1;
  }
  return headers;
}

// Rebuilds the header from the parsed reply, so it is not the server's text byte for byte: the
// "HTTP/1.1" is fixed, whatever the server answered with. The blank line that ends a header is
// included.
AnsiString RawReplyHeader(const ov::http::ClientReply& reply) {
  AnsiString text = "HTTP/1.1 " + std::to_string(reply.Status) + " " + reply.Reason + "\r\n";
  for (const auto& [name, value] : reply.Headers) text += name + ": " + value + "\r\n";
  return text + "\r\n";
}

// The URL of an upload: server, port (80 or 443 when none) and path.
AnsiString UploadUrl(StringView url) {
  const bool https = TovNet::IsHTTPSUrl(url);
  int port = TovNet::GetPortFromUrl(url);
  if (port == 0) port = https ? 443 : 80;
  return ov::StringToUtf8(Scheme(https) + TovNet::GetServerFromUrl(url) + u":" + ov::IntToStr(port) +
                          TovNet::GetPathFromUrl(url));
}

// The eight groups of an IPv6 address or of a pattern whose "*" stand for
// whole groups ("fe80::*", "2001:db8:*:*:*:*:*:*"), -1 for a "*"; nullopt
// for anything else (a pattern cut short keeps the reading part by part).
std::optional<std::vector<std::int32_t>> IPv6Parts(StringView text) {
  std::string address = ov::StringToUtf8(text);
  std::vector<bool> wild(8, false);
  std::size_t wildGroups = 0;
  if (address.find('*') != std::string::npos) {
    // Where each group lands once "::" is expanded: the groups after it
    // are counted from the end.
    const std::size_t gap = address.find("::");
    // Notes which of the eight positions hold "*" before they are overwritten. For "fe80::*" the
    // list after the gap has one entry, so it lands at 8 - 1 + 0 = 7, the last group.
    const auto mark = [&](std::string_view groups, bool fromEnd) {
      std::vector<std::string_view> list;
      for (std::size_t start = 0;;) {
        const std::size_t colon = groups.find(':', start);
        list.push_back(groups.substr(start, colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
      }
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i] != "*") continue;
        const std::size_t at = fromEnd ? 8 - list.size() + i : i;
        // More than eight groups would put the index outside the array, in the
        // counted-from-the-end case by wrapping round; the bound keeps such texts from writing
        // past wild, and the address parser below judges them.
        if (at < 8) wild[at] = true;
        ++wildGroups;
      }
    };
    if (gap == std::string::npos) {
      mark(address, false);
    } else {
      if (gap > 0) mark(std::string_view(address).substr(0, gap), false);
      if (gap + 2 < address.size()) mark(std::string_view(address).substr(gap + 2), true);
    }
    // A "*" inside a group ("fe80::1*") is no pattern of whole groups.
    if (wildGroups != static_cast<std::size_t>(std::count(address.begin(), address.end(), '*'))) return std::nullopt;
    // The address parser knows no "*", so each one is read as "0" and put back as -1 afterwards.
    // "fe80::*" is parsed as "fe80::0" and ends as 65152, six zeros and -1.
    std::replace(address.begin(), address.end(), '*', '0');
  }
  const auto groups = ov::platform::IPv6Groups(address);
  if (!groups) return std::nullopt;
  std::vector<std::int32_t> parts(groups->begin(), groups->end());
  for (std::size_t i = 0; i < 8; ++i)
    if (wild[i]) parts[i] = -1;
  return parts;
}

// Appends to the caller's request, so a request goes through here once; a second pass would repeat
// both headers. ClientError is left to the callers, which each give it their own message.
ov::http::ClientReply SendWithoutCache(StringView url, ov::http::ClientRequest& request) {
  request.Headers.emplace_back("Cache-Control", "no-cache");
  request.Headers.emplace_back("Pragma", "no-cache");
  return GlobalClassFactory().CreateHttpClient(url)->Send(request);
}

}  // namespace

// --- URL parameters ---------------------------------------------------------------

TovUrlParams TovNet::ParseUrlParams(AnsiStringView UrlParamStr, TovEncoding& Encoding) {
  // Encoding is input and result at once: the codec works on a local, and what that holds
  // afterwards is written back. If decoding raises, the caller's value is unchanged.
  ovInternal::TovCipherEncoding encoding = Encoding;
  TovUrlParams params = ovInternal::TovCipher::DecodeUrlParams(UrlParamStr, encoding);
  Encoding = encoding;
  return params;
}

String TovNet::GetUrlParamValue(StringView Param, const TovUrlParams& UrlParams, StringView Default, bool RawValue) {
  // Only the wanted name is turned to upper case, so the list must already hold upper-case names.
  // With duplicates the first one wins, and Default is returned only when the name is absent, not
  // when its value is empty.
  const String key = UpperCaseStr(Param);
  for (const TovUrlParam& param : UrlParams)
    if (param.Param == key) return RawValue ? ov::AnsiToString(param.RawValue) : param.Value;
  return String(Default);
}

AnsiString TovNet::GetRawUrlParamValue(StringView Param, const TovUrlParams& UrlParams, AnsiStringView Default) {
  const String key = UpperCaseStr(Param);
  for (const TovUrlParam& param : UrlParams)
    if (param.Param == key) return param.RawValue;
  return AnsiString(Default);
}

bool TovNet::UrlParamExists(StringView Param, const TovUrlParams& UrlParams) {
  // Tells a parameter given with an empty value from one that is absent, which the value getters
  // cannot do when Default is empty.
  const String key = UpperCaseStr(Param);
  for (const TovUrlParam& param : UrlParams)
    if (param.Param == key) return true;
  return false;
}

TovEncoding TovNet::CipherEncodingToEncoding(int Encoding) {
  // The check has to come before the cast, so that no number outside the enumeration becomes a
  // TovEncoding.
  if (Encoding < ovENC_None || Encoding > ovENC_Internal) throw Exception("invalid encoding");
  return static_cast<TovEncoding>(Encoding);
}

int TovNet::EncodingToCipherEncoding(TovEncoding Encoding) {
  if (Encoding > ovENC_Internal) throw Exception("invalid encoding");
  return static_cast<int>(Encoding);
}

// --- URL building -------------------------------------------------------------------

AnsiString TovNet::BuildUrl(StringView RootUrl, StringView URI, const std::vector<String>& Parameters,
                            TovEncoding Encoding) {
  // The "?" is added only for a non-empty query, so a call without parameters leaves no dangling
  // "?". An empty RootUrl stays empty and gives a relative URL.
  AnsiString query = ovInternal::TovCipher::EncodeUrlParams(Parameters, Encoding);
  if (!query.empty()) query.insert(0, "?");
  return ov::StringToUtf8(CheckRootUrlSuffix(RootUrl) + String(URI)) + query;
}

AnsiString TovNet::BuildUrl(StringView RootUrl, StringView URI) {
  if (!URI.empty() && URI[0] == u'/') URI.remove_prefix(1);
  String root(RootUrl);
  if (root.empty() || root.back() != u'/') root += u'/';
  return ov::StringToUtf8(root + String(URI));
}

AnsiString TovNet::BuildUrl(bool HTTPS, StringView Host, int Port, StringView URI,
                            const std::vector<String>& Parameters, TovEncoding Encoding) {
  AnsiString url = ov::StringToUtf8(Scheme(HTTPS) + HostPart(Host, Port));
  if (URI.empty()) return url;
  // The slash is added only when the URI lacks it, so "a" and "/a" give the same URL.
  if (URI[0] != u'/') url += '/';
  url += ov::StringToUtf8(URI);
  const AnsiString query = ovInternal::TovCipher::EncodeUrlParams(Parameters, Encoding);
  if (!query.empty()) url += "?" + query;
  return url;
}

AnsiString TovNet::BuildUrl(bool HTTPS, StringView Host, int Port, AnsiStringView URI) {
  // The slash is added in every case, so URI is expected without a leading one. Its bytes are
  // appended as they are; any escaping must be done before.
  return ov::StringToUtf8(Scheme(HTTPS) + HostPart(Host, Port)) + "/" + AnsiString(URI);
}

// --- URL codings ----------------------------------------------------------------------

AnsiString TovNet::EncodeUrlPart(AnsiStringView Url) {
  // "/" and ":" are escaped too, so the result fits into a single path segment or value: "a/b"
  // becomes "a%2Fb".
  return EncodeBytes(Url, [](unsigned char c) { return IsAlnum(c) || c == '-' || c == '.' || c == '_'; });
}

AnsiString TovNet::EncodeUrlPartW(StringView Url) {
  return EncodeBytes(ov::StringToUtf8PerUnit(Url),
                     [](unsigned char c) { return IsAlnum(c) || c == '*' || c == '-' || c == '.' || c == '_'; });
}

// One pass, digits of either case, each escape decoded once, as the
// parameter codec decodes: 256 replace-all passes decoded "%2520" twice and
// left "%2f" alone.
AnsiString TovNet::DecodeUrlPart(AnsiStringView Text) { return ov::platform::PercentDecode(Text); }

AnsiString TovNet::PercentEncode(StringView Text) {
  // Also keeps "/", ":" and "~", so the structure of a path survives: "/a b/c" becomes "/a%20b/c".
  // "?" and "&" are still escaped, so a URL with a query must not be passed whole.
  return EncodeBytes(ov::StringToUtf8(Text), [](unsigned char c) {
    return IsAlnum(c) || c == '-' || c == '.' || c == '/' || c == ':' || c == '_' || c == '~';
  });
}

String TovNet::PercentDecode(AnsiStringView Text) {
  // The escapes are turned into bytes first and the whole is read as UTF-8 afterwards, because one
  // character may be spread over several escapes: "%C3%A4" is a single letter.
  return ov::Utf8ToString(ov::platform::PercentDecode(Text, {.UnicodeEscapes = true, .ShortEscapeAtEnd = true}));
}

// --- Small URL functions -------------------------------------------------------------

bool TovNet::CheckHTTPResponseCode(int Code) { return Code / 100 == 2; }

String TovNet::CheckRootUrlSuffix(StringView Url) {
  if (Url.empty()) return String();
  return Url.back() == u'/' ? String(Url) : String(Url) + u"/";
}

bool TovNet::IsHTTPSUrl(StringView AUrl) { return LowerCaseStr(AUrl).starts_with(u"https://"); }

// 0 means that the URL names no usable port; the choice of a default is left to the caller, as
// UploadUrl does with 80 or 443.
std::uint16_t TovNet::GetPortFromUrl(StringView AUrl) {
  const String part = ServerAndPort(AUrl);
  const std::size_t colon = part.find(u':');
  if (colon == String::npos) return 0;
  const std::int64_t port = TovConversion::StrToInt(StringView(part).substr(colon + 1), 0);
  // Out of range is no port; cutting it to 16 bits would name another one.
  return port < 0 || port > 65535 ? 0 : static_cast<std::uint16_t>(port);
}

String TovNet::GetServerFromUrl(StringView AUrl) {
  const String part = ServerAndPort(AUrl);
  return part.substr(0, part.find(u':'));
}

// The path keeps its leading slash and any query. A URL that ends after the server gives "/", so
// the result is never empty.
String TovNet::GetPathFromUrl(StringView AUrl) {
  const String rest = AfterScheme(AUrl);
  const std::size_t slash = rest.find(u'/');
  return slash == String::npos ? String(u"/") : rest.substr(slash);
}

// --- Addresses ------------------------------------------------------------------------

bool TovNet::GetLocalIP(TStrings& IPList) {
  try {
    const auto addresses = ov::platform::HostIPv4Addresses();
    if (!addresses) return false;
    // Addresses are added to what IPList already holds; a caller that wants only these must pass
    // an empty list.
    for (const std::string& address : *addresses) IPList.Add(ov::Utf8ToString(address));
    return true;
  } catch (...) {
    return false;
  }
}

String TovNet::GetSingleLocalIP() {
  TStringList list;
  // The result is ignored on purpose of the fallback: on failure, or on a host without addresses,
  // the empty list leads to the loop-back address.
  GetLocalIP(list);
  return list.Count() > 0 ? list[0] : String(u"127.0.0.1");
}

TovIPAddress TovNet::GetIPFromStr(StringView IP) {
  TovIPAddress result;
  result.Address = ov::ToolboxTrim(IP);
  result.IPType = IP.find(u':') != StringView::npos ? ovIPv6
                  : IP.find(u'.') != StringView::npos ? ovIPv4
                                                      : ovIPUnknown;
  // -1 is the wildcard that IsIPInRange looks for, and there are always eight entries. "192.168.*"
  // gives 192, 168 and six times -1, so it covers every address starting with 192.168.
  result.OctetArray.assign(8, -1);
  String text = result.Address;
  // Both kinds are cut at dots from here on, and the extra dot closes the last part, so the loop
  // needs no special case for it.
  std::replace(text.begin(), text.end(), u':', u'.');
  text += u'.';
  std::size_t start = 0;
  for (int index = 0; index < 8; ++index) {
    const std::size_t dot = text.find(u'.', start);
    if (dot == String::npos) break;
    const StringView part = StringView(text).substr(start, dot - start);
    start = dot + 1;
    if (part == u"*" || result.IPType == ovIPUnknown) continue;
    // IPv4 parts are decimal and IPv6 groups hexadecimal, so the type must be settled before this
    // line.
    const std::int64_t value = result.IPType == ovIPv4 ? TovConversion::StrToInt(part, -1)
                                                       : TovConversion::HexToInt(part, -1);
    result.OctetArray[index] = static_cast<std::int32_t>(value);
  }
  return result;
}

bool TovNet::GetIPListFromStr(StringView List, TovIPRanges& IPList) {
  IPList.clear();
  String text = ov::ToolboxTrim(List);
  String joined;
  // CR LF and ";" become "," so that one separator is left; a CR LF pair counts as one. A bare LF
  // is no separator and stays in the entry.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
      joined += u',';
      ++i;
    } else {
      joined += text[i] == u';' ? u',' : text[i];
    }
  }
  // The closing comma lets the loop below take the last entry like the others. A blank list gets
  // none and so yields no entries, rather than one empty one.
  if (!joined.empty()) joined += u',';
  std::size_t start = 0;
  for (std::size_t comma = joined.find(u','); comma != String::npos; comma = joined.find(u',', start)) {
    IPList.push_back(GetIPFromStr(StringView(joined).substr(start, comma - start)));
    start = comma + 1;
  }
  return true;
}

bool TovNet::IsIPInRange(StringView IP, const TovIPRanges& IPList) {
  // An IPv4 peer seen through an IPv6 socket is matched in its IPv4 form.
  String text(IP);
  if (text.find(u':') != String::npos) {
    const auto canonical = ov::platform::CanonicalIPAddress(ov::StringToUtf8(ov::ToolboxTrim(IP)));
    if (canonical && canonical->find(':') == std::string::npos) text = ov::Utf8ToString(*canonical);
  }
  const TovIPAddress address = GetIPFromStr(text);
  if (address.IPType == ovIPUnknown) return false;
  // IPv6 is compared group by group with "::" expanded, so that "::1" and
  // "0:0:0:0:0:0:0:1" are one address and "::1" is no pattern "0.0.1.*".
  const std::vector<std::int32_t> parts =
      address.IPType == ovIPv6 ? IPv6Parts(address.Address).value_or(address.OctetArray) : address.OctetArray;
  for (const TovIPAddress& entry : IPList) {
    // Entries of the other family are skipped, as their numbers mean something else. The size
    // check protects the loop to index 7 against entries that GetIPFromStr did not fill.
    if (entry.IPType != address.IPType || entry.OctetArray.size() < 8) continue;
    const std::vector<std::int32_t> pattern =
        entry.IPType == ovIPv6 ? IPv6Parts(entry.Address).value_or(entry.OctetArray) : entry.OctetArray;
    bool match = true;
    // Only a -1 in the pattern is a wildcard. For IPv4 the positions 4 to 7 are -1 on both sides
    // and match by themselves. An empty list matches nothing.
    for (int i = 0; i < 8 && match; ++i) match = pattern[i] == -1 || pattern[i] == parts[i];
    if (match) return true;
  }
  return false;
}

bool TovNet::IsLocalHost(StringView IP) {
  if (LowerCaseStr(IP) == u"localhost") return true;
  // Every spelling of the loop-back address counts, "::1" and its long forms alike.
  const auto canonical = ov::platform::CanonicalIPAddress(ov::StringToUtf8(IP));
  return canonical && (*canonical == "127.0.0.1" || *canonical == "::1");
}

bool TovNet::PortIsFree(int Port) { return ov::platform::TcpPortIsFree(Port); }

// --- Texts of HTTP messages ------------------------------------------------------------

bool TovNet::PrepareXMLString(String& Data, bool IsCData) {
  try {
    // Tabs become blanks as well; only CR and LF are kept among the control characters.
    for (Char& c : Data)
      if (c < 0x20 && c != u'\n' && c != u'\r') c = u' ';
    // Entities are not expanded inside a CDATA section, so escaping there would show up in the
    // reader's text.
    if (IsCData) return true;
    // "&apos;", not "&squo;": the latter is no entity any XML parser knows.
    static constexpr std::pair<StringView, StringView> kEntities[] = {
        {u"&", u"&amp;"}, {u"<", u"&lt;"}, {u">", u"&gt;"}, {u"\"", u"&quot;"}, {u"'", u"&apos;"}};
    // "&" must come first in the table: replaced later, it would hit the entities just made and
    // turn "&lt;" into "&amp;lt;". For the same reason Data must not be passed through here twice.
    for (const auto& [from, to] : kEntities) Data = TovStrings::ReplaceW(Data, from, to);
    return true;
  } catch (...) {
    return false;
  }
}

AnsiString TovNet::GetHttpRawHeaderValue(AnsiStringView Param, AnsiStringView Header) {
  // Upper-casing ASCII letters keeps the length, so a position found in the copy holds in Header
  // too, and the value is returned in its original case.
  const AnsiString upper = ov::AsciiUpperCase(Header);
  const std::size_t at = upper.find(ov::AsciiUpperCase(Param));
  if (at == AnsiString::npos || Param.empty()) return AnsiString();
  AnsiStringView rest = Header.substr(at + 1);
  const std::size_t colon = rest.find(':');
  if (colon != AnsiStringView::npos) rest.remove_prefix(colon + 1);
  // The value ends at the LF, and the trim takes the CR; without an LF it runs to the end of the
  // header.
  return ov::ToolboxTrim(rest.substr(0, rest.find('\n')));
}

bool TovNet::ParseMultiPartData(AnsiStringView Data, TMultiParts& MultiParts, bool LowerCaseContentType) {
  try {
    if (Data.empty()) return false;
    // The boundary is read from the first line of the body itself, so no Content-Type header is
    // needed, but Data must start with the boundary line.
    const AnsiString boundary = ov::ToolboxTrim(Data.substr(0, Data.find('\n') == AnsiStringView::npos
                                                                   ? Data.size()
                                                                   : Data.find('\n') + 1));
    MultiParts.clear();
    // An empty boundary would be found at every position, so a body with a blank first line ends
    // here, with no parts and true.
    if (boundary.empty()) return true;
    std::size_t p = 0;
    // At the top of each pass p stands on the first boundary or just behind a later one. Another
    // boundary must still follow, so the closing "--b--" starts no part.
    while (p + boundary.size() < Data.size() && Data.find(boundary, p) != AnsiStringView::npos) {
      TMultiPart part;
      const std::size_t lineEnd = Data.find('\n', p);
      p = lineEnd == AnsiStringView::npos ? Data.size() : lineEnd + 1;
      // The search starts two bytes back, at the CR LF of the boundary line, so a part without
      // headers is recognised. In "--b\r\n\r\nhi" p is 5 and the blank line is found at 3;
      // blockEnd < p then gives an empty block, and the data starts at 7.
      const std::size_t blockEnd = Data.find("\r\n\r\n", p >= 2 ? p - 2 : 0);
      const AnsiStringView block =
          blockEnd == AnsiStringView::npos || blockEnd < p ? AnsiStringView() : Data.substr(p, blockEnd - p);
      p = blockEnd == AnsiStringView::npos ? Data.size() : blockEnd + 4;
      std::size_t start = 0;
      while (start < block.size()) {
        std::size_t end = block.find('\n', start);
        if (end == AnsiStringView::npos) end = block.size();
        const AnsiString line = ov::ToolboxTrim(block.substr(start, end - start));
        start = end + 1;
        const std::size_t colon = line.find(':');
        if (colon == AnsiString::npos || ov::ToolboxTrim(AnsiStringView(line).substr(0, colon)).empty()) continue;
        const String key = UpperCaseStr(ov::AnsiToString(ov::ToolboxTrim(AnsiStringView(line).substr(0, colon))));
        const AnsiString value = ov::ToolboxTrim(AnsiStringView(line).substr(colon + 1));
        part.Header.push_back({key, ov::AnsiToString(value)});
        const AnsiString upperLine = ov::AsciiUpperCase(line);
        // from is the position of "=", and next receives the closing quote, or the line's end when
        // there is none. The value is cut from line, not from upperLine, so its case is kept.
        const auto quoted = [&](std::size_t from, std::size_t& next) {
          const std::size_t open = from + 1;  // the opening quote
          const std::size_t close = line.find('"', open + 1);
          next = close == AnsiString::npos ? line.size() : close;
          return open >= line.size() ? AnsiString() : line.substr(open + 1, next - open - 1);
        };
        if (key == u"CONTENT-DISPOSITION") {
          std::size_t next = 0;
          const std::size_t name = upperLine.find("NAME=");
          if (name != AnsiString::npos) {
            part.Name = quoted(name + 4, next);
            part.SORTL = ov::AsciiUpperCase(part.Name);
            // Searching from the closing quote of the name keeps a "filename=" inside the quoted
            // name from being taken for the attribute.
            const std::size_t file = upperLine.find("FILENAME=", next);
            if (file != AnsiString::npos) part.FileName = ov::AnsiToString(quoted(file + 8, next));
          }
        } else if (key == u"CONTENT-TYPE") {
          part.CType = value;
          if (LowerCaseContentType)
            for (char& c : part.CType) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
      }
      const std::size_t next = Data.find(boundary, p);
      // A part with no boundary after it is kept with its headers but with empty Data, and ends
      // the parsing.
      if (next == AnsiStringView::npos) {
        MultiParts.push_back(std::move(part));
        break;
      }
      // The two bytes before the boundary are the CR LF that belongs to it, not to the data: with
      // p at 50 and next at 54, two bytes are data. The comparison stops the length from wrapping
      // when fewer than two bytes lie between.
      part.Data = AnsiString(Data.substr(p, next >= p + 2 ? next - 2 - p : 0));
      MultiParts.push_back(std::move(part));
      p = next + boundary.size();
    }
    return true;
  } catch (...) {
    return false;
  }
}

AnsiString TovNet::GetMultiPartData(const TMultiParts& MultiParts, AnsiStringView Param, AnsiStringView Default) {
  const int id = GetMultiPartId(MultiParts, Param);
  // Default stands in only for a missing part; a part with empty data returns that empty data.
  return id < 0 ? AnsiString(Default) : MultiParts[id].Data;
}

int TovNet::GetMultiPartId(const TMultiParts& MultiParts, AnsiStringView Param) {
  // Compares with SORTL, the upper-case name set by the parser, and returns the first match. A
  // part without a name has an empty SORTL, so an empty Param finds it.
  const AnsiString key = ov::AsciiUpperCase(Param);
  for (std::size_t i = 0; i < MultiParts.size(); ++i)
    if (MultiParts[i].SORTL == key) return static_cast<int>(i);
  return -1;
}

String TovNet::GetMultiPartHeaderValue(const TMultiPart& MultiPart, StringView HeaderKey, StringView Default) {
  // ParseMultiPartData stores header keys in upper case, so only the wanted key is converted here.
  const String key = UpperCaseStr(HeaderKey);
  for (const TovKeyValue& header : MultiPart.Header)
    if (header.Key == key) return header.Value;
  return String(Default);
}

// --- Client calls ---------------------------------------------------------------------

AnsiString TovNet::HTTPGet(StringView AUrl, int& AResponseCode, AnsiStringView ARequestHeader,
                           AnsiString& AResponseHeader) {
  // Set before anything can fail, so after an exception the caller sees 0 and not the code of an
  // earlier call.
  AResponseCode = 0;
  ov::http::ClientRequest request;
  request.Url = ov::StringToUtf8(AUrl);
  request.Headers = ParseHeaderLines(ARequestHeader);
  ov::http::ClientReply reply;
  try {
    reply = SendWithoutCache(AUrl, request);
  } catch (const ov::http::ClientError& e) {
    throw Exception("internet open url exception code " + std::to_string(e.Code));
  }
  AResponseHeader = RawReplyHeader(reply);
  // The status is not judged here: a 404 that the client returns as a reply gives its body like a
  // 200, and the caller has to look at AResponseCode.
  AResponseCode = reply.Status;
  return reply.Body;
}

AnsiString TovNet::HTTPGet(StringView AUrl, int& AResponseCode) {
  AnsiString ignored;
  return HTTPGet(AUrl, AResponseCode, "", ignored);
}

bool TovNet::HTTPPutFile(StringView AUrl, StringView AFile, int& AResponseCode, AnsiString& AResponseHeader,
                         const TovHTTPProgressProc& Progress, bool DelFile) {
  AResponseCode = 0;
  const std::string path = ov::StringToUtf8(AFile);
  std::ifstream file(path, std::ios::binary);
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (!file || ec) throw Exception("file handle exception code " + std::to_string(ec ? ec.value() : errno));
  const auto total = static_cast<std::uint32_t>(size);
  std::uint32_t sent = 0;
  std::size_t lastBlock = 0;
  bool abort = false;
  bool started = false;
  ov::http::ClientRequest request;
  request.Method = "PUT";
  request.Url = UploadUrl(AUrl);
  request.BodyLength = total;
  // Hands out the file in blocks of 4,096 bytes, and each call after the first accounts for the
  // block before it. For 10,000 bytes the blocks are 4,096, 4,096 and 1,808; the fourth call
  // reports 10,000 and ends, as 1,808 is less than a full block.
  request.NextBlock = [&](std::string& block) {
    if (started) {
      sent += static_cast<std::uint32_t>(lastBlock);
      if (Progress) Progress(String(AFile), sent, total, abort);
      // Progress is told before the abort flag is read, so a stop asked for in the callback takes
      // effect before the next block is read.
      if (abort || lastBlock < 4096) return false;
    }
    started = true;
    block.resize(4096);
    file.read(block.data(), 4096);
    block.resize(static_cast<std::size_t>(file.gcount()));
    lastBlock = block.size();
    // A length that is a multiple of 4,096 has no short last block; the end then shows as a read
    // of 0 bytes.
    return !block.empty();
  };
  ov::http::ClientReply reply;
  try {
    reply = SendWithoutCache(AUrl, request);
  } catch (const ov::http::ClientError& e) {
    throw Exception("http response code " + std::to_string(e.Code) + " (" + e.what() + ")");
  }
  // A stopped upload returns false with the response code still 0, the header untouched and the
  // file kept, even with DelFile.
  if (reply.Stopped) return false;
  AResponseHeader = RawReplyHeader(reply);
  AResponseCode = reply.Status;
  // The file is closed before the removal because Windows does not delete a file that this stream
  // still holds open.
  file.close();
  // Only a 2xx answer lets the file go, so a refused upload can be repeated. A failed removal
  // lands in ec and does not change the result.
  if (DelFile && CheckHTTPResponseCode(reply.Status)) std::filesystem::remove(path, ec);
  return reply.BodySent == total;
}

bool TovNet::HTTPPutFile(StringView AUrl, StringView AFile, int& AResponseCode, const TovHTTPProgressProc& Progress,
                         bool DelFile) {
  AnsiString ignored;
  return HTTPPutFile(AUrl, AFile, AResponseCode, ignored, Progress, DelFile);
}

AnsiString TovNet::HTTPPutBuffer(StringView AUrl, AnsiStringView ABuffer, int& AResponseCode,
                                 AnsiStringView ARequestHeader, AnsiString& AResponseHeader, AnsiStringView ACommand) {
  AResponseCode = 0;
  ov::http::ClientRequest request;
  // ACommand is sent as the request method, so the same path serves other methods with a body; the
  // short overload passes "PUT".
  request.Method = AnsiString(ACommand);
  request.Url = UploadUrl(AUrl);
  request.Headers = ParseHeaderLines(ARequestHeader);
  request.Body = AnsiString(ABuffer);
  ov::http::ClientReply reply;
  try {
    reply = SendWithoutCache(AUrl, request);
  } catch (const ov::http::ClientError& e) {
    throw Exception("http send request exception code " + std::to_string(e.Code));
  }
  AResponseCode = reply.Status;
  AResponseHeader = RawReplyHeader(reply);
  return reply.Body;
}

AnsiString TovNet::HTTPPutBuffer(StringView AUrl, AnsiStringView ABuffer, int& AResponseCode) {
  AnsiString ignored;
  return HTTPPutBuffer(AUrl, ABuffer, AResponseCode, "", ignored, "PUT");
}
