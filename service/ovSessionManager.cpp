#include "service/ovSessionManager.h"

#include <algorithm>
#include <map>

#include "base/crypto/internal/ovFixedKeys.h"
#include "base/crypto/ovMD5.h"
#include "base/system/ovDateTime.h"
#include "base/system/ovToolsEvo2.h"
#include "base/text/ovExceptions.h"
#include "base/text/ovStrings.h"
#include "service/ovAuthentication.h"
#include "service/ovDaemonState.h"
#include "service/ovIdentity.h"

namespace {

// The salt of the session hash; peers that wrote sessions into the tree used it.

TovPermissionObject& ObjectAt(TovDaemonState& State, int Index) {
  return State.PermissionObjects[static_cast<std::size_t>(Index)];
}
const TovPermissionObject& ObjectAt(const TovDaemonState& State, int Index) {
  return State.PermissionObjects[static_cast<std::size_t>(Index)];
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

String Join(const std::vector<String>& Lines) {
  String text;
  for (std::size_t i = 0; i < Lines.size(); ++i) {
    if (i > 0) text += u"\r\n";
    text += Lines[i];
  }
  return text;
}

void WritePersisted(TovDaemonState& State, StringView Key, const ov::TovPersistedSessions& Texts) {
  if (!State.ConfigManager) throw Exception(u"no configuration manager");
  TovConfigManager& cm = *State.ConfigManager;
  const String node = String(ov::kPermissionObjectsRoot) + String(Key);
  // One transaction: a crash between the five values would shift the lines
  // of one value against the others, and every session of the object would
  // then fail its hash at the next restore.
  if (!cm.SetConfigValues(node, {{u"SessionUser", Variant(Texts.SessionUser)},
                                 {u"SessionHost", Variant(Texts.SessionHost)},
                                 {u"SessionDate", Variant(Texts.SessionDate)},
                                 {u"SessionToken", Variant(Texts.SessionToken)},
                                 {u"SessionHash", Variant(Texts.SessionHash)}}))
    throw Exception(cm.Message());
}

// What a change did to one slot, to undo it when its write fails.
struct TSlotUndo {
  std::size_t Slot = 0;
  std::uint64_t Generation = 0;
  TovSession Before;
};

// Marks a change of the object's sessions made under the write lock.
std::uint64_t NoteChange(TovDaemonState& State, const String& Key) {
  const std::uint64_t stamp = State.NextSessionStamp();
  const auto writer = State.SessionWriter(Key);
  writer->LastChange = stamp;
  writer->Touched = stamp;
  return stamp;
}

TSlotUndo ChangeSlot(TovSession& Slot, std::size_t Index, std::uint64_t Stamp) {
  TSlotUndo undo{Index, Stamp, Slot};
  Slot.Generation = Stamp;
  return undo;
}

// Writes the object's current sessions unless a later write already carried
// the change Stamp. Writes of one object run one at a time, each with the
// state of its own moment, so the last write leaves the latest state. False
// with the reason in Error.
bool PersistObject(TovDaemonState& State, const String& Key, std::uint64_t Stamp, String& Error) {
  const auto writer = State.SessionWriter(Key);
  std::lock_guard order(writer->Mutex);
  if (writer->Persisted >= Stamp) return true;
  ov::TovPersistedSessions texts;
  std::uint64_t upTo = 0;
  {
    TovReadLock lock(State.DataLock);
    const int index = FindPermissionObjectLocked(State, Key);
    // A deactivated object's sessions are no longer written.
    if (index < 0) return true;
    texts = BuildPersistedSessions(State, index);
    upTo = writer->LastChange;
  }
  try {
    WritePersisted(State, Key, texts);
  } catch (const std::exception& e) {
    Error = ov::ExceptionText(e);
    writer->Touched = State.NextSessionStamp();
    return false;
  }
  if (writer->Persisted < upTo) writer->Persisted = upTo;
  writer->Touched = State.NextSessionStamp();
  return true;
}

// Puts back what the changes did, where the slot has not changed again since.
void UndoChanges(TovDaemonState& State, const String& Key, const std::vector<TSlotUndo>& Undos) {
  TovWriteLock lock(State.DataLock);
  const int index = FindPermissionObjectLocked(State, Key);
  if (index < 0) return;
  TovSessions& sessions = ObjectAt(State, index).Sessions;
  std::uint64_t stamp = 0;
  for (const TSlotUndo& undo : Undos) {
    if (undo.Slot >= sessions.size() || sessions[undo.Slot].Generation != undo.Generation) continue;
    if (stamp == 0) stamp = NoteChange(State, Key);
    sessions[undo.Slot] = undo.Before;
    sessions[undo.Slot].Generation = stamp;
    if (undo.Before.Active) State.IndexToken(undo.Before.Token, Key, undo.Slot);
  }
}

// Writes the change and undoes it when the write fails; raises the failure.
void Commit(TovDaemonState& State, const String& Key, std::uint64_t Stamp, const std::vector<TSlotUndo>& Undos) {
  String error;
  if (PersistObject(State, Key, Stamp, error)) return;
  UndoChanges(State, Key, Undos);
  throw Exception(error);
}

// The frame of the command workers: Work returns the success message; a
// failure's text becomes the message; both are logged.
template <typename Body>
bool RunWorker(TovDaemonState& State, String& Message, Body&& Work) {
  Message.clear();
  try {
    Message = Work();
    State.Log(ovLog_Success, Message);
    return true;
  } catch (const std::exception& e) {
    Message = ov::ExceptionText(e);
    State.LogCallerCaused(ov::TovCallerLine::SessionRefusal, ovLog_Warning, Message);
    return false;
  }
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

String GetSessionHash(const TovDaemonState& State, int ObjectIndex, int SlotIndex) {
  const TovSession& s = ObjectAt(State, ObjectIndex).Sessions[static_cast<std::size_t>(SlotIndex)];
  return ov::AnsiToString(
      TovMD5::GetMD5FromString(ov::StringToAnsi(s.User + s.Host + s.Token) + ov::fixedkeys::SessionHashSalt()));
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

ov::TovPersistedSessions BuildPersistedSessions(const TovDaemonState& State, int ObjectIndex) {
  std::vector<String> users, hosts, dates, tokens, hashes;
  for (const TovSession& s : ObjectAt(State, ObjectIndex).Sessions) {
    if (!s.Active) continue;
    users.push_back(s.User);
    hosts.push_back(s.Host);
    dates.push_back(TovDateTime::DateTimeToISOStr(s.Date));
    tokens.push_back(s.Token);
    hashes.push_back(s.Hash);
  }
  return {Join(users), Join(hosts), Join(dates), Join(tokens), Join(hashes)};
}

bool SaveSessions(TovDaemonState& State, int ObjectIndex) {
  const TovPermissionObject& object = ObjectAt(State, ObjectIndex);
  WritePersisted(State, object.Key, BuildPersistedSessions(State, ObjectIndex));
  return true;
}

void RestoreSessions(TovDaemonState& State, int ObjectIndex, const TProperties& Values, std::uint64_t ReadStamp) {
  TovPermissionObject& object = ObjectAt(State, ObjectIndex);
  // A change (or a write) after the values were read makes them older than
  // memory: a session released meanwhile must not come back.
  if (const auto writer = State.FindSessionWriter(object.Key);
      writer && (writer->Touched > ReadStamp || writer->Persisted < writer->LastChange))
    return;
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
      State.IndexToken(s.Token, object.Key, static_cast<std::size_t>(slot));
    }
  }
}

// --- Command workers ----------------------------------------------------------------------------

bool RegisterSession(TovDaemonState& State, StringView Object, StringView User, StringView Host,
                     StringView PeerAddress, String& Token, String& Message) {
  const String key = TovConfigManager::Convert2VisKey(Object);
  return RunWorker(State, Message, [&] {
    // One session per line in the tree: a line break would shift every later session.
    if (HasLineBreak(User) || HasLineBreak(Host) || HasLineBreak(Token))
      throw Exception(u"line breaks are not allowed in user, host or token");
    // Refused as the heartbeat refuses it, not cut to a token it would then hold.
    if (Token.size() > kTokenLength) throw Exception(u"session " + Token + u" not found");
    std::uint64_t stamp = 0;
    std::vector<TSlotUndo> undo;
    {
      // The object is resolved under the write lock: a sort may move it.
      TovWriteLock lock(State.DataLock);
      const int index = FindPermissionObjectLocked(State, key);
      if (index < 0) throw Exception(u"requested permission object " + key + u" not found");
      if (!HasObjectPermission(State, User, index))
        throw Exception(u"user " + String(User) + u" has no permission for requested object " + key);
      TovPermissionObject& object = ObjectAt(State, index);
      const bool holder = FindSessionByToken(State, index, Token) >= 0;
      if (object.SingleInstance && !holder && CountActiveSessions(State, index) > 0) {
        for (const TovSession& s : object.Sessions)
          if (s.Active && s.Token.empty())
            throw Exception(u"requested permission object " + key + u" is in use by " + s.User + u" on host " +
                            s.Host);
        throw Exception(u"requested permission object " + key + u" is in use");
      }
      // The held token as stored, so a longer text never gives it a second slot.
      Token = holder ? Cut32(Token) : TovStrings::CreateId();
      int slot = FindSession(State, index, PeerAddress, User, Token);
      if (slot < 0) slot = GetFreeSession(State, index);
      stamp = NoteChange(State, key);
      TovSession& s = object.Sessions[static_cast<std::size_t>(slot)];
      undo.push_back(ChangeSlot(s, static_cast<std::size_t>(slot), stamp));
      if (s.Active && s.Token != Token) State.UnindexToken(s.Token, key, static_cast<std::size_t>(slot));
      s.Active = true;
      s.User = String(User);
      s.Host = String(Host);
      s.Date = Now();
      s.Ticks.Store(GetTickCount());
      s.Token = Token;
      s.Hash = GetSessionHash(State, index, slot);
      State.IndexToken(Token, key, static_cast<std::size_t>(slot));
    }
    Commit(State, key, stamp, undo);
    return u"session successfully registered for user " + String(User) + u" and permission object " + key;
  });
}

bool ReleaseSession(TovDaemonState& State, StringView Object, StringView /*User*/, StringView Token,
                    String& Message) {
  const String key = TovConfigManager::Convert2VisKey(Object);
  return RunWorker(State, Message, [&] {
    std::uint64_t stamp = 0;
    std::vector<TSlotUndo> undo;
    {
      TovWriteLock lock(State.DataLock);
      const int index = FindPermissionObjectLocked(State, key);
      if (index < 0) throw Exception(u"requested permission object " + key + u" not found");
      const int slot = FindSessionByToken(State, index, Token);
      if (slot < 0) throw Exception(u"session " + String(Token) + u" not found");
      stamp = NoteChange(State, key);
      TovSession& s = ObjectAt(State, index).Sessions[static_cast<std::size_t>(slot)];
      undo.push_back(ChangeSlot(s, static_cast<std::size_t>(slot), stamp));
      State.UnindexToken(s.Token, key, static_cast<std::size_t>(slot));
      ClearSlot(s);
    }
    Commit(State, key, stamp, undo);
    return u"permission object " + key + u" successfully released";
  });
}

bool UpdateSession(TovDaemonState& State, StringView Token, String& Message) {
  Message.clear();
  bool found = false;
  {
    TovReadLock lock(State.DataLock);
    const std::uint32_t now = GetTickCount();
    // Only the slots where the token was seen, not every session of every object.
    for (const auto& [key, slot] : State.TokenPlaces(Token)) {
      const int index = FindPermissionObjectLocked(State, key);
      if (index < 0) continue;
      const TovSessions& sessions = ObjectAt(State, index).Sessions;
      if (slot >= sessions.size() || !sessions[slot].Active || sessions[slot].Token != Token) continue;
      // Ticks is atomic: heartbeats write it under the read lock.
      const_cast<TovAtomicTicks&>(sessions[slot].Ticks).Store(now);
      found = true;
      Message = u"session " + String(Token) + u" successfully updated";
      State.Log(ovLog_Trace, Message);
    }
  }
  if (found) return true;
  Message = u"session " + String(Token) + u" not found";
  State.LogCallerCaused(ov::TovCallerLine::SessionRefusal, ovLog_Warning, Message);
  return false;
}

void CheckSessionTimeOuts(TovDaemonState& State) {
  struct Expired {
    std::uint64_t Stamp = 0;
    std::vector<TSlotUndo> Undo;
  };
  std::map<String, Expired> expired;
  {
    TovWriteLock lock(State.DataLock);
    const std::uint32_t now = GetTickCount();
    for (TovPermissionObject& object : State.PermissionObjects) {
      if (!object.Active) continue;
      for (std::size_t i = 0; i < object.Sessions.size(); ++i) {
        TovSession& s = object.Sessions[i];
        // Unsigned difference: a wrap of the tick counter does no harm.
        if (!s.Active || (now - s.Ticks.Load()) / 1000 <= ov::kSessionTimeOutSeconds) continue;
        State.Log(ovLog_Warning, u"session expired for user " + s.User + u" on host " + s.Host + u" for object " +
                                     object.Key + u" with id " + s.Token);
        Expired& entry = expired[object.Key];
        if (entry.Stamp == 0) entry.Stamp = NoteChange(State, object.Key);
        entry.Undo.push_back(ChangeSlot(s, i, entry.Stamp));
        State.UnindexToken(s.Token, object.Key, i);
        ClearSlot(s);
      }
    }
  }
  String failure;
  for (const auto& [key, entry] : expired) {
    try {
      Commit(State, key, entry.Stamp, entry.Undo);
    } catch (const std::exception& e) {
      if (failure.empty()) failure = ov::ExceptionText(e);
    }
  }
  if (!failure.empty()) throw Exception(failure);
}
