// Sessions on permission objects: register, heartbeat, release, expiry, and
// their persisted form in the object's node ("SessionUser", "SessionHost",
// "SessionDate", "SessionToken", "SessionHash": one CR LF separated line per
// session), with a tamper hash per session.
//
// Writes to the tree happen outside the data lock, so a slow database never
// holds up heartbeats and lookups: a change is made in memory under the write
// lock and noted with the session writer (ovSessionWriter.h), which writes
// the changed objects of many commands in one transaction; a command answers
// once that transaction has committed. When it fails the change is undone in
// memory and the caller is told: a change told False leaves memory, and so
// the tree, as if it had not happened. To that end a slot that a release or
// an expiry frees is held (TovSessionIndex::Held) until that change's
// transaction has ended: no registration takes it meanwhile, and on an
// object that admits one session the session still holds the object, so
// that a registration sent at the same time as the release may be refused
// (one sent after the release's answer never is).
//
// Several daemons may share one database, and so the persisted lines of one
// object. Every token a daemon makes carries its owner number
// (TovDaemonState::SessionOwner, from its cluster node and instance id): a
// daemon restores only its own sessions and those of no owner (made before
// tokens carried one), and when it writes an object it reads what is stored
// in the same transaction and keeps every line it does not own.
//
// Bounds: a user or host holds at most kMaxSessionTextLength characters; an
// object holds at most TovDaemonState::MaxObjectSessions active sessions
// (its held slots counted: their sessions come back should their release
// fail) and the daemon MaxSessions. The work a command does under the data
// lock does not grow with the sessions an object holds: the slots are found
// through indexes (TovSessionIndex, the token index) and the persisted texts
// are built by the writer outside the lock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "base/text/ovText.h"
#include "config/ovConfigManager.h"
#include "service/ovDaemonState.h"

namespace ov {

inline constexpr char16_t kPermissionObjectsRoot[] = u"/orven/Permissions/Objects";
// Seconds without a heartbeat after which a session expires.
inline constexpr std::uint32_t kSessionTimeOutSeconds = 1860;
// The longest user or host a session takes.
inline constexpr std::size_t kMaxSessionTextLength = 1024;

// A text split into lines at CR LF, CR or LF; a final line break adds no line.
std::vector<String> SplitLines(StringView Text);

// --- Owners of session tokens ---

// The largest cluster node and instance id that an owner number tells apart;
// the host refuses to start with others.
inline constexpr int kMaxOwnerClusterNode = 63;
inline constexpr int kMaxOwnerInstanceId = 1023;
// The owner number of the daemon with ClusterNode and InstanceId: distinct
// for nodes 0 to kMaxOwnerClusterNode and ids 0 to kMaxOwnerInstanceId.
std::uint16_t SessionOwnerOf(int ClusterNode, int InstanceId);
// A new session token of Owner: 32 upper-case hexadecimal digits, 80 of its
// bits random, then the owner (4 digits) and 8 check digits over the rest.
String NewSessionToken(std::uint16_t Owner);
// The owner a token of NewSessionToken names; none for any other text
// (tokens made before tokens carried an owner, by other programs, or by
// hand; a random token passes the check by chance once in 2^32).
std::optional<std::uint16_t> SessionTokenOwner(StringView Token);

// --- The persisted form ---

// The five values; the token first, which tells whose a line is.
inline constexpr std::array<StringView, 5> kSessionValues = {u"SessionToken", u"SessionUser", u"SessionHost",
                                                             u"SessionDate", u"SessionHash"};
inline constexpr std::size_t kTokenValue = 0, kUserValue = 1, kHostValue = 2, kDateValue = 3, kHashValue = 4;

// One persisted line of a session: its five pieces in the order of
// kSessionValues, in one text.
class TovSessionLine {
 public:
  TovSessionLine() = default;
  explicit TovSessionLine(const TovSession& Session);
  StringView Piece(std::size_t Value) const;
  StringView Token() const { return Piece(kTokenValue); }

 private:
  String FText;
  std::array<std::uint32_t, 5> FEnds{};
};

// The five texts of persisted lines.
struct TovSessionTexts {
  std::array<String, 5> Texts;
  std::size_t Lines = 0;

