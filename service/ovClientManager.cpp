#include "service/ovClientManager.h"

#include <array>
#include <shared_mutex>
#include <string>

#include "base/system/ovDateTime.h"
#include "base/system/ovOrven.h"
#include "base/system/ovToolsEvo2.h"
#include "base/text/ovConversion.h"
#include "base/text/ovExceptions.h"
#include "base/text/ovFormatSettings.h"
#include "base/text/ovVariantTypes.h"
#include "config/ovConfigManager.h"
#include "config/ovConfigTools.h"
#include "runtime/ovClassFactory.h"
#include "runtime/ovConsoleTools.h"
#include "runtime/ovIndy.h"
#include "runtime/ovNet.h"
#include "service/ovAuthentication.h"
#include "service/ovDaemonState.h"
#include "service/ovHTML.h"
#include "service/ovLDAPManager.h"
#include "service/ovLockObjects.h"
#include "service/ovSessionManager.h"
#include "service/ovWorkThread.h"
#include "service/ovXMLAnswers.h"

namespace {

constexpr std::size_t kMaxRequestLogLine = 100;

void Answer(ov::http::Reply& Reply, int Code, AnsiStringView Content, StringView ContentType) {
  TovIndy::SetHTTPResponse(Reply, Code, Content, ContentType, u"UTF-8", false, 3);
}

void AnswerEmpty(ov::http::Reply& Reply, int Code, StringView ContentType) { Answer(Reply, Code, "", ContentType); }

bool ContainsText(StringView Text, StringView Part) { return Text.find(Part) != StringView::npos; }

// The request line of the log: passwords, and the instance token of an
// administrative call, never reach the log.
String RequestLogLine(StringView Document, AnsiStringView Query) {
  const String query = ov::AnsiToString(Query);
  const String upperQuery = UpperCaseStr(query);
  const bool masked = UpperCaseStr(Document) == u"/OVAUTHENTICATE" || ContainsText(upperQuery, u"PWD") ||
                      ContainsText(upperQuery, u"PASSWORD") || ContainsText(upperQuery, u"AUTHCODE");
  AnsiString line = ov::StringToAnsi(String(Document) + u"?" + (masked ? String(u"*****") : query));
  if (line.size() > kMaxRequestLogLine) line = line.substr(0, kMaxRequestLogLine) + "...";
  return ov::AnsiToString(line);
}

AnsiString BuildDocument(TovConfigTools& Doc, StringView Root) { return Doc.BuiltConfigString(Root, false, false, false); }

AnsiString ResultDocument(bool Result, const String* Token, StringView Message) {
  TovConfigTools doc;
  doc.AddConfigParam(u"Result", Variant(Result), false, false);
  if (Token) doc.AddConfigParam(u"Token", Variant(*Token), false, false);
  doc.AddConfigParam(u"Message", Variant(String(Message)), false, false);
  return BuildDocument(doc, u"ovResult");
}

String Seconds(std::uint32_t Value) { return ov::IntToStr(Value) + u"sec"; }

AnsiString StatusDocument(TovDaemonState& State) {
  TovConsoleTools& console = *State.ConsoleTools;
  const auto settings = State.Settings();
  TovConfigTools doc;
  const auto add = [&](StringView Name, const Variant& Value) { doc.AddConfigParam(Name, Value, false, false); };
  add(u"ServerName", Variant(String(u"ORVEN KEL DAEMON")));
  add(u"ServerVersion", Variant(TovOrven::GetProgramVersionString()));
  add(u"InstanceId", Variant(static_cast<std::int32_t>(console.InstanceId)));
  add(u"InstanceToken", Variant(ov::AnsiToString(console.InstanceToken)));
  const auto format = ov::FormatSettings::Process();
  add(u"StartDate", Variant(FormatDateTime(format->ShortDateFormat + u" " + format->LongTimeFormat, State.StartTime)));
  add(u"UpTime", Variant(console.GetServiceUpTime()));
  add(u"HttpRequests", Variant(State.RequestCount.load()));
  const bool working = State.WorkThread && State.WorkThread->Running();
  add(u"WorkThreadStatus", Variant(String(working ? u"Active" : u"Idle")));
  add(u"WorkThreadPriority",
      Variant(TovTypes::GetThreadPriorityStr(TovTypes::GetThreadPriority(settings->WorkThreadPriority))));
  std::size_t roles = 0, users = 0;
  {
    TovReadLock lock(State.DataLock);
    roles = State.RoleTable.size();
    users = State.UserTable.size();
  }
  add(u"q9Roles", Variant(ov::IntToStr(static_cast<std::int64_t>(roles))));
  add(u"q9Users", Variant(ov::IntToStr(static_cast<std::int64_t>(users))));
  if (settings->LDAPActive && State.LDAPManager) {
    std::size_t groups = 0, ldapUsers = 0;
    {
      std::shared_lock lock(State.LDAPManager->InfoLock);
      groups = State.LDAPManager->ovLDAPGroups.size();
      ldapUsers = State.LDAPManager->ovLDAPUsers.size();
    }
    add(u"LDAPGroups", Variant(ov::IntToStr(static_cast<std::int64_t>(groups))));
    add(u"LDAPUsers", Variant(ov::IntToStr(static_cast<std::int64_t>(ldapUsers))));
    add(u"LDAPTimerInterval", Variant(Seconds(settings->LDAPRefreshSeconds)));
    add(u"LDAPLoadTime",
        Variant(ov::AnsiToString(TovConversion::RealToStr(State.LDAPLoadMilliseconds.load() / 1000.0, 1)) + u"sec"));
  }
  add(u"PermissionObjectsTimerInterval", Variant(Seconds(settings->PermissionObjectsRefreshSeconds)));
  add(u"RolesRefreshInterval", Variant(Seconds(settings->RolesRefreshSeconds)));
  add(u"UsersRefreshInterval", Variant(Seconds(settings->UsersRefreshSeconds)));
  add(u"LogFile", Variant(console.ActiveLogFile.Get()));
  add(u"LogLevel", Variant(static_cast<std::int32_t>(console.LogLevel.load())));
  add(u"LogCount", Variant(static_cast<std::uint64_t>(console.LogCount.load())));
  add(u"CurrentWarnings", Variant(console.SysWarningsToday()));
  add(u"CurrentErrors", Variant(console.SysErrorsToday()));
  add(u"CurrentCriticals", Variant(console.SysCriticalsToday()));
  add(u"OverallWarnings", Variant(console.SysWarnings()));
  add(u"OverallErrors", Variant(console.SysErrors()));
  add(u"OverallCriticals", Variant(console.SysCriticals()));
  return BuildDocument(doc, u"ovStatus");
}

AnsiString LogDocument(TovDaemonState& State) {
  TovConfigTools doc;
  for (const String& line : State.ConsoleTools->GetIntLog()) doc.AddConfigParam(u"Log", Variant(line), false, false);
  return BuildDocument(doc, u"ovStatusLog");
}

bool ParamTrue(const TovUrlParams& Params, StringView Name, StringView Default) {
  return TovConversion::StrToBool(GetRequestParam(Params, Name, Default));
}

void RunCommand(TovDaemonState& State, const ov::http::Request& Request, ov::http::Reply& Reply,
                const String& Command, const TovUrlParams& Params, const String& Peer) {
  TovConsoleTools& console = *State.ConsoleTools;
  const auto settings = State.Settings();
  const auto log = [&](TovLogInfoType Kind, StringView Text) { console.Log(Kind, Text, Peer); };
  const auto param = [&](StringView Name, StringView Default = u"") { return GetRequestParam(Params, Name, Default); };
  const auto wide = [&](StringView Name, StringView Default = u"") { return ov::KeyTrim(param(Name, Default)); };
  // An empty instance token never authorises.
  const AnsiString authCode = ov::StringToAnsi(param(u"AuthCode"));
  const bool authorized =
      (!console.InstanceToken.empty() && authCode == console.InstanceToken) || settings->IsTrustedIp(Peer);

  if (Command == u"/") {
    Answer(Reply, 200, TovHTML::GetOrvenServiceStatusPage(console.GetServiceUpTime(), u"", ""), u"text/html");
  } else if (Command == u"/OVREGISTERSESSION") {
    const String object = param(u"Object"), user = param(u"User"), host = param(u"Host", Peer);
    String token = param(u"Token"), message;
    log(ovLog_Info, u"registering permission object " + object + u" for user " + user + u" and token " + token);
    const bool ok = RegisterSession(State, object, user, host, Peer, token, message);
    Answer(Reply, 200, ResultDocument(ok, &token, message), u"text/xml");
  } else if (Command == u"/OVRELEASESESSION") {
    const String object = param(u"Object"), user = param(u"User");
    String message;
    log(ovLog_Info, u"releasing permission object " + object + u" for user " + user);
    const bool ok = ReleaseSession(State, object, user, param(u"Token"), message);
    Answer(Reply, 200, ResultDocument(ok, nullptr, message), u"text/xml");
  } else if (Command == u"/OVSESSIONHEARTBEAT") {
    String token = wide(u"Token"), message;
    const bool ok = UpdateSession(State, token, message);
    Answer(Reply, 200, ResultDocument(ok, &token, message), u"text/xml");
  } else if (Command == u"/OVGETPERMOBJECTS") {
    const String root = TovConfigManager::Convert2VisKey(ov::ToolboxTrim(param(u"RootNode")));
    const String user = wide(u"User");
    log(ovLog_Info, u"compiling permission objects for user " + user + u" at rootnode " + root);
    Answer(Reply, 200, CompilePermissionObjects(State, root, user), u"text/xml");
  } else if (Command == u"/OVGETROLEMEMBERS") {
    const String role = wide(u"Role");
    log(ovLog_Info, u"compiling role members of " + role);
    Answer(Reply, 200,
           CompileRoleMembers(State, role, ParamTrue(Params, u"Users", u"true"), ParamTrue(Params, u"Admins", u"true"),
                              ParamTrue(Params, u"System", u"true")),
           u"text/xml");
  } else if (Command == u"/OVAUTHENTICATE") {
    String reason;
    const bool ok = AuthenticateUser(State, wide(u"User"), wide(u"Password"), ParamTrue(Params, u"AutoLogin", u""),
                                     Peer, reason);
    Answer(Reply, 200, ov::StringToUtf8(TovConversion::BoolToStr(ok)), u"text/plain");
  } else if (Command == u"/OVLOCKOBJECT") {
    const String user = param(u"User"), object = param(u"Object");
    if (State.LockObjects->LockObject(user, object)) {
      log(ovLog_Info, u"object " + object + u" locked for user " + user);
      AnswerEmpty(Reply, 200, u"text/plain");
    } else {
      log(ovLog_Info, u"cannot lock object " + object + u" for user " + user);
      AnswerEmpty(Reply, 409, u"text/plain");
    }
  } else if (Command == u"/OVUNLOCKOBJECT") {
    const String object = param(u"Object");
    if (State.LockObjects->UnlockObject(object)) {
      log(ovLog_Info, u"object " + object + u" unlocked");
      AnswerEmpty(Reply, 200, u"text/plain");
    } else {
      log(ovLog_Info, u"cannot unlock object " + object);
      AnswerEmpty(Reply, 404, u"text/plain");
    }
  } else if (Command == u"/OVGETUSERINFO") {
    const String user = wide(u"User");
    log(ovLog_Info, u"compiling informations for user " + user);
    bool found = false;
    const AnsiString doc = CompileUserInformations(State, user, found);
    if (found) {
      Answer(Reply, 200, doc, u"text/xml");
    } else {
      log(ovLog_Warning, u"user " + user + u" not found");
      AnswerEmpty(Reply, 404, u"text/html");
    }
  } else if (Command == u"/OVREFRESH") {
    // A refused refresh gets the server's default answer and no line.
    if (authorized) {
      log(ovLog_Info, u"refreshing cached objects - external trigger from " + param(u"Application"));
      State.ConfigManager->ResetCache();
      State.RefreshRequested = true;
      AnswerEmpty(Reply, 200, u"text/html");
    }
  } else if (Command == u"/OVGETSTATUSXML" || Command == u"/OVGETLOGXML") {
    const bool status = Command == u"/OVGETSTATUSXML";
    if (!authorized) {
      console.Log(ovLog_Warning, u"unauthorized request", u"localhost");
      AnswerEmpty(Reply, 401, u"text/html");
    } else {
      log(ovLog_Debug, status ? u"sending status xml" : u"sending log xml");
      Answer(Reply, 200, status ? StatusDocument(State) : LogDocument(State), u"text/xml");
    }
  } else if (Command == u"/OVGETLDAPSTRUCTURE") {
    if (settings->LDAPActive && State.LDAPManager) {
      log(ovLog_Info, u"sending ldap structure xml");
      Answer(Reply, 200, State.LDAPManager->CreateLDAPStructureXML(ParamTrue(Params, u"Advanced", u"")), u"text/xml");
    }
  } else if (Command == u"/OVSHUTDOWN") {
    if (!authorized) {
      console.Log(ovLog_Warning, u"unauthorized shutdown request", u"localhost");
      AnswerEmpty(Reply, 401, u"text/html");
    } else {
      log(ovLog_Shutdown, u"external shutdown request");
      AnswerEmpty(Reply, 200, u"text/html");
      State.RequestShutdown();
    }
  }
}

}  // namespace

