/*
 * Turns stored settings into ready network objects for a service. The constructor fills the client
 * options from the registry; LoadQ9Configuration fills the server, TLS, syslog and SNMP options
 * from the configuration tree; both send their TLS part through ReadSSL with a reader of their
 * own. The values stay in the factory's public option records and are converted only when
 * HttpServerSettings or HttpClientSettings is called, so a later change reaches new objects only.
 * Creating the console tools loads the tree as a side effect; a server that should follow the tree
 * must be built after that or after an explicit load.
 */
#include "runtime/ovClassFactory.h"

#include <openssl/ssl.h>

#include <algorithm>

#include "base/crypto/internal/ovCipherToolsEvo3.h"
#include "base/system/ovOrven.h"
#include "base/system/ovRegistry.h"
#include "base/text/ovConversion.h"
#include "base/text/ovExceptions.h"
#include "base/text/ovStrings.h"
#include "base/text/ovTypes.h"
#include "config/ovConfigManager.h"
#include "runtime/ovConsoleTools.h"
#include "runtime/ovIndy.h"
#include "runtime/ovNet.h"

namespace {

constexpr StringView kRegistryKey = u"SOFTWARE\\orven\\System\\HTTP\\";

// A value that does not convert keeps the default rather than ending the start.
int ToInt(const Variant& value, int fallback) {
  try {
    return value.AsInteger();
  } catch (...) {
    return fallback;
  }
}

// The same rule as ToInt: whatever the conversion throws ends here, so a malformed registry value
// cannot escape from the constructor.
bool ToBool(const Variant& value, bool fallback) {
  try {
    return value.AsBoolean();
  } catch (...) {
    return fallback;
  }
}

// There is no fallback parameter: a value that does not convert becomes empty text, not the
// option's default.
String ToText(const Variant& value) {
  try {
    return TovTypes::VarToStr(value);
  } catch (...) {
    return String();
  }
}

// Reads one option from wherever Source looks (registry or tree properties).
template <class Source>
void ReadSSL(TovSSLOptions& ssl, Source&& read, StringView defaultMode) {
  // The current value serves both as the reader's default and as the conversion's fallback, so a
  // missing entry leaves Active alone. The options below fall back to fixed values instead: a
  // reload after an entry was removed resets that option, and a missing VerifyDepth gives 1, not
  // the 0 of a fresh record.
  ssl.Active = ToBool(read(u"Active", Variant(ssl.Active)), ssl.Active);
  ssl.CertFile = ToText(read(u"CertFile", Variant(u"")));
  ssl.KeyFile = ToText(read(u"KeyFile", Variant(u"")));
  ssl.RootCertFile = ToText(read(u"RootCertFile", Variant(u"")));
  ssl.VerifyDepth = ToInt(read(u"VerifyDepth", Variant(1)), 1);
  ssl.VerifyDirs = ToText(read(u"VerifyDirs", Variant(u"")));
  // The stored text is encoded. From here on the record holds the clear key password, which
  // ToTlsOptions hands on as it is, so the record must not be logged.
  ssl.Password = ov::AnsiToString(
      ovInternal::TovCipher::DecodeLogon(ov::StringToAnsi(ToText(read(u"Password", Variant(u""))))));
  // Counts only when SSLVersions comes out empty; see ToTlsOptions.
  ssl.Method = TovIndy::GetSSLMethod(ToText(read(u"Method", Variant(u"TLSv1_2"))));
  ssl.SSLVersions = TovIndy::GetSSLVersions(ToText(read(u"SSLVersions", Variant(u"[TLSv1_2]"))));
  ssl.Mode = TovIndy::GetSSLMode(ToText(read(u"Mode", Variant(String(defaultMode)))));
  ssl.VerifyMode = TovIndy::GetSSLVerifyMode(ToText(read(u"VerifyMode", Variant(u""))));
  ssl.CipherList = ToText(read(u"CipherList", Variant(u"")));
}

// The protocol number OpenSSL uses for one version. These numbers rise with the protocol, which
// lets the caller take a minimum and maximum of them. sslvSSLv23 names no single protocol and
// gives 0.
int OpenSslVersion(TIdSSLVersion version) {
  switch (version) {
    case sslvSSLv2:
    case sslvSSLv3:
      return SSL3_VERSION;  // SSL 2 exists in no OpenSSL we link
    case sslvTLSv1:
      return TLS1_VERSION;
    case sslvTLSv1_1:
      return TLS1_1_VERSION;
    case sslvTLSv1_2:
      return TLS1_2_VERSION;
    case sslvSSLv23:
      break;
  }
  return 0;
}

// Clamps before the cast, because the cast alone would wrap: 70000 would turn into port 4464,
// while here it becomes 65535. A negative number becomes 0.
std::uint16_t PortNumber(std::int32_t port) { return static_cast<std::uint16_t>(std::clamp(port, 0, 65535)); }

std::chrono::milliseconds TimeOut(std::int32_t ms) {
  // 0 or below means no limit; a day stands for it.
  return std::chrono::milliseconds(ms > 0 ? ms : 24 * 3600 * 1000);
}

}  // namespace

