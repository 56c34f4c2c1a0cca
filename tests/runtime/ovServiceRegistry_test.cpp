/*
 * Checks how a running service records itself in the configuration tree and how others find it
 * there. PublishInstanceToken looks for the service nodes meant for this program and writes token,
 * process id, port and URL into the entry for the cluster node and instance; PublishReadyState
 * then marks an entry ready. ResetReadyStates and CheckReadyStates walk those same entries, and
 * GetServiceUrl and GetServiceToken read them back, with defaults where nothing is stored. The
 * tests share the fixture's configuration manager and run once for each database engine; the last
 * one also needs a LoopbackServer in the role of the central server.
 */
#include "runtime/ovServiceRegistry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/system/ovOrven.h"
#include "base/system/ovToolsEvo2.h"
#include "base/text/ovVariantTypes.h"
#include "config/ovConfigManagerFixture.h"
#include "platform/ovProcess.h"
#include "runtime/ovLoopbackServer.h"
#include "runtime/ovNet.h"

namespace {

using ov::test::ConfigManagerTest;
using ov::test::ScopedRegistry;

const String kServices(TovServiceRegistry::kServicesKey);

// The running test program as a Windows peer would record it: full path,
// capitals, ".EXE".
String OwnServicePath() { return u"C:\\Program Files\\orven\\" + UpperCaseStr(TovOrven::GetProgramTechName()) + u".EXE"; }

// The fixture is a template over the engine, so test bodies must reach its members through
// "this->".
template <typename Tag>
class ServiceRegistry : public ConfigManagerTest<Tag> {
 protected:
  ServiceRegistry() : cm(this->Open()) { cm->RaiseExceptions = true; }

  // A root port of 0 writes no RootPort value at all, which the tests of nodes without one rely
  // on. The ASSERT macros need a void function and, on failure, leave only this helper, not the
  // test that called it.
  void AddService(StringView name, StringView path, int rootPort = 0, bool active = false, int instances = 1) {
    const String key = kServices + u"/" + String(name);
    ASSERT_TRUE(cm->SetConfigValue(key, u"ServicePath", Variant(path)));
    if (rootPort) {
      ASSERT_TRUE(cm->SetConfigValue(key, u"RootPort", Variant(rootPort)));
    }
    ASSERT_TRUE(cm->SetConfigValue(key, u"Active", Variant(active)));
    ASSERT_TRUE(cm->SetConfigValue(key, u"Instances", Variant(instances)));
  }
  static String Entry(StringView service, int node, int instance) {
    return TovOrven::GetQ9ClusterNodeServicePath(service, node, instance);
  }
  // A missing value comes back as an empty Variant, so IsEmpty() tells "never written" from a
  // stored 0 or false.
  Variant Value(StringView key, StringView name) { return cm->GetConfigValue(key, name, Variant(), false); }
  String Text(StringView key, StringView name) { return TovTypes::VarToStr(Value(key, name)); }
  bool Exists(StringView key) { return cm->NodeExists(key, false); }

