// Sessions on permission objects: register, heartbeat, release, expiry, and
// their persisted form in the object's node ("SessionUser", "SessionHost",
// "SessionDate", "SessionToken", "SessionHash": one CR LF separated line per
// active session, in slot order), with a tamper hash per session.
//
// Writes to the tree happen outside the data lock, so a slow database never
// holds up heartbeats and lookups: a change is made in memory under the write
// lock and noted with the session writer (ovSessionWriter.h), which writes
// the changed objects of many commands in one transaction; a command answers
// once that transaction has committed. When it fails the change is undone in
// memory and the caller is told.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/text/ovText.h"
#include "config/ovConfigManager.h"
#include "service/ovDaemonState.h"

namespace ov {

inline constexpr char16_t kPermissionObjectsRoot[] = u"/orven/Permissions/Objects";
// Seconds without a heartbeat after which a session expires.
inline constexpr std::uint32_t kSessionTimeOutSeconds = 1860;

// A text split into lines at CR LF, CR or LF; a final line break adds no line.
std::vector<String> SplitLines(StringView Text);

}  // namespace ov

// --- Slot operations: the caller holds the data lock (State.Model.DataLock)
// as each annotation says; none takes it. ---

// MD5 of User + Host + Token + the fixed salt, as 8-bit text (32 upper-case
// hex digits).
String GetSessionHash(const TovDaemonState& State, int ObjectIndex, int SlotIndex)
    OV_REQUIRES_SHARED(State.Model.DataLock);
// The same hash of the three texts themselves; needs no lock.
String SessionHashOf(StringView User, StringView Host, StringView Token);
// The first active slot with (a non-empty User equal to User and Host equal
// to Host) or (a non-empty Token equal to Token); exact comparisons; -1.
int FindSession(const TovDaemonState& State, int ObjectIndex, StringView Host, StringView User, StringView Token)
    OV_REQUIRES_SHARED(State.Model.DataLock);
// The first inactive slot; the array grows (100 slots, then doubling) when
// there is none.
int GetFreeSession(TovDaemonState& State, int ObjectIndex) OV_REQUIRES(State.Model.DataLock);
// The first active slot whose Token equals Token exactly (a longer text
// matches nothing).
int FindSessionByToken(const TovDaemonState& State, int ObjectIndex, StringView Token)
    OV_REQUIRES_SHARED(State.Model.DataLock);
// Active slots; 0 for an inactive object.
int CountActiveSessions(const TovDaemonState& State, int ObjectIndex) OV_REQUIRES_SHARED(State.Model.DataLock);
// The persisted form of the object's active sessions: its node below
// "/orven/Permissions/Objects" and the five values, in the order written.
TConfigNodeValues BuildPersistedSessions(const TovDaemonState& State, int ObjectIndex)
    OV_REQUIRES_SHARED(State.Model.DataLock);
// Writes the object's persisted form now, on the session writer's
// repository, under the data lock the caller holds, outside the writer's
// groups. True; raises the repository's failure. For callers that want the
// tree written before the lock is released; the command workers below go
// through the writer instead.
bool SaveSessions(TovDaemonState& State, int ObjectIndex) OV_REQUIRES(State.Model.DataLock);
// Adds the persisted sessions of Values (the node's values as read at the
// stamp ReadStamp) that are not active in memory; a line set whose hash does
// not match is logged ("invalid hash for session <Token> - session
// discarded") and left inactive. Skipped when the object's sessions changed
// in memory, or were written, after ReadStamp or wait for their write: the
// values read are then older than memory.
void RestoreSessions(TovDaemonState& State, int ObjectIndex, const TProperties& Values, std::uint64_t ReadStamp)
    OV_REQUIRES(State.Model.DataLock);

// --- Command workers: run on connection threads; never raise. Each takes
// the data lock once and must not be called by a holder of it. ---

// Registers a session of User from Host on Object. PeerAddress, the caller's
// network address, finds the slot of the same user from the same address.
// Token: the caller's token on entry, the session's on success. Message: the
// outcome text. False on refusal, on a line break in User, Host or Token,
// on a Token longer than 32 characters ("session <Token> not found"), and
// when the tree cannot be written (the change is undone).
bool RegisterSession(TovDaemonState& State, StringView Object, StringView User, StringView Host,
                     StringView PeerAddress, String& Token, String& Message) OV_EXCLUDES(State.Model.DataLock);
// Releases the session of Token on Object (User is not checked).
bool ReleaseSession(TovDaemonState& State, StringView Object, StringView User, StringView Token, String& Message)
    OV_EXCLUDES(State.Model.DataLock);
// The outcome of a deferred command worker: True or False, the session's
// token (the caller's on a refusal), and the message. Must not raise.
using TovSessionDone = std::function<void(bool Ok, const String& Token, const String& Message)>;
// Hears, on the caller's thread, the token and the success message once the
// change is made and noted, before its transaction ends: to make a success
// answer ready before Done runs on the thread that ends the transaction.
using TovSessionReady = std::function<void(const String& Token, const String& Message)>;
// RegisterSession and ReleaseSession without a waiting thread: Done hears
// the outcome, logged as theirs, once the transaction holding the change has
// ended (a failed one undone), on the thread that ended it, which may be
// this one before returning. Done must not wait for the session writer.
void RegisterSessionThen(TovDaemonState& State, StringView Object, StringView User, StringView Host,
                         StringView PeerAddress, String Token, TovSessionDone Done, TovSessionReady Ready = {})
    OV_EXCLUDES(State.Model.DataLock);
void ReleaseSessionThen(TovDaemonState& State, StringView Object, StringView User, String Token,
                        TovSessionDone Done, TovSessionReady Ready = {}) OV_EXCLUDES(State.Model.DataLock);
// The heartbeat: refreshes every active slot whose Token equals Token
// exactly, found through the state's token index, so its cost does not grow
// with the number of sessions. Read lock only; never touches the tree.
bool UpdateSession(TovDaemonState& State, StringView Token, String& Message) OV_EXCLUDES(State.Model.DataLock);
// Expires the sessions idle for more than 1,860 seconds (tick differences
// modulo 2^32) and writes the objects they were on through the session
// writer (with nothing expired, it writes what a failed write left). Raises
// the repository's failure after the expiries it could not write are undone;
// they follow at the next check. Takes the write lock, then waits outside it.
void CheckSessionTimeOuts(TovDaemonState& State) OV_EXCLUDES(State.Model.DataLock);
