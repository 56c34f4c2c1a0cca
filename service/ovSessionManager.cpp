#include "service/ovSessionManager.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "base/crypto/internal/ovFixedKeys.h"
#include "base/crypto/ovMD5.h"
#include "base/system/ovDateTime.h"
#include "base/system/ovToolsEvo2.h"
#include "base/text/ovExceptions.h"
#include "base/text/ovStrings.h"
#include "runtime/ovConsoleTools.h"
#include "service/ovAuthentication.h"
#include "service/ovDaemonState.h"
#include "service/ovIdentity.h"
#include "service/ovSessionWriter.h"

namespace {

TovPermissionObject& ObjectAt(TovDaemonState& State, int Index) OV_REQUIRES_SHARED(State.Model.DataLock) {
  return State.Model.PermissionObjects[static_cast<std::size_t>(Index)];
}
const TovPermissionObject& ObjectAt(const TovDaemonState& State, int Index) OV_REQUIRES_SHARED(State.Model.DataLock) {
  return State.Model.PermissionObjects[static_cast<std::size_t>(Index)];
}

constexpr std::size_t kTokenLength = 32;

String Cut32(StringView Token) { return ov::Copy(Token, 1, kTokenLength); }

bool HasLineBreak(StringView Text) { return Text.find_first_of(u"\r\n") != StringView::npos; }

// A refusal because a bound of sessions is reached: told to the caller, but
// logged at most once a minute, not once per caller.
class ESessionsFull : public Exception {
 public:
  using Exception::Exception;
};

// A refusal because the database failed the change's write: its reason is
// logged as a warning once per fault (TovDaemonState::StoreRefusalType).
class EStoreFailure : public Exception {
 public:
  using Exception::Exception;
};

// Whether Object may take one more active session; when not, the refusal
// in Refusal and a warning logged at most once a minute.
bool HasRoomFor(TovDaemonState& State, const TovPermissionObject& Object, String& Refusal)
    OV_REQUIRES(State.Model.DataLock) {
  String warning;
  // A held slot's session comes back should its release fail.
  if (Object.SessionIndex.Active + Object.SessionIndex.Held.size() >= State.MaxObjectSessions) {
    const String count = ov::IntToStr(static_cast<std::int64_t>(State.MaxObjectSessions));
    Refusal = u"requested permission object " + Object.Key + u" holds " + count + u" sessions - no more are allowed";
    warning = u"session table of permission object " + Object.Key + u" is full (" + count +
              u" sessions) - further sessions are refused";
  } else if (State.Model.ActiveSessions >= State.MaxSessions) {
    const String count = ov::IntToStr(static_cast<std::int64_t>(State.MaxSessions));
    Refusal = u"the server holds " + count + u" sessions - no more are allowed";
    warning = u"session table is full (" + count + u" sessions) - further sessions are refused";
  } else {
    return true;
  }
  if (State.SessionsFullWarningDue()) State.Log(ovLog_Warning, warning);
  return false;
}

// Keeps Slot, just freed by the change noted with Ticket, from
// registrations until that change's transaction has ended.
void HoldSlot(TovDaemonState& State, TovPermissionObject& Object, std::size_t Slot,
              const TovSessionWriter::TTicket& Ticket) OV_REQUIRES(State.Model.DataLock) {
  TovSessionIndex& index = Object.SessionIndex;
  index.Free.erase(Slot);
  index.Held.push_back({Slot, TovSessionWriter::EndOf(Ticket)});
  ++index.HeldBy[Slot];
}

// Gives the held slots whose change has ended back to the free ones (a
// failed one has put its session back by then), each once no other change
// holds it. The changes of an object end in the order noted: the look stops
// at the first that has not.
void SettleHeldSlots(TovDaemonState& State, TovPermissionObject& Object) OV_REQUIRES(State.Model.DataLock) {
  TovSessionIndex& index = Object.SessionIndex;
  while (!index.Held.empty() && index.Held.front().Ended->load(std::memory_order_acquire)) {
    const std::size_t slot = index.Held.front().Slot;
    index.Held.pop_front();
    const auto holders = index.HeldBy.find(slot);
    if (holders != index.HeldBy.end() && --holders->second > 0) continue;
    if (holders != index.HeldBy.end()) index.HeldBy.erase(holders);
    if (slot < Object.Sessions.size() && !Object.Sessions[slot].Active) index.Free.insert(slot);
  }
}

// A command worker's change as noted: the group it joined, its object's
// key, and the message of its success.
struct TovChange {
  TovSessionWriter::TTicket Ticket;
  String Key;
  String Message;
};

// Why the change of the object Key is not in the tree after Result; empty
// when it is.
String Failure(const TovCommitResult& Result, StringView Key) {
  if (!Result.Committed) return Result.Reason;
  if (!Result.Wrote(Key)) return u"permission object " + String(Key) + u" no longer exists";
  return String();
}

// Joins the change's group and waits for its transaction; raises its failure
// (the change is undone, or its object deactivated, by then).
void Commit(TovDaemonState& State, const TovChange& Change) {
  const TovCommitResult result = State.SessionWriter().Wait(Change.Ticket);
  const String failure = Failure(result, Change.Key);
  if (!result.Committed) throw EStoreFailure(failure);
  if (Change.Ticket) State.StoreAnswered();
  if (!failure.empty()) throw Exception(failure);
}

// The outcome logged: the success message, or a failure's text. A refusal
// because a bound is reached was logged by the bound's own rule.
String Outcome(TovDaemonState& State, bool Ok, String Message, bool Logged = false, bool StoreFailed = false) {
  if (Ok)
    State.LogCallerCaused(ov::TovCallerLine::SessionCommand, ovLog_Success, Message);
  else if (!Logged)
    State.LogCallerCaused(ov::TovCallerLine::SessionRefusal, StoreFailed ? State.StoreRefusalType() : ovLog_Warning,
                          Message);
  return Message;
}

String Refusal(TovDaemonState& State, const std::exception& e) {
  return Outcome(State, false, ov::ExceptionText(e), dynamic_cast<const ESessionsFull*>(&e) != nullptr,
                 dynamic_cast<const EStoreFailure*>(&e) != nullptr);
}

// The frame of the command workers: Begin makes and notes the change, which
// is waited for; the outcome becomes the message and is logged.
template <typename Body>
bool RunWorker(TovDaemonState& State, String& Message, Body&& Begin) {
  Message.clear();
  try {
    const TovChange change = Begin();
    Commit(State, change);
    Message = Outcome(State, true, change.Message);
    return true;
  } catch (const std::exception& e) {
    Message = Refusal(State, e);
    return false;
  }
}

// The same without a waiting thread: Done hears the outcome from the thread
// that ends the change's transaction (or from this one on a refusal).
template <typename Body>
void RunDeferred(TovDaemonState& State, String Token, TovSessionDone Done, const TovSessionReady& Ready, Body&& Begin) {
  TovChange change;
  try {
    change = Begin(Token);
  } catch (const std::exception& e) {
    Done(false, Token, Refusal(State, e));
    return;
  }
  try {
    if (Ready) Ready(Token, change.Message);
  } catch (const std::exception&) {
    // The change is noted: its answer still comes through Done.
  }
  const TovSessionWriter::TTicket ticket = std::move(change.Ticket);
  State.SessionWriter().Then(ticket, [&State, key = std::move(change.Key), message = std::move(change.Message),
                                      wrote = ticket != nullptr, Token = std::move(Token),
                                      Done = std::move(Done)](const TovCommitResult& Result) {
    String failure = Failure(Result, key);
    const bool ok = failure.empty();
    if (wrote && Result.Committed) State.StoreAnswered();
    Done(ok, Token, Outcome(State, ok, ok ? message : std::move(failure), false, !Result.Committed));
  });
}

// --- Owner numbers in tokens ---

constexpr std::size_t kRandomDigits = 20, kOwnerDigits = 4, kCheckDigits = 8;
constexpr char16_t kHex[] = u"0123456789ABCDEF";

void AppendHex(String& Text, std::uint32_t Value, std::size_t Digits) {
  for (std::size_t i = Digits; i-- > 0;) Text += kHex[(Value >> (4 * i)) & 0xF];
}

// The check digits over a token's first 24 digits: FNV-1a, a fixed function
// that every daemon sharing a database computes alike. It tells a token made
// here from a random one, nothing more: tokens are not secret from their
// holders.
std::uint32_t TokenCheck(StringView Head) {
  std::uint32_t hash = 2166136261u;
  for (const char16_t c : Head) {
    hash ^= static_cast<std::uint32_t>(c);
    hash *= 16777619u;
  }
  return hash;
}

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

namespace ov {

namespace {

// SplitLines as views into Text.
std::vector<StringView> SplitLineViews(StringView Text) {
  std::vector<StringView> lines;
  std::size_t start = 0;
  while (start < Text.size()) {
    std::size_t end = Text.find_first_of(u"\r\n", start);
    if (end == StringView::npos) end = Text.size();
    lines.push_back(Text.substr(start, end - start));
    if (end < Text.size() && Text[end] == u'\r' && end + 1 < Text.size() && Text[end + 1] == u'\n') ++end;
    start = end + 1;
  }
  return lines;
}

StringView LineOf(const std::vector<StringView>& Lines, std::size_t N) {
  return N < Lines.size() ? Lines[N] : StringView();
}

}  // namespace

std::vector<String> SplitLines(StringView Text) {
  const std::vector<StringView> views = SplitLineViews(Text);
  return {views.begin(), views.end()};
}


std::uint16_t SessionOwnerOf(int ClusterNode, int InstanceId) {
  return static_cast<std::uint16_t>(((static_cast<unsigned>(ClusterNode) & 0x3F) << 10) |
                                    (static_cast<unsigned>(InstanceId) & 0x3FF));
}

String NewSessionToken(std::uint16_t Owner) {
  // The identifier's digits but its version digit and the two fixed bits
  // after it: 80 random bits.
  const String id = TovStrings::CreateId();
  String token;
  token.reserve(kTokenLength);
  for (std::size_t i = 0; i < id.size() && token.size() < kRandomDigits; ++i)
    if (i != 12 && i != 16) token += id[i];
  AppendHex(token, Owner, kOwnerDigits);
  AppendHex(token, TokenCheck(token), kCheckDigits);
  return token;
}

std::optional<std::uint16_t> SessionTokenOwner(StringView Token) {
  if (Token.size() != kTokenLength) return std::nullopt;
  std::uint32_t owner = 0, check = 0;
  for (std::size_t i = 0; i < kTokenLength; ++i) {
    const int digit = HexValue(Token[i]);
    if (digit < 0) return std::nullopt;
    if (i >= kRandomDigits + kOwnerDigits)
      check = check << 4 | static_cast<std::uint32_t>(digit);
    else if (i >= kRandomDigits)
      owner = owner << 4 | static_cast<std::uint32_t>(digit);
  }
  if (TokenCheck(Token.substr(0, kRandomDigits + kOwnerDigits)) != check) return std::nullopt;
  return static_cast<std::uint16_t>(owner);
}

TovSessionLine::TovSessionLine(const TovSession& Session) {
  const String date = TovDateTime::DateTimeToISOStr(Session.Date);
  std::array<StringView, 5> pieces;
  pieces[kTokenValue] = Session.Token;
  pieces[kUserValue] = Session.User;
  pieces[kHostValue] = Session.Host;
  pieces[kDateValue] = date;
  pieces[kHashValue] = Session.Hash;
  std::size_t size = 0;
  for (StringView piece : pieces) size += piece.size();
  FText.reserve(size);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    FText += pieces[i];
    FEnds[i] = static_cast<std::uint32_t>(FText.size());
  }
}

StringView TovSessionLine::Piece(std::size_t Value) const {
  const std::uint32_t from = Value == 0 ? 0 : FEnds[Value - 1];
  return StringView(FText).substr(from, FEnds[Value] - from);
}

void TovSessionTexts::Append(const TovSessionLine& Line) {
  for (std::size_t v = 0; v < Texts.size(); ++v) {
    if (Lines > 0) Texts[v] += u"\r\n";
    Texts[v] += Line.Piece(v);
  }
  ++Lines;
}

void TovSessionTexts::Append(const std::array<std::vector<StringView>, 5>& Stored, std::size_t N) {
  for (std::size_t v = 0; v < Texts.size(); ++v) {
    if (Lines > 0) Texts[v] += u"\r\n";
    Texts[v] += LineOf(Stored[v], N);
  }
  ++Lines;
}

void TovSessionTexts::Append(const TovSessionTexts& Other) {
  if (Other.Lines == 0) return;
  for (std::size_t v = 0; v < Texts.size(); ++v) {
    if (Lines > 0) Texts[v] += u"\r\n";
    Texts[v] += Other.Texts[v];
  }
  Lines += Other.Lines;
}

TovSessionTexts KeptSessions(std::span<const std::optional<String>> Stored,
                             const std::function<bool(StringView Token)>& Mine) {
  TovSessionTexts kept;
  if (Stored.size() <= kTokenValue || !Stored[kTokenValue] || Stored[kTokenValue]->empty()) return kept;
  const std::vector<StringView> tokens = SplitLineViews(*Stored[kTokenValue]);
  std::vector<std::size_t> lines;
  for (std::size_t n = 0; n < tokens.size(); ++n)
    if (!Mine(tokens[n])) lines.push_back(n);
  if (lines.empty()) return kept;
  std::array<std::vector<StringView>, 5> pieces;
  for (std::size_t v = 0; v < pieces.size(); ++v)
    pieces[v] = v == kTokenValue                    ? tokens
                : v < Stored.size() && Stored[v] ? SplitLineViews(*Stored[v])
                                                 : std::vector<StringView>();
  for (const std::size_t n : lines) kept.Append(pieces, n);
  return kept;
}

TovSessionTexts MergePersistedSessions(TovSessionTexts Own, std::span<const std::optional<String>> Stored,
                                       const std::function<bool(StringView Token)>& Mine) {
  Own.Append(KeptSessions(Stored, Mine));
  return Own;
}

TovStoredSessions ReadStoredSessions(const TProperties& Values, std::uint16_t Owner) {
  // Values not held as text (never written by a daemon) are read as text.
  std::array<String, 5> scratch;
  std::array<std::vector<StringView>, 5> lines;
  for (std::size_t v = 0; v < lines.size(); ++v) {
    const String name = UpperCaseStr(kSessionValues[v]);
    const auto p = std::find_if(Values.begin(), Values.end(), [&](const TProperty& p) { return p.SORTL == name; });
    if (p == Values.end()) continue;
    const String* text = p->Value.StringPayload();
    if (!text) text = &(scratch[v] = p->Value.AsString());
    lines[v] = SplitLineViews(*text);
  }
  TovStoredSessions stored;
  stored.Lines.reserve(lines[kTokenValue].size());
  for (std::size_t n = 0; n < lines[kTokenValue].size(); ++n) {
    const StringView token = lines[kTokenValue][n];
    // Another daemon's session: it restores and expires it itself.
    if (const auto owner = SessionTokenOwner(token); owner && *owner != Owner) continue;
    TovStoredSessions::TLine& line = stored.Lines.emplace_back();
    TovSession& s = line.Session;
    s.User = String(LineOf(lines[kUserValue], n));
    s.Host = String(LineOf(lines[kHostValue], n));
    s.Date = TovDateTime::StrToDateTime_ISO(LineOf(lines[kDateValue], n));
    s.Token = Cut32(token);
    s.Hash = String(LineOf(lines[kHashValue], n));
    line.HashOk = SessionHashOf(s.User, s.Host, s.Token) == s.Hash;
  }
  return stored;
}

String UserHostKey(StringView User, StringView Host) {
  // The length first, so that no user and host run together into another pair.
  String key = IntToStr(static_cast<std::int64_t>(User.size()));
  key += u':';
  key += User;
  key += Host;
  return key;
}

}  // namespace ov