  // The texts, moved out.
  std::vector<String> Take() { return {std::make_move_iterator(Texts.begin()), std::make_move_iterator(Texts.end())}; }

  void Append(const TovSessionLine& Line);
  // Line N of Stored (the five values as read, each split at line breaks;
  // a value with fewer lines gives an empty piece).
  void Append(const std::array<std::vector<StringView>, 5>& Stored, std::size_t N);
  // The lines of Other after these.
  void Append(const TovSessionTexts& Other);
};

// The stored lines whose token Mine does not claim, in their stored order.
// Stored: the five values as read (in the order of kSessionValues; nullopt
// for a missing value); a value with fewer lines than "SessionToken" gives
// empty pieces.
TovSessionTexts KeptSessions(std::span<const std::optional<String>> Stored,
                             const std::function<bool(StringView Token)>& Mine);
// What a daemon writes into an object's node: Own (its lines), then the
// stored lines it keeps (KeptSessions).
TovSessionTexts MergePersistedSessions(TovSessionTexts Own, std::span<const std::optional<String>> Stored,
                                       const std::function<bool(StringView Token)>& Mine);

// The persisted sessions of an object's node, read and checked for a
// restore; made without the data lock. Lines whose token names another
// owner than Owner are left out.
struct TovStoredSessions {
  struct TLine {
    TovSession Session;  // not active; Token cut to 32 characters
    bool HashOk = false;
  };
  std::vector<TLine> Lines;
};
TovStoredSessions ReadStoredSessions(const TProperties& Values, std::uint16_t Owner);

// The key of ByUserHost (TovSessionIndex) for User and Host.
String UserHostKey(StringView User, StringView Host);

// How an object's persisted lines changed under one hold of the write lock:
// what the session writer needs to write the object without the lock.
struct TovLineChanges {
  // The object starts without lines (its slot was taken for it); applies
  // before Slots.
  bool Reset = false;
  // The object is no longer written (deactivated); its lines are forgotten.
  bool Forget = false;
  // Slots whose line changed, in the order changed: the new line, none when
  // the slot was freed.
  std::vector<std::pair<std::size_t, std::optional<TovSessionLine>>> Slots;
  // Tokens of no owner whose stored lines this daemon drops at its next
  // write of the object (lines it discarded at a restore).
  std::vector<String> Dropped;

