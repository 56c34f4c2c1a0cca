// The decisions that rest on the identity model: may a user use a permission
// object, do a name and password match a stored digest, how long is a failed
// login held back, and the whole authentication decision of a login request.
// Internal users come from the identity arrays, directory users (only while
// the directory is enabled) from the directory manager.
//
// Locks: each takes DataLock for reading (callers may hold it already, for
// reading or writing) and, for directory users, the directory manager's
// InfoLock for reading inside it. None raises but AuthenticateUser.
#pragma once

#include <cstdint>

#include "base/text/ovText.h"

class TovDaemonState;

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

// The user (trimmed, any case) may use the permission object at ObjectIndex:
// an internal user through an active role of his own that the object's role
// list names; a directory user (no internal one, directory enabled) through
// an active role mapped to one of his groups.
bool HasObjectPermission(TovDaemonState& State, StringView User, int ObjectIndex);
// An internal user (by name or e-mail address) with this password.
bool CheckPassword(TovDaemonState& State, StringView User, StringView Password);
// The largest LoginDelay (milliseconds) among the user's roles, internal and
// mapped directory roles; 0 when none.
std::uint32_t GetLoginDelay(TovDaemonState& State, StringView User);

// The login request: User and Password (both Unicode-trimmed here), AutoLogin
// the request's yes-word. Logs the request and its outcome with PeerAddress.
// True when accepted; Reason tells why not. DelayMs receives how long the
// answer is to be held back: GetLoginDelay (at most kMaxLoginDelayMs) for a
// refused password login, else 0. It returns at once: the caller holds the
// answer back without holding a thread. Raises Exception "autologin is
// disabled on this server" for an automatic login while those are off.
bool AuthenticateUser(TovDaemonState& State, StringView User, StringView Password, bool AutoLogin,
                      StringView PeerAddress, String& Reason, std::uint32_t& DelayMs);
