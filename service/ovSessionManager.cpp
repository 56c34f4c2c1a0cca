#include "service/ovSessionManager.h"

#include <algorithm>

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

// The salt of the session hash; peers that wrote sessions into the tree used it.

TovPermissionObject& ObjectAt(TovDaemonState& State, int Index) OV_REQUIRES_SHARED(State.Model.DataLock) {
  return State.Model.PermissionObjects[static_cast<std::size_t>(Index)];
}
const TovPermissionObject& ObjectAt(const TovDaemonState& State, int Index) OV_REQUIRES_SHARED(State.Model.DataLock) {
  return State.Model.PermissionObjects[static_cast<std::size_t>(Index)];
}

constexpr std::size_t kTokenLength = 32;

String Cut32(StringView Token) { return ov::Copy(Token, 1, kTokenLength); }

bool HasLineBreak(StringView Text) { return Text.find_first_of(u"\r\n") != StringView::npos; }

void ClearSlot(TovSession& Slot) {
  Slot.Active = false;
  Slot.User.clear();
  Slot.Host.clear();
  Slot.Hash.clear();
  Slot.Token.clear();
  Slot.Ticks.Store(0);
  Slot.Date = 0;
}

// A command worker's change as noted: the group it joined, and the message
// of its success.
struct TovChange {
  TovSessionWriter::TTicket Ticket;
  String Message;
};

// Joins the change's group and waits for its transaction; raises its failure
// (the change is undone by then).
void Commit(TovDaemonState& State, const TovSessionWriter::TTicket& Ticket) {
  const TovCommitResult result = State.SessionWriter().Wait(Ticket);
  if (!result.Committed) throw Exception(result.Reason);
}

// The outcome logged: the success message, or a failure's text.
String Outcome(TovDaemonState& State, bool Ok, String Message) {
  if (Ok) State.LogCallerCaused(ov::TovCallerLine::SessionCommand, ovLog_Success, Message);
  else State.LogCallerCaused(ov::TovCallerLine::SessionRefusal, ovLog_Warning, Message);
  return Message;
}

// The frame of the command workers: Begin makes and notes the change, which
// is waited for; the outcome becomes the message and is logged.
template <typename Body>
bool RunWorker(TovDaemonState& State, String& Message, Body&& Begin) {
  Message.clear();
  try {
    const TovChange change = Begin();
    Commit(State, change.Ticket);
    Message = Outcome(State, true, change.Message);
    return true;
  } catch (const std::exception& e) {
    Message = Outcome(State, false, ov::ExceptionText(e));
    return false;
  }
}

// The same without a waiting thread: Done hears the outcome from the thread
// that ends the change's transaction (or from this one on a refusal).
template <typename Body>
void RunDeferred(TovDaemonState& State, String Token, TovSessionDone Done, const TovSessionReady& Ready,
                 Body&& Begin) {
  TovChange change;
  try {
    change = Begin(Token);
  } catch (const std::exception& e) {
    Done(false, Token, Outcome(State, false, ov::ExceptionText(e)));
    return;
  }
  try {
    if (Ready) Ready(Token, change.Message);
  } catch (const std::exception&) {
    // The change is noted: its answer still comes through Done.
  }
  const TovSessionWriter::TTicket ticket = std::move(change.Ticket);
  State.SessionWriter().Then(ticket, [&State, message = std::move(change.Message), Token = std::move(Token),
                                      Done = std::move(Done)](const TovCommitResult& Result) {
    const bool ok = Result.Committed;
    Done(ok, Token, Outcome(State, ok, ok ? message : Result.Reason));
  });
}

}  // namespace

namespace ov {

std::vector<String> SplitLines(StringView Text) {
  std::vector<String> lines;
  std::size_t start = 0;
  while (start < Text.size()) {
    std::size_t end = Text.find_first_of(u"\r\n", start);
    if (end == StringView::npos) end = Text.size();
    lines.emplace_back(Text.substr(start, end - start));
    if (end < Text.size() && Text[end] == u'\r' && end + 1 < Text.size() && Text[end + 1] == u'\n') ++end;
    start = end + 1;
  }
  return lines;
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
  const TovSessions& sessions = ObjectAt(State, ObjectIndex).Sessions;
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    const TovSession& s = sessions[i];
    if (!s.Active) continue;
    if ((!s.User.empty() && s.User == User && s.Host == Host) || (!s.Token.empty() && s.Token == Token))
      return static_cast<int>(i);
  }
  return -1;
}

int GetFreeSession(TovDaemonState& State, int ObjectIndex) {
  TovSessions& sessions = ObjectAt(State, ObjectIndex).Sessions;
  for (std::size_t i = 0; i < sessions.size(); ++i)
    if (!sessions[i].Active) return static_cast<int>(i);
  const std::size_t old = sessions.size();
  sessions.resize(old == 0 ? 100 : old * 2);
  return static_cast<int>(old);
}