  bool Empty() const { return !Reset && !Forget && Slots.empty() && Dropped.empty(); }
};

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
// The first free slot (inactive and not held); the array grows (100 slots,
// then doubling) when there is none.
int GetFreeSession(TovDaemonState& State, int ObjectIndex) OV_REQUIRES(State.Model.DataLock);
// The first active slot whose Token equals Token exactly (a longer text
// matches nothing).
int FindSessionByToken(const TovDaemonState& State, int ObjectIndex, StringView Token)
    OV_REQUIRES_SHARED(State.Model.DataLock);
// Active slots; 0 for an inactive object.
int CountActiveSessions(const TovDaemonState& State, int ObjectIndex) OV_REQUIRES_SHARED(State.Model.DataLock);
// Puts Value into slot Slot of Object (a slot below its length), keeping
// every index of the slots: the token index, the object's TovSessionIndex,
// the model's count; appends the slot's persisted line (none when Value is
// not active) to Lines, for the session writer (ovSessionWriter.h).
void SetSessionSlot(TovDaemonState& State, TovPermissionObject& Object, std::size_t Slot, TovSession Value,
                    ov::TovLineChanges& Lines) OV_REQUIRES(State.Model.DataLock);
// Empties Object's slots and their indexes (the object's slot is taken by
// another object, or by a new object of the same key), and tells the session
// writer that the object starts over under its new key NewKey.
void ClearSessionSlots(TovDaemonState& State, TovPermissionObject& Object, StringView NewKey)
    OV_REQUIRES(State.Model.DataLock);
// Frees Object's slots and their indexes as it is deactivated (its node is
// gone), and tells the session writer that the object is no longer written.
void ForgetSessions(TovDaemonState& State, TovPermissionObject& Object) OV_REQUIRES(State.Model.DataLock);
// Deactivates Object, whose node is gone: it is no longer found, its
// sessions are freed (ForgetSessions) and no longer written, and "permission
// object <Key> deactivated" is logged. For the loader and for the session
// writer, which finds a node gone at a write.
void DeactivatePermissionObject(TovDaemonState& State, TovPermissionObject& Object)
    OV_REQUIRES(State.Model.DataLock);
// The persisted form of the object's active sessions, in slot order.
ov::TovSessionTexts BuildPersistedSessions(const TovDaemonState& State, int ObjectIndex)
    OV_REQUIRES_SHARED(State.Model.DataLock);
// Writes the object's persisted form now, merged with what the node holds
// (lines of other owners stay), on the session writer's repository, under
// the data lock the caller holds, outside the writer's groups. True; raises
// the repository's failure. For callers that want the tree written before
// the lock is released; the command workers below go through the writer
// instead.
bool SaveSessions(TovDaemonState& State, int ObjectIndex) OV_REQUIRES(State.Model.DataLock);
// Adds the persisted sessions of Stored (read at the stamp ReadStamp) that
// are not active in memory, those of this daemon's owner number only at the
// object's first restore since its slot was taken (later, memory holds them
// all, and a line of its own number that memory lacks goes with the next
// write); a line whose hash does not match is logged
// ("invalid hash for session <Token> - session discarded") and left out, as
// are lines beyond the bounds of sessions (logged at most once a minute).
// Skipped when the object's sessions changed in memory, or were written,
// after ReadStamp or wait for their write: the values read are then older
// than memory. Its work grows with the lines, not with the slots.
void RestoreSessions(TovDaemonState& State, int ObjectIndex, ov::TovStoredSessions Stored, std::uint64_t ReadStamp)
    OV_REQUIRES(State.Model.DataLock);
// The same from the node's values as read.
void RestoreSessions(TovDaemonState& State, int ObjectIndex, const TProperties& Values, std::uint64_t ReadStamp)
    OV_REQUIRES(State.Model.DataLock);

// --- Command workers: run on connection threads; never raise. Each takes
// the data lock once and must not be called by a holder of it. ---

// Registers a session of User from Host on Object. PeerAddress, the caller's
// network address, finds the slot of the same user from the same address.
// Token: the caller's token on entry, the session's on success. Message: the
// outcome text. False on refusal (on an object that admits one session,
// also while the release or expiry of its session has not ended), on a line
// break in User, Host or Token,
// on a User or Host above kMaxSessionTextLength characters, on a Token
// longer than 32 characters ("session <Token> not found"), when a bound of
// sessions is reached (logged at most once a minute), when the tree
// cannot be written (the change is undone; a warning once per database
// fault, TovDaemonState::StoreRefusalType), and when the object's node is
// gone at the write ("permission object <Key> no longer exists"; the object
// is deactivated then, its node not made again).
bool RegisterSession(TovDaemonState& State, StringView Object, StringView User, StringView Host, StringView PeerAddress,
                     String& Token, String& Message) OV_EXCLUDES(State.Model.DataLock);
// Releases the session of Token on Object (User is not checked). False
// also when the object's node is gone at the write, as above.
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
void ReleaseSessionThen(TovDaemonState& State, StringView Object, StringView User, String Token, TovSessionDone Done,
                        TovSessionReady Ready = {}) OV_EXCLUDES(State.Model.DataLock);
// The heartbeat: refreshes every active slot whose Token equals Token
// exactly, found through the state's token index, so its cost does not grow
// with the number of sessions. Read lock only; never touches the tree.
bool UpdateSession(TovDaemonState& State, StringView Token, String& Message) OV_EXCLUDES(State.Model.DataLock);
// Expires the sessions idle for more than 1,860 seconds (tick differences
// modulo 2^32) and writes the objects they were on through the session
// writer (with nothing expired, it writes what a failed write left). Looks
// for them under the read lock and takes the write lock for the expired
// ones only. Raises the repository's failure after the expiries it could not
// write are undone; they follow at the next check. Waits outside the lock.
void CheckSessionTimeOuts(TovDaemonState& State) OV_EXCLUDES(State.Model.DataLock);