  std::unique_ptr<TovConfigManager> cm;
};
TYPED_TEST_SUITE(ServiceRegistry, ov::test::BothEngines, ov::test::EngineNames);

TYPED_TEST(ServiceRegistry, PublishesTheInstanceAtTheNodeNamingThisProgram) {
  this->AddService(u"ovquentarsrv", u"/opt/orven/ovquentarsrv");
  // The match goes by the file name in ServicePath, not by the key's name. Folder, case and ".EXE"
  // do not count, as this path differs from the running program in all three.
  this->AddService(u"ovkelsrv", OwnServicePath());
  TovConsoleTools console;
  ASSERT_TRUE(TovServiceRegistry::PublishInstanceToken(*this->cm, u"0123456789ABCDEF0123456789ABCDEF", 0, 4410,
                                                       &console));

  const String entry = this->Entry(u"ovkelsrv", 0, 0);
  EXPECT_EQ(this->Text(entry, u"InstanceToken"), u"0123456789ABCDEF0123456789ABCDEF");
  // The handle is the process id of the running program, here of the test itself.
  EXPECT_EQ(TovTypes::VarToInt64(this->Value(entry, u"InstanceHandle")), ov::platform::CurrentProcessId());
  EXPECT_EQ(TovTypes::VarToInteger(this->Value(entry, u"InstancePort")), 4410);
  EXPECT_EQ(this->Text(entry, u"InstanceUrl"), u"http://" + TovTools::GetComputerNameEx(3) + u":4410");
  // A node naming another program gets no entry, not even an empty cluster key.
  EXPECT_FALSE(this->Exists(kServices + u"/ovquentarsrv/Cluster"));

  // Publishing the token does not make the instance ready; that value is missing until the
  // separate call below.
  EXPECT_TRUE(this->Value(entry, u"InstanceReady").IsEmpty());
  ASSERT_TRUE(TovServiceRegistry::PublishReadyState(*this->cm, 0));
  EXPECT_TRUE(TovTypes::VarToBoolean(this->Value(entry, u"InstanceReady")));
}

TYPED_TEST(ServiceRegistry, EveryNodeNamingThisProgramIsServedButOnlyTheFirstMarkedReady) {
  // The cluster node number comes from the registry, not from an argument, so the entries are
  // expected below node 2.
  ScopedRegistry::Set(u"ClusterNode", 2);
  // Added as "b" before "a", but "a" is the one marked ready below: the first node is the first by
  // name, not by time of creation.
  this->AddService(u"b", u"/usr/sbin/" + TovOrven::GetProgramTechName());
  this->AddService(u"a", OwnServicePath());
  ASSERT_TRUE(TovServiceRegistry::PublishInstanceToken(*this->cm, u"tok", 3, 0));
  for (StringView service : {u"a", u"b"}) {
    const String entry = this->Entry(service, 2, 3);
    EXPECT_EQ(this->Text(entry, u"InstanceToken"), u"tok");
    EXPECT_TRUE(this->Value(entry, u"InstancePort").IsEmpty());  // port 0: no port and no URL
    EXPECT_TRUE(this->Value(entry, u"InstanceUrl").IsEmpty());
  }
  ASSERT_TRUE(TovServiceRegistry::PublishReadyState(*this->cm, 3));
  EXPECT_TRUE(TovTypes::VarToBoolean(this->Value(this->Entry(u"a", 2, 3), u"InstanceReady")));
  EXPECT_TRUE(this->Value(this->Entry(u"b", 2, 3), u"InstanceReady").IsEmpty());
}

// Another program's node whose port plan gives this instance's port keeps
// the rule (with a warning to the operator); it is never marked ready.
TYPED_TEST(ServiceRegistry, ANodeMatchedByItsPortAloneGetsTheTokenButNoReadyState) {
  // The port plan is root port plus instance: 4400 + 10 = 4410, the port published below, although
  // the path names another program.
  this->AddService(u"quentar", u"D:\\orven\\ovquentarsrv.exe", 4400);
  this->AddService(u"noport", u"/opt/other");
  TovConsoleTools console;
  ASSERT_TRUE(TovServiceRegistry::PublishInstanceToken(*this->cm, u"tok", 10, 4410, &console));
  const String entry = this->Entry(u"quentar", 0, 10);
  EXPECT_EQ(this->Text(entry, u"InstanceToken"), u"tok");
  EXPECT_FALSE(this->Value(entry, u"InstanceHandle").IsEmpty());
  // The ready state is looked up without a port, so only the program name could match, and here it
  // does not.
  EXPECT_FALSE(TovServiceRegistry::PublishReadyState(*this->cm, 10));
  EXPECT_TRUE(this->Value(entry, u"InstanceReady").IsEmpty());

  // A node without a root port is never meant by a port, not even when the
  // port equals the instance id; without a logger it is the same.
  EXPECT_FALSE(TovServiceRegistry::PublishInstanceToken(*this->cm, u"tok", 7, 7, nullptr));
  // Neither node fits instance 7 on port 7: quentar's plan gives 4400 + 7 = 4407, and noport has
  // no root port to add to.
  EXPECT_FALSE(this->Exists(kServices + u"/noport/Cluster"));
}

TYPED_TEST(ServiceRegistry, TlsAndManualUrlsDecideWhatIsPublished) {
  // TLS changes only the scheme. Manual URLs or a negative port suppress port and URL, but token
  // and handle are still written.
  struct Case {
    bool tls, manual;
    int port;
    const char16_t* scheme;  // nullptr: no port and no URL written
  };
  this->AddService(u"kel", OwnServicePath());
  int instance = 0;
  for (const Case& c : {Case{false, false, 4411, u"http://"}, Case{true, false, 4412, u"https://"},
                        Case{false, true, 4413, nullptr}, Case{true, false, -1, nullptr}}) {
    SCOPED_TRACE(c.port);
    ASSERT_TRUE(this->cm->SetConfigValue(u"/orven/Software/Basics/HTTP/SSL", u"Active", Variant(c.tls)));
    ASSERT_TRUE(this->cm->SetConfigValue(u"/orven/Software/Basics/Common", u"ManualServiceUrlConfig",
                                         Variant(c.manual)));
    // Each case publishes as a new instance, 1 to 4, so that a port or URL left by an earlier case
    // cannot upset the checks for missing values.
    ASSERT_TRUE(TovServiceRegistry::PublishInstanceToken(*this->cm, u"t", ++instance, c.port));
    const String entry = this->Entry(u"kel", 0, instance);
    EXPECT_EQ(this->Text(entry, u"InstanceToken"), u"t");
    EXPECT_FALSE(this->Value(entry, u"InstanceHandle").IsEmpty());
    if (c.scheme) {
      EXPECT_EQ(TovTypes::VarToInteger(this->Value(entry, u"InstancePort")), c.port);
      EXPECT_EQ(this->Text(entry, u"InstanceUrl"),
                c.scheme + TovTools::GetComputerNameEx(3) + u":" + ov::IntToStr(c.port));
    } else {
      EXPECT_TRUE(this->Value(entry, u"InstancePort").IsEmpty());
      EXPECT_TRUE(this->Value(entry, u"InstanceUrl").IsEmpty());
    }
  }
}

TYPED_TEST(ServiceRegistry, AnEmptyListWritesNothingButTheListNode) {
  EXPECT_FALSE(TovServiceRegistry::PublishInstanceToken(*this->cm, u"tok", 0, 4410));
  EXPECT_FALSE(TovServiceRegistry::PublishReadyState(*this->cm, 0));
  // The list node exists afterwards even though both calls found nothing to serve.
  EXPECT_TRUE(this->Exists(kServices));
  // The repository's own change stamp aside, no value is written.
  EXPECT_EQ(this->Count("DATATYPE <> 'TREE' AND KEYNAME <> 'DatabaseChangeTicks'"), 0);
  TConfigNodes children;
  ASSERT_TRUE(this->cm->GetChildNodes(kServices, children, false));
  EXPECT_TRUE(children.empty());
}

TYPED_TEST(ServiceRegistry, StoredValuesOfTheWrongKindCountAsTheirDefault) {
  // "abc" is no number and "99999999999999" does not fit into 32 bits. Both act like a missing
  // root port: the call returns false and does not throw.
  for (const char16_t* rootPort : {u"abc", u"99999999999999"}) {
    ASSERT_TRUE(this->cm->SetConfigValue(kServices + u"/odd", u"RootPort", Variant(rootPort)));
    EXPECT_FALSE(TovServiceRegistry::PublishInstanceToken(*this->cm, u"t", 0, 0));
  }
  // Text that does hold a number is converted: 4400 + 1 = 4401 matches the port below.
  ASSERT_TRUE(this->cm->SetConfigValue(kServices + u"/odd", u"RootPort", Variant(u"4400")));
  EXPECT_TRUE(TovServiceRegistry::PublishInstanceToken(*this->cm, u"t", 1, 4401));
}

// Each service plans two instances, but three entries exist, so the third shows whether a walk
// stops at the planned number.
TYPED_TEST(ServiceRegistry, ResetAndCheckReadyStatesWalkTheClusterEntries) {
  this->AddService(u"active", u"/opt/a", 0, true, 2);
  this->AddService(u"idle", u"/opt/b", 0, false, 2);
  auto& cm = *this->cm;
  for (StringView service : {u"active", u"idle"})
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(cm.SetConfigValue(this->Entry(service, 0, i), u"InstanceReady", Variant(true)));
      ASSERT_TRUE(cm.SetConfigValue(this->Entry(service, 0, i), u"InstanceToken", Variant(u"t")));
    }
  EXPECT_EQ(TovServiceRegistry::CheckReadyStates(cm, 0), 0);  // node 0 holds no "Instances" yet