String GetRequestParam(const TovUrlParams& Params, StringView Name, StringView Default) {
  return TovNet::GetUrlParamValue(Name, Params, Default);
}

bool CommandRunsInline(const ov::http::Request& ARequestInfo) {
  // Everything that may write the tree, ask the directory, sleep or read a
  // file goes to the worker pool; the rest only reads memory.
  static constexpr std::array<StringView, 6> kMayWait = {u"/OVREGISTERSESSION", u"/OVRELEASESESSION",
                                                         u"/OVAUTHENTICATE",    u"/OVREFRESH",
                                                         u"/OVGETLDAPSTRUCTURE", u"/OVGETUSERINFO"};
  const std::string_view doc = ARequestInfo.Document;
  if (doc.rfind("/pub/", 0) == 0) return false;
  if (doc.size() > 32) return true;  // names no command: the default answer
  const String command = UpperCaseStr(ov::Utf8ToString(doc));
  for (StringView c : kMayWait)
    if (command == c) return false;
  return true;
}

void HttpServerCommandGet(TovDaemonState& State, const ov::http::Request& ARequestInfo,
                          ov::http::Reply& AResponseInfo) {
  TovConsoleTools& console = *State.ConsoleTools;
  const String peer = ov::Utf8ToString(ARequestInfo.PeerAddress);
  try {
    ++State.RequestCount;
    const String document = ov::Utf8ToString(ARequestInfo.Document);
    if (console.LogLevel.load() >= 4) console.Log(ovLog_Debug, RequestLogLine(document, ARequestInfo.Query), peer);

    const auto settings = State.Settings();
    if (!settings->AcceptExternalRequests && !settings->IsTrustedIp(peer)) {
      console.Log(ovLog_Debug, u"source is not trustworthy - request denied", peer);
      AnswerEmpty(AResponseInfo, 401, u"text/html");
      return;
    }

    const String command = UpperCaseStr(document);
    TovEncoding encoding = ovENC_None;
    const TovUrlParams params = TovNet::ParseUrlParams(ARequestInfo.Query, encoding);
    if (ARequestInfo.Document.rfind("/pub/", 0) == 0 && ARequestInfo.Document.find('.') != std::string::npos) {
      TovIndy::SetHTTPResponse(ARequestInfo, AResponseInfo, u"", 7, &console);
      return;
    }
    RunCommand(State, ARequestInfo, AResponseInfo, command, params, peer);
  } catch (const std::exception& e) {
    const String message = ov::ExceptionText(e);
    console.Log(ovLog_Error, u"internal server error (" + message + u")", u"localhost");
    AResponseInfo = ov::http::Reply();
    Answer(AResponseInfo, 500, "Internal Server Error (" + ov::StringToUtf8(message) + ")", u"text/plain");
  }
}

