/*
 * Checks where the factory gets its options and how it hands them on. HTTP client options come
 * from the registry as soon as it is constructed; server, syslog and SNMP options come from the
 * configuration tree when LoadQ9Configuration runs, and defaults stand if the database is not to
 * be had. Each test creates its Installation before the factory, because that redirects the root
 * and the registry to temporary folders. Results are read from the option fields and again after
 * conversion for the HTTP layer or the console tools.
 */
#include "runtime/ovClassFactory.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <filesystem>

#include "base/crypto/internal/ovCipherToolsEvo3.h"
#include "base/system/ovRegistry.h"
#include "base/system/ovToolsEvo2.h"
#include "config/ovConfigManager.h"
#include "platform/ovCommandLine.h"
#include "runtime/ovConsoleTools.h"
#include "runtime/ovLoopbackServer.h"
#include "support/ovScopedEnv.h"
#include "support/ovTempFolder.h"
#include "support/ovTestDatabase.h"

namespace {

constexpr StringView kHttpKey = u"SOFTWARE\\orven\\System\\HTTP\\";

// An installation of the test's own: its root, registry and data link.
class Installation {
 public:
  Installation() : FRootEnv("ORVENSYS", FRoot.Path()), FRegEnv("ORVENREG", FRegistry.Path()) {
    std::filesystem::create_directories(FRoot.File("cfg"));
    // These writes belong in the constructor's body: by then ORVENREG is set, so they go to the
    // test's own registry.
    TovRegistry::SetValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\orven\\System\\", u"DbConTimeout", Variant(5), false);
    TovRegistry::SetValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\orven\\System\\", u"DbConCheckInterval", Variant(100000),
                          false);
  }
  // Points the installation at a database by writing the data link file below its root; a test
  // that doesn't call this runs without one. A failed assertion leaves only this function, not the
  // calling test.
  void Link(const String& connection) {
    ASSERT_TRUE(TovTools::CreateUDLFile(ov::Utf8ToString(FRoot.File("cfg/ovsyscfg.udl")), connection));
  }
  // The order of these two lines matters. Members are built as declared, and the environment
  // entries need the folders' paths. They are destroyed in reverse, so the environment is put back
  // before the folders go.
  ov::test::TempFolder FRoot, FRegistry;
  ov::test::ScopedEnv FRootEnv, FRegEnv;
};

// Shared by the tests with no data link and with an unreachable database, since both have to end
// in the same state.
void ExpectDefaults(const TovClassFactory& f) {
  EXPECT_EQ(f.HttpServerOptions.TerminateWaitTime, 5000u);
  EXPECT_EQ(f.HttpServerOptions.MaximumHeaderLineCount, 1024);
  EXPECT_EQ(f.HttpServerOptions.MaxConnections, 0);
  EXPECT_TRUE(f.HttpServerOptions.Bindings.empty());
  EXPECT_FALSE(f.HttpServerOptions.SSL.Active);
  EXPECT_EQ(f.HttpClientOptions.ReadTimeout, 300000);
  EXPECT_EQ(f.HttpClientOptions.ConnectTimeout, 5000);
  EXPECT_EQ(f.HttpClientOptions.RedirectMaximum, 2);
  EXPECT_FALSE(f.HttpClientOptions.SSL.Active);
  EXPECT_EQ(f.HttpClientOptions.SSL.VerifyDepth, 1);
  EXPECT_EQ(f.HttpClientOptions.SSL.Mode, sslmBoth);
  EXPECT_EQ(f.HttpClientOptions.SSL.SSLVersions, TIdSSLVersions().set(sslvTLSv1_2));
  EXPECT_FALSE(f.SysLogClientOptions.Active);
  EXPECT_EQ(f.SysLogClientOptions.Server, u"localhost");
  EXPECT_EQ(f.SysLogClientOptions.Port, 514);
  EXPECT_EQ(f.SysLogClientOptions.Facility, 16);
  EXPECT_EQ(f.SysLogClientOptions.LogLevel, 2);
  EXPECT_EQ(f.SNMPClientOptions.Port, 162);
  // Without bindings the caller's port goes to DefaultPort; with bindings, as in the tree test
  // below, it turns up in the binding itself.
  const ov::http::ServerOptions server = f.HttpServerSettings(4410);
  EXPECT_TRUE(server.Bindings.empty());
  EXPECT_EQ(server.DefaultPort, 4410);
  EXPECT_FALSE(server.Tls.Enabled);
}

TEST(TovClassFactory, DefaultsWithoutDataLink) {
  Installation installation;
  TovClassFactory factory;
  factory.LoadQ9Configuration();
  ExpectDefaults(factory);
}

TEST(TovClassFactory, DefaultsWhenTheDatabaseCannotBeReached) {
  Installation installation;
  std::uint16_t closed;
  {
    // The server is there only to obtain a port number. It ends with this block, so connecting to
    // that port should be refused.
    ov::test::LoopbackServer gone([](const auto&) { return ov::test::LoopbackServer::Response{}; });
    closed = gone.Port();
  }
  installation.Link(u"Provider=PostgreSQL;Data Source=127.0.0.1;Port=" + ov::IntToStr(closed) +
                    u";Initial Catalog=x;User ID=x;Password=x");
  TovClassFactory factory;
  factory.LoadQ9Configuration();
  ExpectDefaults(factory);
}