int FindSessionByToken(const TovDaemonState& State, int ObjectIndex, StringView Token) {
  // The whole text: a token with characters after its 32 is no token at all.
  const String token(Token);
  const TovSessions& sessions = ObjectAt(State, ObjectIndex).Sessions;
  for (std::size_t i = 0; i < sessions.size(); ++i)
    if (sessions[i].Active && sessions[i].Token == token) return static_cast<int>(i);
  return -1;
}

int CountActiveSessions(const TovDaemonState& State, int ObjectIndex) {
  const TovPermissionObject& object = ObjectAt(State, ObjectIndex);
  if (!object.Active) return 0;
  return static_cast<int>(
      std::count_if(object.Sessions.begin(), object.Sessions.end(), [](const TovSession& s) { return s.Active; }));
}

TConfigNodeValues BuildPersistedSessions(const TovDaemonState& State, int ObjectIndex) {
  const TovPermissionObject& object = ObjectAt(State, ObjectIndex);
  String users, hosts, dates, tokens, hashes;
  // Sized first: an object may hold thousands of sessions, and growing five
  // texts of megabytes step by step would copy them over and over.
  std::size_t lines = 0, userChars = 0, hostChars = 0, tokenChars = 0, hashChars = 0;
  for (const TovSession& s : object.Sessions) {
    if (!s.Active) continue;
    ++lines;
    userChars += s.User.size();
    hostChars += s.Host.size();
    tokenChars += s.Token.size();
    hashChars += s.Hash.size();
  }
  users.reserve(userChars + 2 * lines);
  hosts.reserve(hostChars + 2 * lines);
  dates.reserve(21 * lines);
  tokens.reserve(tokenChars + 2 * lines);
  hashes.reserve(hashChars + 2 * lines);
  bool first = true;
  for (const TovSession& s : object.Sessions) {
    if (!s.Active) continue;
    if (!first)
      for (String* text : {&users, &hosts, &dates, &tokens, &hashes}) *text += u"\r\n";
    first = false;
    users += s.User;
    hosts += s.Host;
    dates += TovDateTime::DateTimeToISOStr(s.Date);
    tokens += s.Token;
    hashes += s.Hash;
  }
  return {String(ov::kPermissionObjectsRoot) + object.Key,
          {{u"SessionUser", Variant(std::move(users))},
           {u"SessionHost", Variant(std::move(hosts))},
           {u"SessionDate", Variant(std::move(dates))},
           {u"SessionToken", Variant(std::move(tokens))},
           {u"SessionHash", Variant(std::move(hashes))}}};
}

bool SaveSessions(TovDaemonState& State, int ObjectIndex) {
  TovConfigManager* repository = State.SessionWriter().Repository();
  if (!repository) throw Exception(u"no configuration manager");
  // The five values in one transaction: a crash between them would shift
  // the lines of one against the others, and every session of the object
  // would then fail its hash at the next restore.
  const TConfigNodeValues node = BuildPersistedSessions(State, ObjectIndex);
  if (!repository->SetNodesValues(std::span(&node, 1))) throw Exception(repository->Message());
  return true;
}

