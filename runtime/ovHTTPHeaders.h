// TovHTTPRequest and TovHTTPResponse: one HTTP request or reply held apart
// from any server or client - method, URI and its parts, query parameters,
// header fields, body and, for the request, its authentication.
//
// Header names match without regard to case (the key is the name under
// UpperCaseStr); a header keeps the letters of its last SetHeader. The order
// of header and query listings is unspecified.
//
// Threads: no lock; one thread uses an object at a time. Nothing raises but
// LoadFromFile's MIME lookup (which does not) and allocation.
#pragma once

#include <cstdint>
#include <memory>
#include <sstream>

#include "base/system/ovDateTime.h"
#include "base/text/ovGenerics.h"
#include "base/text/ovStringList.h"
#include "base/text/ovText.h"
#include "base/text/ovTypes.h"

enum TovHTTPAuthenticationType : std::uint8_t { ovHAT_None = 0, ovHAT_Basic = 1, ovHAT_Bearer = 2 };

class TovHTTPAuthentication {
 public:
  TovHTTPAuthenticationType AuthType = ovHAT_None;
  String UserName;
  String Password;
  String Token;  // not sent by RawHeader
};

struct TovHTTPHeader {
  AnsiString Name;  // as last set
  AnsiString Value;
};

// The header table both classes share.
class TovHTTPHeaderTable {
 public:
  // The value under Item (any case); empty when absent.
  AnsiString GetHeader(StringView Item) const;
  // Stores {Item, Value} under Item's key, replacing a header of that name.
  void SetHeader(StringView Item, AnsiStringView Value);
  // List (a new one when null) emptied, then the Name of every header.
  void GetHeaderList(std::unique_ptr<TStringList>& List) const;
  TovDictionary<String, TovHTTPHeader>& Headers() { return FHeader; }
  const TovDictionary<String, TovHTTPHeader>& Headers() const { return FHeader; }

 protected:
  TovDictionary<String, TovHTTPHeader> FHeader{100};
};

class TovHTTPResponse : public TovHTTPHeaderTable {
 public:
  // Clears headers, ContentType, ContentEncoding, ContentText and the
  // stream; Code becomes 0. CharSet stays.
  void Clear();

  std::int32_t Code = 200;
  String ContentType;
  AnsiString ContentText;
  AnsiString CharSet;
  std::uint32_t ContentLength() const { return static_cast<std::uint32_t>(ContentText.size()); }
  const String& ContentEncoding() const { return FContentEncoding; }
  const AnsiString& RawHeader() const { return FRawHeader; }
  std::stringstream& ContentStream() { return FContentStream; }

 private:
  String FContentEncoding;  // no operation writes it
  AnsiString FRawHeader;    // no operation writes it
  std::stringstream FContentStream;
};

class TovHTTPRequest : public TovHTTPHeaderTable {
 public:
  // Clears headers, ContentType, ContentEncoding, ContentText and the
  // stream; command, URI fields and query stay.
  void Clear();

  TovHTTPCommands Command() const { return FCommand; }
  // Sets CommandStr to the command's method word ("PUT" for unknown and none).
  void SetCommand(TovHTTPCommands Value);
  const AnsiString& CommandStr() const { return FCommandStr; }
  // Stores the word upper-cased (ASCII) and sets Command from it.
  void SetCommandStr(AnsiStringView Value);

  // Sets Date, Accept-Encoding, User-Agent, Authorization (basic only),
  // Content-Type, Content-Length and Content-MD5, then gives every header as
  // "Name: value" CR LF. Changes the header table.
  AnsiString RawHeader();
  std::uint32_t ContentLength() const { return static_cast<std::uint32_t>(ContentText.size()); }

  // List (a new one when null) emptied, then every query name (lower-cased).
  void GetQueryList(std::unique_ptr<TStringList>& List) const;
  // The value under Item lower-cased; empty when absent.
  String GetURIQueryItem(StringView Item) const;
  void SetURIQueryItem(StringView Item, StringView Value);

  // ContentText := the file (left as read when that fails); ContentType := the
  // MIME type of its extension, "text/plain" by default.
  void LoadFromFile(StringView AFile);

  TovHTTPAuthentication& Authentication() { return FAuthentication; }
  std::stringstream& ContentStream() { return FContentStream; }
  const TStringList& URIPathSegments() const { return FURIPathSegments; }
  TStringList& URIPathSegmentsForWriting() { return FURIPathSegments; }
  const String& IP() const { return FIP; }
  const String& Host() const { return FHost; }
  void SetIP(StringView Value) { FIP = Value; }
  void SetHost(StringView Value) { FHost = Value; }

  String ContentType;
  String ContentEncoding;
  AnsiString ContentText;
  AnsiString URI;
  AnsiString URIPath;
  AnsiString URIQueryUnparsed;
  TovEncoding URIQueryEncoding = ovENC_None;

 private:
  AnsiString FCommandStr;
  TovHTTPCommands FCommand = ovHC_Unknown;
  TovHTTPAuthentication FAuthentication;
  std::stringstream FContentStream;
  TStringList FURIPathSegments;
  TovDictionary<String, String> FURIQuery{100};
  String FHost;
  String FIP;
};

namespace ov {

// "ddd, dd mmm yyyy hh:nn:ss GMT" of a UTC time, English names.
AnsiString HttpDate(TDateTime gmt);

}  // namespace ov