// --- Slot operations ----------------------------------------------------------------------------

String SessionHashOf(StringView User, StringView Host, StringView Token) {
  return ov::AnsiToString(TovMD5::GetMD5FromString(ov::StringToAnsi(String(User) + String(Host) + String(Token)) +
                                                   ov::fixedkeys::SessionHashSalt()));
}

String GetSessionHash(const TovDaemonState& State, int ObjectIndex, int SlotIndex) {
  const TovSession& s = ObjectAt(State, ObjectIndex).Sessions[static_cast<std::size_t>(SlotIndex)];
  return SessionHashOf(s.User, s.Host, s.Token);
}

int FindSession(const TovDaemonState& State, int ObjectIndex, StringView Host, StringView User, StringView Token) {
  const TovPermissionObject& object = ObjectAt(State, ObjectIndex);
  int found = -1;
  if (!User.empty()) {
    const auto it = object.SessionIndex.ByUserHost.find(ov::UserHostKey(User, Host));
    if (it != object.SessionIndex.ByUserHost.end() && !it->second.empty())
      found = static_cast<int>(*it->second.begin());
  }
  if (!Token.empty()) {
    const int byToken = FindSessionByToken(State, ObjectIndex, Token);
    if (byToken >= 0 && (found < 0 || byToken < found)) found = byToken;
  }
  return found;
}