  // For node 0 the reset first copies the plan into the node: its NodeId and the service's
  // "Instances". It then clears the ready flag of instances 0 and 1.
  ASSERT_TRUE(TovServiceRegistry::ResetReadyStates(cm, 0));
  const String node0 = kServices + u"/active/Cluster/Node 0";
  EXPECT_EQ(TovTypes::VarToInteger(this->Value(node0, u"NodeId")), 0);
  EXPECT_EQ(TovTypes::VarToInteger(this->Value(node0, u"Instances")), 2);
  EXPECT_FALSE(TovTypes::VarToBoolean(this->Value(this->Entry(u"active", 0, 0), u"InstanceReady")));
  EXPECT_FALSE(TovTypes::VarToBoolean(this->Value(this->Entry(u"active", 0, 1), u"InstanceReady")));
  // Instance 2 lies beyond the planned two and keeps its flag.
  EXPECT_TRUE(TovTypes::VarToBoolean(this->Value(this->Entry(u"active", 0, 2), u"InstanceReady")));
  // A service that is not active is passed over: its flags stay and its node is not prepared.
  EXPECT_TRUE(TovTypes::VarToBoolean(this->Value(this->Entry(u"idle", 0, 0), u"InstanceReady")));
  EXPECT_FALSE(this->Exists(kServices + u"/idle/Cluster/Node 0/NodeId"));
  // The result is the number of instances still waited for, those with a token but not yet ready:
  // 0 and 1 here.
  EXPECT_EQ(TovServiceRegistry::CheckReadyStates(cm, 0), 2);
  // An empty token means not started, so instance 1 drops out of the count although its flag is
  // still false.
  ASSERT_TRUE(cm.SetConfigValue(this->Entry(u"active", 0, 1), u"InstanceToken", Variant(u"")));
  EXPECT_EQ(TovServiceRegistry::CheckReadyStates(cm, 0), 1);  // started instances only

