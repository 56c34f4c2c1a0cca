// TovLDAPManager: imports the groups and users of directory domains, maps them
// to keys derived from their distinguished names, checks logins against the
// directory and answers the directory structure as a config-string document.
//
// The directory is read through platform/ovLdapClient: simple binds, paged
// subtree searches below each domain. Lock order: a caller's data lock before
// InfoLock; ConfigLock is held only to copy the settings or the message, with
// no other lock taken inside; the lock of the live connections is innermost.
// Nothing here raises to its caller.
//
// A directory that stops answering holds nothing that others need: every
// request has a short time-out, logins run on threads of their own in a
// bounded number, and once a request has timed out only one login at a time
// asks the directory until it answers again (the others are refused at
// once). Stop aborts every live connection, so that shutdown never waits for
// the directory.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "base/text/ovText.h"
#include "runtime/ovLogLimiter.h"

class TovConsoleTools;
class TovConfigTools;
enum TovLogInfoType : std::uint8_t;
namespace ov::platform {
class LdapConnection;
class LdapError;
class WorkerPool;
}  // namespace ov::platform

struct TovLDAPGroup {
  AnsiString ObjectClass;
  String Key;
  String SORTL_Key;
  String DistinguishedName;
  String ObjectCategory;
  std::int32_t PrimaryGroupToken = 0;
  // Another group of the same load has this Key (a "\" or an escaped ",OU="
  // in a name can make one): no role is mapped through it, since the key
  // cannot tell the groups apart.
  bool SharedKey = false;
};
using TovLDAPGroups = std::vector<TovLDAPGroup>;

struct TovLDAPUser {
  String Key;
  String SORTL_Key;
  String DistinguishedName;
  String ObjectCategory;
  String DisplayName;
  String Description;
  String Mail;
  String SAMAccountName;
  String SORTL_SAMAccountName;
  String UserPrincipalName;
  String SORTL_UserPrincipalName;
  String Country;
  String Company;
  String Department;
  String Homephone;
  String Mobilephone;
  String Officephone;
  String PostalCode;
  String State;
  String StreetAddress;
  String Location;
  String Boss;
  std::int32_t PrimaryGroupId = 0;
  std::vector<std::int32_t> MemberOf;  // indexes into ovLDAPGroups, no repeats
};
using TovLDAPUsers = std::vector<TovLDAPUser>;

// The connection settings, copied in and out whole under ConfigLock.
struct TovLDAPSettings {
  String LDAPUsername;  // the account for directory reads, a name the directory binds (its DN); empty: anonymous
  String LDAPPassword;  // already decoded
  String LDAPServer;    // empty: the system's ldap.conf defaults
  std::int32_t LDAPPort = 0;
  std::vector<String> LDAPDC;    // dotted domain names or DC=... base names
  bool EncryptPassword = false;  // StartTLS
  String DefaultDomain;
  String ADSIFlag = u"-2147483648";  // kept for the settings; the directory client has no use for it
  std::int32_t PageSize = 100;       // rows per page of every search
};

// The bounds of the directory calls, fixed for a manager's life. The
// time-outs hold for each request (a bind, a page of a search, StartTLS;
// ConnectSeconds for the connect and the TLS handshake) and stay far
// below the provider's 60 s to connect and 600 s (300 s for a login) to
// answer: a directory that hangs must not hold a login or a refresh for
// minutes.
struct TovLDAPLimits {
  int ConnectSeconds = 5;
  int LoginSeconds = 10;
  int LoadSeconds = 60;
  int LoginThreads = 16;  // directory logins that run at once
  int MaxLogins = 256;    // running and waiting; beyond, a login is refused at once
};

// The end of a directory login: whether the directory accepted it, and why not.
using TovLDAPLoginDone = std::function<void(bool Accepted, const String& Reason)>;

class TovLDAPManager {
 public:
  explicit TovLDAPManager(TovConsoleTools* ConsoleTools = nullptr, const TovLDAPLimits& Limits = {});
  ~TovLDAPManager();
  TovLDAPManager(const TovLDAPManager&) = delete;
  TovLDAPManager& operator=(const TovLDAPManager&) = delete;

  // The distinguished-name form of a domain (a.b.c gives DC=a,DC=b,DC=c); a
  // text that holds "DC=" comes back unchanged. Pure.
  static String GetDCString(StringView DC);
  // The path-like key of a distinguished name, root first:
  // CN=Sales\, East,OU=Groups,DC=a,DC=b gives /b/a/Groups/Sales, East. Pure.
  static String KeyFromDN(StringView DN);
  // Whether a role whose LDAPRole is given is mapped to Group: the texts are
  // equal (with case), not empty, and no other group of the load shares the
  // key. The one rule of every role mapping. Pure.
  static bool MapsRole(const TovLDAPGroup& Group, StringView LDAPRole);