int GetFreeSession(TovDaemonState& State, int ObjectIndex) {
  TovPermissionObject& object = ObjectAt(State, ObjectIndex);
  const TovSessionIndex& index = object.SessionIndex;
  if (!index.Free.empty()) return static_cast<int>(*index.Free.begin());
  if (index.Used == object.Sessions.size())
    object.Sessions.resize(object.Sessions.empty() ? 100 : object.Sessions.size() * 2);
  return static_cast<int>(index.Used);
}

int FindSessionByToken(const TovDaemonState& State, int ObjectIndex, StringView Token) {
  // The whole text: a token with characters after its 32 is no token at all.
  const TovPermissionObject& object = ObjectAt(State, ObjectIndex);
  int found = -1;
  for (const TovTokenPlace& place : State.Model.TokenPlaces(Token)) {
    if (place.Key != object.Key || place.Slot >= object.Sessions.size()) continue;
    const TovSession& s = object.Sessions[place.Slot];
    if (s.Active && s.Token == Token && (found < 0 || place.Slot < static_cast<std::size_t>(found)))
      found = static_cast<int>(place.Slot);
  }
  return found;
}

int CountActiveSessions(const TovDaemonState& State, int ObjectIndex) {
  const TovPermissionObject& object = ObjectAt(State, ObjectIndex);
  return object.Active ? static_cast<int>(object.SessionIndex.Active) : 0;
}

