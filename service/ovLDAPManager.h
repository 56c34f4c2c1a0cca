// TovLDAPManager: imports the groups and users of directory domains, maps them
// to keys derived from their distinguished names, checks logins against the
// directory and answers the directory structure as a config-string document.
#pragma once

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "base/text/ovText.h"

class TovConsoleTools;

struct TovLDAPGroup {
  AnsiString ObjectClass;
  String Key;
  String SORTL_Key;
  String DistinguishedName;
  String ObjectCategory;
  std::int32_t PrimaryGroupToken = 0;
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
  String LDAPUsername;
  String LDAPPassword;  // already decoded
  String LDAPServer;    // empty: the system's ldap.conf defaults
  std::int32_t LDAPPort = 0;
  std::vector<String> LDAPDC;
  bool EncryptPassword = false;  // StartTLS
  String DefaultDomain;
  String ADSIFlag = u"-2147483648";
  std::int32_t PageSize = 100;
};

class TovLDAPManager {
 public:
  explicit TovLDAPManager(TovConsoleTools* ConsoleTools = nullptr);
  ~TovLDAPManager();
  TovLDAPManager(const TovLDAPManager&) = delete;
  TovLDAPManager& operator=(const TovLDAPManager&) = delete;

  // The distinguished-name form of a domain (a.b.c gives DC=a,DC=b,DC=c).
  static String GetDCString(StringView DC);

  // Reads groups and users of every domain and swaps both arrays in whole
  // under InfoLock. False with the reason in Message; the old arrays stay.
  bool LoadLDAPStructure(bool Sort);

  // Index into ovLDAPUsers or -1. REQUIRES: InfoLock held (shared or unique).
  int GetUserIntId(StringView UserName, bool Fuzzy) const;
  // Take InfoLock for reading themselves.
  String GetLDAPHomeKeyByUser(StringView UserName);
  AnsiString CreateUserXML(int Id);
  AnsiString CreateLDAPStructureXML(bool Advanced);

  // True when the directory accepts the credentials; otherwise false with the
  // reason in *Reason (when given). Safe from many threads at once.
  bool Authenticate(StringView Username, StringView Password, String* Reason = nullptr);

  void SetSettings(const TovLDAPSettings& Settings);
  TovLDAPSettings GetSettings() const;
  // The text of the last failure of LoadLDAPStructure or Authenticate.
  String GetMessage() const;

  AnsiString Version = "2.3.0";
  mutable std::shared_mutex InfoLock;  // guards ovLDAPUsers and ovLDAPGroups
  TovLDAPUsers ovLDAPUsers;
  TovLDAPGroups ovLDAPGroups;

 private:
  TovConsoleTools* FConsoleTools;
  mutable std::mutex ConfigLock;  // guards FSettings and FMessage
  TovLDAPSettings FSettings;
  String FMessage;
};
