// The directory manager against the throwaway slapd (OV_TEST_LDAP, see
// scripts/slapd-test.sh): a load of 5,000 users and 500 groups beside our
// client's two paged searches and ldapsearch fetching the same entries, and a
// login (search and bind) beside ldapwhoami doing the bind. Skipped with an
// error without OV_TEST_LDAP. Wall-clock time: the server works in another
// process.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "platform/ovLdapClient.h"
#include "service/ovLDAPManager.h"
#include "support/ovLdapTestServer.h"
#include "support/ovPgTestCluster.h"

namespace {

// Compares directory loads and logins of our code with the command-line tools on one generated
// subtree, which Bulk() creates once and the benchmarks share. A failure while creating it is kept
// as text, and each benchmark checks that text first and skips itself. The page size goes to our
// searches and to ldapsearch alike, so both fetch 5,000 users in 50 pages and 500 groups in 5.
constexpr int kUsers = 5000;
constexpr int kGroups = 500;
constexpr int kPage = 100;

// An empty Error means that the entries were loaded; the other fields are to be used only then.
struct Directory {
  ov::test::LdapTestServer Server;
  std::string Base;
  std::string Error;
};

// One generated directory per run, loaded on first use.
const Directory& Bulk() {
  static const Directory d = [] {
    Directory r;
    try {
      r.Server = ov::test::ReadLdapTestServer();
      // The unique unit name keeps this run's entries apart from others below the same base.
      r.Base = "OU=" + ov::test::UniqueTestName("bench") + "," + r.Server.BulkBase;
      ov::test::LdapAdd(r.Server, ov::test::DirectoryLdif(r.Base, kUsers, kGroups));
    } catch (const std::exception& e) {
      // An exception leaving the initialiser would leave d unset, and the next call would try the
      // load again. Keeping the message makes it a single attempt with one answer for all callers.
      r.Error = e.what();
    }
    return r;
  }();
  return d;
}

// The base is the generated unit, not the server's whole tree, so that the load covers the same
// entries as the other searches.
TovLDAPSettings Settings(const Directory& d) {
  TovLDAPSettings s;
  s.LDAPUsername = ov::Utf8ToString(d.Server.User);
  s.LDAPPassword = ov::Utf8ToString(d.Server.Password);
  s.LDAPServer = ov::Utf8ToString(d.Server.Host);
  s.LDAPPort = d.Server.Port;
  s.LDAPDC = {ov::Utf8ToString(d.Base)};
  s.PageSize = kPage;
  return s;
}

void Run(benchmark::State& state, const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
}

void BM_LDAPLoadStructure(benchmark::State& state) {
  const Directory& d = Bulk();
  if (!d.Error.empty()) return state.SkipWithError(d.Error.c_str());
  TovLDAPManager m;
  m.SetSettings(Settings(d));
  for (auto _ : state)
    if (!m.LoadLDAPStructure(true)) state.SkipWithError(ov::StringToUtf8(m.GetMessage()).c_str());
  state.SetItemsProcessed(state.iterations() * (kUsers + kGroups));
}
BENCHMARK(BM_LDAPLoadStructure)->Unit(benchmark::kMillisecond)->UseRealTime();

// Our client alone: the group and user searches of the load, no memberships.
void BM_LdapClientGroupsAndUsers(benchmark::State& state) {
  const Directory& d = Bulk();
  if (!d.Error.empty()) return state.SkipWithError(d.Error.c_str());
  for (auto _ : state) {
    // Connecting and binding belong to the measured round, as ldapsearch does both in each run
    // too. Here one connection serves both searches, while the tool is started once for each.
    ov::platform::LdapConnection c({.Server = d.Server.Host, .Port = d.Server.Port});
    c.Connect();
    c.Bind(d.Server.User, d.Server.Password);
    int n = 0;
    c.Search(d.Base, "(objectClass=group)", {"primaryGroupToken", "objectCategory", "distinguishedName"}, kPage,
             [&](const ov::platform::LdapEntry&) { ++n; });
    // In Active Directory's schema computer accounts are users as well, so the filter excludes
    // them explicitly.
    c.Search(d.Base, "(&(objectClass=user)(objectCategory=person)(!(objectClass=computer)))",
             {"objectCategory", "distinguishedName", "primaryGroupID", "displayName", "mail", "sAMAccountName",
              "userPrincipalName"},
             kPage, [&](const ov::platform::LdapEntry&) { ++n; });
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * (kUsers + kGroups));
}
BENCHMARK(BM_LdapClientGroupsAndUsers)->Unit(benchmark::kMillisecond)->UseRealTime();

// The single quotes keep the shell from interpreting the parentheses, & and ! of the filter. The
// attributes stay unquoted so that they split into separate arguments, and noprompt fetches the
// next page without waiting for a key.
std::string LdapSearch(const Directory& d, const std::string& filter, const std::string& attributes) {
  return "ldapsearch -x -LLL -H '" + d.Server.Uri + "' -D '" + d.Server.User + "' -w '" + d.Server.Password + "' -b '" +
         d.Base + "' -E pr=" + std::to_string(kPage) + "/noprompt '" + filter + "' " + attributes;
}

void BM_ldapsearchGroupsAndUsers(benchmark::State& state) {
  const Directory& d = Bulk();
  if (!d.Error.empty()) return state.SkipWithError(d.Error.c_str());
  // distinguishedName is not requested here because ldapsearch prints each entry's DN anyway.
  const std::string groups = LdapSearch(d, "(objectClass=group)", "primaryGroupToken objectCategory");
  const std::string users =
      LdapSearch(d, "(&(objectClass=user)(objectCategory=person)(!(objectClass=computer)))",
                 "objectCategory primaryGroupID displayName mail sAMAccountName userPrincipalName");
  for (auto _ : state) {
    Run(state, groups);
    Run(state, users);
  }
  state.SetItemsProcessed(state.iterations() * (kUsers + kGroups));
}
BENCHMARK(BM_ldapsearchGroupsAndUsers)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LDAPAuthenticate(benchmark::State& state) {
  const Directory& d = Bulk();
  if (!d.Error.empty()) return state.SkipWithError(d.Error.c_str());
  // One manager serves all rounds, so setting it up is not part of the login time.
  TovLDAPManager m;
  m.SetSettings(Settings(d));
  for (auto _ : state)
    if (!m.Authenticate(u"user4711@bulk.test", u"Secret-1")) state.SkipWithError("login refused");
}
BENCHMARK(BM_LDAPAuthenticate)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ldapwhoami(benchmark::State& state) {
  const Directory& d = Bulk();
  if (!d.Error.empty()) return state.SkipWithError(d.Error.c_str());
  // The DN is spelled out, so the tool binds without a search first, unlike the login by user name
  // above. Its time also includes starting a shell and a process in each round.
  const std::string command = "ldapwhoami -x -H '" + d.Server.Uri + "' -D 'CN=User4711," + d.Base + "' -w Secret-1";
  for (auto _ : state) Run(state, command);
}
BENCHMARK(BM_ldapwhoami)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
