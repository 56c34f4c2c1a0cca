// The daemon's commands in one table. Each entry names a command by its
// upper-cased document and says whether it may wait (database, directory,
// file), whether it needs the instance token (or a trusted address), whether
// HEAD may run it, which parameters it reads with which trim, and which
// handler answers it. The dispatcher (HttpServerCommandGet), the inline
// decision (CommandRunsInline) and the token gate read only this table; a
// new command is one more entry and one more handler.
//
// A handler is a plain function of a request to a reply, as the command
// handler's frame has already counted, logged, gated and decoded it. It may
// raise: the frame answers 500 "Internal Server Error (...)". Handlers run on
// many threads at once; what they lock is said in the units they call.
#pragma once

#include <span>

#include "base/text/ovText.h"
#include "base/text/ovTypes.h"
#include "platform/ovHttpMessage.h"
#include "runtime/ovLogLimiter.h"

class TovDaemonState;

namespace ov {

// How a command trims a parameter before it uses it.
enum class TovParamTrim {
  None,   // as decoded
  Plain,  // units up to U+0020 at both ends
  Wide,   // white space and control characters at both ends (the key trim)
};

struct TovCommandParam {
  StringView Name;
  TovParamTrim Trim = TovParamTrim::None;
};

struct TovCommand;

// One request as a command's handler sees it.
struct TovCommandRequest {
  TovDaemonState& State;
  const TovCommand& Command;
  const TovUrlParams& Params;  // decoded, names upper-cased
  const String& Peer;          // the caller's address

  // The parameter, trimmed as the command's entry says (no trim for a name
  // the entry does not list); Default, untrimmed, when it is absent.
  String Param(StringView Name, StringView Default = u"") const;
  // The parameter read with the yes-words.
  bool BoolParam(StringView Name, StringView Default) const;
  // Logs with the caller's address, limited as Line's kind (every line of a
  // command is one its caller can cause at will).
  void Log(TovCallerLine Line, TovLogInfoType Kind, StringView Text) const;
};

using TovCommandHandler = void (*)(const TovCommandRequest& Request, ov::http::Reply& Reply);

struct TovCommand {
  StringView Name;   // the upper-cased document, e.g. u"/OVREGISTERSESSION"
  bool MayWait;      // may wait for the database, the directory or a file: never on a reactor thread
  bool NeedsToken;   // only with the instance token or from a trusted address
  bool RunsForHead;  // HEAD may run it (it changes nothing); otherwise 405
  // For NeedsToken: the warning of a refused call (logged with the address
  // "localhost", answered 401); empty: the server's default answer, no line.
  StringView Refusal;
  std::span<const TovCommandParam> Params;  // what the handler reads, with its trim
  TovCommandHandler Handler;
};

// Every command, in the order they are documented.
std::span<const TovCommand> Commands();
// The command of an upper-cased document; null when none.
const TovCommand* FindCommand(StringView UpperDocument);
// The value of Param trimmed as Command reads it.
String TrimmedParam(const TovCommand& Command, const TovUrlParam& Param);

// The methods a command that HEAD may not run allows.
inline constexpr char kAllowWithoutHead[] = "GET, POST";

// Replies every handler and the frame use: an empty reply, and a reply with
// a body, both through TovIndy::SetHTTPResponse with the charset "UTF-8".
void AnswerEmpty(ov::http::Reply& Reply, int Code, StringView ContentType);
void Answer(ov::http::Reply& Reply, int Code, AnsiStringView Content, StringView ContentType);
// 400 "text/plain" with the body "Bad Request (" + Reason + ")".
void AnswerBadRequest(ov::http::Reply& Reply, StringView Reason);

}  // namespace ov