void SetSessionSlot(TovDaemonState& State, TovPermissionObject& Object, std::size_t Slot, TovSession Value,
                    ov::TovLineChanges& Lines) {
  TovIdentityModel& model = State.Model;
  TovSessionIndex& index = Object.SessionIndex;
  TovSession& s = Object.Sessions[Slot];
  if (s.Active) {
    if (!Value.Active || s.Token != Value.Token) model.UnindexToken(s.Token, Object.Key, Slot);
    if (!s.User.empty()) {
      const auto it = index.ByUserHost.find(ov::UserHostKey(s.User, s.Host));
      if (it != index.ByUserHost.end()) {
        it->second.erase(Slot);
        if (it->second.empty()) index.ByUserHost.erase(it);
      }
    }
    --index.Active;
    --model.ActiveSessions;
  } else if (Slot < index.Used) {
    index.Free.erase(Slot);
  } else {
    // Slots below it that were never used are free from now on.
    for (std::size_t i = index.Used; i < Slot; ++i) index.Free.insert(i);
    index.Used = Slot + 1;
  }
  s = std::move(Value);
  if (s.Active) {
    model.IndexToken(s.Token, Object.Key, Slot);
    if (!s.User.empty()) index.ByUserHost[ov::UserHostKey(s.User, s.Host)].insert(Slot);
    ++index.Active;
    ++model.ActiveSessions;
    Lines.Slots.emplace_back(Slot, ov::TovSessionLine(s));
  } else {
    // A slot a change still holds is given back when it settles.
    if (!index.HeldBy.contains(Slot)) index.Free.insert(Slot);
    Lines.Slots.emplace_back(Slot, std::nullopt);
  }
}

