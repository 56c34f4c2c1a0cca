/*
 * Loads groups and users from an LDAP directory into two arrays and checks logins by finding an
 * entry and binding as it. Directory requests go through LiveConnection, which lists itself in
 * FLive for Stop and reports outcomes to NoteAnswer and NoteFailure; these switch FNotAnswering,
 * which Probe reads to admit or refuse a login. A load fills local arrays step by step (groups,
 * users, primary groups, memberships, shared keys) and swaps them in together, because MemberOf
 * holds positions in the group array. AuthenticateThen counts and queues logins, and Authenticate
 * does the work on a pool thread or on its caller's.
 */
#include "service/ovLDAPManager.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "base/system/ovToolsEvo2.h"
#include "base/text/ovConversion.h"
#include "config/ovConfigTools.h"
#include "platform/ovLdapClient.h"
#include "platform/ovWorkerPool.h"
#include "runtime/ovConsoleTools.h"

using ov::platform::EscapeFilterValue;
using ov::platform::LdapConnection;
using ov::platform::LdapEntry;
using ov::platform::LdapError;

namespace {

// Active Directory computes primaryGroupToken and returns it only when it is asked for by name, so
// it has to stay in this list for the primary group match to work.
const std::vector<std::string> kGroupAttributes = {"primaryGroupToken", "objectCategory", "distinguishedName"};
// A search returns just the attributes it requests, so a field newly read in LoadLDAPStructure
// needs its attribute added here as well.
const std::vector<std::string> kUserAttributes = {"objectCategory",
                                                  "distinguishedName",
                                                  "primaryGroupID",
                                                  "displayName",
                                                  "description",
                                                  "mail",
                                                  "sAMAccountName",
                                                  "userPrincipalName",
                                                  "c",
                                                  "company",
                                                  "department",
                                                  "homephone",
                                                  "mobile",
                                                  "postalCode",
                                                  "st",
                                                  "streetAddress",
                                                  "l",
                                                  "manager",
                                                  "telephoneNumber"};
const char* const kGroupFilter = "(objectClass=group)";
// In Active Directory the computer class derives from user, so objectClass=user alone would bring
// in machine accounts too.
const char* const kUserFilter = "(&(objectClass=user)(objectCategory=person)(!(objectClass=computer)))";

String Text(const LdapEntry& e, const char* name) { return ov::Utf8ToString(e.Value(name)); }

// The value is range-checked as 64 bits before it is narrowed: 2147483648 gives 0 here, where a
// bare cast would wrap it to -2147483648.
std::int32_t Int32(const LdapEntry& e, const char* name) {
  const std::int64_t v = TovConversion::StrToInt(Text(e, name), 0);
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) return 0;
  return static_cast<std::int32_t>(v);
}

// Logins and loads share one connect time-out but not the operation time-out: Authenticate passes
// LoginSeconds, LoadLDAPStructure passes LoadSeconds.
ov::platform::LdapSettings ClientSettings(const TovLDAPSettings& s, int connectTimeout, int timeout) {
  ov::platform::LdapSettings r;
  r.Server = ov::StringToUtf8(s.LDAPServer);
  r.Port = s.LDAPPort;
  // StartTLS covers the whole connection, not just the password, despite the name of the setting.
  r.StartTls = s.EncryptPassword;
  r.ConnectTimeoutSeconds = connectTimeout;
  r.OperationTimeoutSeconds = timeout;
  return r;
}

