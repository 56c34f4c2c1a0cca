// TovIndy, the HTTP half of the network unit: the TLS option words, the reply
// writer and request readers of the HTTP server (on ov::http::Request and
// ov::http::Reply), and the HTTP client calls built by GlobalClassFactory.
//
// Field-less, never instantiated. No operation keeps state; all may run on
// any thread at once. The reply writers, the client calls and
// GetHTTPRequestObject raise to their caller; the word readers never raise.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

#include "base/text/ovText.h"
#include "base/text/ovTypes.h"
#include "platform/ovHttpMessage.h"
#include "runtime/ovClassFactory.h"
#include "runtime/ovHTTPHeaders.h"

class TovConsoleTools;

class TovIndy {
 public:
  TovIndy() = delete;

  // --- TLS option words ---
  // The words are trimmed (toolbox trim), then compared upper-cased:
  // SSLV2, SSLV23, SSLV3, TLSV1, TLSV1_1, TLSV1_2; anything else is TLS 1.1.
  static TIdSSLVersion GetSSLMethod(StringView Method);
  // "[" and "]" dropped, pieces split at "," and read by GetSSLMethod; an
  // empty text gives {TLS 1.1}, "[]" the empty set.
  static TIdSSLVersions GetSSLVersions(StringView Versions);
  // UNASSIGNED, SERVER, CLIENT, BOTH; anything else is server.
  static TIdSSLMode GetSSLMode(StringView Mode);
  // The flags whose words (VRFPEER, VRFFAILIFNOPEERCERT, VRFCLIENTONCE) occur
  // in the upper-cased text.
  static TIdSSLVerifyModeSet GetSSLVerifyMode(StringView Mode);
  // IPv6 when IP contains ":", else IPv4.
  static TIdIPVersion GetIPVersion(AnsiStringView IP);

  // --- Replies of the server ---
  // The whole reply: status and its reason text, content type with Charset in
  // place of any charset of ContentType, and Content - with Compress as one
  // gzip stream at CompressionLevel (0 stored, 1 fastest, 2 default, any
  // other maximum). True; a compression failure raises Exception.
  static bool SetHTTPResponse(ov::http::Reply& AResponseInfo, int HTTPCode, AnsiStringView Content,
                              StringView ContentType, StringView Charset, bool Compress, int CompressionLevel);
  // Each "Name: value" line of CustomHeaders as a header (a line without ":"
  // is sent with an empty value), then the reply above uncompressed.
  static bool SetHTTPResponse(ov::http::Reply& AResponseInfo, int HTTPCode, AnsiStringView Content,
                              const std::vector<AnsiString>& CustomHeaders, StringView ContentType, StringView Charset);
  // A published file: FileName, or the published-files root followed by the
  // request's Document after "/pub/". The content type follows the
  // extension, "Expires" lies Expires days ahead. The file is opened here and
  // set as the reply's File (Body stays empty), which the server streams. Unlike a plain file server
  // the document path is confined: "\" counts as "/", a NUL or a path whose
  // resolved form (links followed) leaves the root answers 404 with an empty
  // body and is logged as a warning through ConsoleTools when given (a
  // caller-caused line: limited, the document cut); a
  // missing file or a folder answers 404 with an empty body. True.
  static bool SetHTTPResponse(const ov::http::Request& ARequestinfo, ov::http::Reply& AResponseInfo,
                              StringView FileName, int Expires, TovConsoleTools* ConsoleTools = nullptr);
  // Every header of AResponse, then the first form with its Code,
  // ContentText, ContentType and CharSet, uncompressed.
  static bool SetHTTPResponse(ov::http::Reply& AResponseInfo, TovHTTPResponse& AResponse);

  // The reason text of a status code ("Unknown" for codes without one).
  static AnsiString GetHTTPReasonText(int HTTPCode);

  // --- Readers of the server's request ---
  static AnsiString GetPostStreamString(const ov::http::Request& ARequestInfo);
  // Uri, then "?" and Query when Query is not empty.
  static String GetRequestURI(const ov::http::Request& ARequestInfo);
  // A new request object filled from the request; raises what the parameter
  // decoder raises ("url expired").
  static std::unique_ptr<TovHTTPRequest> GetHTTPRequestObject(const ov::http::Request& ARequestInfo);

  // --- Client calls (a client of GlobalClassFactory per call) ---
  // The reply body. ResponseCode and RawHeader (all header lines, or only
  // those that are not standard fields, "Name: value" CR LF each) are filled
  // also when the call raises. A status not beginning with "2" raises
  // Exception "HTTP response code <code> - <reason>"; a failed exchange raises
  // ov::http::ClientError (ResponseCode 0).
  static AnsiString HTTPGet(StringView AUrl, int& ResponseCode, AnsiString& RawHeader, TovHTTPHeaderType HeaderType);
  // The body appended to FileStream; True.
  static bool HTTPGet(StringView AUrl, std::ostream& FileStream, int& ResponseCode, AnsiString& RawHeader,
                      TovHTTPHeaderType HeaderType);
  static AnsiString HTTPGet(StringView AUrl, int& ResponseCode);
  static AnsiString HTTPGet(StringView AUrl);
  // As HTTPGet, sending the rest of ContentStream (or ContentStr) with
  // ContentType by PUT or POST.
  static AnsiString HTTPPut(StringView AUrl, std::istream& ContentStream, StringView ContentType, int& ResponseCode,
                            AnsiString& RawHeader, TovHTTPHeaderType HeaderType);
  static AnsiString HTTPPut(StringView AUrl, std::istream& ContentStream, StringView ContentType, int& ResponseCode);
  static AnsiString HTTPPut(StringView AUrl, AnsiStringView ContentStr, StringView ContentType, int& ResponseCode,
                            AnsiString& RawHeader, TovHTTPHeaderType HeaderType);
  static AnsiString HTTPPut(StringView AUrl, AnsiStringView ContentStr, StringView ContentType, int& ResponseCode);
  static AnsiString HTTPPost(StringView AUrl, std::istream& ContentStream, StringView ContentType, int& ResponseCode,
                             AnsiString& RawHeader, TovHTTPHeaderType HeaderType);
  static AnsiString HTTPPost(StringView AUrl, std::istream& ContentStream, StringView ContentType, int& ResponseCode);
  static AnsiString HTTPPost(StringView AUrl, AnsiStringView ContentStr, StringView ContentType, int& ResponseCode,
                             AnsiString& RawHeader, TovHTTPHeaderType HeaderType);
  static AnsiString HTTPPost(StringView AUrl, AnsiStringView ContentStr, StringView ContentType, int& ResponseCode);

  // Every client call builds its TLS context anew, so there is nothing to
  // reload: True.
  static bool ReInitializeSSL();
};