namespace ov {

// Enabled simply mirrors Active; HttpClientSettings overrides it afterwards for an https address.
// VerifyDirs has no place in the result and is copied separately by that method.
ov::http::TlsOptions ToTlsOptions(const TovSSLOptions& SSL) {
  ov::http::TlsOptions tls;
  tls.Enabled = SSL.Active;
  tls.CertFile = ov::StringToUtf8(SSL.CertFile);
  tls.KeyFile = ov::StringToUtf8(SSL.KeyFile);
  tls.KeyPassword = ov::StringToUtf8(SSL.Password);
  tls.RootCertFile = ov::StringToUtf8(SSL.RootCertFile);
  tls.CipherList = ov::StringToUtf8(SSL.CipherList);
  TIdSSLVersions versions = SSL.SSLVersions;
  // Works on a copy, so the configured set stays empty and a later change of Method still counts.
  if (versions.none()) versions.set(SSL.Method);
  // With sslvSSLv23 in the set, both bounds keep the defaults of TlsOptions.
  if (!versions.test(sslvSSLv23)) {
    // The set becomes one closed range, with 0 in low meaning that nothing was found yet. The set
    // {TLSv1, TLSv1_2} gives TLS1_VERSION to TLS1_2_VERSION, which takes in TLS 1.1 between them
    // as well.
    int low = 0, high = 0;
    for (int v = sslvSSLv2; v <= sslvTLSv1_2; ++v) {
      if (!versions.test(v)) continue;
      const int number = OpenSslVersion(static_cast<TIdSSLVersion>(v));
      low = low == 0 ? number : std::min(low, number);
      high = std::max(high, number);
    }
    tls.MinVersion = low;
    tls.MaxVersion = high;
  }
  // Each flag is translated by itself. OpenSSL heeds the two further bits only together with
  // SSL_VERIFY_PEER.
  if (SSL.VerifyMode.test(sslvrfPeer)) tls.VerifyMode |= SSL_VERIFY_PEER;
  if (SSL.VerifyMode.test(sslvrfFailIfNoPeerCert)) tls.VerifyMode |= SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
  if (SSL.VerifyMode.test(sslvrfClientOnce)) tls.VerifyMode |= SSL_VERIFY_CLIENT_ONCE;
  tls.VerifyDepth = std::max(0, SSL.VerifyDepth);
  return tls;
}

}  // namespace ov

