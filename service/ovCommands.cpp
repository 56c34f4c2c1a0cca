/*
 * Holds the constant table of HTTP commands and the handlers behind it, which turn one decoded
 * request into a reply. FindCommand picks a table row by the upper-cased document, the gates of
 * the HTTP handler judge the request by that row's flags, and then its handler reads parameters
 * through TovCommandRequest and fills the Reply. A handler either answers at once or sets
 * Reply.Defer, which gets a completion to call when a session write or a directory login has
 * finished. The may-wait flag decides whether the server may run the command on its reactor
 * thread, so a handler whose row says false must not block.
 */
#include "service/ovCommands.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <shared_mutex>

#include "base/system/ovDateTime.h"
#include "base/system/ovOrven.h"
#include "base/system/ovToolsEvo2.h"
#include "base/text/ovConversion.h"
#include "base/text/ovFormatSettings.h"
#include "config/ovConfigManager.h"
#include "config/ovConfigTools.h"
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

namespace ov {
namespace {

using http::Reply;
using Request = TovCommandRequest;

// --- Reply documents ----------------------------------------------------------------------------

AnsiString BuildDocument(TovConfigTools& Doc, StringView Root) {
  return Doc.BuiltConfigString(Root, false, false, false);
}

// A null Token leaves the parameter out of the document, while a pointer to an empty string still
// adds it. Result is the only sign of success, because the callers send this document with status
// 200 either way.
AnsiString ResultDocument(bool Result, const String* Token, StringView Message) {
  TovConfigTools doc;
  doc.AddConfigParam(u"Result", Variant(Result), false, false);
  if (Token) doc.AddConfigParam(u"Token", Variant(*Token), false, false);
  doc.AddConfigParam(u"Message", Variant(String(Message)), false, false);
  return BuildDocument(doc, u"ovResult");
}

// The answer of a session command that the session writer completes once
// the transaction holding its change has ended. The success document is
// made on the command's thread, so that the writer's thread, which answers
// a whole group, only hands it over.
class DeferredAnswer : public std::enable_shared_from_this<DeferredAnswer> {
 public:
  // Create it with std::make_shared only: Ready and Done call shared_from_this, which throws
  // std::bad_weak_ptr when no shared_ptr owns the object.
  DeferredAnswer(ov::http::Completion Done, bool WithToken) : FDone(std::move(Done)), FWithToken(WithToken) {}

  // The returned callback prepares a success document without sending it, since the transaction
  // can still fail afterwards. Its captured self keeps this object alive after the command's
  // handler has returned.
  TovSessionReady Ready() {
    return [self = shared_from_this()](const String& Token, const String& Message) {
      Answer(self->FSuccess, 200, ResultDocument(true, self->FWithToken ? &Token : nullptr, Message), u"text/xml");
    };
  }
  TovSessionDone Done() {
    // Sends the prepared reply only if the change succeeded and Ready has filled it; otherwise the
    // document is built here from the final values. For example, if Ready stored a Result of true
    // and the transaction then fails, Ok is false, the stored reply is dropped and one with Result
    // false goes out.
    return [self = shared_from_this()](bool Ok, const String& Token, const String& Message) {
      if (!Ok || self->FSuccess.Body.empty()) {
        self->FSuccess = {};
        Answer(self->FSuccess, 200, ResultDocument(Ok, self->FWithToken ? &Token : nullptr, Message), u"text/xml");
      }
      // The reply is moved out, so this callback is good for one call; a second one would find no
      // prepared body and complete the request again.
      self->FDone(std::move(self->FSuccess));
    };
  }

