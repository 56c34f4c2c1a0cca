// The service settings: defaults written back, the trusted-address list, the
// directory settings and the intervals.
#include "service/ovServiceSettings.h"

#include <gtest/gtest.h>

#include "service/ovServiceFixture.h"

namespace {

using ov::test::ServiceTest;

// An alias of the shared fixture, so that the suite reports under its own name. Each test below
// runs once per engine in BothEngines, on a newly built fixture.
template <typename Tag>
using ServiceSettings = ServiceTest<Tag>;
TYPED_TEST_SUITE(ServiceSettings, ov::test::BothEngines, ov::test::EngineNames);

constexpr StringView kBasics = u"/orven/Software/orven kel daemon/Basics";
// This node does not lie below kBasics: the directory settings sit under a Basics node of their
// own, so the tests write to the two separately.
constexpr StringView kLDAP = u"/orven/Software/Basics/LDAP";

// The sources of the log file are added from the weakest to the strongest, and each load must pick
// the strongest one present: the console's own value, then State->LogFile, then the tree. In
// another order the stronger source would hide the weaker ones.
TYPED_TEST(ServiceSettings, LogFileDefaultsToTheStartUpBaseElseTheRuntimeObjects) {
  const String own = this->Console.LogFile.Get();
  ASSERT_NE(own, u"");
  LoadServiceConfiguration(*this->State);  // no base noted at start-up
  EXPECT_EQ(this->Console.LogFile.Get(), own);
  this->State->LogFile = own + u"-start";
  LoadServiceConfiguration(*this->State);
  EXPECT_EQ(this->Console.LogFile.Get(), own + u"-start");
  this->Put(kBasics, {{u"LogFile", Variant(own + u"-tree")}});
  LoadServiceConfiguration(*this->State);
  EXPECT_EQ(this->Console.LogFile.Get(), own + u"-tree");
}

TYPED_TEST(ServiceSettings, AnEmptyTreeGetsTheDefaultsWrittenBack) {
  LoadServiceConfiguration(*this->State);
  struct Row {
    StringView Node, Name, Text, Type;
  };
  // Text is what AsString gives for the stored value, and Type is the data type name kept beside
  // it. Both are checked, because a default written back with the wrong type would still read the
  // same as text.
  for (const Row& row : {Row{kBasics, u"LogToFile", u"True", u"BOOLEAN"}, Row{kBasics, u"LogLevel", u"4", u"BYTE"},
                         Row{kBasics, u"WorkThreadPriority", u"3", u"BYTE"},
                         Row{kBasics, u"AcceptExternalRequests", u"True", u"BOOLEAN"},
                         Row{kBasics, u"UseTrustedIpList", u"False", u"BOOLEAN"},
                         Row{kBasics, u"LDAPRefreshInterval", u"60", u"BYTE"},
                         Row{kBasics, u"PermissionObjectsRefreshInterval", u"60", u"BYTE"},
                         Row{kBasics, u"RolesRefreshInterval", u"60", u"BYTE"},
                         Row{kBasics, u"UsersRefreshInterval", u"60", u"BYTE"},
                         Row{kBasics, u"AutoLoginEnabled", u"True", u"BOOLEAN"}, Row{kLDAP, u"Active", u"False", u"BOOLEAN"},
                         Row{kLDAP, u"DefaultDomain", u"", u"UCS4STR"}}) {
    TProperties props;
    ASSERT_TRUE(this->Cm->GetNodeProperties(row.Node, props, true, true, false, row.Name, "", false, true, false));
    const int i = this->Cm->GetPropertyIdByName(row.Name, props);
    // This check has to be fatal, since the next two lines use i as an index into props.
    ASSERT_GE(i, 0) << ov::StringToUtf8(row.Name);
    EXPECT_EQ(props[i].Value.AsString(), row.Text) << ov::StringToUtf8(row.Name);
    EXPECT_EQ(props[i].DataType, row.Type) << ov::StringToUtf8(row.Name);
  }
  // These settings have no default in the tree. A LogFile written back here would count as a tree
  // value at the next load and outrank the start-up base.
  for (StringView name : {u"LogFile", u"MaxIntLog", u"TrustedIpList"})
    EXPECT_FALSE(this->Cm->ConfigValueExists(kBasics, name)) << ov::StringToUtf8(name);
  EXPECT_FALSE(this->Cm->ConfigValueExists(kLDAP, u"MaxHashDepth"));
  EXPECT_FALSE(this->Cm->ConfigValueExists(kLDAP, u"Port"));

  const auto s = this->State->Settings();
  EXPECT_TRUE(s->AcceptExternalRequests);
  EXPECT_TRUE(s->AutoLoginEnabled);
  EXPECT_FALSE(s->LDAPActive);
  EXPECT_EQ(s->WorkThreadPriority, 3);
  // The tree holds minutes and the settings hold seconds: 60 * 60 = 3600.
  EXPECT_EQ(s->UsersRefreshSeconds, 3600u);
  // In effect although the tree holds no MaxHashDepth, as checked above; the same goes for the
  // port 389 below.
  EXPECT_EQ(s->MaxHashDepth, 100);
  EXPECT_EQ(this->Console.LogLevel.load(), 4);
  const TovLDAPSettings ldap = this->Directory.GetSettings();
  EXPECT_EQ(ldap.LDAPPort, 389);
  EXPECT_TRUE(ldap.EncryptPassword);
  EXPECT_EQ(ldap.ADSIFlag, u"-2147483648");
  EXPECT_EQ(ldap.PageSize, 100);
}

TYPED_TEST(ServiceSettings, TrustedAddressesOnlyWhileTheListIsOn) {
  this->Put(kBasics, {{u"UseTrustedIpList", Variant(true)}, {u"TrustedIpList", Variant(u" 10.0.0.1 ,\t192.168.1.2 ,")}});
  LoadServiceConfiguration(*this->State);
  const auto on = this->State->Settings();
  // The text is split at its commas and the blanks and tabs around each piece are cut. The
  // trailing comma leaves a third, empty entry, which stays in the list but must not match an
  // empty address.
  EXPECT_EQ(on->TrustedIps, (std::vector<String>{u"10.0.0.1", u"192.168.1.2", u""}));
  EXPECT_TRUE(on->IsTrustedIp(u"192.168.1.2"));
  EXPECT_FALSE(on->IsTrustedIp(u""));

  // Only the switch changes. TrustedIpList is still stored, so the empty list after the load comes
  // from the switch alone.
  this->Put(kBasics, {{u"UseTrustedIpList", Variant(false)}});
  LoadServiceConfiguration(*this->State);
  EXPECT_TRUE(this->State->Settings()->TrustedIps.empty());
  EXPECT_EQ(on->TrustedIps.size(), 3u);  // a reader's snapshot stays whole
}

// The names DomainContent1 and DomainContent2 are collected into one list in that order. The third
// name differs in its lower case and is not taken up.
TYPED_TEST(ServiceSettings, DirectorySettingsReachTheManager) {
  this->Put(kLDAP, {{u"DomainContent1", Variant(u"example.org")},
                    {u"DomainContent2", Variant(u"corp.example")},
                    {u"domaincontent3", Variant(u"not.a.domain")},
                    {u"Server", Variant(u"127.0.0.1")},
                    {u"Port", Variant(10389)},
                    {u"Password", Variant(u"plain secret")},
                    {u"DefaultDomain", Variant(u"EXAMPLE")}});
  LoadServiceConfiguration(*this->State);
  TovLDAPSettings ldap = this->Directory.GetSettings();
  EXPECT_EQ(ldap.LDAPDC, (std::vector<String>{u"example.org", u"corp.example"}));
  EXPECT_EQ(ldap.LDAPServer, u"127.0.0.1");
  EXPECT_EQ(ldap.LDAPPort, 10389);
  EXPECT_EQ(ldap.LDAPPassword, u"plain secret");
  EXPECT_EQ(ldap.DefaultDomain, u"EXAMPLE");

  // The name given is the common start of both stored names. The empty list afterwards shows that
  // a load replaces the domains instead of adding to those of the load before.
  ASSERT_TRUE(this->Cm->DeleteConfigValue(kLDAP, u"DomainContent", true));
  LoadServiceConfiguration(*this->State);
  EXPECT_TRUE(this->Directory.GetSettings().LDAPDC.empty());
}

TYPED_TEST(ServiceSettings, IntervalsOfZeroOrLessMeanNever) {
  this->Put(kBasics, {{u"RolesRefreshInterval", Variant(2)}, {u"UsersRefreshInterval", Variant(0)},
                      {u"LDAPRefreshInterval", Variant(-5)}});
  LoadServiceConfiguration(*this->State);
  const auto s = this->State->Settings();
  EXPECT_EQ(s->RolesRefreshSeconds, 120u);
  // An interval is due at its exact multiples: 2 minutes are 120 seconds, so 240 is due and 241 is
  // not. A caller that skips the exact second misses that turn.
  EXPECT_TRUE(ov::IntervalDue(240, s->RolesRefreshSeconds));
  EXPECT_FALSE(ov::IntervalDue(241, s->RolesRefreshSeconds));
  for (std::uint32_t seconds : {s->UsersRefreshSeconds, s->LDAPRefreshSeconds}) {
    // A negative interval has to be caught before it becomes unsigned: -5 * 60 = -300 would turn
    // into 4294966996 seconds.
    EXPECT_EQ(seconds, 0u);
    EXPECT_FALSE(ov::IntervalDue(0, seconds));
    EXPECT_FALSE(ov::IntervalDue(3600, seconds));
  }
}

TYPED_TEST(ServiceSettings, AValueThatIsNoBooleanRaisesAndKeepsWhatWasRead) {
  this->Put(kBasics, {{u"LogLevel", Variant(2)}, {u"WorkThreadPriority", Variant(5)}});
  // The type is given explicitly so that the text is stored as it stands and the failure comes
  // from the load, not from this write.
  ASSERT_TRUE(this->Cm->SetConfigValue(kBasics, u"AcceptExternalRequests", Variant(u"perhaps"), u"UCS4STR"));
  EXPECT_THROW(LoadServiceConfiguration(*this->State), std::exception);
  // The load threw, yet the values it had read by then are in effect, both in the settings and in
  // the console. This depends on the log level and the priority being read before
  // AcceptExternalRequests.
  EXPECT_EQ(this->State->Settings()->WorkThreadPriority, 5);
  EXPECT_EQ(this->Console.LogLevel.load(), 2);
}

}  // namespace

namespace {

TEST(TovServiceSettingsTrust, AddressesCompareByTheirCanonicalForm) {
  TovServiceSettings settings;
  // The entries are written in forms the peers below do not all use: a long IPv6 address, an IPv4
  // address, an empty text and a host name in mixed case.
  settings.TrustedIps = {u"0:0:0:0:0:0:0:1", u"10.1.2.3", u"", u"Host.Example"};
  const struct {
    const char16_t* peer;
    bool trusted;
  } cases[] = {
      {u"::1", true},           {u"0000::0001", true},     {u"::ffff:10.1.2.3", true}, {u"10.1.2.3", true},
      {u"10.1.2.30", false},    {u"host.example", true},   {u"", false},               {u"::2", false},
  };
  for (const auto& c : cases) EXPECT_EQ(settings.IsTrustedIp(c.peer), c.trusted) << ov::StringToUtf8(c.peer);
}

}  // namespace