// The member initialisers of the option records have already run, so the values read here double
// as defaults for whatever the registry lacks.
TovClassFactory::TovClassFactory() {
  const auto read = [](StringView name, const Variant& fallback) {
    return TovRegistry::GetValue(HKEY_LOCAL_MACHINE, kRegistryKey, name, fallback, false);
  };
  TovHttpClientOptions& o = HttpClientOptions;
  o.MaxAuthRetries = ToInt(read(u"MaxAuthRetries", Variant(o.MaxAuthRetries)), o.MaxAuthRetries);
  o.RedirectMaximum = ToInt(read(u"RedirectMaximum", Variant(o.RedirectMaximum)), o.RedirectMaximum);
  o.AllowCookies = ToBool(read(u"AllowCookies", Variant(o.AllowCookies)), o.AllowCookies);
  o.ReadTimeout = ToInt(read(u"ReadTimeout", Variant(o.ReadTimeout)), o.ReadTimeout);
  o.ConnectTimeout = ToInt(read(u"ConnectTimeout", Variant(o.ConnectTimeout)), o.ConnectTimeout);
  o.BoundIP = ToText(read(u"BoundIP", Variant(o.BoundIP)));
  o.BoundPort = ToInt(read(u"BoundPort", Variant(o.BoundPort)), o.BoundPort);
  o.BoundPortMin = ToInt(read(u"BoundPortMin", Variant(o.BoundPortMin)), o.BoundPortMin);
  o.BoundPortMax = ToInt(read(u"BoundPortMax", Variant(o.BoundPortMax)), o.BoundPortMax);
  // Must come before ReadSSL: the reader passed there answers "Active" with this very field.
  o.SSL.Active = ToBool(read(u"UseSSL", Variant(false)), false);
  ReadSSL(
      o.SSL,
      [&](StringView name, const Variant& fallback) {
        // "Active" is "UseSSL" in the registry, read above.
        return name == u"Active" ? Variant(o.SSL.Active) : read(name, fallback);
      },
      u"Both");
}

// One property list is shared by all steps: readNode fills it for a node and property looks names
// up in it. Each group of property calls therefore has to follow the readNode of its own node. The
// HTTP and SSL nodes are required and raise when they cannot be read; when readNode returns false
// for SysLog or SNMP, their options stay as they are.
void TovClassFactory::LoadQ9Configuration() {
  auto repository = std::make_unique<TovConfigManager>(false, u"", u"ov_configuration");
  repository->CacheEnabled = true;
  repository->RaiseExceptions = true;
  // Leaves before the first assignment, so the options are either untouched or read from a live
  // connection.
  if (!repository->IsConnected()) return;

  TProperties properties;
  const auto readNode = [&](StringView key) {
    return repository->GetNodeProperties(key, properties, true, false, false, u"", "", false, true, false);
  };
  const auto property = [&](StringView name, const Variant& fallback) {
    return repository->GetPropertyValueByName(name, fallback, properties, false);
  };

  if (!readNode(u"/orven/Software/Basics/HTTP")) throw Exception(repository->Message());
  TovHttpServerOptions& server = HttpServerOptions;
  // The unsigned default travels as a 64-bit number, which can hold every 32-bit unsigned value.
  server.SessionTimeOut = static_cast<std::uint32_t>(
      ToInt(property(u"SessionTimeOut", Variant(static_cast<std::int64_t>(server.SessionTimeOut))),
            static_cast<int>(server.SessionTimeOut)));
  server.TerminateWaitTime = static_cast<std::uint32_t>(
      ToInt(property(u"TerminateWaitTime", Variant(static_cast<std::int64_t>(server.TerminateWaitTime))),
            static_cast<int>(server.TerminateWaitTime)));
  server.MaximumHeaderLineCount =
      ToInt(property(u"MaximumHeaderLineCount", Variant(server.MaximumHeaderLineCount)), server.MaximumHeaderLineCount);
  server.MaxConnections = ToInt(property(u"MaxConnections", Variant(server.MaxConnections)), server.MaxConnections);
  // Emptied first, so that a second load replaces the bindings instead of doubling them. Every
  // property whose name starts with "Binding" adds one, in the order of the list.
  server.Bindings.clear();
  for (const TProperty& p : properties) {
    if (!p.Name.starts_with(u"Binding")) continue;
    const AnsiString ip = ov::StringToAnsi(ToText(p.Value));
    server.Bindings.push_back({ip, TovIndy::GetIPVersion(ip)});
  }

  if (!readNode(u"/orven/Software/Basics/HTTP/SSL")) throw Exception(repository->Message());
  ReadSSL(server.SSL, property, u"Server");

  if (readNode(u"/orven/Software/Basics/SysLog")) {
    TovSysLogClientOptions& s = SysLogClientOptions;
    s.Active = ToBool(property(u"Active", Variant(s.Active)), s.Active);
    s.Server = ToText(property(u"Server", Variant(s.Server)));
    s.Port = ToInt(property(u"Port", Variant(s.Port)), s.Port);
    s.ReceiveTimeOut = static_cast<std::uint32_t>(
        ToInt(property(u"ReceiveTimeOut", Variant(static_cast<std::int64_t>(s.ReceiveTimeOut))),
              static_cast<int>(s.ReceiveTimeOut)));
    s.Facility = ToInt(property(u"Facility", Variant(s.Facility)), s.Facility);
    // Syslog knows the facilities 0 to 23 only; anything else goes to local use 0.
    if (s.Facility < 0 || s.Facility > 23) s.Facility = 16;
    s.LogLevel = ToInt(property(u"LogLevel", Variant(s.LogLevel)), s.LogLevel);
  }
  if (readNode(u"/orven/Software/Basics/SNMP")) {
    TovSNMPClientOptions& s = SNMPClientOptions;
    s.Active = ToBool(property(u"Active", Variant(s.Active)), s.Active);
    s.Server = ToText(property(u"Server", Variant(s.Server)));
    s.Port = ToInt(property(u"Port", Variant(s.Port)), s.Port);
  }
}