 private:
  ov::http::Completion FDone;
  // True for registering, whose answer carries the session's token, and false for releasing.
  const bool FWithToken;
  Reply FSuccess;  // written by Ready, read by Done after it
};

String Seconds(std::uint32_t Value) { return IntToStr(Value) + u"sec"; }

// The figures are gathered one after another, not under one common lock, so counts and settings
// can stem from slightly different moments. The data lock and the directory's InfoLock are each
// held just long enough to copy two sizes, and never together here.
AnsiString StatusDocument(TovDaemonState& State) {
  TovConsoleTools& console = *State.ConsoleTools;
  const auto settings = State.Settings();
  TovConfigTools doc;
  const auto add = [&](StringView Name, const Variant& Value) { doc.AddConfigParam(Name, Value, false, false); };
  add(u"ServerName", Variant(String(u"ORVEN KEL DAEMON")));
  add(u"ServerVersion", Variant(TovOrven::GetProgramVersionString()));
  add(u"InstanceId", Variant(static_cast<std::int32_t>(console.InstanceId)));
  add(u"InstanceToken", Variant(AnsiToString(console.InstanceToken)));
  const auto format = FormatSettings::Process();
  add(u"StartDate", Variant(FormatDateTime(format->ShortDateFormat + u" " + format->LongTimeFormat, State.StartTime)));
  add(u"UpTime", Variant(console.GetServiceUpTime()));
  add(u"HttpRequests", Variant(State.RequestCount.load()));
  // Loaded once into a local, so that the null test and the call of Running see the same pointer
  // even if the atomic changes in between.
  const TWorkThread* const workThread = State.WorkThread.load();
  const bool working = workThread && workThread->Running();
  add(u"WorkThreadStatus", Variant(String(working ? u"Active" : u"Idle")));
  add(u"WorkThreadPriority",
      Variant(TovTypes::GetThreadPriorityStr(TovTypes::GetThreadPriority(settings->WorkThreadPriority))));
  // Declared outside the block so that the lock is released before the numbers are formatted and
  // added.
  std::size_t roles = 0, users = 0;
  {
    TovReadLock lock(State.Model.DataLock);
    roles = State.Model.RoleTable().size();
    users = State.Model.UserTable().size();
  }
  add(u"q9Roles", Variant(IntToStr(static_cast<std::int64_t>(roles))));
  add(u"q9Users", Variant(IntToStr(static_cast<std::int64_t>(users))));
  // The directory's entries are left out altogether while it is off or has no manager, so a reader
  // of the document must not count on them.
  if (settings->LDAPActive && State.LDAPManager) {
    std::size_t groups = 0, ldapUsers = 0;
    {
      std::shared_lock lock(State.LDAPManager->InfoLock);
      groups = State.LDAPManager->ovLDAPGroups.size();
      ldapUsers = State.LDAPManager->ovLDAPUsers.size();
    }
    add(u"LDAPGroups", Variant(IntToStr(static_cast<std::int64_t>(groups))));
    add(u"LDAPUsers", Variant(IntToStr(static_cast<std::int64_t>(ldapUsers))));
    add(u"LDAPTimerInterval", Variant(Seconds(settings->LDAPRefreshSeconds)));
    // The floating-point divisor keeps the fraction: 2500 milliseconds become 2.5, where an
    // integer division would give 2.
    add(u"LDAPLoadTime",
        Variant(AnsiToString(TovConversion::RealToStr(State.LDAPLoadMilliseconds.load() / 1000.0, 1)) + u"sec"));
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

// Every log line is added under the same name, Log, so the lines are told apart by their order
// alone.
AnsiString LogDocument(TovDaemonState& State) {
  TovConfigTools doc;
  for (const String& line : State.ConsoleTools->GetIntLog()) doc.AddConfigParam(u"Log", Variant(line), false, false);
  return BuildDocument(doc, u"ovStatusLog");
}

// --- Handlers -----------------------------------------------------------------------------------

void StatusPage(const Request& r, Reply& reply) {
  Answer(reply, 200, TovHTML::GetOrvenServiceStatusPage(r.State.ConsoleTools->GetServiceUpTime(), u"", ""),
         u"text/html");
}

void RegisterSessionCommand(const Request& r, Reply& reply) {
  // Host falls back to the peer's address only when the parameter is absent; one that is sent
  // empty stays empty.
  const String object = r.Param(u"Object"), user = r.Param(u"User"), host = r.Param(u"Host", r.Peer);
  const String token = r.Param(u"Token");
  // Each session's texts are held and written with every change of its object.
  if (user.size() > kMaxSessionTextLength || host.size() > kMaxSessionTextLength) {
    AnswerBadRequest(reply, u"user or host above " + IntToStr(static_cast<std::int64_t>(kMaxSessionTextLength)) +
                                u" characters");
    return;
  }
  r.Log(TovCallerLine::SessionCommand, ovLog_Info,
        u"registering permission object " + CallerText(object) + u" for user " + CallerText(user) + u" and token " +
            CallerText(token));
  // Everything the deferred call needs is copied into it, because r is a temporary of the
  // dispatcher and is gone once the handler has returned. State alone is held by reference, as it
  // outlives the server.
  reply.Defer = [&State = r.State, object, user, host, peer = r.Peer, token](ov::http::Completion Done) {
    // The two callbacks made from it share its ownership, so it lives until the session code has
    // dropped both.
    auto answer = std::make_shared<DeferredAnswer>(std::move(Done), true);
    RegisterSessionThen(State, object, user, host, peer, token, answer->Done(), answer->Ready());
  };
}

void ReleaseSessionCommand(const Request& r, Reply& reply) {
  const String object = r.Param(u"Object"), user = r.Param(u"User");
  r.Log(TovCallerLine::SessionCommand, ovLog_Info,
        u"releasing permission object " + CallerText(object) + u" for user " + CallerText(user));
  // Copies its texts for the same reason as registering does; the answer leaves the token out.
  reply.Defer = [&State = r.State, object, user, token = r.Param(u"Token")](ov::http::Completion Done) {
    auto answer = std::make_shared<DeferredAnswer>(std::move(Done), false);
    ReleaseSessionThen(State, object, user, token, answer->Done(), answer->Ready());
  };
}

void HeartbeatCommand(const Request& r, Reply& reply) {
  String token = r.Param(u"Token"), message;
  // The outcome is answered with status 200 even when the update fails, so the client has to read
  // Result and Message to learn that its session was not extended.
  const bool ok = UpdateSession(r.State, token, message);
  Answer(reply, 200, ResultDocument(ok, &token, message), u"text/xml");
}

void PermissionObjectsCommand(const Request& r, Reply& reply) {
  const String root = TovConfigManager::Convert2VisKey(r.Param(u"RootNode"));
  const String user = r.Param(u"User");
  r.Log(TovCallerLine::Lookup, ovLog_Info,
        u"compiling permission objects for user " + CallerText(user) + u" at rootnode " + CallerText(root));
  Answer(reply, 200, CompilePermissionObjects(r.State, root, user), u"text/xml");
}

void RoleMembersCommand(const Request& r, Reply& reply) {
  const String role = r.Param(u"Role");
  r.Log(TovCallerLine::Lookup, ovLog_Info, u"compiling role members of " + CallerText(role));
  // Each of the three switches counts as "true" when its parameter is absent, so a request with
  // Role alone asks for users, admins and system members together.
  Answer(reply, 200,
         CompileRoleMembers(r.State, role, r.BoolParam(u"Users", u"true"), r.BoolParam(u"Admins", u"true"),
                            r.BoolParam(u"System", u"true")),
         u"text/xml");
}

// A refused login is also status 200; only the text of the body differs. The delay is merely noted
// in the reply for the server to wait out, so no thread sleeps here.
void AnswerLogin(Reply& reply, const TovLoginRequest& Login) {
  Answer(reply, 200, StringToUtf8(TovConversion::BoolToStr(Login.Accepted)), u"text/plain");
  reply.Delay = std::chrono::milliseconds(Login.DelayMs);
}

// StartLogin raises for an automatic login while those are off. Nothing is caught here, so the
// exception reaches HttpServerCommandGet, which answers it with status 500.
void AuthenticateCommand(const Request& r, Reply& reply) {
  TovLoginRequest login =
      StartLogin(r.State, r.Param(u"User"), r.Param(u"Password"), r.BoolParam(u"AutoLogin", u""), r.Peer);
  if (!login.Directory) {
    // Without a directory to ask, the callback runs on this thread before the call returns, which
    // is what makes capturing reply by reference valid. The call is still needed, since it logs
    // the outcome.
    AuthenticateUserThen(r.State, std::move(login),
                         [&reply](const TovLoginRequest& done) { AnswerLogin(reply, done); });
    return;
  }
  // The directory checks the password on threads of its own, so that a
  // directory that hangs holds none of the workers that others need.
  reply.Defer = [&State = r.State, login = std::move(login)](ov::http::Completion Done) mutable {
    // Both login and Done are moved onward, which is why the outer lambda is mutable and can serve
    // one call only.
    AuthenticateUserThen(State, std::move(login), [Done = std::move(Done)](const TovLoginRequest& done) {
      // A reply of its own is filled, because the handler's may no longer exist when a directory
      // thread gets here.
      Reply answer;
      AnswerLogin(answer, done);
      Done(std::move(answer));
    });
  };
}

// Locked and BadName answer and return inside the switch. The other outcomes break out of it to
// the shared refusal below, so a client sees the same 409 whether the object is already locked or
// a limit is reached; only the log tells a full table or address share apart.
void LockObjectCommand(const Request& r, Reply& reply) {
  const String user = r.Param(u"User"), object = r.Param(u"Object");
  TovLockObjects& locks = *r.State.LockObjects;
  switch (locks.TryLockObject(user, object, r.Peer)) {
    case TovLockOutcome::Locked:
      r.Log(TovCallerLine::ObjectLock, ovLog_Info,
            u"object " + CallerText(object) + u" locked for user " + CallerText(user));
      AnswerEmpty(reply, 200, u"text/plain");
      return;
    case TovLockOutcome::BadName:
      // BadName covers both an empty object name and a text that is too long. The object is tested
      // first, so an empty object with an overlong user is reported as an empty object name.
      AnswerBadRequest(reply, object.empty()
                                  ? u"empty object name"
                                  : u"object name or user above " + IntToStr(kMaxLockNameLength) + u" characters");
      return;
    case TovLockOutcome::TableFull:
      // Only the warning depends on this test; each refused request still gets its own line and
      // the 409 below.
      if (locks.FullWarningDue())
        r.State.Log(ovLog_Warning, u"object lock table is full (" + IntToStr(static_cast<std::int64_t>(locks.Count())) +
                                       u" locks) - further locks are refused");
      break;
    case TovLockOutcome::AddressFull:
      if (locks.AddressFullWarningDue())
        // Once a minute already: not through the limiter, where refusals could crowd it out.
        r.State.Log(ovLog_Warning,
                    u"object locks of one address reach its share (" +
                        IntToStr(static_cast<std::int64_t>(locks.AddressShare())) +
                        u" locks) - further locks from it are refused",
                    r.Peer);
      break;
    case TovLockOutcome::AlreadyLocked: break;
  }
  r.Log(TovCallerLine::ObjectLock, ovLog_Info,
        u"cannot lock object " + CallerText(object) + u" for user " + CallerText(user));
  AnswerEmpty(reply, 409, u"text/plain");
}

// A false result from UnlockObject is answered with 404, unlike a refused lock with its 409.
void UnlockObjectCommand(const Request& r, Reply& reply) {
  const String object = r.Param(u"Object");
  if (r.State.LockObjects->UnlockObject(object)) {
    r.Log(TovCallerLine::ObjectLock, ovLog_Info, u"object " + CallerText(object) + u" unlocked");
    AnswerEmpty(reply, 200, u"text/plain");
  } else {
    r.Log(TovCallerLine::ObjectLock, ovLog_Info, u"cannot unlock object " + CallerText(object));
    AnswerEmpty(reply, 404, u"text/plain");
  }
}

void UserInfoCommand(const Request& r, Reply& reply) {
  const String user = r.Param(u"User");
  r.Log(TovCallerLine::Lookup, ovLog_Info, u"compiling informations for user " + CallerText(user));
  bool found = false;
  const AnsiString doc = CompileUserInformations(r.State, user, found);
  // The compiled document is sent only when found was set; whatever came back for an unknown user
  // is discarded and an empty 404 goes out.
  if (found) {
    Answer(reply, 200, doc, u"text/xml");
  } else {
    r.Log(TovCallerLine::UnknownUser, ovLog_Warning, u"user " + CallerText(user) + u" not found");
    AnswerEmpty(reply, 404, u"text/html");
  }
}

void RefreshCommand(const Request& r, Reply& reply) {
  r.Log(TovCallerLine::Administration, ovLog_Info,
        u"refreshing cached objects - external trigger from " + CallerText(r.Param(u"Application")));
  // The cache is reset before the flag is raised, so that a refresh started by the flag does not
  // begin with the old entries. The reply confirms the request only, as nothing here waits for the
  // refresh itself.
  r.State.ConfigManager->ResetCache();
  r.State.RefreshRequested = true;
  AnswerEmpty(reply, 200, u"text/html");
}

void StatusCommand(const Request& r, Reply& reply) {
  r.Log(TovCallerLine::Administration, ovLog_Debug, u"sending status xml");
  Answer(reply, 200, StatusDocument(r.State), u"text/xml");
}

void LogCommand(const Request& r, Reply& reply) {
  r.Log(TovCallerLine::Administration, ovLog_Debug, u"sending log xml");
  Answer(reply, 200, LogDocument(r.State), u"text/xml");
}

void LDAPStructureCommand(const Request& r, Reply& reply) {
  // While the directory is off: the server's default answer.
  if (!r.State.Settings()->LDAPActive || !r.State.LDAPManager) return;
  r.Log(TovCallerLine::Lookup, ovLog_Info, u"sending ldap structure xml");
  Answer(reply, 200, r.State.LDAPManager->CreateLDAPStructureXML(r.BoolParam(u"Advanced", u"")), u"text/xml");
}

void ShutdownCommand(const Request& r, Reply& reply) {
  r.Log(TovCallerLine::Shutdown, ovLog_Shutdown, u"external shutdown request");
  // The reply is filled in before the shutdown is requested, so it is complete by the time other
  // threads begin to stop.
  AnswerEmpty(reply, 200, u"text/html");
  r.State.RequestShutdown();
}

// --- The table ----------------------------------------------------------------------------------

using P = TovCommandParam;
// Short names for the trimming of a parameter: None keeps the value as sent, Plain goes through
// ToolboxTrim and Wide through KeyTrim.
constexpr auto kNone = TovParamTrim::None;
constexpr auto kPlain = TovParamTrim::Plain;
constexpr auto kWide = TovParamTrim::Wide;

// These lists say only how each parameter is trimmed. They neither make one mandatory nor reject
// others: a name missing from its list can still be read, just untrimmed.
constexpr P kRegisterParams[] = {{u"Object", kNone}, {u"User", kNone}, {u"Token", kNone}, {u"Host", kNone}};
constexpr P kReleaseParams[] = {{u"Object", kNone}, {u"User", kNone}, {u"Token", kNone}};
constexpr P kHeartbeatParams[] = {{u"Token", kWide}};
constexpr P kPermObjectsParams[] = {{u"RootNode", kPlain}, {u"User", kWide}};
constexpr P kRoleMembersParams[] = {{u"Role", kWide}, {u"Users", kNone}, {u"Admins", kNone}, {u"System", kNone}};
// User and Password are trimmed alike here, in step with StartLogin, which trims both as well.
constexpr P kAuthenticateParams[] = {{u"User", kWide}, {u"Password", kWide}, {u"AutoLogin", kNone}};
constexpr P kLockParams[] = {{u"User", kNone}, {u"Object", kNone}};
constexpr P kUnlockParams[] = {{u"Object", kNone}};
constexpr P kUserInfoParams[] = {{u"User", kWide}};
constexpr P kRefreshParams[] = {{u"Application", kNone}};
constexpr P kLDAPStructureParams[] = {{u"Advanced", kNone}};

// Name, may wait, needs the token, HEAD may run it, refusal, parameters, handler.
const TovCommand kCommands[] = {
    {u"/", false, false, true, u"", {}, StatusPage},
    {u"/OVREGISTERSESSION", true, false, false, u"", kRegisterParams, RegisterSessionCommand},
    {u"/OVRELEASESESSION", true, false, false, u"", kReleaseParams, ReleaseSessionCommand},
    {u"/OVSESSIONHEARTBEAT", false, false, false, u"", kHeartbeatParams, HeartbeatCommand},
    {u"/OVGETPERMOBJECTS", false, false, true, u"", kPermObjectsParams, PermissionObjectsCommand},
    {u"/OVGETROLEMEMBERS", false, false, true, u"", kRoleMembersParams, RoleMembersCommand},
    // Reads the model; a directory bind answers later, through the completion.
    {u"/OVAUTHENTICATE", true, false, false, u"", kAuthenticateParams, AuthenticateCommand},
    {u"/OVLOCKOBJECT", false, false, false, u"", kLockParams, LockObjectCommand},
    {u"/OVUNLOCKOBJECT", false, false, false, u"", kUnlockParams, UnlockObjectCommand},
    {u"/OVGETUSERINFO", true, false, true, u"", kUserInfoParams, UserInfoCommand},
    {u"/OVREFRESH", true, true, false, u"", kRefreshParams, RefreshCommand},
    {u"/OVGETSTATUSXML", false, true, true, u"unauthorized request", {}, StatusCommand},
    {u"/OVGETLOGXML", false, true, true, u"unauthorized request", {}, LogCommand},
    {u"/OVGETLDAPSTRUCTURE", true, false, true, u"", kLDAPStructureParams, LDAPStructureCommand},
    {u"/OVSHUTDOWN", false, true, false, u"unauthorized shutdown request", {}, ShutdownCommand},
};

String Trim(StringView Value, TovParamTrim How) {
  switch (How) {
    case TovParamTrim::Plain: return ToolboxTrim(Value);
    case TovParamTrim::Wide: return KeyTrim(Value);
    case TovParamTrim::None: break;
  }
  return String(Value);
}

// UpperName must already be in upper case, since only the table's side is converted. For
// /OVAUTHENTICATE, "PASSWORD" matches the entry Password and gives Wide, whereas "Password" would
// match nothing and give None.
TovParamTrim TrimOf(const TovCommand& Command, StringView UpperName) {
  for (const TovCommandParam& p : Command.Params)
    if (UpperCaseStr(p.Name) == UpperName) return p.Trim;
  return TovParamTrim::None;
}

}  // namespace

// Default stands in only for an absent parameter and is returned untrimmed; a parameter sent
// without a value yields an empty text, not Default.
String TovCommandRequest::Param(StringView Name, StringView Default) const {
  if (!TovNet::UrlParamExists(Name, Params)) return String(Default);
  return Trim(TovNet::GetUrlParamValue(Name, Params, u""), TrimOf(Command, UpperCaseStr(Name)));
}

// Default is a text that passes through the same conversion as a sent value, so "true" and an
// empty text are both possible defaults.
bool TovCommandRequest::BoolParam(StringView Name, StringView Default) const {
  return TovConversion::StrToBool(Param(Name, Default));
}

// Goes through the logging meant for lines that callers can cause at will, tagged with the kind of
// line and the peer's address. Text from the request should be wrapped in CallerText before it is
// passed in.
void TovCommandRequest::Log(TovCallerLine Line, TovLogInfoType Kind, StringView Text) const {
  State.LogCallerCaused(Line, Kind, Text, Peer);
}

std::span<const TovCommand> Commands() { return kCommands; }

// Compares exactly, so a document that is not upper-cased finds nothing. The pointer refers to the
// constant table and stays valid while the program runs; null means that no command has this name.
const TovCommand* FindCommand(StringView UpperDocument) {
  for (const TovCommand& c : kCommands)
    if (c.Name == UpperDocument) return &c;
  return nullptr;
}

// Gives the text that Param would return for this entry, so the dispatcher's NUL test judges what
// the handler will really see. Param.Param is handed on as it stands and has to be in upper case
// for its trimming to be found.
String TrimmedParam(const TovCommand& Command, const TovUrlParam& Param) {
  return Trim(Param.Value, TrimOf(Command, Param.Param));
}

// Content is announced as UTF-8 and must be encoded so before the call. Inside the body the
// parameter Reply hides the type of the same name.
void Answer(Reply& Reply, int Code, AnsiStringView Content, StringView ContentType) {
  TovIndy::SetHTTPResponse(Reply, Code, Content, ContentType, u"UTF-8", false, 3);
}

void AnswerEmpty(Reply& Reply, int Code, StringView ContentType) { Answer(Reply, Code, "", ContentType); }

// Reason may quote the caller, such as a parameter's name in the dispatcher's NUL refusal, so it
// is sent as plain text and not as HTML. A missing object name, for instance, gives "Bad Request
// (empty object name)".
void AnswerBadRequest(Reply& Reply, StringView Reason) {
  Answer(Reply, 400, "Bad Request (" + StringToUtf8(Reason) + ")", u"text/plain");
}

}  // namespace ov