  // Node 1 describes the central server's node 3: instances 1 and 2 below it.
  const String node1 = kServices + u"/active/Cluster/Node 1";
  ASSERT_TRUE(cm.SetConfigValue(node1, u"NodeId", Variant(3)));
  ASSERT_TRUE(cm.SetConfigValue(node1, u"Instances", Variant(2)));
  // Entry 0 is created as well, to show below that counting starts at 1 on this node.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(cm.SetConfigValue(this->Entry(u"active", 1, i), u"InstanceReady", Variant(true)));
    ASSERT_TRUE(cm.SetConfigValue(this->Entry(u"active", 1, i), u"InstanceToken", Variant(u"t")));
  }
  // The central node is found through the stored NodeId 3, not through the 1 in "Node 1". While it
  // is inactive the reset succeeds but changes nothing.
  ASSERT_TRUE(cm.SetConfigValue(TovOrven::GetQ9ClusterNodePath(3), u"Active", Variant(false)));
  ASSERT_TRUE(TovServiceRegistry::ResetReadyStates(cm, 1));
  EXPECT_TRUE(TovTypes::VarToBoolean(this->Value(this->Entry(u"active", 1, 1), u"InstanceReady")));
  EXPECT_EQ(TovServiceRegistry::CheckReadyStates(cm, 1), 0);

  ASSERT_TRUE(cm.SetConfigValue(TovOrven::GetQ9ClusterNodePath(3), u"Active", Variant(true)));
  ASSERT_TRUE(TovServiceRegistry::ResetReadyStates(cm, 1));
  // Instance 0 is outside the range 1 to 2 and stays ready, while the next two are cleared and
  // make up the count of 2.
  EXPECT_TRUE(TovTypes::VarToBoolean(this->Value(this->Entry(u"active", 1, 0), u"InstanceReady")));
  EXPECT_FALSE(TovTypes::VarToBoolean(this->Value(this->Entry(u"active", 1, 1), u"InstanceReady")));
  EXPECT_FALSE(TovTypes::VarToBoolean(this->Value(this->Entry(u"active", 1, 2), u"InstanceReady")));
  EXPECT_EQ(TovTypes::VarToInteger(this->Value(node1, u"NodeId")), 3);  // only node 0 is prepared
  EXPECT_EQ(TovServiceRegistry::CheckReadyStates(cm, 1), 2);
}