// The configuration gives only the addresses of the bindings and the port comes from the caller:
// two bindings and Port 8080 make two entries, both on 8080.
ov::http::ServerOptions TovClassFactory::HttpServerSettings(int Port) const {
  ov::http::ServerOptions options;
  options.DefaultPort = PortNumber(Port);
  for (const TovSocketBinding& binding : HttpServerOptions.Bindings)
    options.Bindings.push_back({binding.IP, options.DefaultPort});
  options.ServerName = ServerName;
  // Zero or a negative number leaves the adapter's own cap in force.
  if (HttpServerOptions.MaxConnections > 0) options.MaxConnections = HttpServerOptions.MaxConnections;
  if (HttpServerOptions.SSL.Active) options.Tls = ov::ToTlsOptions(HttpServerOptions.SSL);
  return options;
}

ov::http::ClientOptions TovClassFactory::HttpClientSettings(StringView ServerUrl) const {
  const TovHttpClientOptions& o = HttpClientOptions;
  ov::http::ClientOptions options;
  options.ConnectTimeout = TimeOut(o.ConnectTimeout);
  options.ReadTimeout = TimeOut(o.ReadTimeout);
  options.HandleRedirects = o.HandleRedirects;
  options.RedirectMaximum = o.RedirectMaximum;
  options.BoundIP = ov::StringToUtf8(o.BoundIP);
  options.BoundPort = PortNumber(o.BoundPort);
  options.BoundPortMin = PortNumber(o.BoundPortMin);
  options.BoundPortMax = PortNumber(o.BoundPortMax);
  options.UserAgent = "ORVEN 5.2";
  // An https address needs TLS even when the configuration leaves it off. Enabled is set after the
  // assignment, because ToTlsOptions copies Active, which may be false here.
  if (o.SSL.Active || TovNet::IsHTTPSUrl(ServerUrl)) {
    options.Tls = ov::ToTlsOptions(o.SSL);
    options.Tls.Enabled = true;
    options.VerifyDirs = ov::StringToUtf8(o.SSL.VerifyDirs);
  }
  return options;
}

std::unique_ptr<ov::http::Client> TovClassFactory::CreateHttpClient(StringView ServerUrl) const {
  return std::make_unique<ov::http::Client>(HttpClientSettings(ServerUrl));
}