// An empty part is found in any text, so a caller searching with text from outside has to rule it
// out first, as GetUserIntId does.
bool Contains(StringView text, StringView part) { return text.find(part) != StringView::npos; }

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, since an empty one matches at every
// position and the loop would not end.
String ReplaceAll(String s, StringView from, StringView to) {
  for (std::size_t at = s.find(from); at != String::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

}  // namespace

// A connection that Stop can abort, bound with the directory account (an
// empty account reads anonymously). Every request through it tells the
// manager whether the directory answered.
class TovLDAPManager::LiveConnection {
 public:
  // Timeout bounds each request after the connect. On return the connection is connected and, when
  // an account is set, bound; otherwise the constructor has thrown and nothing of it stays listed.
  LiveConnection(TovLDAPManager& Owner, const TovLDAPSettings& Settings, int Timeout)
      : FOwner(Owner),
        FConnection(
            std::make_unique<LdapConnection>(ClientSettings(Settings, Owner.FLimits.ConnectSeconds, Timeout))) {
    // Listed before it connects: a directory that accepts and never answers
    // holds the connect and StartTLS as long as any request.
    {
      // The stop flag is tested and the connection listed under one lock, so there is no gap
      // between them: either Stop finds the connection in FLive and aborts it, or this constructor
      // sees FStopped and gives up. The lock is released before connecting, so Stop never waits
      // for a slow connect.
      const std::lock_guard lock(Owner.FLiveLock);
      if (Owner.FStopped) throw LdapError("directory connections are closed for shutdown", LdapError::Cause::Aborted);
      Owner.FLive.push_back(FConnection.get());
    }
    try {
      // A connect proves nothing of the server: the kernel accepts for a
      // server that hangs. Only its failure tells.
      Watch(false, [&] { FConnection->Connect(); });
      // Without an account no bind is sent, and the first sign that the directory answers is then
      // the first search.
      if (!Settings.LDAPUsername.empty())
        Bind(ov::StringToUtf8(Settings.LDAPUsername), ov::StringToUtf8(Settings.LDAPPassword));
    } catch (...) {
      // The destructor does not run for an object whose constructor throws, while FConnection is
      // still destroyed. Without this call FLive would keep a pointer to a freed connection.
      Unlist();
      throw;
    }
  }
  // The body runs before the members are destroyed, so the pointer has left FLive by the time
  // FConnection frees it.
  ~LiveConnection() { Unlist(); }
  LiveConnection(const LiveConnection&) = delete;
  LiveConnection& operator=(const LiveConnection&) = delete;

  void Bind(const std::string& Dn, const std::string& Password) {
    Watch(true, [&] { FConnection->Bind(Dn, Password); });
  }
  void Search(const std::string& Base, const std::string& Filter, const std::vector<std::string>& Attributes,
              int PageSize, const std::function<void(const LdapEntry&)>& OnEntry, int SizeLimit = 0) {
    Watch(true, [&] { FConnection->Search(Base, Filter, Attributes, PageSize, OnEntry, SizeLimit); });
  }

 private:
  // Out of Stop's reach before the connection goes.
  void Unlist() {
    // Taking the lock also waits for a Stop that is walking the list, so a connection is not freed
    // while Abort is being called on it.
    const std::lock_guard lock(FOwner.FLiveLock);
    std::erase(FOwner.FLive, FConnection.get());
  }
  // Runs one request and reports its outcome, passing an error on to the caller. Just LdapError is
  // reported: another exception, such as one raised by an entry callback, says nothing about the
  // directory and leaves its state alone.
  template <typename Call>
  void Watch(bool SuccessIsAnswer, Call&& Request) {
    try {
      Request();
    } catch (const LdapError& e) {
      FOwner.NoteFailure(e);
      throw;
    }
    if (SuccessIsAnswer) FOwner.NoteAnswer();
  }

  // The manager has to outlive the connection, which uses its lock, its list and its answering
  // state up to the destructor.
  TovLDAPManager& FOwner;
  std::unique_ptr<LdapConnection> FConnection;
};

// A login's leave to ask the directory: always while it answers; while it
// does not, for one login at a time.
class TovLDAPManager::Probe {
 public:
  // Three outcomes. The directory answers: admitted without holding the probe. It does not answer
  // and FProbing was false: the exchange sets it, and this login is admitted as the holder.
  // Another login holds it: the exchange fails and the login is refused, unless the directory
  // answered in the meantime, which the second load of FNotAnswering catches.
  explicit Probe(TovLDAPManager& Owner) : FOwner(Owner) {
    bool idle = false;
    FHolds = Owner.FNotAnswering.load() && Owner.FProbing.compare_exchange_strong(idle, true);
    FAdmitted = FHolds || !Owner.FNotAnswering.load();
  }
  ~Probe() {
    // Just the holder gives the probe back. A login admitted without holding it would otherwise
    // release the probe of another one still waiting for the directory.
    if (FHolds) FOwner.FProbing = false;
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;
  bool Admitted() const { return FAdmitted; }

 private:
  TovLDAPManager& FOwner;
  bool FHolds = false;
  bool FAdmitted = false;
};

TovLDAPManager::TovLDAPManager(TovConsoleTools* ConsoleTools, const TovLDAPLimits& Limits)
    : FConsoleTools(ConsoleTools),
      FLimits(Limits),
      FLoginPool(std::make_unique<ov::platform::WorkerPool>(Limits.LoginThreads)) {}

TovLDAPManager::~TovLDAPManager() {
  // Aborting comes first, so a login thread inside a request returns with an error instead of
  // sitting out its time-out while the pool is stopped. A login that starts later fails on
  // FStopped. The pool's tasks use this manager, so they have to end before its members go.
  Stop();
  FLoginPool->Stop();
}

// FStopped is not reset anywhere, so a stopped manager opens no more connections. The lock is held
// across the Abort calls to keep the listed pointers valid, because Unlist needs the same lock. A
// second call is harmless.
void TovLDAPManager::Stop() {
  const std::lock_guard lock(FLiveLock);
  FStopped = true;
  for (LdapConnection* c : FLive) c->Abort();
}

// The exchange returns the previous state, so of several threads reporting an answer together just
// the one that changes it writes the log line.
void TovLDAPManager::NoteAnswer() {
  if (FNotAnswering.exchange(false)) Log(ovLog_Info, u"directory answers again");
}

// An error with Cause::Answer shows the directory alive just as a success does. A time-out marks
// it as not answering. Other causes leave the state as it was, so connections aborted by Stop do
// not make the directory look hung.
void TovLDAPManager::NoteFailure(const LdapError& Error) {
  if (Error.Why() == LdapError::Cause::Answer) return NoteAnswer();
  if (Error.Why() != LdapError::Cause::TimedOut) return;
  if (!FNotAnswering.exchange(true))
    Log(ovLog_Warning, u"directory not answering (" + ov::Utf8ToString(Error.what()) +
                           u") - one login at a time asks it until it answers");
}

// The text is cut at each dot: "a.b" gives "DC=a" with start moving to 2, then ",DC=b" once no dot
// is left. The test for "DC=" heeds case, so "dc=a" is treated as a domain name and becomes
// "DC=dc=a".
String TovLDAPManager::GetDCString(StringView DC) {
  if (Contains(DC, u"DC=")) return String(DC);
  String r;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = DC.find(u'.', start);
    if (start > 0) r += u',';
    r += u"DC=";
    r += DC.substr(start, dot == StringView::npos ? StringView::npos : dot - start);
    if (dot == StringView::npos) return r;
    start = dot + 1;
  }
}

// Turns the three name markers into one, cuts the text between markers and puts each part in front
// of the key, which reverses the order. "CN=Sales,DC=b" becomes "OV=Sales,OV=b,OV="; "Sales" gives
// "/Sales", then "b" gives "/b/Sales". Empty parts are skipped, and a name without any marker
// gives an empty key.
String TovLDAPManager::KeyFromDN(StringView DN) {
  // The added marker ends the last part. A part counts only when a marker follows it, so the last
  // one would otherwise be lost.
  String s = String(DN) + u",OV=";
  // The replacements heed case, and other name types are not cut points: "CN=A,O=X,DC=b" gives
  // "/b/A,O=X".
  s = ReplaceAll(std::move(s), u"CN=", u"OV=");
  s = ReplaceAll(std::move(s), u"OU=", u"OV=");
  s = ReplaceAll(std::move(s), u"DC=", u"OV=");
  std::erase(s, u'\\');
  String key;
  for (std::size_t marker = s.find(u"OV="); marker != String::npos; marker = s.find(u"OV=")) {
    s.erase(0, marker + 3);
    const std::size_t end = s.find(u",OV=");
    const String part = ov::UnicodeTrim(end == String::npos ? StringView() : StringView(s).substr(0, end));
    if (!part.empty()) key = u"/" + part + key;
    // Continue one character before the ",OV=" so that its "OV=" is found next.
    if (end != String::npos && end > 0) s.erase(0, end - 1);
  }
  return key;
}

// A group's SharedKey is meaningful once MarkSharedKeys has seen the whole load. The test for an
// empty role matters because KeyFromDN can return an empty key, which a role without an LDAPRole
// would otherwise match.
bool TovLDAPManager::MapsRole(const TovLDAPGroup& Group, StringView LDAPRole) {
  return !Group.SharedKey && !LDAPRole.empty() && Group.Key == LDAPRole;
}

// Sorts positions instead of the groups themselves: MemberOf already holds indexes into Groups
// when this runs, and moving a group would point them at the wrong one.
void TovLDAPManager::MarkSharedKeys(TovLDAPGroups& Groups) {
  // Keys are compared as the role mapping compares them: exactly.
  std::vector<std::size_t> order(Groups.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return Groups[a].Key < Groups[b].Key; });
  // Equal keys now lie side by side, and each pass takes one run of them, from up to but not
  // including to. Keys /b, /a, /b give the order 1, 0, 2: the run of /a has one entry and is left
  // alone, the run of /b has two and marks groups 0 and 2.
  for (std::size_t from = 0; from < order.size();) {
    std::size_t to = from + 1;
    while (to < order.size() && Groups[order[to]].Key == Groups[order[from]].Key) ++to;
    if (to - from > 1) {
      String names;
      for (std::size_t i = from; i < to; ++i) {
        Groups[order[i]].SharedKey = true;
        // Names and keys are the directory's text: a CR in an entry must not forge a line.
        names += (i == from ? u"\"" : i + 1 == to ? u" and \"" : u", \"") +
                 ov::CallerText(Groups[order[i]].DistinguishedName) + u"\"";
      }
      Log(ovLog_Warning, u"ldap groups " + names + u" share the key \"" + ov::CallerText(Groups[order[from]].Key) +
                             u"\": no role is mapped through it until it is unique");
    }
    from = to;
  }
}

