/*
 * Decides whether a user may log in, how long a refused login waits and which permission objects a
 * user may reach, from the identity model and, when enabled, the LDAP directory. StartLogin checks
 * the model first and sets Directory when a password must still be tried there; AuthenticateUser
 * then waits for that answer, while AuthenticateUserThen hands over a continuation. Both finish in
 * EndLogin. Functions ending in Locked need Model.DataLock held by the caller, and their namesakes
 * take it. Where both locks are held, DataLock is taken before the directory's InfoLock.
 */
#include "service/ovAuthentication.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "base/crypto/ovMD5.h"
#include "base/system/ovToolsEvo2.h"
#include "base/text/ovExceptions.h"
#include "base/text/ovStringList.h"
#include "base/text/ovStrings.h"
#include "runtime/ovConsoleTools.h"
#include "service/ovDaemonState.h"
#include "service/ovIdentity.h"
#include "service/ovLDAPManager.h"

namespace {

AnsiString Md5(AnsiStringView Text) { return TovMD5::GetMD5(Text.data(), static_cast<std::int32_t>(Text.size())); }

// The directory manager when the directory is enabled, else null.
TovLDAPManager* Directory(const TovDaemonState& State) {
  return State.Settings()->LDAPActive ? State.LDAPManager : nullptr;
}

// Calls Visit(role) for every role of the role table mapped to a group of
// the directory user Name (Filter decides which roles count) until Visit
// returns true.
template <typename Filter, typename Visit>
bool ForEachMappedRole(const TovDaemonState& State, StringView Name, Filter&& Accept, Visit&& Each)
    OV_REQUIRES_SHARED(State.Model.DataLock) {
  TovLDAPManager* directory = Directory(State);
  if (!directory) return false;
  // Held for the whole walk, since user refers into ovLDAPUsers and its MemberOf values are
  // indexes into ovLDAPGroups. Each therefore runs under both locks.
  std::shared_lock info(directory->InfoLock);
  const int d = directory->GetUserIntId(Name, false);
  if (d < 0) return false;
  const TovLDAPUser& user = directory->ovLDAPUsers[static_cast<std::size_t>(d)];
  for (const TovRole& role : State.Model.RoleTable()) {
    if (!Accept(role)) continue;
    for (const std::int32_t g : user.MemberOf) {
      if (g < 0 || static_cast<std::size_t>(g) >= directory->ovLDAPGroups.size()) continue;
      // While Each returns false, a role is visited once per matching group: a user in two groups
      // that map to the same role brings it twice, so visitors must cope with repeats.
      if (TovLDAPManager::MapsRole(directory->ovLDAPGroups[static_cast<std::size_t>(g)], role.LDAPRole) && Each(role))
        return true;
    }
  }
  return false;
}

}  // namespace