TEST(TovClassFactory, ClientOptionsFromTheRegistry) {
  Installation installation;
  // Values have to be written before the factory is constructed, as this test never calls
  // LoadQ9Configuration.
  const auto set = [](StringView name, const Variant& value) {
    TovRegistry::SetValue(HKEY_LOCAL_MACHINE, kHttpKey, name, value, false);
  };
  set(u"ConnectTimeout", Variant(1234));
  set(u"ReadTimeout", Variant(999));
  set(u"BoundPortMin", Variant(70000));
  set(u"Password", Variant(ov::AnsiToString(ovInternal::TovCipher::EncodeLogon("key secret"))));
  set(u"SSLVersions", Variant(u"TLSv1_1, TLSv1_2"));
  set(u"VerifyMode", Variant(u"sslvrfPeer"));
  set(u"CipherList", Variant(u"HIGH"));
  TovClassFactory factory;
  EXPECT_EQ(factory.HttpClientOptions.ConnectTimeout, 1234);
  // The registry holds the encoded form written above; the option already has the decoded text.
  EXPECT_EQ(factory.HttpClientOptions.SSL.Password, u"key secret");

  const ov::http::ClientOptions plain = factory.HttpClientSettings(u"http://h/");
  EXPECT_EQ(plain.ConnectTimeout.count(), 1234);
  EXPECT_EQ(plain.ReadTimeout.count(), 999);
  // 70000 is beyond the highest port and is brought down to 65535.
  EXPECT_EQ(plain.BoundPortMin, 65535);
  EXPECT_FALSE(plain.Tls.Enabled);
  EXPECT_EQ(plain.UserAgent, "ORVEN 5.2");
  // A scheme written in capitals still gets TLS, with the registry's settings.
  const ov::http::ClientOptions secure = factory.HttpClientSettings(u"HTTPS://h/");
  EXPECT_TRUE(secure.Tls.Enabled);
  // The list of versions turns into a range: its lowest entry gives the minimum and its highest
  // the maximum.
  EXPECT_EQ(secure.Tls.MinVersion, TLS1_1_VERSION);
  EXPECT_EQ(secure.Tls.MaxVersion, TLS1_2_VERSION);
  EXPECT_EQ(secure.Tls.VerifyMode, SSL_VERIFY_PEER);
  EXPECT_EQ(secure.Tls.KeyPassword, "key secret");
  EXPECT_EQ(secure.Tls.CipherList, "HIGH");
}

TEST(TovClassFactory, ServerSyslogAndSnmpOptionsFromTheTree) {
  Installation installation;
  ov::test::TestDatabase database(ov::test::TestEngine::SQLite);
  database.ApplyConfigurationSchema();
  installation.Link(database.ConnectionStringW());
  {
    // The block closes the tree again before the factory opens the same database through the data
    // link.
    TovConfigManager tree(false, database.ConnectionStringW(), u"ov_configuration");
    const auto set = [&](StringView key, StringView name, const Variant& value) {
      ASSERT_TRUE(tree.SetConfigValue(key, name, value)) << ov::StringToUtf8(tree.Message());
    };
    set(u"/orven/Software/Basics/HTTP", u"Binding1", Variant(u"0.0.0.0"));
    set(u"/orven/Software/Basics/HTTP", u"Binding2", Variant(u"::1"));
    set(u"/orven/Software/Basics/HTTP", u"binding3", Variant(u"10.0.0.1"));
    set(u"/orven/Software/Basics/HTTP", u"MaxConnections", Variant(50));
    set(u"/orven/Software/Basics/HTTP/SSL", u"Active", Variant(true));
    set(u"/orven/Software/Basics/HTTP/SSL", u"CertFile", Variant(u"/c/cert.pem"));
    set(u"/orven/Software/Basics/HTTP/SSL", u"SSLVersions", Variant(u"[TLSv1_2]"));
    set(u"/orven/Software/Basics/HTTP/SSL", u"CipherList", Variant(u""));
    set(u"/orven/Software/Basics/HTTP/SSL", u"Password", Variant(u"plain"));
    set(u"/orven/Software/Basics/SysLog", u"Active", Variant(true));
    set(u"/orven/Software/Basics/SysLog", u"Facility", Variant(99));
    set(u"/orven/Software/Basics/SNMP", u"Active", Variant(true));
    set(u"/orven/Software/Basics/SNMP", u"Port", Variant(1162));
  }
  TovClassFactory factory;
  factory.ServerName = "ORVEN KEL DAEMON";
  factory.LoadQ9Configuration();
  const TovHttpServerOptions& server = factory.HttpServerOptions;
  // Three values were written but two are expected: Binding1 and Binding2 are taken, binding3 with
  // its small b is not.
  ASSERT_EQ(server.Bindings.size(), 2u);
  EXPECT_EQ(server.Bindings[0].IP, "0.0.0.0");
  // The address family is not configured anywhere; it follows from the form of the address.
  EXPECT_EQ(server.Bindings[0].IPVersion, Id_IPv4);
  EXPECT_EQ(server.Bindings[1].IP, "::1");
  EXPECT_EQ(server.Bindings[1].IPVersion, Id_IPv6);
  EXPECT_EQ(server.SSL.Mode, sslmServer);
  // Unlike the client password in the registry, this one was stored unencoded and has to come
  // through unchanged.
  EXPECT_EQ(server.SSL.Password, u"plain");
  // A facility syslog does not know falls back to local use 0.
  EXPECT_EQ(factory.SysLogClientOptions.Facility, 16);
  EXPECT_TRUE(factory.SysLogClientOptions.Active);
  // Server and Port were not written to the SysLog key, so both keep their defaults beside the
  // values that were.
  EXPECT_EQ(factory.SysLogClientOptions.Server, u"localhost");
  EXPECT_EQ(factory.SysLogClientOptions.Port, 514);
  EXPECT_EQ(factory.SNMPClientOptions.Port, 1162);

  const ov::http::ServerOptions settings = factory.HttpServerSettings(4420);
  ASSERT_EQ(settings.Bindings.size(), 2u);
  EXPECT_EQ(settings.Bindings[1].Address, "::1");
  EXPECT_EQ(settings.Bindings[1].Port, 4420);
  EXPECT_EQ(settings.MaxConnections, 50);
  EXPECT_EQ(settings.ServerName, "ORVEN KEL DAEMON");
  EXPECT_TRUE(settings.Tls.Enabled);
  EXPECT_EQ(settings.Tls.CertFile, "/c/cert.pem");
  EXPECT_EQ(settings.Tls.MinVersion, TLS1_2_VERSION);
  EXPECT_EQ(settings.Tls.CipherList, "");
  EXPECT_EQ(settings.Tls.KeyPassword, "plain");

  TovConsoleTools tools;
  // A null target is refused with false; with a real one the options loaded above are copied to
  // it.
  EXPECT_FALSE(factory.UpdateQuentarServiceConsoleTools(nullptr));
  ASSERT_TRUE(factory.UpdateQuentarServiceConsoleTools(&tools));
  EXPECT_TRUE(tools.SysLogActive);
  EXPECT_EQ(tools.SysLogFacility, 16);
  EXPECT_TRUE(tools.SNMPActive);
  EXPECT_EQ(tools.SNMPPort, 1162);
}

