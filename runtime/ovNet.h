// TovNet, the URL and address half of the network unit: request parameters,
// URL building and the three URL codings, the machine's addresses and address
// patterns, texts of HTTP messages (XML-safe text, raw header values,
// multipart bodies) and client calls with raw request headers and uploads.
//
// Field-less, never instantiated; all operations may run on any thread at
// once. ParseUrlParams, BuildUrl with parameters and the client calls raise to
// their caller; everything else reports through its result.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/text/ovStringList.h"
#include "base/text/ovText.h"
#include "base/text/ovTypes.h"
#include "runtime/ovIndy.h"
#include "runtime/ovWebFilters.h"

struct TMultiPart {
  AnsiString Name;
  AnsiString SORTL;  // Name upper-cased (ASCII): the lookup key
  AnsiString CType;
  AnsiString Data;
  String FileName;
  TovKeyValueList Header;  // Key upper-cased
};
using TMultiParts = std::vector<TMultiPart>;

// After each uploaded block: the file, bytes sent, file size; set Abort to stop.
using TovHTTPProgressProc =
    std::function<void(const String& AFile, std::uint32_t AmtSent, std::uint32_t TotalAmt, bool& Abort)>;

// The web text filters (CompressCSS, CompressJavaScript, XSSProtection,
// ApplyStyle) come from TovWebFilters.
class TovNet : public TovWebFilters {
 public:
  TovNet() = delete;

  // --- URL parameters ---
  // The parameters of a query or form body in their order; Encoding receives
  // the string's encoding. Raises what TovCipher::DecodeUrlParams raises.
  static TovUrlParams ParseUrlParams(AnsiStringView UrlParamStr, TovEncoding& Encoding);
  // The first parameter named Param (upper-cased, not trimmed): its Value, or
  // with RawValue its RawValue read as Windows-1252; Default when absent.
  static String GetUrlParamValue(StringView Param, const TovUrlParams& UrlParams, StringView Default,
                                 bool RawValue = false);
  static AnsiString GetRawUrlParamValue(StringView Param, const TovUrlParams& UrlParams, AnsiStringView Default);
  static bool UrlParamExists(StringView Param, const TovUrlParams& UrlParams);
  // Raises EConvertError "invalid encoding" for a value outside the members.
  static TovEncoding CipherEncodingToEncoding(int Encoding);
  static int EncodingToCipherEncoding(TovEncoding Encoding);

  // --- URL building (results in UTF-8) ---
  // RootUrl with "/" appended unless present (empty stays empty), URI as
  // given, "?" and the encoded Parameters. Raises "unsupported encoding" for
  // dcw with parameters.
  static AnsiString BuildUrl(StringView RootUrl, StringView URI, const std::vector<String>& Parameters,
                             TovEncoding Encoding);
  // RootUrl with "/" appended unless present, URI without one leading "/".
  static AnsiString BuildUrl(StringView RootUrl, StringView URI);
  // Scheme, Host (empty: this machine's DNS name), ":Port" when above 0; then,
  // only for a non-empty URI, "/"-prefixed URI and "?" with the parameters.
  static AnsiString BuildUrl(bool HTTPS, StringView Host, int Port, StringView URI,
                             const std::vector<String>& Parameters, TovEncoding Encoding);
  // Scheme, host and port as above, then always "/" and URI.
  static AnsiString BuildUrl(bool HTTPS, StringView Host, int Port, AnsiStringView URI);

  // --- URL codings ---
  // Bytes outside A-Z a-z 0-9 - . _ as "%XX".
  static AnsiString EncodeUrlPart(AnsiStringView Url);
  // UTF-8 (per unit) bytes outside A-Z a-z 0-9 * - . _ as "%XX".
  static AnsiString EncodeUrlPartW(StringView Url);
  // "%XX" (digits of either case) decoded in one left-to-right pass, each
  // escape once; a "%" that starts no escape stays.
  static AnsiString DecodeUrlPart(AnsiStringView Text);
  // UTF-8 bytes outside A-Z a-z 0-9 - . / : _ ~ as "%XX".
  static AnsiString PercentEncode(StringView Text);
  // "%uXXXX" and "%XX" decoded in one left-to-right pass, then read as UTF-8.
  static String PercentDecode(AnsiStringView Text);