namespace {

void FreeSessionSlots(TovDaemonState& State, TovPermissionObject& Object) OV_REQUIRES(State.Model.DataLock) {
  TovIdentityModel& model = State.Model;
  for (std::size_t i = 0; i < Object.Sessions.size(); ++i)
    if (Object.Sessions[i].Active) model.UnindexToken(Object.Sessions[i].Token, Object.Key, i);
  model.ActiveSessions -= Object.SessionIndex.Active;
  Object.Sessions.clear();
  Object.SessionIndex = {};
}

}  // namespace

void ClearSessionSlots(TovDaemonState& State, TovPermissionObject& Object, StringView NewKey) {
  FreeSessionSlots(State, Object);
  ov::TovLineChanges reset;
  reset.Reset = true;
  State.SessionWriter().Track(NewKey, std::move(reset));
}

void ForgetSessions(TovDaemonState& State, TovPermissionObject& Object) {
  // No one can reach them any more (lookups pass over a deactivated object,
  // and a node made again under its key starts over), so they would
  // otherwise hold memory and room under the daemon's bound for good.
  FreeSessionSlots(State, Object);
  ov::TovLineChanges forget;
  forget.Forget = true;
  State.SessionWriter().Track(Object.Key, std::move(forget));
}

void DeactivatePermissionObject(TovDaemonState& State, TovPermissionObject& Object) {
  Object.Active = false;
  ForgetSessions(State, Object);
  State.Log(ovLog_Info, u"permission object " + Object.Key + u" deactivated");
}

ov::TovSessionTexts BuildPersistedSessions(const TovDaemonState& State, int ObjectIndex) {
  ov::TovSessionTexts texts;
  for (const TovSession& s : ObjectAt(State, ObjectIndex).Sessions)
    if (s.Active) texts.Append(ov::TovSessionLine(s));
  return texts;
}