void RestoreSessions(TovDaemonState& State, int ObjectIndex, const TProperties& Values, std::uint64_t ReadStamp) {
  TovPermissionObject& object = ObjectAt(State, ObjectIndex);
  // A change (or a write) after the values were read makes them older than
  // memory: a session released meanwhile must not come back.
  if (!State.SessionWriter().MayRestore(object.Key, ReadStamp)) return;
  const auto lines = [&](StringView Name) {
    for (const TProperty& p : Values)
      if (p.SORTL == UpperCaseStr(Name)) return ov::SplitLines(p.Value.AsString());
    return std::vector<String>();
  };
  const std::vector<String> users = lines(u"SessionUser"), hosts = lines(u"SessionHost"),
                            dates = lines(u"SessionDate"), tokens = lines(u"SessionToken"),
                            hashes = lines(u"SessionHash");
  for (std::size_t n = 0; n < tokens.size(); ++n) {
    if (FindSession(State, ObjectIndex, u"", u"", tokens[n]) >= 0) continue;
    const int slot = GetFreeSession(State, ObjectIndex);
    TovSession& s = object.Sessions[static_cast<std::size_t>(slot)];
    s.User = ov::GetListString(users, n);
    s.Host = ov::GetListString(hosts, n);
    s.Hash = ov::GetListString(hashes, n);
    s.Token = Cut32(tokens[n]);
    s.Date = TovDateTime::StrToDateTime_ISO(ov::GetListString(dates, n));
    s.Ticks.Store(GetTickCount());
    s.Generation = State.NextSessionStamp();
    if (GetSessionHash(State, ObjectIndex, slot) != s.Hash)
      State.Log(ovLog_Error, u"invalid hash for session " + s.Token + u" - session discarded");
    else {
      s.Active = true;
      State.Model.IndexToken(s.Token, object.Key, static_cast<std::size_t>(slot));
    }
  }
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
  // Refused as the heartbeat refuses it, not cut to a token it would then hold.
  if (Token.size() > kTokenLength) throw Exception(u"session " + ov::CallerText(Token) + u" not found");
  // A new token and its hash are made before the lock (a system call and
  // a digest less inside it); a caller that holds the object keeps its own.
  const String fresh = TovStrings::CreateId();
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
    const bool holder = FindSessionByToken(State, index, Token) >= 0;
    if (object.SingleInstance && !holder && CountActiveSessions(State, index) > 0) {
      for (const TovSession& s : object.Sessions)
        if (s.Active && s.Token.empty())
          throw Exception(u"requested permission object " + key + u" is in use by " + ov::CallerText(s.User) +
                          u" on host " + ov::CallerText(s.Host));
      throw Exception(u"requested permission object " + key + u" is in use");
    }
    // The held token as stored, so a longer text never gives it a second slot.
    Token = holder ? Cut32(Token) : fresh;
    int slot = FindSession(State, index, PeerAddress, User, Token);
    if (slot < 0) slot = GetFreeSession(State, index);
    TovSession& s = object.Sessions[static_cast<std::size_t>(slot)];
    std::vector<TovSlotUndo> undo{TovSlotUndo::Keep(s, static_cast<std::size_t>(slot), State.NextSessionStamp())};
    if (s.Active && s.Token != Token) model.UnindexToken(s.Token, key, static_cast<std::size_t>(slot));
    s.Active = true;
    s.User = String(User);
    s.Host = String(Host);
    s.Date = Now();
    s.Ticks.Store(GetTickCount());
    s.Token = Token;
    s.Hash = holder ? GetSessionHash(State, index, slot) : freshHash;
    model.IndexToken(Token, key, static_cast<std::size_t>(slot));
    ticket = State.SessionWriter().Note(key, std::move(undo), BuildPersistedSessions(State, index));
  }
  return {ticket,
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
    TovSession& s = ObjectAt(State, index).Sessions[static_cast<std::size_t>(slot)];
    std::vector<TovSlotUndo> undo{TovSlotUndo::Keep(s, static_cast<std::size_t>(slot), State.NextSessionStamp())};
    model.UnindexToken(s.Token, key, static_cast<std::size_t>(slot));
    ClearSlot(s);
    ticket = State.SessionWriter().Note(key, std::move(undo), BuildPersistedSessions(State, index));
  }
  return {ticket, u"permission object " + key + u" successfully released"};
}

}  // namespace

bool RegisterSession(TovDaemonState& State, StringView Object, StringView User, StringView Host,
                     StringView PeerAddress, String& Token, String& Message) {
  return RunWorker(State, Message, [&] { return BeginRegister(State, Object, User, Host, PeerAddress, Token); });
}

bool ReleaseSession(TovDaemonState& State, StringView Object, StringView /*User*/, StringView Token,
                    String& Message) {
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
  // One group per lane that got an expired session.
  std::vector<TovSessionWriter::TTicket> tickets;
  {
    TovIdentityModel& model = State.Model;
    TovWriteLock lock(model.DataLock);
    const std::uint32_t now = GetTickCount();
    for (std::size_t index = 0; index < model.PermissionObjects.size(); ++index) {
      TovPermissionObject& object = model.PermissionObjects[index];
      if (!object.Active) continue;
      std::vector<TovSlotUndo> undo;
      for (std::size_t i = 0; i < object.Sessions.size(); ++i) {
        TovSession& s = object.Sessions[i];
        // Unsigned difference: a wrap of the tick counter does no harm.
        if (!s.Active || (now - s.Ticks.Load()) / 1000 <= ov::kSessionTimeOutSeconds) continue;
        State.Log(ovLog_Warning, u"session expired for user " + ov::CallerText(s.User) + u" on host " +
                                     ov::CallerText(s.Host) + u" for object " +
                                     object.Key + u" with id " + s.Token);
        undo.push_back(TovSlotUndo::Keep(s, i, State.NextSessionStamp()));
        model.UnindexToken(s.Token, object.Key, i);
        ClearSlot(s);
      }
      if (undo.empty()) continue;
      TovSessionWriter::TTicket ticket =
          writer.Note(object.Key, std::move(undo), BuildPersistedSessions(State, static_cast<int>(index)));
      if (std::find(tickets.begin(), tickets.end(), ticket) == tickets.end()) tickets.push_back(std::move(ticket));
    }
  }
  // With nothing expired, objects left of a failed write are written now.
  const TovCommitResult result = tickets.empty() ? writer.Flush() : writer.Wait(tickets);
  if (!result.Committed) throw Exception(result.Reason);
}