void TovLDAPManager::SortGroups(TovLDAPGroups& Groups) {
  // Stable, so groups with one key keep the order the directory gave them.
  std::stable_sort(Groups.begin(), Groups.end(),
                   [](const TovLDAPGroup& a, const TovLDAPGroup& b) { return a.Key < b.Key; });
}

// One text serves the whole manager, so the latest load or login to set it wins.
void TovLDAPManager::SetMessage(const String& Text) {
  std::lock_guard lock(ConfigLock);
  FMessage = Text;
}

// Without console tools the text is dropped, so callers can log without checking for them.
void TovLDAPManager::Log(TovLogInfoType Kind, const String& Text) {
  if (FConsoleTools) FConsoleTools->Log(Kind, Text);
}

// Works on local arrays, so readers keep the previous structure during the slow directory calls
// and a failure at any step leaves it untouched.
bool TovLDAPManager::LoadLDAPStructure(bool Sort) {
  TovLDAPGroups groups;
  TovLDAPUsers users;
  // Updated as the load proceeds, also from inside the search callbacks, so that the handler at
  // the end can name the entry being read when something failed.
  String step;
  // One copy serves the whole load, so a SetSettings in the meantime cannot mix two
  // configurations.
  const TovLDAPSettings settings = GetSettings();
  try {
    std::vector<std::string> bases;
    for (const String& d : settings.LDAPDC) bases.push_back(ov::StringToUtf8(GetDCString(d)));
    const int pageSize = settings.PageSize;

    for (const std::string& base : bases) {
      auto c = std::make_unique<LiveConnection>(*this, settings, FLimits.LoadSeconds);
      step = u"loading groups";
      c->Search(base, kGroupFilter, kGroupAttributes, pageSize, [&](const LdapEntry& e) {
        TovLDAPGroup g;
        g.DistinguishedName = ov::Utf8ToString(e.Dn);
        step = u"loading group " + g.DistinguishedName;
        g.Key = KeyFromDN(g.DistinguishedName);
        g.SORTL_Key = UpperCaseStr(g.Key);
        g.PrimaryGroupToken = Int32(e, "primaryGroupToken");
        g.ObjectCategory = Text(e, "objectCategory");
        groups.push_back(std::move(g));
      });
      // Sorts the groups of all domains read so far, so the last pass leaves the whole array in
      // order. It has to be finished before the first MemberOf index is taken below.
      if (Sort) SortGroups(groups);
    }

    for (const std::string& base : bases) {
      auto c = std::make_unique<LiveConnection>(*this, settings, FLimits.LoadSeconds);
      step = u"loading users";
      c->Search(base, kUserFilter, kUserAttributes, pageSize, [&](const LdapEntry& e) {
        TovLDAPUser u;
        u.DistinguishedName = ov::Utf8ToString(e.Dn);
        step = u"loading user " + u.DistinguishedName;
        u.Key = KeyFromDN(u.DistinguishedName);
        u.SORTL_Key = UpperCaseStr(u.Key);
        u.ObjectCategory = Text(e, "objectCategory");
        u.DisplayName = Text(e, "displayName");
        // GetUserIntId compares Mail with a lower-cased name and the SORTL_ fields with an
        // upper-cased one, so these spellings have to stay in step with it.
        u.Mail = LowerCaseStr(Text(e, "mail"));
        u.SAMAccountName = Text(e, "sAMAccountName");
        u.SORTL_SAMAccountName = UpperCaseStr(u.SAMAccountName);
        u.UserPrincipalName = Text(e, "userPrincipalName");
        u.SORTL_UserPrincipalName = UpperCaseStr(u.UserPrincipalName);
        u.Country = Text(e, "c");
        u.Company = Text(e, "company");
        u.Department = Text(e, "department");
        u.Homephone = Text(e, "homephone");
        u.Mobilephone = Text(e, "mobile");
        u.Officephone = Text(e, "telephoneNumber");
        u.PostalCode = Text(e, "postalCode");
        u.State = Text(e, "st");
        u.StreetAddress = Text(e, "streetAddress");
        u.Location = Text(e, "l");
        u.Boss = Text(e, "manager");
        u.PrimaryGroupId = Int32(e, "primaryGroupID");
        users.push_back(std::move(u));
      });
    }

    step = u"group user assignment";
    // Active Directory leaves a user's primary group out of memberOf, so the queries below would
    // miss it. It is matched by number instead: primaryGroupID 513 finds the group whose
    // primaryGroupToken is 513.
    for (TovLDAPUser& u : users) {
      auto g = std::find_if(groups.begin(), groups.end(),
                            [&](const TovLDAPGroup& x) { return x.PrimaryGroupToken == u.PrimaryGroupId; });
      // The distance from the beginning is the group's index, which holds only while groups is
      // neither reordered nor shortened.
      if (g != groups.end()) u.MemberOf.push_back(static_cast<std::int32_t>(g - groups.begin()));
    }

    // Keyed by UTF-8 text because the search callback looks up e.Dn in that form. Each name maps
    // to a list, since bases that overlap, such as a domain and its subdomain, can load the same
    // entry twice.
    std::unordered_map<std::string, std::vector<std::size_t>> usersByDn;
    for (std::size_t i = 0; i < users.size(); ++i) usersByDn[ov::StringToUtf8(users[i].DistinguishedName)].push_back(i);

    // Every group is asked for below every base, because a member may live in another domain than
    // the group. Two bases and 300 groups make 600 membership searches, which is the bulk of a
    // load.
    for (std::size_t d = 0; d < bases.size(); ++d) {
      auto c = std::make_unique<LiveConnection>(*this, settings, FLimits.LoadSeconds);
      int errors = 0;
      String lastError;
      for (std::size_t gi = 0; gi < groups.size(); ++gi) {
        step = u"group user assignment for group " + groups[gi].DistinguishedName;
        const auto index = static_cast<std::int32_t>(gi);
        // The name goes into the filter escaped: a "(" or "*" in a group's
        // name would otherwise change the query or break it.
        const std::string filter =
            "(memberOf=" + EscapeFilterValue(ov::StringToUtf8(groups[gi].DistinguishedName)) + ")";
        try {
          c->Search(bases[d], filter, {"distinguishedName"}, pageSize, [&](const LdapEntry& e) {
            auto found = usersByDn.find(e.Dn);
            // The memberOf filter is not limited to users, so nested groups and other objects turn
            // up here too and are passed over.
            if (found == usersByDn.end()) return;
            for (std::size_t ui : found->second) {
              auto& m = users[ui].MemberOf;
              // The index may be there already, from the primary group match or from an
              // overlapping base.
              if (std::find(m.begin(), m.end(), index) == m.end()) m.push_back(index);
            }
          });
        } catch (const LdapError& e) {
          // A directory that left one query unanswered, or a connection
          // aborted, would hold the load once more for every group.
          if (e.Why() == LdapError::Cause::TimedOut || e.Why() == LdapError::Cause::Aborted) throw;
          // Any other failure costs just this group's members below this base, and the loop goes
          // on with the next group.
          ++errors;
          lastError = ov::CallerText(ov::Utf8ToString(e.what()));
        }
      }
      // The first condition covers a directory without groups, where 0 errors out of 0 groups
      // would otherwise count as total failure. With 40 groups, 40 errors fail the load and 3 lead
      // to the warning below.
      if (errors > 0 && errors == static_cast<int>(groups.size())) throw LdapError(ov::StringToUtf8(lastError));
      // Partly failed memberships still load, but not unnoticed.
      if (errors > 0)
        Log(ovLog_Warning, u"group user assignment failed for " + ov::IntToStr(errors) + u" of " +
                               ov::IntToStr(static_cast<std::int64_t>(groups.size())) + u" groups in " +
                               ov::Utf8ToString(bases[d]) + u" (" + lastError + u")");
    }

    // Marked before the swap, so readers do not see new groups whose SharedKey is still unset and
    // map a role through an ambiguous key.
    MarkSharedKeys(groups);
    {
      // The swap leaves the old arrays in the local variables, which are freed on return, after
      // the lock is released. Readers therefore wait for two swaps and not for the clean-up.
      std::unique_lock lock(InfoLock);
      ovLDAPGroups.swap(groups);
      ovLDAPUsers.swap(users);
    }
    SetMessage({});
    return true;
  } catch (const std::exception& e) {
    // The step names an entry and the error may quote one: both go to the log.
    SetMessage(u"exception during compile ldap structure (" + ov::CallerText(step) + u") (" +
               ov::CallerText(ov::Utf8ToString(e.what())) + u")");
    return false;
  }
}