bool SaveSessions(TovDaemonState& State, int ObjectIndex) {
  TovConfigManager* repository = State.SessionWriter().Repository();
  if (!repository) throw Exception(u"no configuration manager");
  const TovPermissionObject& object = ObjectAt(State, ObjectIndex);
  const std::uint16_t owner = State.SessionOwner;
  // The lambdas run inside this call, which holds the lock.
  const auto mine = [&](StringView Token) OV_NO_THREAD_SAFETY_ANALYSIS {
    if (FindSessionByToken(State, ObjectIndex, Token) >= 0) return true;
    const auto tokenOwner = ov::SessionTokenOwner(Token);
    return tokenOwner && *tokenOwner == owner;
  };
  const String key = String(ov::kPermissionObjectsRoot) + object.Key;
  // The five values in one transaction: a crash between them would shift
  // the lines of one against the others, and every session of the object
  // would then fail its hash at the next restore.
  const bool written = repository->MergeNodesValues(
      std::span(&key, 1), ov::kSessionValues,
      [&](std::size_t, std::vector<std::optional<String>>& Stored) OV_NO_THREAD_SAFETY_ANALYSIS {
        return ov::MergePersistedSessions(BuildPersistedSessions(State, ObjectIndex), Stored, mine).Take();
      });
  if (!written) throw Exception(repository->Message());
  return true;
}

void RestoreSessions(TovDaemonState& State, int ObjectIndex, ov::TovStoredSessions Stored, std::uint64_t ReadStamp) {
  TovPermissionObject& object = ObjectAt(State, ObjectIndex);
  // A change (or a write) after the values were read makes them older than
  // memory: a session released meanwhile must not come back.
  if (!State.SessionWriter().MayRestore(object.Key, ReadStamp)) return;
  SettleHeldSlots(State, object);
  // A line of its own that memory no longer holds was released or expired
  // since (a backup put back brings such lines): it goes with the next write
  // rather than coming back.
  const bool ownInMemory = std::exchange(object.SessionIndex.Restored, true);
  ov::TovLineChanges changes;
  for (auto& line : Stored.Lines) {
    TovSession& s = line.Session;
    if (ownInMemory && ov::SessionTokenOwner(s.Token)) continue;
    if (FindSession(State, ObjectIndex, u"", u"", s.Token) >= 0) continue;
    String refusal;
    if (!line.HashOk) State.Log(ovLog_Error, u"invalid hash for session " + s.Token + u" - session discarded");
    if (!line.HashOk || !HasRoomFor(State, object, refusal)) {
      // Left out here, so dropped from the tree at this daemon's next write,
      // as a daemon alone always did; lines of its own go by their owner.
      if (!ov::SessionTokenOwner(s.Token)) changes.Dropped.push_back(s.Token);
      continue;
    }
    s.Active = true;
    s.Ticks.Store(GetTickCount());
    s.Generation = State.NextSessionStamp();
    SetSessionSlot(State, object, static_cast<std::size_t>(GetFreeSession(State, ObjectIndex)), std::move(s), changes);
  }
  if (!changes.Empty()) State.SessionWriter().Track(object.Key, std::move(changes));
}

void RestoreSessions(TovDaemonState& State, int ObjectIndex, const TProperties& Values, std::uint64_t ReadStamp) {
  RestoreSessions(State, ObjectIndex, ov::ReadStoredSessions(Values, State.SessionOwner), ReadStamp);
}

// --- Command workers ----------------------------------------------------------------------------