  // --- Small URL functions ---
  static bool CheckHTTPResponseCode(int Code);
  static String CheckRootUrlSuffix(StringView Url);
  static bool IsHTTPSUrl(StringView AUrl);
  // The explicit port; 0 when there is none or it is not a port number.
  static std::uint16_t GetPortFromUrl(StringView AUrl);
  static String GetServerFromUrl(StringView AUrl);
  // Path and query, "/" when none.
  static String GetPathFromUrl(StringView AUrl);

  // --- Addresses ---
  // Appends the IPv4 addresses of this machine's host name to IPList; False
  // when the name cannot be resolved.
  static bool GetLocalIP(TStrings& IPList);
  // The first of them, "127.0.0.1" when none.
  static String GetSingleLocalIP();
  static TovIPAddress GetIPFromStr(StringView IP);
  // IPList replaced by the patterns of List (separated by ",", ";" or CR LF).
  static bool GetIPListFromStr(StringView List, TovIPRanges& IPList);
  // True when IP (an IPv4-mapped address counts in its IPv4 form) matches an
  // entry of its own type; "*" and missing parts match anything.
  static bool IsIPInRange(StringView IP, const TovIPRanges& IPList);
  // "127.0.0.1", any spelling of "::1", their IPv4-mapped form, or
  // "localhost" in any case. Nothing is trimmed.
  static bool IsLocalHost(StringView IP);
  static bool PortIsFree(int Port);

  // --- Texts of HTTP messages ---
  // Control characters but LF and CR become blanks; unless IsCData, & < > "
  // and ' become entities. False on failure.
  static bool PrepareXMLString(String& Data, bool IsCData);
  // The value after the first occurrence of Param (ASCII case ignored, a
  // substring of any header name) up to the end of its line, trimmed.
  static AnsiString GetHttpRawHeaderValue(AnsiStringView Param, AnsiStringView Header);
  static bool ParseMultiPartData(AnsiStringView Data, TMultiParts& MultiParts, bool LowerCaseContentType);
  static AnsiString GetMultiPartData(const TMultiParts& MultiParts, AnsiStringView Param, AnsiStringView Default);
  static int GetMultiPartId(const TMultiParts& MultiParts, AnsiStringView Param);
  static String GetMultiPartHeaderValue(const TMultiPart& MultiPart, StringView HeaderKey, StringView Default);

  // --- Client calls with raw headers (time-outs of GlobalClassFactory) ---
  // Any status is a result: AResponseCode receives it, AResponseHeader the
  // status line and header lines (CR LF each, then an empty line). Raises
  // Exception "internet open url exception code <n>" when the exchange fails.
  static AnsiString HTTPGet(StringView AUrl, int& AResponseCode, AnsiStringView ARequestHeader,
                            AnsiString& AResponseHeader);
  static AnsiString HTTPGet(StringView AUrl, int& AResponseCode);
  // PUTs AFile in blocks of 4096 bytes, calling Progress after each; True
  // when every byte was sent. A stopped upload ends without reply
  // (AResponseCode 0). DelFile deletes the file after a 2xx reply. Raises
  // "file handle exception code <n>" for an unreadable file and "http
  // response code <n> (<message>)" when the exchange fails.
  static bool HTTPPutFile(StringView AUrl, StringView AFile, int& AResponseCode, AnsiString& AResponseHeader,
                          const TovHTTPProgressProc& Progress, bool DelFile);
  static bool HTTPPutFile(StringView AUrl, StringView AFile, int& AResponseCode, const TovHTTPProgressProc& Progress,
                          bool DelFile);
  // Sends ABuffer with the method ACommand; the reply body. Raises "http send
  // request exception code <n>" when the exchange fails.
  static AnsiString HTTPPutBuffer(StringView AUrl, AnsiStringView ABuffer, int& AResponseCode,
                                  AnsiStringView ARequestHeader, AnsiString& AResponseHeader, AnsiStringView ACommand);
  static AnsiString HTTPPutBuffer(StringView AUrl, AnsiStringView ABuffer, int& AResponseCode);
};