  // Reads groups and users of every domain and swaps both arrays in whole
  // under InfoLock (held only for the swap). True on success, Message
  // cleared; false with the reason in Message, the old arrays kept. Sort
  // orders the groups by Key. Membership queries that fail for some groups
  // of a domain are logged as a warning; failing for all of them fails the
  // load. Groups that share a key are marked SharedKey, with one warning per
  // key naming their distinguished names. For one thread at a time (the
  // work thread).
  bool LoadLDAPStructure(bool Sort);

  // Index into ovLDAPUsers or -1 (also for an empty name). REQUIRES: InfoLock
  // held (shared or unique).
  int GetUserIntId(StringView UserName, bool Fuzzy) const;
  // These three take InfoLock for reading themselves. The key of the user, or
  // empty.
  String GetLDAPHomeKeyByUser(StringView UserName);
  // The document "ovLDAPUser" of user Id; empty, with an error logged, for an
  // Id outside the array.
  AnsiString CreateUserXML(int Id);
  // The document "ovLDAPStructure": one "Node" per group, with Advanced its
  // distinguishedName as an attribute.
  AnsiString CreateLDAPStructureXML(bool Advanced);

  // True when the directory accepts the credentials: the directory account
  // finds the entry whose userPrincipalName or sAMAccountName is the name
  // ("@" + DefaultDomain appended to a name without "@") below the first
  // domain, then the password is bound as that entry. Otherwise false with
  // the reason in *Reason (when given) and, unless the name or password is
  // empty or no domain is set, in Message. While the directory does not
  // answer (a request timed out), only one login at a time asks it; the
  // others fail at once with "authentication failed (directory not
  // answering)". Safe from many threads at once.
  bool Authenticate(StringView Username, StringView Password, String* Reason = nullptr);
  // Authenticate on the manager's own login threads: Done gets its result
  // there. Refused at once, Done called on this thread before it returns,
  // while MaxLogins logins run or wait ("authentication failed (too many
  // directory logins at once)", a warning at most once a minute), while the
  // directory does not answer and a login asks it already, and after Stop.
  // Done must not raise. Safe from many threads at once.
  void AuthenticateThen(StringView Username, StringView Password, TovLDAPLoginDone Done);

  // Aborts every live directory connection (the calls on them fail at once)
  // and refuses every later one: for shutdown. Safe from any thread, never
  // blocks; the destructor waits for the login threads.
  void Stop();
  // Whether a request has timed out since the directory last answered.
  bool NotAnswering() const { return FNotAnswering.load(); }

  void SetSettings(const TovLDAPSettings& Settings);
  TovLDAPSettings GetSettings() const;
  // The text of the last failure of LoadLDAPStructure or Authenticate.
  String GetMessage() const;

  AnsiString Version = "2.3.0";
  mutable std::shared_mutex InfoLock;  // guards ovLDAPUsers and ovLDAPGroups
  TovLDAPUsers ovLDAPUsers;
  TovLDAPGroups ovLDAPGroups;

 private:
  class LiveConnection;
  class Probe;

  static void SortGroups(TovLDAPGroups& Groups);
  void MarkSharedKeys(TovLDAPGroups& Groups);
  void SetMessage(const String& Text);
  void Log(TovLogInfoType Kind, const String& Text);
  AnsiString WriteDocument(TovConfigTools& Doc, StringView Root);
  // What a request's outcome tells of the directory: a time-out marks it as
  // not answering, any answer as answering again (both logged once).
  void NoteAnswer();
  void NoteFailure(const ov::platform::LdapError& Error);

  TovConsoleTools* FConsoleTools;
  const TovLDAPLimits FLimits;
  mutable std::mutex ConfigLock;  // guards FSettings and FMessage
  TovLDAPSettings FSettings;
  String FMessage;

  std::mutex FLiveLock;  // guards FLive and FStopped
  std::vector<ov::platform::LdapConnection*> FLive;
  bool FStopped = false;
  std::atomic<bool> FNotAnswering{false};
  std::atomic<bool> FProbing{false};  // a login asks the directory that does not answer
  std::atomic<int> FLogins{0};        // running and waiting on FLoginPool
  ov::TovIntervalGate FBusyWarning{60000};
  std::unique_ptr<ov::platform::WorkerPool> FLoginPool;
};