namespace {

// A registration's change, made and noted; raises a refusal. Token: the
// caller's token on entry, the session's once it is set.
TovChange BeginRegister(TovDaemonState& State, StringView Object, StringView User, StringView Host,
                        StringView PeerAddress, String& Token) {
  const String key = TovConfigManager::Convert2VisKey(Object);
  // One session per line in the tree: a line break would shift every later session.
  if (HasLineBreak(User) || HasLineBreak(Host) || HasLineBreak(Token))
    throw Exception(u"line breaks are not allowed in user, host or token");
  // Every session's texts are kept in memory and written with each change of its object.
  if (User.size() > ov::kMaxSessionTextLength || Host.size() > ov::kMaxSessionTextLength)
    throw Exception(u"user or host above " + ov::IntToStr(static_cast<std::int64_t>(ov::kMaxSessionTextLength)) +
                    u" characters");
  // Refused as the heartbeat refuses it, not cut to a token it would then hold.
  if (Token.size() > kTokenLength) throw Exception(u"session " + ov::CallerText(Token) + u" not found");
  // A new token and its hash are made before the lock (a system call and
  // a digest less inside it); a caller that holds the object keeps its own.
  const String fresh = ov::NewSessionToken(State.SessionOwner);
  const String freshHash = SessionHashOf(User, Host, fresh);
  TovIdentityModel& model = State.Model;
  TovSessionWriter::TTicket ticket;
  {
    // One hold from the lookup to the note: a load's sort may move the
    // object, and the permission checked is the one the change gets.
    TovWriteLock lock(model.DataLock);
    const int index = model.FindPermissionObjectLocked(key);
    if (index < 0) throw Exception(u"requested permission object " + ov::CallerText(key) + u" not found");
    if (!HasObjectPermissionLocked(State, User, index))
      throw Exception(u"user " + ov::CallerText(User) + u" has no permission for requested object " + key);
    TovPermissionObject& object = ObjectAt(State, index);
    SettleHeldSlots(State, object);
    const bool holder = FindSessionByToken(State, index, Token) >= 0;
    // A session whose release has not committed yet still holds the object:
    // should the release fail, it comes back.
    if (object.SingleInstance && !holder &&
        (CountActiveSessions(State, index) > 0 || !object.SessionIndex.Held.empty())) {
      for (const TovSession& s : object.Sessions)
        if (s.Active && s.Token.empty())
          throw Exception(u"requested permission object " + key + u" is in use by " + ov::CallerText(s.User) +
                          u" on host " + ov::CallerText(s.Host));
      throw Exception(u"requested permission object " + key + u" is in use");
    }
    // The held token as stored, so a longer text never gives it a second slot.
    const String token = holder ? Cut32(Token) : fresh;
    int slot = FindSession(State, index, PeerAddress, User, token);
    if (slot < 0) {
      String refusal;
      if (!HasRoomFor(State, object, refusal)) throw ESessionsFull(refusal);
      slot = GetFreeSession(State, index);
    }
    // Not before: a refused caller keeps the token it came with.
    Token = token;
    const std::size_t at = static_cast<std::size_t>(slot);
    TovSession s;
    s.Active = true;
    s.User = String(User);
    s.Host = String(Host);
    s.Date = Now();
    s.Ticks.Store(GetTickCount());
    s.Token = Token;
    s.Hash = holder ? SessionHashOf(User, Host, Token) : freshHash;
    s.Generation = State.NextSessionStamp();
    std::vector<TovSlotUndo> undo{TovSlotUndo{at, s.Generation, object.Sessions[at]}};
    ov::TovLineChanges lines;
    SetSessionSlot(State, object, at, std::move(s), lines);
    ticket = State.SessionWriter().Note(key, std::move(undo), std::move(lines));
  }
  return {ticket, key,
          u"session successfully registered for user " + ov::CallerText(User) + u" and permission object " + key};
}

TovChange BeginRelease(TovDaemonState& State, StringView Object, StringView Token) {
  const String key = TovConfigManager::Convert2VisKey(Object);
  TovIdentityModel& model = State.Model;
  TovSessionWriter::TTicket ticket;
  {
    TovWriteLock lock(model.DataLock);
    const int index = model.FindPermissionObjectLocked(key);
    if (index < 0) throw Exception(u"requested permission object " + ov::CallerText(key) + u" not found");
    const int slot = FindSessionByToken(State, index, Token);
    if (slot < 0) throw Exception(u"session " + ov::CallerText(Token) + u" not found");
    TovPermissionObject& object = ObjectAt(State, index);
    const std::size_t at = static_cast<std::size_t>(slot);
    TovSession cleared;
    cleared.Generation = State.NextSessionStamp();
    std::vector<TovSlotUndo> undo{TovSlotUndo{at, cleared.Generation, object.Sessions[at]}};
    ov::TovLineChanges lines;
    SetSessionSlot(State, object, at, std::move(cleared), lines);
    ticket = State.SessionWriter().Note(key, std::move(undo), std::move(lines));
    HoldSlot(State, object, at, ticket);
  }
  return {ticket, key, u"permission object " + key + u" successfully released"};
}

}  // namespace

bool RegisterSession(TovDaemonState& State, StringView Object, StringView User, StringView Host, StringView PeerAddress,
                     String& Token, String& Message) {
  return RunWorker(State, Message, [&] { return BeginRegister(State, Object, User, Host, PeerAddress, Token); });
}

bool ReleaseSession(TovDaemonState& State, StringView Object, StringView /*User*/, StringView Token, String& Message) {
  return RunWorker(State, Message, [&] { return BeginRelease(State, Object, Token); });
}

void RegisterSessionThen(TovDaemonState& State, StringView Object, StringView User, StringView Host,
                         StringView PeerAddress, String Token, TovSessionDone Done, TovSessionReady Ready) {
  RunDeferred(State, std::move(Token), std::move(Done), Ready,
              [&](String& Token) { return BeginRegister(State, Object, User, Host, PeerAddress, Token); });
}

void ReleaseSessionThen(TovDaemonState& State, StringView Object, StringView /*User*/, String Token,
                        TovSessionDone Done, TovSessionReady Ready) {
  RunDeferred(State, std::move(Token), std::move(Done), Ready,
              [&](String& Token) { return BeginRelease(State, Object, Token); });
}

