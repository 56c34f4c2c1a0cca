// TovClassFactory builds a service's configured objects: the HTTP server and
// HTTP clients with their TLS settings, and the runtime object of a server
// daemon. Client options come from the registry (HKLM
// "SOFTWARE\orven\System\HTTP\") when the factory is created; server, TLS,
// syslog and SNMP options from the configuration tree on LoadQ9Configuration.
//
// Threads: no lock. The options are set during start-up on one thread and only
// read afterwards, so the Create* operations may then run on any thread.
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/text/ovText.h"
#include "platform/ovHttpClient.h"
#include "platform/ovHttpMessage.h"
#include "platform/ovHttpServer.h"
#include "runtime/ovSysLogClient.h"

class TovConsoleTools;

// --- TLS and address words, read by TovIndy::GetSSL* ----------------------------

enum TIdSSLVersion : std::uint8_t {
  sslvSSLv2 = 0,
  sslvSSLv23 = 1,
  sslvSSLv3 = 2,
  sslvTLSv1 = 3,
  sslvTLSv1_1 = 4,
  sslvTLSv1_2 = 5
};
// Bit i stands for the version of ordinal i.
using TIdSSLVersions = std::bitset<6>;

enum TIdSSLMode : std::uint8_t { sslmUnassigned = 0, sslmClient = 1, sslmServer = 2, sslmBoth = 3 };

enum TIdSSLVerifyMode : std::uint8_t { sslvrfPeer = 0, sslvrfFailIfNoPeerCert = 1, sslvrfClientOnce = 2 };
// Bit i stands for the flag of ordinal i.
using TIdSSLVerifyModeSet = std::bitset<3>;

enum TIdIPVersion : std::uint8_t { Id_IPv4 = 0, Id_IPv6 = 1 };

// --- Option records ----------------------------------------------------------------

struct TovSSLOptions {
  bool Active = false;
  String CertFile;
  String CipherList;
  String KeyFile;
  TIdSSLVersion Method = sslvTLSv1_2;
  TIdSSLVersions SSLVersions;
  TIdSSLMode Mode = sslmUnassigned;
  String RootCertFile;
  std::int32_t VerifyDepth = 0;
  String VerifyDirs;
  TIdSSLVerifyModeSet VerifyMode;
  String Password;  // already decoded
};

struct TovSocketBinding {
  AnsiString IP;
  TIdIPVersion IPVersion = Id_IPv4;
};
using TovSocketBindings = std::vector<TovSocketBinding>;

struct TovHttpServerOptions {
  std::uint32_t SessionTimeOut = 0;
  std::uint32_t TerminateWaitTime = 5000;
  std::int32_t MaximumHeaderLineCount = 1024;
  std::int32_t MaxConnections = 0;  // 0: no limit of ours (the adapter's cap stays)
  TovSocketBindings Bindings;
  TovSSLOptions SSL;
};

struct TovHttpClientOptions {
  std::int32_t MaxAuthRetries = 1;
  std::int32_t RedirectMaximum = 2;
  bool HandleRedirects = false;
  bool AllowCookies = false;
  std::int32_t ReadTimeout = 300000;
  std::int32_t ConnectTimeout = 5000;
  String BoundIP;
  std::int32_t BoundPort = 0;
  std::int32_t BoundPortMin = 0;
  std::int32_t BoundPortMax = 0;
  TovSSLOptions SSL;
};

struct TovSysLogClientOptions {
  bool Active = false;
  String Server = u"localhost";
  std::int32_t Port = 514;
  std::uint32_t ReceiveTimeOut = 2000;
  std::int32_t Facility = 16;  // local use 0
  std::int32_t LogLevel = 2;
};

struct TovSNMPClientOptions {
  bool Active = false;
  String Server = u"localhost";
  std::int32_t Port = 162;
};

// --- The factory ---------------------------------------------------------------------

class TovClassFactory {
 public:
  // Every option at its default, then the client and TLS options of the
  // registry (a missing key or value keeps the default). Raises nothing.
  TovClassFactory();
  ~TovClassFactory() = default;
  TovClassFactory(const TovClassFactory&) = delete;
  TovClassFactory& operator=(const TovClassFactory&) = delete;

  // Reads the server, TLS, syslog and SNMP options of the configuration tree
  // through a repository object of its own on the installation's data link.
  // An unreachable database is no error: every option keeps its value. With
  // the database reachable, a failed read raises Exception (the repository's
  // message); options read before it keep their new values.
  void LoadQ9Configuration();

  // The adapter's settings for a server on Port: the configured bindings on
  // Port (none: the adapter's defaults on Port), ServerName as the "Server"
  // header, the connection cap when set and TLS when active.
  ov::http::ServerOptions HttpServerSettings(int Port) const;
  // A new server from HttpServerSettings with the handler; started when
  // Activate (a start failure raises std::runtime_error with its reason). The
  // caller owns it.
  std::unique_ptr<ov::http::Server> CreateHttpServer(int Port, bool Activate, ov::http::Handler OnRequest,
                                                     ov::http::InlinePredicate RunsInline = {}) const {
    auto server = std::make_unique<ov::http::Server>(HttpServerSettings(Port), std::move(OnRequest),
                                                     std::move(RunsInline));
    if (Activate) server->Start();
    return server;
  }

  // The settings of a client for ServerUrl: time-outs, redirects, bound
  // address and ports; TLS when SSL.Active or ServerUrl begins with
  // "https://" (any case). Raises nothing.
  ov::http::ClientOptions HttpClientSettings(StringView ServerUrl) const;
  // A new client with those settings; the caller owns it.
  std::unique_ptr<ov::http::Client> CreateHttpClient(StringView ServerUrl) const;

  // A new, inactive syslog client with Server, Port and ReceiveTimeOut of
  // SysLogClientOptions; the caller owns it. Raises nothing.
  std::unique_ptr<TovSysLogClient> CreateSysLogClient() const;

  // The runtime object, named after ServerName/TechAppName and the
  // --instanceid/--instancetoken switches, with the tree's syslog and SNMP
  // options. Lets the exceptions of LoadQ9Configuration through. The caller
  // owns it.
  std::unique_ptr<TovConsoleTools> CreateQuentarServiceConsoleTools();
  // False when ConsoleTools is null; else LoadQ9Configuration and the syslog
  // and SNMP options copied in, True. Lets its exceptions through.
  bool UpdateQuentarServiceConsoleTools(TovConsoleTools* ConsoleTools);

  String Message;
  AnsiString Version = "2.0.0";
  bool Silent = false;
  AnsiString ServerName;
  AnsiString TechAppName;
  TovHttpServerOptions HttpServerOptions;
  TovHttpClientOptions HttpClientOptions;
  TovSysLogClientOptions SysLogClientOptions;
  TovSNMPClientOptions SNMPClientOptions;
};

// The factory of the network unit's own client calls: registry options only,
// built on first use and never changed afterwards. Safe from any thread.
const TovClassFactory& GlobalClassFactory();

namespace ov {

// OpenSSL's form of TLS options: protocol bounds from the version set (the
// method when the set is empty), verification bits, the decoded password.
ov::http::TlsOptions ToTlsOptions(const TovSSLOptions& SSL);

}  // namespace ov