// Facility and LogLevel are not part of the client; UpdateQuentarServiceConsoleTools passes them
// to the console tools.
std::unique_ptr<TovSysLogClient> TovClassFactory::CreateSysLogClient() const {
  auto client = std::make_unique<TovSysLogClient>();
  client->Host = SysLogClientOptions.Server;
  client->Port = SysLogClientOptions.Port;
  client->ReceiveTimeout = SysLogClientOptions.ReceiveTimeOut;
  return client;
}

// ServerName and TechAppName must be set before the call, as the title, the lock name and the log
// file are built from them.
std::unique_ptr<TovConsoleTools> TovClassFactory::CreateQuentarServiceConsoleTools() {
  // The constructor already starts the log thread. Held by the unique_ptr, the object is destroyed
  // and its thread told to end when a step below raises.
  auto tools = std::make_unique<TovConsoleTools>(false);
  tools->ServerName = ov::AnsiToString(ServerName);
  tools->ServerTechName = ov::AnsiToString(TechAppName);
  const auto param = [](StringView name, const Variant& fallback) {
    return ToText(TovConsoleTools::GetStartParam(name, fallback, "--"));
  };
  tools->AsService = TovConversion::StrToBool(param(u"svcmode", Variant(false)));
  // Without the switch the id is 0, which SetConsoleTitle leaves out of the title.
  tools->InstanceId = static_cast<int>(TovConversion::StrToInt(param(u"instanceid", Variant(0)), -1));
  String token = param(u"instancetoken", Variant(u""));
  // An empty token would let every caller pass as administrator, and a
  // longer one would be cut unnoticed: the first gets a new identifier, the
  // second ends the start.
  if (ov::ToolboxTrim(token).empty()) token = TovStrings::CreateId();
  // Only the test for emptiness trims. Blanks around a token are kept and count towards the 32.
  if (token.size() > 32) throw Exception(u"the instance token is longer than 32 characters");
  tools->InstanceToken = ov::StringToAnsi(token);
  // Keeps the instances of one program apart: id 2 gives the suffix "-2" for both the lock name
  // and the log file base. The day and the extension are added to the base later.
  String suffix = u"-";
  suffix += ov::IntToStr(tools->InstanceId);
  tools->MutexName = ov::AnsiToString(TechAppName) + suffix;
  tools->LogFile = TovOrven::GetLogPath() + ov::AnsiToString(TechAppName) + suffix;
  tools->LogToFile = true;
  // Raises when a required node cannot be read, and then no console setting has been touched yet.
  UpdateQuentarServiceConsoleTools(tools.get());
  tools->RegisterConsoleSettings();
  tools->SetConsoleTitle();
  TovConsoleTools::ClsConsole();
  return tools;
}

// The null test comes before the load, so such a call changes nothing. Otherwise the load renews
// the factory's HTTP server options too, not just those copied here. With the database out of
// reach the copies carry the values the factory already had.
bool TovClassFactory::UpdateQuentarServiceConsoleTools(TovConsoleTools* ConsoleTools) {
  if (!ConsoleTools) return false;
  LoadQ9Configuration();
  ConsoleTools->SysLogActive = SysLogClientOptions.Active;
  ConsoleTools->SysLogServer = SysLogClientOptions.Server;
  ConsoleTools->SysLogPort = SysLogClientOptions.Port;
  ConsoleTools->SysLogFacility = SysLogClientOptions.Facility;
  ConsoleTools->SysLogLevel = SysLogClientOptions.LogLevel;
  ConsoleTools->SysLogTimeOut = SysLogClientOptions.ReceiveTimeOut;
  ConsoleTools->SNMPActive = SNMPClientOptions.Active;
  ConsoleTools->SNMPServer = SNMPClientOptions.Server;
  ConsoleTools->SNMPPort = SNMPClientOptions.Port;
  return true;
}

// A local static is initialised once, even when several threads arrive together. Being const, it
// cannot run LoadQ9Configuration, which keeps it free of tree options.
const TovClassFactory& GlobalClassFactory() {
  static const TovClassFactory factory;
  return factory;
}