// Returns the first match in array order. Account names and mail ignore case in both modes, while
// display and distinguished names are compared as written. Fuzzy accepts a part of a field, so
// "ann" also finds the account "joann". The index is good only while the caller keeps InfoLock,
// since the next load replaces the array.
int TovLDAPManager::GetUserIntId(StringView UserName, bool Fuzzy) const {
  // An empty name would match every user with an empty field.
  if (UserName.empty()) return -1;
  const String upper = UpperCaseStr(UserName);
  const String lower = LowerCaseStr(UserName);
  for (std::size_t i = 0; i < ovLDAPUsers.size(); ++i) {
    const TovLDAPUser& u = ovLDAPUsers[i];
    const bool match = Fuzzy ? Contains(u.SORTL_SAMAccountName, upper) || Contains(u.SORTL_UserPrincipalName, upper) ||
                                   Contains(u.Mail, lower) || Contains(u.DisplayName, UserName) ||
                                   Contains(u.DistinguishedName, UserName)
                             : u.SORTL_SAMAccountName == upper || u.SORTL_UserPrincipalName == upper ||
                                   u.Mail == lower || u.DistinguishedName == UserName;
    if (match) return static_cast<int>(i);
  }
  return -1;
}

String TovLDAPManager::GetLDAPHomeKeyByUser(StringView UserName) {
  std::shared_lock lock(InfoLock);
  const int id = GetUserIntId(UserName, false);
  // The key is copied into the result while the lock is still held, so a later load cannot affect
  // it.
  return id < 0 ? String() : ovLDAPUsers[static_cast<std::size_t>(id)].Key;
}