TYPED_TEST(ServiceRegistry, UrlsAndTokensOfFamilyServices) {
  auto& cm = *this->cm;
  const auto kOther = static_cast<TovQuentarService>(200);  // outside the enumeration: no program, no port
  // With nothing stored, the URL is put together from localhost and the service's own port. It
  // ends in a slash for ovESVC_KEL but not for ovESVC_QUENTAR.
  EXPECT_EQ(TovServiceRegistry::GetServiceUrl(cm, ovESVC_KEL, 0, 0), u"http://localhost:4410/");
  EXPECT_EQ(TovServiceRegistry::GetServiceUrl(cm, ovESVC_QUENTAR, 0, 0), u"http://localhost:4040");
  EXPECT_EQ(TovServiceRegistry::GetServiceUrl(cm, kOther, 0, 0), u"");
  EXPECT_EQ(TovServiceRegistry::GetServiceToken(cm, ovESVC_KEL, 0, 0), u"");
  EXPECT_EQ(TovServiceRegistry::GetServiceToken(cm, kOther, 0, 0), u"");

  // The TLS setting decides the scheme of the default URL; a stored URL, as below, keeps its own.
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/Software/Basics/HTTP/SSL", u"Active", Variant(true)));
  EXPECT_EQ(TovServiceRegistry::GetServiceUrl(cm, ovESVC_KEL, 0, 0), u"https://localhost:4410/");

  // The node naming the daemon's program, however the path is written.
  this->AddService(u"first", u"/opt/orven/sys/ovquentarsrv");
  // The key "second" says nothing about the program; the file name in the path does, again without
  // regard to case and ".exe".
  this->AddService(u"second", u"C:\\orven\\sys\\OVKELSRV.exe");
  ASSERT_TRUE(cm.SetConfigValue(this->Entry(u"second", 1, 2), u"InstanceUrl", Variant(u"http://kel:9")));
  ASSERT_TRUE(cm.SetConfigValue(this->Entry(u"second", 1, 2), u"InstanceToken", Variant(u"kt")));
  // The stored URL has no slash at its end; one is added for this service.
  EXPECT_EQ(TovServiceRegistry::GetServiceUrl(cm, ovESVC_KEL, 1, 2), u"http://kel:9/");
  EXPECT_EQ(TovServiceRegistry::GetServiceToken(cm, ovESVC_KEL, 1, 2), u"kt");
  // Instance 1 has no entry of its own, so the default is used and not the URL of instance 2.
  EXPECT_EQ(TovServiceRegistry::GetServiceUrl(cm, ovESVC_KEL, 1, 1), u"https://localhost:4410/");

  // The central server's entry: its stored URL as it is; its token written empty when missing.
  const String central = TovOrven::GetQ9ClusterNodePath(1);
  ASSERT_TRUE(cm.SetConfigValue(central, u"InstanceUrl", Variant(u"https://q:4040")));
  EXPECT_EQ(TovServiceRegistry::GetServiceUrl(cm, ovESVC_QUENTAR, 1, 0), u"https://q:4040");
  // Checked before and after the next call, because that read has a side effect: it creates the
  // missing value.
  EXPECT_FALSE(cm.ConfigValueExists(central, u"InstanceToken"));
  EXPECT_EQ(TovServiceRegistry::GetServiceToken(cm, ovESVC_QUENTAR, 1, 0), u"");
  EXPECT_TRUE(cm.ConfigValueExists(central, u"InstanceToken"));
  ASSERT_TRUE(cm.SetConfigValue(central, u"InstanceToken", Variant(u"qt")));
  EXPECT_EQ(TovServiceRegistry::GetServiceToken(cm, ovESVC_QUENTAR, 1, 0), u"qt");
}

