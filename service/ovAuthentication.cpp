#include "service/ovAuthentication.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "base/crypto/ovMD5.h"
#include "base/system/ovToolsEvo2.h"
#include "base/text/ovExceptions.h"
#include "base/text/ovStringList.h"
#include "base/text/ovStrings.h"
#include "service/ovDaemonState.h"
#include "service/ovIdentity.h"
#include "service/ovLDAPManager.h"

namespace {

AnsiString Md5(AnsiStringView Text) { return TovMD5::GetMD5(Text.data(), static_cast<std::int32_t>(Text.size())); }

// The directory manager when the directory is enabled, else null.
TovLDAPManager* Directory(const TovDaemonState& State) {
  return State.Settings()->LDAPActive ? State.LDAPManager : nullptr;
}

// Calls Visit(role) for every role of RoleTable mapped to a group of the
// directory user Name (Filter decides which roles count). REQUIRES: DataLock.
template <typename Filter, typename Visit>
bool ForEachMappedRole(const TovDaemonState& State, StringView Name, Filter&& Accept, Visit&& Each) {
  TovLDAPManager* directory = Directory(State);
  if (!directory) return false;
  std::shared_lock info(directory->InfoLock);
  const int d = directory->GetUserIntId(Name, false);
  if (d < 0) return false;
  const TovLDAPUser& user = directory->ovLDAPUsers[static_cast<std::size_t>(d)];
  for (const TovRole& role : State.RoleTable) {
    if (!Accept(role)) continue;
    for (const std::int32_t g : user.MemberOf) {
      if (g < 0 || static_cast<std::size_t>(g) >= directory->ovLDAPGroups.size()) continue;
      if (role.LDAPRole == directory->ovLDAPGroups[static_cast<std::size_t>(g)].Key && Each(role)) return true;
    }
  }
  return false;
}

}  // namespace

namespace ov {

bool DigestMatches(StringView Password, AnsiStringView Salt, StringView Stored, std::int32_t MaxHashDepth) {
  const int rounds = std::clamp(MaxHashDepth, 0, kMaxHashDepthLimit);
  AnsiString digest = Md5(StringToAnsi(Password) + AnsiString(Salt));
  const AnsiString stored = StringToAnsi(Stored);
  for (int i = 0; i <= rounds; ++i) {
    if (digest == stored) return true;
    digest = Md5(digest);
  }
  return false;
}

}  // namespace ov

bool HasObjectPermission(TovDaemonState& State, StringView User, int ObjectIndex) {
  const String name = ov::UnicodeTrim(UpperCaseStr(User));
  if (name.empty()) return false;
  TovReadLock lock(State.DataLock);
  if (ObjectIndex < 0 || static_cast<std::size_t>(ObjectIndex) >= State.PermissionObjects.size()) return false;
  const String& objectRoles = State.PermissionObjects[static_cast<std::size_t>(ObjectIndex)].Roles;
  const int u = FindUserLocked(State, name);
  if (u >= 0) {
    for (const String& role : State.UserTable[static_cast<std::size_t>(u)].Roles)
      if (FindRoleLocked(State, role) >= 0 && ov::RoleListHasEntry(objectRoles, role)) return true;
    return false;
  }
  // Role lists hold visible keys; a mapped role is matched by its visible
  // key as a whole entry, never by its relative key inside a longer one.
  return ForEachMappedRole(
      State, name, [](const TovRole& role) { return role.Active; },
      [&](const TovRole& role) { return ov::RoleListHasEntry(objectRoles, role.KeyName); });
}

bool CheckPassword(TovDaemonState& State, StringView User, StringView Password) {
  // The array searched stays in place until both fields are read.
  TovReadLock lock(State.DataLock);
  const int u = FindUserLocked(State, User);
  if (u < 0) return false;
  const TovUser& user = State.UserTable[static_cast<std::size_t>(u)];
  return ov::DigestMatches(Password, user.HashSalt, user.Password, State.Settings()->MaxHashDepth);
}

std::uint32_t GetLoginDelay(TovDaemonState& State, StringView User) {
  TovReadLock lock(State.DataLock);
  std::vector<String> roles;
  const int u = FindUserLocked(State, User);
  if (u >= 0) {
    TStringList pieces;
    TovStrings::SplitStringW(State.UserTable[static_cast<std::size_t>(u)].RolesStr, u",", pieces);
    for (int i = 0; i < pieces.Count(); ++i) roles.push_back(pieces[i]);
  }
  ForEachMappedRole(
      State, User, [](const TovRole& role) { return !role.Locked && !role.KeyName.empty(); },
      [&](const TovRole& role) {
        const String upper = UpperCaseStr(role.KeyName);
        if (std::none_of(roles.begin(), roles.end(), [&](const String& r) { return UpperCaseStr(r) == upper; }))
          roles.push_back(role.KeyName);
        return false;
      });
  std::uint32_t delay = 0;
  for (const String& entry : roles) {
    const int r = FindRoleLocked(State, entry);
    if (r >= 0) delay = std::max(delay, State.RoleTable[static_cast<std::size_t>(r)].LoginDelay);
  }
  return delay;
}

bool AuthenticateUser(TovDaemonState& State, StringView User, StringView Password, bool AutoLogin,
                      StringView PeerAddress, String& Reason, std::uint32_t& DelayMs) {
  DelayMs = 0;
  const String user = ov::UnicodeTrim(User);
  const String password = ov::UnicodeTrim(Password);
  const auto settings = State.Settings();
  if (AutoLogin && !settings->AutoLoginEnabled) throw Exception(u"autologin is disabled on this server");
  State.Log(ovLog_Info, u"authentication request for user " + user + (AutoLogin ? u" (sso)" : u""), PeerAddress);
  bool ok = false;
  Reason.clear();
  if (user.empty()) {
    Reason = u"bad user name";
  } else {
    const int u = FindUser(State, user);
    if (u < 0) {
      Reason = u"user " + user + u" not found";
    } else if (AutoLogin) {
      ok = true;
    } else if (!(ok = CheckPassword(State, user, password))) {
      Reason = u"access denied for user " + user;
    }
    TovLDAPManager* directory = settings->LDAPActive ? State.LDAPManager : nullptr;
    if (directory && !ok) {
      if (AutoLogin) {
        std::shared_lock info(directory->InfoLock);
        if (directory->GetUserIntId(user, false) < 0) Reason = u"user " + user + u" not found";
        else ok = true;
      } else {
        String why;
        ok = directory->Authenticate(user, password, &why);
        if (!ok) Reason = why;
      }
    }
  }
  // A timer of the connection waits the delay out, not a worker thread.
  if (!ok && !AutoLogin) DelayMs = std::min(GetLoginDelay(State, user), ov::kMaxLoginDelayMs);
  if (ok) {
    State.Log(ovLog_Success, u"user " + user + u" successfully authenticated", PeerAddress);
  } else {
    State.LogCallerCaused(ov::TovCallerLine::FailedLogin, ovLog_Note,
                          u"authentication for user " + user + u" failed (" + Reason + u")", PeerAddress);
  }
  return ok;
}