// An exception from the writer is logged and turned into an empty text, so callers see a failed
// document as an empty one.
AnsiString TovLDAPManager::WriteDocument(TovConfigTools& Doc, StringView Root) {
  try {
    return Doc.BuiltConfigString(Root, false, false, false);
  } catch (const std::exception& e) {
    Log(ovLog_Error, u"error writing " + String(Root) + u" (" + ov::Utf8ToString(e.what()) + u")");
    return {};
  }
}

AnsiString TovLDAPManager::CreateUserXML(int Id) {
  TovConfigTools doc;
  {
    // The index is checked under the same lock that covers the reads, because a load may have put
    // in a shorter array since the caller got it. The -1 of GetUserIntId ends here as well.
    std::shared_lock lock(InfoLock);
    if (Id < 0 || static_cast<std::size_t>(Id) >= ovLDAPUsers.size()) {
      Log(ovLog_Error, u"no ldap user with index " + ov::IntToStr(Id));
      return {};
    }
    const TovLDAPUser& u = ovLDAPUsers[static_cast<std::size_t>(Id)];
    // The table holds pointers into the user entry and must not be used after the lock is
    // released.
    const std::pair<const char16_t*, const String*> fields[] = {{u"Key", &u.Key},
                                                                {u"DistinguishedName", &u.DistinguishedName},
                                                                {u"DisplayName", &u.DisplayName},
                                                                {u"Description", &u.Description},
                                                                {u"Mail", &u.Mail},
                                                                {u"SAMAccountName", &u.SAMAccountName},
                                                                {u"UserPrincipalName", &u.UserPrincipalName},
                                                                {u"Country", &u.Country},
                                                                {u"Company", &u.Company},
                                                                {u"Department", &u.Department},
                                                                {u"Homephone", &u.Homephone},
                                                                {u"Mobilephone", &u.Mobilephone},
                                                                {u"Officephone", &u.Officephone},
                                                                {u"PostalCode", &u.PostalCode},
                                                                {u"State", &u.State},
                                                                {u"StreetAddress", &u.StreetAddress},
                                                                {u"Location", &u.Location},
                                                                {u"Boss", &u.Boss}};
    for (const auto& [name, value] : fields) doc.AddConfigParam(name, Variant(*value), false, false);
  }
  // The lock is released by now, so writing the text does not hold up a load that wants to swap
  // its arrays in.
  return WriteDocument(doc, u"ovLDAPUser");
}