TYPED_TEST(ServiceRegistry, RegistersForChangeEventsAtTheCentralServer) {
  // Captured by reference, so that the assignment further down changes the answer of the server
  // already running.
  int status = 200;
  ov::test::LoopbackServer central([&](const auto& request) {
    ov::test::LoopbackServer::Response response{static_cast<boost::beast::http::status>(status), request.version()};
    response.body() = "ok";
    response.prepare_payload();
    return response;
  });
  // The central server is looked up at node 0. Its URL ends in a slash, yet the target checked
  // below starts with just one.
  ASSERT_TRUE(this->cm->SetConfigValue(TovOrven::GetQ9ClusterNodePath(0), u"InstanceUrl",
                                       Variant(ov::Utf8ToString(central.Url("/")))));
  EXPECT_TRUE(TovServiceRegistry::RegisterServiceToChangeEvent(*this->cm, u"users", u"TOKEN1"));
  // The request was recorded before its answer was sent, so it is in this copy once the call above
  // has returned.
  const auto requests = central.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string target(requests[0].target());
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  ASSERT_EQ(target.rfind("/ovRegisterToChangeEvent?", 0), 0u) << target;
  // The parameters travel encoded, so neither value shows in the clear.
  EXPECT_EQ(target.find("TOKEN1"), std::string::npos) << target;
  // Starts as none, so finding ovENC_Mega afterwards shows that the parser recognised the encoding
  // from the query itself. The values it returns are already decoded.
  TovEncoding encoding = ovENC_None;
  const auto params = TovNet::ParseUrlParams(target.substr(target.find('?') + 1), encoding);
  EXPECT_EQ(encoding, ovENC_Mega);
  EXPECT_EQ(TovNet::GetUrlParamValue(u"InstanceToken", params, u""), u"TOKEN1");
  EXPECT_EQ(TovNet::GetUrlParamValue(u"EventFlag", params, u""), u"users");

  // The server still answers, but a status outside 2xx counts as a failed registration.
  status = 503;
  EXPECT_FALSE(TovServiceRegistry::RegisterServiceToChangeEvent(*this->cm, u"users", u"TOKEN1"));
  // Nobody listens: the call fails and says why.
  ASSERT_TRUE(this->cm->SetConfigValue(TovOrven::GetQ9ClusterNodePath(0), u"InstanceUrl",
                                       Variant(u"http://127.0.0.1:1/")));
  // Cleared first, so that a message found afterwards must come from the failing call.
  this->cm->SetMessage(u"");
  EXPECT_FALSE(TovServiceRegistry::RegisterServiceToChangeEvent(*this->cm, u"users", u"TOKEN1"));
  EXPECT_FALSE(this->cm->Message().empty());
}

}  // namespace
