// TClientManager, the owner of the daemon's HTTP server, and the command
// handler that every request reaches: it counts and logs the request, applies
// the trusted-address gate, serves published files and runs the commands.
#pragma once

#include <memory>

#include "base/text/ovText.h"
#include "platform/ovHttpMessage.h"
#include "platform/ovHttpServer.h"
#include "base/text/ovTypes.h"

class TovDaemonState;
namespace ov {
struct TovCommand;
}

class TClientManager {
 public:
  // Starts the server on Port: the class factory's configured server, or with
  // --mode=emergency a bare one. A server that cannot start is logged as
  // "unable to start http server (...)" and HttpServer stays null; nothing
  // raises. REQUIRES: State's ConsoleTools and, unless emergency mode,
  // ClassFactory are set, and State outlives this object.
  TClientManager(TovDaemonState& State, int Port);
  // Stops the server and joins its threads, so no handler runs afterwards.
  ~TClientManager();
  TClientManager(const TClientManager&) = delete;
  TClientManager& operator=(const TClientManager&) = delete;

  std::unique_ptr<ov::http::Server> HttpServer;

 private:
  TovDaemonState& FState;
};

// The command handler for GET, HEAD and POST alike: counts and logs the
// request, applies the trusted-address gate, serves published files and runs
// the command that the table of ovCommands.h names, after its gates (HEAD,
// NUL in a parameter, instance token). Fills AResponseInfo; never raises (a
// failure is answered 500 "Internal Server Error (...)"). Safe from many
// threads at once.
void HttpServerCommandGet(TovDaemonState& State, const ov::http::Request& ARequestInfo,
                          ov::http::Reply& AResponseInfo);

// The command the request's document names (upper-cased, as the command
// table is searched), or null: the one lookup both dispatch and the inline
// decision go by.
const ov::TovCommand* RequestCommand(const ov::http::Request& ARequestInfo);

// Whether the request's command can never wait (the command table says so;
// no file is read), so the server may run it on its reactor thread.
bool CommandRunsInline(const ov::http::Request& ARequestInfo);

// The decoded value of one parameter; Default when it is absent.
String GetRequestParam(const TovUrlParams& Params, StringView Name, StringView Default);