AnsiString TovLDAPManager::CreateLDAPStructureXML(bool Advanced) {
  TovConfigTools doc;
  // Each group is added under the same name "Node", so the document has to accept repeated names.
  doc.AllowMultiParams = true;
  {
    std::shared_lock lock(InfoLock);
    for (const TovLDAPGroup& g : ovLDAPGroups) {
      const int id = doc.AddConfigParam(u"Node", Variant(g.Key), false, false);
      if (Advanced) doc.AddAttribute(id, u"distinguishedName", Variant(g.DistinguishedName));
    }
  }
  return WriteDocument(doc, u"ovLDAPStructure");
}

bool TovLDAPManager::Authenticate(StringView Username, StringView Password, String* Reason) {
  // Reason belongs to this call alone, while Message is shared and may be overwritten by a login
  // on another thread. keepMessage leaves Message as it was when the login was refused before the
  // directory was involved.
  auto fail = [&](const String& why, bool keepMessage) {
    if (!keepMessage) SetMessage(why);
    if (Reason) *Reason = why;
    return false;
  };
  // The empty password has to be refused here: LDAP treats a simple bind with a name and no
  // password as an unauthenticated bind, which a server may accept, and the login would then pass
  // without a password.
  if (Username.empty() || Password.empty()) return fail(u"authentication failed (empty user name or password)", true);
  const TovLDAPSettings settings = GetSettings();
  if (settings.LDAPDC.empty()) return fail(u"authentication failed (no directory domain)", true);
  String name(Username);
  if (!Contains(name, u"@") && !settings.DefaultDomain.empty()) name += u"@" + settings.DefaultDomain;
  const std::string base = ov::StringToUtf8(GetDCString(settings.LDAPDC.front()));
  // Lives until the function returns, so a login that holds the probe keeps it through all its
  // requests. It is taken after the checks above, so an incomplete login does not use it up.
  const Probe probe(*this);
  if (!probe.Admitted()) return fail(u"authentication failed (directory not answering)", false);
  try {
    // A plain directory binds names, not "user@domain": the directory account
    // finds the entry, then the password is checked by binding as it.
    auto c = std::make_unique<LiveConnection>(*this, settings, FLimits.LoginSeconds);
    // Unescaped, a "*" in the name would act as a wildcard, and "a*" would match whichever
    // accounts begin with "a".
    const std::string value = EscapeFilterValue(ov::StringToUtf8(name));
    const std::string filter =
        "(&(objectClass=user)(|(userPrincipalName=" + value + ")(sAMAccountName=" + value + ")))";
    std::vector<std::string> found;
    // Asking for two entries is enough to tell a unique name from an ambiguous one without reading
    // every match.
    c->Search(
        base, filter, {"distinguishedName"}, 0, [&](const LdapEntry& e) { found.push_back(e.RawDn); }, 2);
    // The password is tried only when exactly one entry matched, so it is not tested against a
    // merely similar or arbitrary account.
    if (found.size() != 1) throw LdapError(found.empty() ? "Invalid credentials" : "user name is ambiguous");
    // Binds again on the same connection, so the search below runs with the user's rights and not
    // with those of the directory account. Bind returns nothing, so a refusal reaches this
    // function only as an exception.
    c->Bind(found.front(), ov::StringToUtf8(Password));
    int visible = 0;
    // One visible entry is enough, hence the limit of 1. A user who can bind but sees no user or
    // group below the base is refused.
    c->Search(
        base, "(|(objectClass=user)(objectClass=group))", {"distinguishedName"}, 0,
        [&](const LdapEntry&) { ++visible; }, 1);
    if (visible == 0) throw LdapError("the directory shows the user no entries");
  } catch (const std::exception& e) {
    return fail(u"authentication failed (" + ov::Utf8ToString(e.what()) + u")", false);
  }
  SetMessage({});
  if (Reason) Reason->clear();
  return true;
}