TClientManager::TClientManager(TovDaemonState& State, int Port) : FState(State) {
  TovConsoleTools& console = *State.ConsoleTools;
  const bool emergency =
      LowerCaseStr(TovVariantTypes::VarToStr(console.GetStartParameter(u"mode", Variant(String()), "--", "="))) ==
      u"emergency";
  if (emergency) console.Log(ovLog_Startup, u"running in emergency mode", u"localhost");
  console.Log(ovLog_Startup, u"starting http server on port " + ov::IntToStr(Port), u"localhost");
  try {
    auto handler = [&State](const ov::http::Request& request, ov::http::Reply& reply) {
      HttpServerCommandGet(State, request, reply);
    };
    if (emergency) {
      ov::http::ServerOptions options;
      options.DefaultPort = static_cast<std::uint16_t>(Port);
      HttpServer = std::make_unique<ov::http::Server>(options, handler, CommandRunsInline);
      HttpServer->Start();
    } else {
      HttpServer = State.ClassFactory->CreateHttpServer(Port, true, handler, CommandRunsInline);
    }
  } catch (const std::exception& e) {
    HttpServer.reset();
    console.Log(ovLog_Error, u"unable to start http server (" + ov::ExceptionText(e) + u")", u"localhost");
  }
}

TClientManager::~TClientManager() {
  try {
    if (HttpServer) HttpServer->Stop();
    HttpServer.reset();
  } catch (...) {
    // Freeing is guarded step by step at shutdown.
  }
}
