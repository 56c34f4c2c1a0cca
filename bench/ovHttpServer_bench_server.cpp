// A trivial handler behind the HTTP server adapter, for http_vs_nginx.sh and
// heads_and_files_vs_nginx.sh.
//   ovHttpServer_bench_server [--port N] [--threads N] [--pool] [--body N]
//                             [--files DIR] [--max-connections N]
// Prints the bound port on one line, then serves until SIGINT or SIGTERM.
// --pool hands every request to the worker pool instead of running it inline.
// --files serves the files of DIR under "/files/<name>" (on the pool, as the
// daemon serves its published files); --max-connections caps the slots.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "platform/ovHttpServer.h"

int main(int argc, char** argv) {
  ov::http::ServerOptions options;
  options.Bindings.push_back({"127.0.0.1", 0});
  options.DefaultPort = 0;  // a free port unless --port names one
  bool pool = false;
  std::size_t bodySize = 13;
  std::string files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--port" && hasValue) options.Bindings[0].Port = static_cast<std::uint16_t>(std::atoi(argv[++i]));
    else if (arg == "--threads" && hasValue) options.ReactorThreads = std::atoi(argv[++i]);
    else if (arg == "--body" && hasValue) bodySize = static_cast<std::size_t>(std::atol(argv[++i]));
    else if (arg == "--pool") pool = true;
    else if (arg == "--files" && hasValue) files = argv[++i];
    else if (arg == "--max-connections" && hasValue) options.MaxConnections = std::atoi(argv[++i]);
    else {
      const bool help = arg == "--help" || arg == "-h";
      std::fprintf(help ? stdout : stderr,
                   "usage: %s [--port N] [--threads N] [--pool] [--body N] [--files DIR] [--max-connections N]\n",
                   argv[0]);
      return help ? 0 : 2;
    }
  }
  const std::string body(bodySize, 'x');
  auto handler = [&body, &files](const ov::http::Request& request, ov::http::Reply& reply) {
    if (!files.empty() && request.Document.starts_with("/files/") &&
        request.Document.find("..") == std::string::npos) {
      reply.ContentType = "application/octet-stream";
      reply.File = ov::http::FileContent::Open(files + "/" + request.Document.substr(7));
      if (!reply.File) {
        reply.Status = 404;
        reply.Reason = "Not Found";
      }
      return;
    }
    reply.ContentType = "text/plain";
    reply.Body = body;
  };
  ov::http::InlinePredicate runsInline = [pool](const ov::http::Request& request) {
    return !pool && !request.Document.starts_with("/files/");
  };

  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);  // before the threads start, so they inherit it
  try {
    ov::http::Server server(options, handler, runsInline);
    server.Start();
    std::printf("%u\n", static_cast<unsigned>(server.Ports().at(0)));
    std::fflush(stdout);
    int received = 0;
    sigwait(&stopSignals, &received);
    server.Stop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