bool UpdateSession(TovDaemonState& State, StringView Token, String& Message) {
  Message.clear();
  bool found = false;
  {
    const TovIdentityModel& model = State.Model;
    TovReadLock lock(model.DataLock);
    const std::uint32_t now = GetTickCount();
    // Only the slots where the token was seen, not every session of every object.
    for (const auto& [key, slot] : model.TokenPlaces(Token)) {
      const int index = model.FindPermissionObjectLocked(key);
      if (index < 0) continue;
      const TovSessions& sessions = model.PermissionObjects[static_cast<std::size_t>(index)].Sessions;
      if (slot >= sessions.size() || !sessions[slot].Active || sessions[slot].Token != Token) continue;
      // Ticks is atomic: heartbeats write it under the read lock.
      sessions[slot].Ticks.Store(now);
      found = true;
      Message = u"session " + String(Token) + u" successfully updated";
      State.LogCallerCaused(ov::TovCallerLine::SessionCommand, ovLog_Trace, Message);
    }
  }
  if (found) return true;
  Message = u"session " + ov::CallerText(Token) + u" not found";
  State.LogCallerCaused(ov::TovCallerLine::SessionRefusal, ovLog_Warning, Message);
  return false;
}

void CheckSessionTimeOuts(TovDaemonState& State) {
  TovSessionWriter& writer = State.SessionWriter();
  TovIdentityModel& model = State.Model;
  const auto expired = [](const TovSession& s, std::uint32_t Now) {
    // Unsigned difference: a wrap of the tick counter does no harm.
    return s.Active && (Now - s.Ticks.Load()) / 1000 > ov::kSessionTimeOutSeconds;
  };
  // The idle sessions are looked for under the read lock, which heartbeats
  // share; only their expiry needs the write lock.
  struct TIdle {
    String Key, Token;
    std::size_t Slot;
  };
  std::vector<TIdle> idle;
  {
    TovReadLock lock(model.DataLock);
    const std::uint32_t now = GetTickCount();
    for (const TovPermissionObject& object : model.PermissionObjects) {
      if (!object.Active || object.SessionIndex.Active == 0) continue;
      for (std::size_t i = 0; i < object.Sessions.size(); ++i)
        if (expired(object.Sessions[i], now)) idle.push_back({object.Key, object.Sessions[i].Token, i});
    }
  }
  // One group per lane that got an expired session.
  std::vector<TovSessionWriter::TTicket> tickets;
  if (!idle.empty()) {
    TovWriteLock lock(model.DataLock);
    const std::uint32_t now = GetTickCount();
    for (std::size_t from = 0; from < idle.size();) {
      std::size_t to = from;
      while (to < idle.size() && idle[to].Key == idle[from].Key) ++to;
      const int index = model.FindPermissionObjectLocked(idle[from].Key);
      std::vector<TovSlotUndo> undo;
      std::vector<std::size_t> freed;
      ov::TovLineChanges lines;
      for (std::size_t n = from; index >= 0 && n < to; ++n) {
        TovPermissionObject& object = model.PermissionObjects[static_cast<std::size_t>(index)];
        const std::size_t slot = idle[n].Slot;
        // A heartbeat or a change since the look.
        if (slot >= object.Sessions.size() || object.Sessions[slot].Token != idle[n].Token ||
            !expired(object.Sessions[slot], now))
          continue;
        const TovSession& s = object.Sessions[slot];
        State.Log(ovLog_Warning, u"session expired for user " + ov::CallerText(s.User) + u" on host " +
                                     ov::CallerText(s.Host) + u" for object " + object.Key + u" with id " + s.Token);
        TovSession cleared;
        cleared.Generation = State.NextSessionStamp();
        undo.push_back(TovSlotUndo{slot, cleared.Generation, s});
        freed.push_back(slot);
        SetSessionSlot(State, object, slot, std::move(cleared), lines);
      }
      if (!undo.empty()) {
        TovSessionWriter::TTicket ticket = writer.Note(idle[from].Key, std::move(undo), std::move(lines));
        for (const std::size_t slot : freed)
          HoldSlot(State, model.PermissionObjects[static_cast<std::size_t>(index)], slot, ticket);
        if (std::find(tickets.begin(), tickets.end(), ticket) == tickets.end()) tickets.push_back(std::move(ticket));
      }
      from = to;
    }
  }
  // With nothing expired, objects left of a failed write are written now.
  const TovCommitResult result = tickets.empty() ? writer.Flush() : writer.Wait(tickets);
  if (!result.Committed) throw Exception(result.Reason);
}
