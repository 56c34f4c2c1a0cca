/*
 * Keeps the parts of an HTTP message and turns a request's parts into header text. The header
 * table and the query table both store under a normalised name, so a lookup works in any case and
 * a second set replaces the first. Command and command word are kept in step by two setters that
 * read the same word table in opposite directions. RawHeader writes its computed fields into the
 * table before it lists it, so content, type and authentication must be set before that call.
 */
#include "runtime/ovHTTPHeaders.h"

#include <cmath>

#include "base/crypto/ovBase64.h"
#include "base/crypto/ovMD5.h"
#include "base/system/ovFiles.h"
#include "base/system/ovToolsEvo2.h"

namespace {

struct CommandWord {
  TovHTTPCommands Command;
  const char* Word;
};

// The word each command sends; ovHC_Unknown and ovHC_None send "PUT", and the
// word "OPTIONS" reads back as ovHC_Options.
constexpr CommandWord kCommandWords[] = {
    {ovHC_Head, "HEAD"},       {ovHC_Get, "GET"},           {ovHC_Post, "POST"},     {ovHC_Delete, "DELETE"},
    {ovHC_Put, "PUT"},         {ovHC_Trace, "TRACE"},       {ovHC_Options, "OPTIONS"}, {ovHC_Patch, "PATCH"},
    {ovHC_Copy, "COPY"},       {ovHC_Lock, "LOCK"},         {ovHC_Unlock, "UNLOCK"}, {ovHC_Mkcol, "MKCOL"},
    {ovHC_Move, "MOVE"},       {ovHC_Propfind, "PROPFIND"}, {ovHC_Proppatch, "PROPPATCH"},
    {ovHC_Link, "LINK"},       {ovHC_Unlink, "UNLINK"},     {ovHC_Purge, "PURGE"},   {ovHC_View, "VIEW"},
};

// Creates the list only when the caller passes none; an existing one is reused and loses its old
// entries.
void FillList(std::unique_ptr<TStringList>& List, const std::vector<String>& names) {
  if (!List) List = std::make_unique<TStringList>();
  List->Clear();
  for (const String& name : names) List->Add(name);
}

}  // namespace

// --- Header table ------------------------------------------------------------------

AnsiString TovHTTPHeaderTable::GetHeader(StringView Item) const {
  return FHeader.GetValue(UpperCaseStr(Item), TovHTTPHeader{}).Value;
}

void TovHTTPHeaderTable::SetHeader(StringView Item, AnsiStringView Value) {
  FHeader.AddOrSetValue(UpperCaseStr(Item), TovHTTPHeader{ov::StringToAnsi(Item), AnsiString(Value)});
}

void TovHTTPHeaderTable::GetHeaderList(std::unique_ptr<TStringList>& List) const {
  std::vector<String> names;
  for (const TovHTTPHeader& header : FHeader.Values()) names.push_back(ov::AnsiToString(header.Name));
  FillList(List, names);
}

// --- Response ----------------------------------------------------------------------

void TovHTTPResponse::Clear() {
  FHeader.Clear();
  ContentType.clear();
  FContentEncoding.clear();
  ContentText.clear();
  FContentStream.str({});
  // A cleared response differs here from a new one, which starts at 200.
  Code = 0;
}

// --- Request -----------------------------------------------------------------------

void TovHTTPRequest::Clear() {
  FHeader.Clear();
  ContentType.clear();
  ContentEncoding.clear();
  ContentText.clear();
  FContentStream.str({});
}

void TovHTTPRequest::SetCommand(TovHTTPCommands Value) {
  FCommand = Value;
  // The default holds when no table entry matches. ovHC_Option has no entry and is set by hand, so
  // it and ovHC_Options both send "OPTIONS".
  FCommandStr = "PUT";
  if (Value == ovHC_Option) FCommandStr = "OPTIONS";
  for (const auto& entry : kCommandWords)
    if (entry.Command == Value) FCommandStr = entry.Word;
}

void TovHTTPRequest::SetCommandStr(AnsiStringView Value) {
  FCommandStr = ov::AsciiUpperCase(Value);
  // A word missing from the table stays readable in FCommandStr while the command is unknown;
  // "get" becomes "GET" and ovHC_Get.
  FCommand = ovHC_Unknown;
  for (const auto& entry : kCommandWords)
    if (FCommandStr == entry.Word) FCommand = entry.Command;
}

AnsiString TovHTTPRequest::RawHeader() {
  // These fields overwrite values the caller set under the same names.
  SetHeader(u"Date", ov::HttpDate(TovDateTime::GMTNow()));
  SetHeader(u"Accept-Encoding", "gzip");
  SetHeader(u"User-Agent", "ORVEN 5.2");
  // User "a" with password "b" gives "Basic YTpi". For other types an Authorization header set by
  // the caller stays as it is.
  if (FAuthentication.AuthType == ovHAT_Basic)
    SetHeader(u"Authorization",
              "Basic " + TovBase64::StrToBase64(
                             ov::StringToAnsi(FAuthentication.UserName + u":" + FAuthentication.Password), false));
  String type = ContentType;
  if (type.empty()) type = FCommand == ovHC_Post ? u"multipart/form-data" : u"application/octet-stream";
  SetHeader(u"Content-Type", ov::StringToAnsi(type));
  // Length and digest cover ContentText only; the content stream does not count.
  SetHeader(u"Content-Length", ov::IntToAnsiStr(static_cast<std::int64_t>(ContentText.size())));
  // The Base64 of the hexadecimal digest text, as peers expect it.
  SetHeader(u"Content-MD5", TovBase64::StrToBase64(TovMD5::GetMD5FromString(ContentText), false));
  AnsiString result;
  for (const TovHTTPHeader& header : FHeader.Values()) result += header.Name + ": " + header.Value + "\r\n";
  return result;
}

void TovHTTPRequest::GetQueryList(std::unique_ptr<TStringList>& List) const { FillList(List, FURIQuery.Keys()); }

String TovHTTPRequest::GetURIQueryItem(StringView Item) const {
  return FURIQuery.GetValue(LowerCaseStr(Item), String());
}

void TovHTTPRequest::SetURIQueryItem(StringView Item, StringView Value) {
  // A repeated name keeps its last value: after "a" = 1 and "A" = 2 either spelling reads 2.
  FURIQuery.AddOrSetValue(LowerCaseStr(Item), String(Value));
}

void TovHTTPRequest::LoadFromFile(StringView AFile) {
  TovFiles::LoadFileToString(AFile, ContentText);
  ContentType = TovFiles::GetMIMEType(AFile, u"text/plain");
}

namespace ov {

// Converts no time zone, so the caller must pass UTC. DayOfWeek counts from 1 for Sunday and
// months from 1, hence the two subtractions: Sunday 6 November 1994 uses entries 0 and 10 and
// gives "Sun, 06 Nov 1994 08:49:37 GMT". The fixed English names keep the text independent of the
// locale.
AnsiString HttpDate(TDateTime gmt) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int year, month, day, hour, minute, second, msec;
  DecodeDate(gmt, year, month, day);
  DecodeTime(gmt, hour, minute, second, msec);
  char text[40];
  std::snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[DayOfWeek(gmt) - 1], day,
                kMonths[month - 1], year, hour, minute, second);
  return text;
}

}  // namespace ov