void TovLDAPManager::AuthenticateThen(StringView Username, StringView Password, TovLDAPLoginDone Done) {
  const auto refuse = [&](const String& Why) {
    SetMessage(Why);
    Done(false, Why);
  };
  {
    const std::lock_guard lock(FLiveLock);
    if (FStopped) return refuse(u"authentication failed (directory connections are closed for shutdown)");
  }
  // An early look that spares a hopeless login its place in the queue. It takes nothing: Probe in
  // Authenticate makes the binding decision once the login runs.
  if (FNotAnswering && FProbing) return refuse(u"authentication failed (directory not answering)");
  // fetch_add returns the count before this login. With MaxLogins 256 the 256th login reads 255
  // and goes on, the 257th reads 256, takes its count back and is refused. Counting before
  // comparing keeps two threads from both taking the last place.
  if (FLogins.fetch_add(1) >= FLimits.MaxLogins) {
    --FLogins;
    if (FBusyWarning.Due())
      Log(ovLog_Warning, u"directory logins reach their share (" + ov::IntToStr(FLimits.MaxLogins) +
                             u" running or waiting) - further logins are refused");
    return refuse(u"authentication failed (too many directory logins at once)");
  }
  // The task owns copies of name and password, because the caller's views may be gone when a
  // thread picks it up. Done is moved only here, since refuse still needs it in the checks above.
  FLoginPool->Submit([this, user = String(Username), password = String(Password), done = std::move(Done)] {
    String why;
    const bool ok = Authenticate(user, password, &why);
    // The place is given back before done runs, so a callback that starts another login does not
    // find its own finished one still counted.
    --FLogins;
    try {
      // An exception from the callback is swallowed here and does not reach the pool's thread.
      done(ok, why);
    } catch (...) {
    }
  });
}

// Applies from the next load or login on; one already running keeps the copy it took at its start.
void TovLDAPManager::SetSettings(const TovLDAPSettings& Settings) {
  std::lock_guard lock(ConfigLock);
  FSettings = Settings;
}

// Returns a copy made under the lock, so callers can use it at length without blocking
// SetSettings.
TovLDAPSettings TovLDAPManager::GetSettings() const {
  std::lock_guard lock(ConfigLock);
  return FSettings;
}

String TovLDAPManager::GetMessage() const {
  std::lock_guard lock(ConfigLock);
  return FMessage;
}