namespace ov {

// Hashes the password followed by the salt, then compares Stored with that digest and with up to
// rounds repeated hashes of it. With MaxHashDepth 2, three values can match: the first digest, its
// MD5, and the MD5 of that. A negative depth is clamped to 0, which still compares the first
// digest.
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

// Gathers the role ids that Permits works with. It reads the model without locking, so the caller
// must hold DataLock. A blank name, or one known to neither the model nor the directory, adds no
// role, and Permits then refuses every object.
TovObjectPermission::TovObjectPermission(const TovDaemonState& State, StringView User) {
  const String name = ov::UnicodeTrim(UpperCaseStr(User));
  if (name.empty()) return;
  const TovIdentityModel& model = State.Model;
  const int u = model.FindUserLocked(name);
  if (u >= 0) {
    // An internal user is never looked up in the directory.
    for (const String& role : model.UserTable()[static_cast<std::size_t>(u)].Roles)
      if (model.FindRoleLocked(role) >= 0) Add(model, role);
    return;
  }
  // Role lists hold visible keys; a mapped role is matched by its visible
  // key as a whole entry, never by its relative key inside a longer one.
  std::vector<StringView> mapped;
  // The visitor returns false so that the walk goes on past the first match and collects every
  // active mapped role.
  ForEachMappedRole(
      State, name, [](const TovRole& role) { return role.Active; },
      [&](const TovRole& role) {
        mapped.push_back(role.KeyName);
        return false;
      });
  for (StringView role : mapped) Add(model, role);
}

// Keeps FRoles and FMask in step: Permits refuses on the mask alone, so an id added without its
// bit could be missed. A role without an entry id is skipped and grants nothing.
void TovObjectPermission::Add(const TovIdentityModel& Model, StringView Role) {
  if (const int id = Model.RoleEntryId(Role); id >= 0) {
    FRoles.push_back(id);
    FMask |= TovIdentityModel::RoleEntryBit(id);
  }
}

bool TovObjectPermission::Permits(const TovPermissionObject& Object) const {
  // The same as RoleListHasEntry (Object.Roles, role) for each role: the
  // entries of Roles were given their ids when Roles was set.
  if ((Object.RoleMask & FMask) == 0) return false;
  // A common mask bit is not taken as proof; the ids themselves decide. The binary search needs
  // Object.RoleEntries in ascending order.
  return std::any_of(FRoles.begin(), FRoles.end(), [&](int role) {
    return std::binary_search(Object.RoleEntries.begin(), Object.RoleEntries.end(), role);
  });
}

bool HasObjectPermissionLocked(const TovDaemonState& State, StringView User, int ObjectIndex) {
  const TovPermissionObjects& objects = State.Model.PermissionObjects;
  // An index outside the table is refused, not read.
  if (ObjectIndex < 0 || static_cast<std::size_t>(ObjectIndex) >= objects.size()) return false;
  return TovObjectPermission(State, User).Permits(objects[static_cast<std::size_t>(ObjectIndex)]);
}

bool HasObjectPermission(TovDaemonState& State, StringView User, int ObjectIndex) {
  TovReadLock lock(State.Model.DataLock);
  return HasObjectPermissionLocked(State, User, ObjectIndex);
}

// Asks only the model, never the directory. An unknown user gives false just as a wrong password
// does, so StartLogin looks the user up first to tell the two apart in its reason.
bool CheckPasswordLocked(const TovDaemonState& State, StringView User, StringView Password) {
  const int u = State.Model.FindUserLocked(User);
  if (u < 0) return false;
  const TovUser& user = State.Model.UserTable()[static_cast<std::size_t>(u)];
  return ov::DigestMatches(Password, user.HashSalt, user.Password, State.Settings()->MaxHashDepth);
}

bool CheckPassword(TovDaemonState& State, StringView User, StringView Password) {
  // The array searched stays in place until both fields are read.
  TovReadLock lock(State.Model.DataLock);
  return CheckPasswordLocked(State, User, Password);
}

// Takes the longest LoginDelay among the user's own roles and those mapped from the directory:
// delays of 500 and 2000 give 2000, not 2500, and no roles give 0. Unlike TovObjectPermission, it
// asks the directory for internal users too.
std::uint32_t GetLoginDelayLocked(const TovDaemonState& State, StringView User) {
  const TovIdentityModel& model = State.Model;
  std::vector<String> roles;
  const int u = model.FindUserLocked(User);
  if (u >= 0) {
    TStringList pieces;
    TovStrings::SplitStringW(model.UserTable()[static_cast<std::size_t>(u)].RolesStr, u",", pieces);
    for (int i = 0; i < pieces.Count(); ++i) roles.push_back(pieces[i]);
  }
  ForEachMappedRole(
      State, User, [](const TovRole& role) { return !role.Locked && !role.KeyName.empty(); },
      [&](const TovRole& role) {
        const String upper = UpperCaseStr(role.KeyName);
        // Drops a role already listed, in any letter case, whether it came from RolesStr or
        // through another group.
        if (std::none_of(roles.begin(), roles.end(), [&](const String& r) { return UpperCaseStr(r) == upper; }))
          roles.push_back(role.KeyName);
        return false;
      });
  std::uint32_t delay = 0;
  for (const String& entry : roles) {
    const int r = model.FindRoleLocked(entry);
    if (r >= 0) delay = std::max(delay, model.RoleTable()[static_cast<std::size_t>(r)].LoginDelay);
  }
  return delay;
}

std::uint32_t GetLoginDelay(TovDaemonState& State, StringView User) {
  TovReadLock lock(State.Model.DataLock);
  return GetLoginDelayLocked(State, User);
}

// Throws for an autologin while that is disabled, before anything is logged or looked up. When
// Directory is set on return, Accepted is false and Reason is provisional until the directory has
// answered.
TovLoginRequest StartLogin(TovDaemonState& State, StringView User, StringView Password, bool AutoLogin,
                           StringView PeerAddress) {
  TovLoginRequest login;
  login.User = ov::UnicodeTrim(User);
  login.Password = ov::UnicodeTrim(Password);
  login.AutoLogin = AutoLogin;
  login.Peer = String(PeerAddress);
  const auto settings = State.Settings();
  if (AutoLogin && !settings->AutoLoginEnabled) throw Exception(u"autologin is disabled on this server");
  const String shown = ov::CallerText(login.User);
  State.LogCallerCaused(ov::TovCallerLine::Login, ovLog_Info,
                        u"authentication request for user " + shown + (AutoLogin ? u" (sso)" : u""), PeerAddress);
  bool& ok = login.Accepted;
  String& reason = login.Reason;
  std::uint32_t delay = 0;
  {
    // One hold covers the lookup, the password check and the delay, so no change to the model can
    // fall between them.
    TovReadLock lock(State.Model.DataLock);
    if (login.User.empty()) {
      reason = u"bad user name";
    } else if (State.Model.FindUserLocked(login.User) < 0) {
      reason = u"user " + shown + u" not found";
    } else if (AutoLogin) {
      // An autologin checks no password: a name known to the model is enough here, as one known to
      // the directory is below.
      ok = true;
    } else if (!(ok = CheckPasswordLocked(State, login.User, login.Password))) {
      reason = u"access denied for user " + shown;
    }
    // What a refusal waits, read in this hold: the directory's bind runs
    // without the lock and changes nothing of the model.
    if (!ok && !AutoLogin) delay = GetLoginDelayLocked(State, login.User);
  }
  // A timer of the connection waits the delay out, not a worker thread.
  login.DelayMs = std::min(delay, ov::kMaxLoginDelayMs);
  TovLDAPManager* directory = settings->LDAPActive ? State.LDAPManager : nullptr;
  // Any refused, non-empty name gets this second chance, including an internal user whose password
  // has just failed against the model.
  if (directory && !ok && !login.User.empty()) {
    if (AutoLogin) {
      std::shared_lock info(directory->InfoLock);
      if (directory->GetUserIntId(login.User, false) < 0) reason = u"user " + shown + u" not found";
      else ok = true;
    } else {
      // Only marks the bind as pending; the caller performs it after this function has released
      // its locks.
      login.Directory = directory;
    }
  }
  return login;
}

namespace {

// Logs the outcome of a finished login request.
void EndLogin(TovDaemonState& State, TovLoginRequest& Login) {
  // StartLogin may have set a delay before the directory accepted the user; clearing it keeps a
  // successful login from waiting.
  if (Login.Accepted || Login.AutoLogin) Login.DelayMs = 0;
  const String shown = ov::CallerText(Login.User);
  if (Login.Accepted) {
    State.LogCallerCaused(ov::TovCallerLine::Login, ovLog_Success, u"user " + shown + u" successfully authenticated",
                          Login.Peer);
  } else {
    // The directory's reason may quote the name as well.
    State.LogCallerCaused(ov::TovCallerLine::FailedLogin, ovLog_Note,
                          u"authentication for user " + shown + u" failed (" + ov::CallerText(Login.Reason) + u")",
                          Login.Peer);
  }
}

}  // namespace

// Blocks until the directory has answered, if it is needed. Reason has meaning only when the
// result is false: after the directory accepts, it still holds the model's refusal.
bool AuthenticateUser(TovDaemonState& State, StringView User, StringView Password, bool AutoLogin,
                      StringView PeerAddress, String& Reason, std::uint32_t& DelayMs) {
  // Set before StartLogin, which may throw, so that the caller is not left with an old delay.
  DelayMs = 0;
  TovLoginRequest login = StartLogin(State, User, Password, AutoLogin, PeerAddress);
  if (login.Directory) {
    String why;
    login.Accepted = login.Directory->Authenticate(login.User, login.Password, &why);
    if (!login.Accepted) login.Reason = why;
  }
  EndLogin(State, login);
  Reason = login.Reason;
  DelayMs = login.DelayMs;
  return login.Accepted;
}

// Takes the request that StartLogin returned. Without a pending bind, Done runs in this call,
// before it returns; otherwise it runs from the directory's callback.
void AuthenticateUserThen(TovDaemonState& State, TovLoginRequest Login, TovLoginDone Done) {
  TovLDAPManager* directory = Login.Directory;
  if (!directory) {
    EndLogin(State, Login);
    return Done(Login);
  }
  // Copied because Login is moved into the callback within the same call, and the order in which
  // arguments are evaluated is not fixed.
  const String user = Login.User, password = Login.Password;
  // The callback owns Login and Done and so does not depend on this function's frame, but State is
  // held by reference and must outlive it.
  directory->AuthenticateThen(user, password, [&State, Login = std::move(Login), Done = std::move(Done)](
                                                   bool Accepted, const String& Why) mutable {
    Login.Accepted = Accepted;
    if (!Accepted) Login.Reason = Why;
    EndLogin(State, Login);
    Done(Login);
  });
}
