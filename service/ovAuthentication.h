// The decisions that rest on the identity model: may a user use a permission
// object, do a name and password match a stored digest, how long is a failed
// login held back, and the whole authentication decision of a login request.
// Internal users come from the identity model, directory users (only while
// the directory is enabled) from the directory manager.
//
// Locks (the rules are in ovIdentity.h): each decision comes in a form that
// takes the data lock for reading and one ("...Locked") for a caller that
// holds it; both take the directory manager's InfoLock for reading inside it
// while they read directory users. None raises but AuthenticateUser and
// StartLogin.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/text/ovText.h"
#include "service/ovDaemonState.h"

class TovLDAPManager;

namespace ov {

// A configured login delay is waited at most this long (a configured -1
// would otherwise hold a connection for 49 days).
inline constexpr std::uint32_t kMaxLoginDelayMs = 30000;
// Digest rounds beyond this are not tried, whatever MaxHashDepth says.
inline constexpr std::int32_t kMaxHashDepthLimit = 10000;

// Whether Stored is the MD5 of Password + Salt (as 8-bit text), digested
// again 0 to MaxHashDepth times (bounded to 0 .. kMaxHashDepthLimit).
bool DigestMatches(StringView Password, AnsiStringView Salt, StringView Stored, std::int32_t MaxHashDepth);

}  // namespace ov

// The role texts through which one user may use permission objects,
// resolved once (the user, his roles, his directory groups), so that a
// command that checks many objects looks the user up once.
class TovObjectPermission {
 public:
  // User trimmed and in any case, as HasObjectPermission takes it.
  TovObjectPermission(const TovDaemonState& State, StringView User) OV_REQUIRES_SHARED(State.Model.DataLock);
  // Whether the object's role list names one of the user's roles.
  bool Permits(const TovPermissionObject& Object) const;

 private:
  // The user's roles as the model's ids of role texts; a role that no
  // object's list names has none and permits nothing.
  void Add(const TovIdentityModel& Model, StringView Role) OV_REQUIRES_SHARED(Model.DataLock);
  std::vector<int> FRoles;
  std::uint64_t FMask = 0;  // RoleEntryBit of each of FRoles
};

// The user (trimmed, any case) may use the permission object at ObjectIndex:
// an internal user through an active role of his own that the object's role
// list names; a directory user (no internal one, directory enabled) through
// an active role mapped to one of his groups.
bool HasObjectPermission(TovDaemonState& State, StringView User, int ObjectIndex)
    OV_EXCLUDES(State.Model.DataLock);
bool HasObjectPermissionLocked(const TovDaemonState& State, StringView User, int ObjectIndex)
    OV_REQUIRES_SHARED(State.Model.DataLock);
// An internal user (by name or e-mail address) with this password.
bool CheckPassword(TovDaemonState& State, StringView User, StringView Password) OV_EXCLUDES(State.Model.DataLock);
bool CheckPasswordLocked(const TovDaemonState& State, StringView User, StringView Password)
    OV_REQUIRES_SHARED(State.Model.DataLock);
// The largest LoginDelay (milliseconds) among the user's roles, internal and
// mapped directory roles; 0 when none.
std::uint32_t GetLoginDelay(TovDaemonState& State, StringView User) OV_EXCLUDES(State.Model.DataLock);
std::uint32_t GetLoginDelayLocked(const TovDaemonState& State, StringView User)
    OV_REQUIRES_SHARED(State.Model.DataLock);

// The login request: User and Password (both Unicode-trimmed here), AutoLogin
// the request's yes-word. Logs the request and its outcome with PeerAddress.
// True when accepted; Reason tells why not. DelayMs receives how long the
// answer is to be held back: GetLoginDelay (at most kMaxLoginDelayMs) for a
// refused password login, else 0. The caller holds the answer back without
// holding a thread. Raises Exception "autologin is disabled on this server"
// for an automatic login while those are off. The internal decision and the
// delay are read in one hold of the data lock; a directory bind runs after
// it, without the lock, on the calling thread (AuthenticateUserThen keeps it
// off the caller's thread).
bool AuthenticateUser(TovDaemonState& State, StringView User, StringView Password, bool AutoLogin,
                      StringView PeerAddress, String& Reason, std::uint32_t& DelayMs)
    OV_EXCLUDES(State.Model.DataLock);

// A login request between its two halves: the decision on the identity
// model (StartLogin) and, when that refuses a password and the directory is
// on, the directory's (AuthenticateUserThen).
struct TovLoginRequest {
  String User, Password;  // trimmed
  bool AutoLogin = false;
  String Peer;
  bool Accepted = false;
  String Reason;                        // why not
  std::uint32_t DelayMs = 0;            // how long a refusal's answer is held back
  TovLDAPManager* Directory = nullptr;  // set when the directory is to check the password
};

// The first half of AuthenticateUser: logs the request and decides on the
// identity model. Raises as AuthenticateUser.
TovLoginRequest StartLogin(TovDaemonState& State, StringView User, StringView Password, bool AutoLogin,
                           StringView PeerAddress) OV_EXCLUDES(State.Model.DataLock);
// The second half: asks the directory when Login.Directory is set (on the
// directory manager's login threads, within their share, see
// TovLDAPManager::AuthenticateThen), logs the outcome and hands the finished
// request to Done, there or on this thread before it returns. Raises nothing.
using TovLoginDone = std::function<void(const TovLoginRequest& Login)>;
void AuthenticateUserThen(TovDaemonState& State, TovLoginRequest Login, TovLoginDone Done);