TEST(TovClassFactory, RuntimeObjectFromTheSwitches) {
  Installation installation;
  TovClassFactory factory;
  factory.ServerName = "ORVEN KEL DAEMON";
  factory.TechAppName = "ovkelsrv";
  // A missing or empty instance number counts as 0, and one that is not a number as -1. The mutex
  // name is the technical name, a hyphen and that number, hence the two hyphens in ovkelsrv--1.
  const struct {
    std::vector<std::string> args;
    int id;
    const char16_t* mutex;
    bool service;
  } cases[] = {
      {{"ovkelsrv"}, 0, u"ovkelsrv-0", false},
      {{"ovkelsrv", "--instanceid=3", "--svcmode=yes"}, 3, u"ovkelsrv-3", true},
      {{"ovkelsrv", "--instanceid="}, 0, u"ovkelsrv-0", false},
      {{"ovkelsrv", "--instanceid=x", "--instancetoken="}, -1, u"ovkelsrv--1", false},
  };
  for (const auto& c : cases) {
    // The factory is older than these arguments and serves all the rows, so the switches must be
    // read at each call, not once at construction.
    const ov::platform::ScopedCommandLine args(c.args);
    const auto tools = factory.CreateQuentarServiceConsoleTools();
    EXPECT_EQ(tools->InstanceId, c.id);
    EXPECT_EQ(tools->MutexName, c.mutex);
    EXPECT_EQ(tools->AsService, c.service);
    // The log file is named after the mutex, so instances with different numbers write to
    // different files.
    EXPECT_TRUE(tools->LogFile.Get().ends_with(u"log/" + String(c.mutex))) << ov::StringToUtf8(tools->LogFile.Get());
    EXPECT_EQ(tools->ServerName, u"ORVEN KEL DAEMON");
    EXPECT_EQ(tools->ServerTechName, u"ovkelsrv");
    // No or an empty switch: a new 32-digit token each time.
    EXPECT_EQ(tools->InstanceToken.size(), 32u);
    EXPECT_EQ(tools->InstanceToken.find_first_not_of("0123456789ABCDEF"), AnsiString::npos);
  }
  {
    // A token that is given is used as it stands, even if it is shorter than a generated one and
    // in small letters.
    const ov::platform::ScopedCommandLine args({"ovkelsrv", "--instancetoken=abc"});
    EXPECT_EQ(factory.CreateQuentarServiceConsoleTools()->InstanceToken, "abc");
  }
  // One character more than the 32 of a generated token is refused with an exception, not cut to
  // fit.
  const ov::platform::ScopedCommandLine args({"ovkelsrv", "--instancetoken=" + std::string(33, 'A')});
  EXPECT_THROW(factory.CreateQuentarServiceConsoleTools(), Exception);
}

}  // namespace
