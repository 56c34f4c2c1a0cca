#include "service/ovClientManager.h"

#include <algorithm>
#include <exception>
#include <string>

#include "base/system/ovToolsEvo2.h"
#include "base/text/ovExceptions.h"
#include "base/text/ovVariantTypes.h"
#include "runtime/ovClassFactory.h"
#include "runtime/ovConsoleTools.h"
#include "runtime/ovIndy.h"
#include "runtime/ovNet.h"
#include "service/ovCommands.h"
#include "service/ovDaemonState.h"

namespace {

constexpr std::size_t kMaxRequestLogLine = 100;

bool ContainsText(StringView Text, StringView Part) { return Text.find(Part) != StringView::npos; }

// Whether the request line must hide its parameters: every login, and any
// request with a parameter that speaks of a password or carries the instance
// token. Names are judged as the commands read them, decoded ("Auth%43ode"
// is AUTHCODE), and also as sent; parameters that could not be decoded
// (Params null) are hidden whole.
bool HidesParameters(StringView Document, AnsiStringView Query, const TovUrlParams* Params) {
  if (UpperCaseStr(Document) == u"/OVAUTHENTICATE" || !Params) return true;
  const auto secret = [](StringView UpperName) {
    return ContainsText(UpperName, u"PWD") || ContainsText(UpperName, u"PASSWORD") ||
           ContainsText(UpperName, u"AUTHCODE");
  };
  if (secret(UpperCaseStr(ov::AnsiToString(Query)))) return true;
  return std::any_of(Params->begin(), Params->end(), [&](const TovUrlParam& p) { return secret(p.Param); });
}

// The request line of the log; the one text of the request that reaches
// every output, so masking it here keeps secrets out of all of them.
String RequestLogLine(StringView Document, AnsiStringView Query, const TovUrlParams* Params) {
  const bool masked = HidesParameters(Document, Query, Params);
  AnsiString line = ov::StringToAnsi(String(Document) + u"?" + (masked ? String(u"*****") : ov::AnsiToString(Query)));
  if (line.size() > kMaxRequestLogLine) line = line.substr(0, kMaxRequestLogLine) + "...";
  // The path is decoded: "%0D" or "%1B" in it must not break or steer the line.
  return ov::CallerText(ov::AnsiToString(line));
}

// The instance token (never an empty one) or a trusted address.
bool Authorized(TovDaemonState& State, const TovUrlParams& Params, const String& Peer) {
  const AnsiString token = State.ConsoleTools->InstanceToken;
  const AnsiString authCode = ov::StringToAnsi(GetRequestParam(Params, u"AuthCode", u""));
  return (!token.empty() && authCode == token) || State.Settings()->IsTrustedIp(Peer);
}

// What every command passes before its handler runs: HEAD only where it
// changes nothing, no NUL left in a parameter, the token where it is needed.
void RunCommand(TovDaemonState& State, const ov::TovCommand& Command, const ov::http::Request& Request,
                ov::http::Reply& Reply, const TovUrlParams& Params, const String& Peer) {
  if (Request.IsHead() && !Command.RunsForHead) {
    // A HEAD answer shows no body, so a session or a shutdown made by it
    // would happen unseen.
    ov::AnswerEmpty(Reply, 405, u"text/plain");
    Reply.Headers.emplace_back("Allow", ov::kAllowWithoutHead);
    return;
  }
  for (const TovUrlParam& p : Params) {
    // A NUL would cut the value short in the database on one engine and not
    // on the other, so one request could mean two things.
    if (ov::TrimmedParam(Command, p).find(u'\0') != String::npos) {
      ov::AnswerBadRequest(Reply, u"NUL character in parameter " + p.Param);
      return;
    }
  }
  if (Command.NeedsToken && !Authorized(State, Params, Peer)) {
    // A refused refresh gets the server's default answer and no line.
    if (Command.Refusal.empty()) return;
    State.LogCallerCaused(ov::TovCallerLine::Unauthorized, ovLog_Warning, Command.Refusal, u"localhost");
    ov::AnswerEmpty(Reply, 401, u"text/html");
    return;
  }
  Command.Handler(ov::TovCommandRequest{State, Command, Params, Peer}, Reply);
}

}  // namespace

const ov::TovCommand* RequestCommand(const ov::http::Request& ARequestInfo) {
  return ov::FindCommand(UpperCaseStr(ov::Utf8ToString(ARequestInfo.Document)));
}

String GetRequestParam(const TovUrlParams& Params, StringView Name, StringView Default) {
  return TovNet::GetUrlParamValue(Name, Params, Default);
}

bool CommandRunsInline(const ov::http::Request& ARequestInfo) {
  if (ARequestInfo.Document.rfind("/pub/", 0) == 0) return false;  // a file is read
  // The very lookup that dispatches: upper-casing may turn other letters
  // into ASCII ("ſ" into "S"), so no shortcut by length or bytes decides.
  const ov::TovCommand* command = RequestCommand(ARequestInfo);
  return !command || !command->MayWait;
}

void HttpServerCommandGet(TovDaemonState& State, const ov::http::Request& ARequestInfo,
                          ov::http::Reply& AResponseInfo) {
  TovConsoleTools& console = *State.ConsoleTools;
  const String peer = ov::Utf8ToString(ARequestInfo.PeerAddress);
  try {
    ++State.RequestCount;
    const String document = ov::Utf8ToString(ARequestInfo.Document);
    // Decoded before the request line is written, which masks by the decoded
    // names; a failure is answered once the line is out.
    TovUrlParams params;
    std::exception_ptr undecodable;
    try {
      TovEncoding encoding = ovENC_None;
      params = TovNet::ParseUrlParams(ARequestInfo.Query, encoding);
    } catch (...) {
      undecodable = std::current_exception();
    }
    if (console.LogLevel.load() >= 4)
      State.LogCallerCaused(ov::TovCallerLine::Request, ovLog_Debug,
                            RequestLogLine(document, ARequestInfo.Query, undecodable ? nullptr : &params), peer);

    const auto settings = State.Settings();
    if (!settings->AcceptExternalRequests && !settings->IsTrustedIp(peer)) {
      State.LogCallerCaused(ov::TovCallerLine::Untrusted, ovLog_Debug, u"source is not trustworthy - request denied",
                            peer);
      ov::AnswerEmpty(AResponseInfo, 401, u"text/html");
      return;
    }
    if (undecodable) std::rethrow_exception(undecodable);
    if (ARequestInfo.Document.rfind("/pub/", 0) == 0 && ARequestInfo.Document.find('.') != std::string::npos) {
      TovIndy::SetHTTPResponse(ARequestInfo, AResponseInfo, u"", 7, &console);
      return;
    }
    // A document that names no command gets the server's default answer.
    if (const ov::TovCommand* command = RequestCommand(ARequestInfo))
      RunCommand(State, *command, ARequestInfo, AResponseInfo, params, peer);
  } catch (const std::exception& e) {
    const String message = ov::ExceptionText(e);
    // A caller can cause it at will (an automatic login where it is off),
    // and the message may quote the caller's text.
    State.LogCallerCaused(ov::TovCallerLine::ServerError, ovLog_Error,
                          u"internal server error (" + ov::CallerText(message) + u")", u"localhost");
    AResponseInfo = ov::http::Reply();
    ov::Answer(AResponseInfo, 500, "Internal Server Error (" + ov::StringToUtf8(message) + ")", u"text/plain");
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
