/*
 * Fills the identity model from the configuration tree and answers lookups by object key, role
 * name, user name, e-mail address and token. The loaders share one frame that times and logs a run
 * and turns an exception into a false result. Permission objects are updated in place, under a
 * separate write lock per object, because their slots carry live sessions; roles and users are
 * built aside and swapped in whole together with their indexes. LoadUsers copies the BossOf lists
 * out of the current role table, so roles have to be loaded before users for the boss lists to be
 * current.
 */
#include "service/ovIdentity.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "base/system/ovDateTime.h"
#include "base/system/ovToolsEvo2.h"
#include "base/text/ovExceptions.h"
#include "base/text/ovStringList.h"
#include "base/text/ovStrings.h"
#include "service/ovDaemonState.h"
#include "service/ovSessionManager.h"
#include "service/ovSessionWriter.h"

namespace {

constexpr StringView kObjectsRoot = u"/orven/Permissions/Objects";
constexpr StringView kRolesRoot = u"/orven/Permissions/Roles";
constexpr StringView kRolePropertiesNode = u"/orven/Classes/Behaviour/Properties/Roles";
constexpr StringView kUsersRoot = u"/orven/Permissions/Users";

String Plural(int Count) { return TovStrings::SpsW(Count); }

// The frame of every loader: the opening line, the closing line Load
// returns with the time taken, and the error line instead of raising.
template <typename Body>
bool RunLoader(TovDaemonState& State, StringView What, StringView Root, Body&& Load) {
  State.Log(ovLog_Info, u"loading " + String(What) + u" from " + String(Root));
  const std::uint32_t start = GetTickCount();
  try {
    const String done = Load();
    // The subtraction is unsigned, so a tick count that wraps during the load still gives the
    // right time: a start of 0xFFFFFFF0 and an end of 0x10 give 32 ms.
    State.Log(ovLog_Info, done + u" (" + ov::IntToStr(GetTickCount() - start) + u"ms)");
    return true;
  } catch (const std::exception& e) {
    State.Log(ovLog_Error, u"error loading " + String(What) + u" (" + ov::ExceptionText(e) + u")");
    return false;
  }
}

// Throws instead of returning null, so that inside RunLoader a missing manager ends as a logged
// error and a false result.
TovConfigManager& Repository(TovDaemonState& State) {
  if (!State.ConfigManager) throw Exception(u"no configuration manager");
  return *State.ConfigManager;
}

// The typed value Name of a node's values, Default when absent.
Variant Value(TovConfigManager& Cm, TProperties& Values, StringView Name, const Variant& Default) {
  return Cm.GetPropertyValueByName(Name, Default, Values, false);
}

// A value's name as the node's values hold it folded, folded once for all
// the nodes of a load; Value on it matches as the one above and copies
// nothing.
struct TValueName {
  explicit TValueName(StringView Name) : Folded(UpperCaseStr(Name)) {}
  String Folded;
};

// The result refers either into Values or to Default itself, so both must outlive its use. A
// temporary passed as Default would be gone at the end of the statement, which is why LoadUsers
// keeps its defaults in named constants.
const Variant& Value(const TProperties& Values, const TValueName& Name, const Variant& Default) {
  for (const TProperty& p : Values)
    if (p.SORTL == Name.Folded) return p.Value;
  return Default;
}

// The text of Value as AsString gives it, in Scratch only when it is not
// held as text.
StringView TextOf(const Variant& Value, String& Scratch) {
  // The view points into Value or into Scratch. It is good only until Value is changed or moved,
  // or Scratch is filled again.
  if (const String* text = Value.StringPayload()) return *text;
  Scratch = Value.AsString();
  return Scratch;
}

void ReadSubtree(TovConfigManager& Cm, StringView Root, TConfigSubtreeNodes& Nodes) {
  // A failed read has to stop the load here: going on with a partial node list would make
  // DeactivateMissingObjects drop objects that still exist.
  if (!Cm.GetSubtreeNodes(Root, Nodes, true)) throw Exception(Cm.Message());
}

void DeactivateMissingObjects(TovDaemonState& State, const TConfigSubtreeNodes& Nodes) {
  // Keys compare exactly: a node renamed in letter case only is a new object.
  std::unordered_set<String> keys;
  // The key set is built before the lock is taken, so the write lock covers only the walk over the
  // objects.
  for (const TConfigSubtreeNode& node : Nodes) keys.insert(TovConfigManager::Convert2VisKey(node.Node.RelKey));
  TovIdentityModel& model = State.Model;
  TovWriteLock lock(model.DataLock);
  for (TovPermissionObject& object : model.PermissionObjects)
    if (object.Active && !keys.contains(object.Key)) DeactivatePermissionObject(State, object);
}

// Binary search that relies on the array being sorted by Key, inactive slots included. An empty
// array gives hi = -1 and so -1 at once.
int SearchPermissionObject(const TovPermissionObjects& Objects, StringView Key) {
  int lo = 0, hi = static_cast<int>(Objects.size()) - 1;
  while (hi >= lo) {
    const int mid = (lo + hi) / 2;
    const TovPermissionObject& object = Objects[static_cast<std::size_t>(mid)];
    if (object.Active && object.Key == Key) return mid;
    // An inactive slot holding the searched key is no hit and sends the search to the right, past
    // an active one that may lie to its left. A miss is therefore no proof of absence, and
    // FindPermissionObjectLocked follows it with a scan.
    if (StringView(object.Key) <= Key) lo = mid + 1;
    else hi = mid - 1;
  }
  return -1;
}

}  // namespace

namespace ov {

void ForEachRoleEntry(StringView List, const std::function<bool(StringView)>& Each) {
  std::size_t start = 0;
  // The comparison is "<=" so that the piece after a trailing comma, or the single piece of an
  // empty list, is still delivered as an empty entry. "/A, /B," has 7 units: start runs 0, 3, 7
  // and gives "/A", "/B" and "", then 8 ends the loop.
  while (start <= List.size()) {
    std::size_t end = List.find(u',', start);
    if (end == StringView::npos) end = List.size();
    std::size_t b = start, e = end;
    while (b < e && List[b] <= u' ') ++b;
    while (e > b && List[e - 1] <= u' ') --e;
    if (Each(List.substr(b, e - b))) return;
    start = end + 1;
  }
}

bool RoleListHasEntry(StringView List, StringView Entry) {
  // Without this an empty Entry would match the empty piece that a trailing comma leaves in a
  // list.
  if (Entry.empty()) return false;
  bool found = false;
  // The assignment is also the return value, so the walk stops at the first match and found keeps
  // that result.
  ForEachRoleEntry(List, [&](StringView e) { return found = e == Entry; });
  return found;
}

std::vector<String> SortedRoleList(StringView Source) {
  TStringList list;
  list.SetSorted(true);
  list.SetDuplicates(dupIgnore);
  TovStrings::SplitStringW(Source, u",", list);
  std::vector<String> result;
  result.reserve(static_cast<std::size_t>(list.Count()));
  for (int i = 0; i < list.Count(); ++i) result.push_back(list[i]);
  return result;
}

String GetListString(const std::vector<String>& Lines, std::size_t N) { return N < Lines.size() ? Lines[N] : String(); }

}  // namespace ov

// --- The model ------------------------------------------------------------------------------------

namespace {

// Key -> the first index of Table whose entry is active and whose Field is
// not empty, for each such Field value.
template <typename Table, typename Field>
ov::TovTextMap<int> FirstActive(const Table& Entries, Field&& Of) {
  ov::TovTextMap<int> index;
  index.reserve(Entries.size());
  for (std::size_t i = 0; i < Entries.size(); ++i) {
    const String& key = Of(Entries[i]);
    // try_emplace leaves an existing entry alone, so among duplicates the lowest index wins:
    // active entries 3 and 8 with the same key yield 3. Inactive entries never hide a later active
    // one.
    if (Entries[i].Active && !key.empty()) index.try_emplace(key, static_cast<int>(i));
  }
  return index;
}

int Lookup(const ov::TovTextMap<int>& Index, StringView Key) {
  const auto it = Index.find(Key);
  return it == Index.end() ? -1 : it->second;
}

}  // namespace

void TovIdentityModel::ReplaceRoles(TovRoles& Roles, TProperties& Definitions) {
  // The old tables leave through the arguments. LoadRoles declares those outside its locked block,
  // so the old data is destroyed after the lock is released.
  FRoleTable.swap(Roles);
  FRoleProperties.swap(Definitions);
  // The index holds positions in FRoleTable, so it must be rebuilt under the same write lock as
  // the swap; otherwise a reader could follow an old position into the new table.
  FRolesByKey = FirstActive(FRoleTable, [](const TovRole& r) -> const String& { return r.SORTL; });
}

void TovIdentityModel::ReplaceUsers(TovUsers& Users) {
  FUserTable.swap(Users);
  // A locked user is not Active and so gets into neither index: it stays in the table but cannot
  // be found by name or e-mail address.
  FUsersByName = FirstActive(FUserTable, [](const TovUser& u) -> const String& { return u.SORTL; });
  FUsersByMail = FirstActive(FUserTable, [](const TovUser& u) -> const String& { return u.eMail; });
}

void TovIdentityModel::SetObjectRoles(TovPermissionObject& Object, String Roles) {
  std::vector<StringView> entries;
  ov::ForEachRoleEntry(Roles, [&](StringView Entry) {
    if (!Entry.empty()) entries.push_back(Entry);  // an empty one matches no role
    return false;
  });
  Object.RoleEntries.clear();
  for (StringView entry : entries) {
    auto it = FRoleEntries.find(entry);
    // Ids count up from 0 in the order texts are first met, since the size is taken before the
    // insertion. Entries are not removed from FRoleEntries, so an id keeps its meaning for objects
    // set earlier.
    if (it == FRoleEntries.end()) it = FRoleEntries.try_emplace(String(entry), static_cast<int>(FRoleEntries.size())).first;
    Object.RoleEntries.push_back(it->second);
  }
  // The sort must come first because std::unique drops only neighbouring duplicates. A role listed
  // twice leaves one id.
  std::sort(Object.RoleEntries.begin(), Object.RoleEntries.end());
  Object.RoleEntries.erase(std::unique(Object.RoleEntries.begin(), Object.RoleEntries.end()), Object.RoleEntries.end());
  Object.RoleMask = 0;
  // Ids 64 apart share a bit: 3 and 67 both set bit 3. A clear bit proves that a role is not in
  // the list, while a set bit still has to be confirmed in RoleEntries.
  for (const int id : Object.RoleEntries) Object.RoleMask |= RoleEntryBit(id);
  // This move must stay last: the views in entries point into Roles, and moving the string can
  // invalidate them.
  Object.Roles = std::move(Roles);
}

// Looks up without assigning an id, so asking for an unknown role does not make the table grow.
int TovIdentityModel::RoleEntryId(StringView Entry) const { return Lookup(FRoleEntries, Entry); }

int TovIdentityModel::FindPermissionObjectLocked(StringView Key) const {
  const int hit = SearchPermissionObject(PermissionObjects, Key);
  if (hit >= 0) return hit;
  // During a load a reused slot sits out of order until the closing sort;
  // a missed search must not give its key a second active slot.
  for (std::size_t i = 0; i < PermissionObjects.size(); ++i)
    if (PermissionObjects[i].Active && PermissionObjects[i].Key == Key) return static_cast<int>(i);
  return -1;
}

// The lock is released on return, and the sort of a later load can then move the object to another
// index. Code that goes on to use the slot should look it up with the Locked form under its own
// lock.
int TovIdentityModel::FindPermissionObject(StringView Key) const {
  TovReadLock lock(DataLock);
  return FindPermissionObjectLocked(Key);
}

int TovIdentityModel::GetFreePermissionObject(int NodeCount) {
  for (std::size_t i = 0; i < PermissionObjects.size(); ++i)
    if (!PermissionObjects[i].Active) return static_cast<int>(i);
  const std::size_t old = PermissionObjects.size();
  // Resizing can move the whole array, so references to objects taken before this call are no
  // longer valid. With no slots and 120 nodes it grows to 500 and returns 0; with 500 slots in use
  // it grows to 1000 and returns 500.
  PermissionObjects.resize(old == 0 ? static_cast<std::size_t>(std::max(NodeCount, 500)) : old * 2);
  return static_cast<int>(old);
}

int TovIdentityModel::FindUserLocked(StringView Name) const {
  // The trim only rejects blank names; the lookups below use the name with any blanks it has
  // around it.
  if (ov::ToolboxTrim(Name).empty()) return -1;
  const String lower = LowerCaseStr(Name);
  // The first user found by either key: the first that a scan would meet.
  const int byName = Lookup(FUsersByName, UpperCaseStr(lower));
  const int byMail = Lookup(FUsersByMail, lower);
  // With hits under both keys the lower index wins: a name match at 7 and an e-mail match at 4
  // give 4.
  if (byName < 0) return byMail;
  return byMail < 0 ? byName : std::min(byName, byMail);
}

int TovIdentityModel::FindUser(StringView Name) const {
  TovReadLock lock(DataLock);
  return FindUserLocked(Name);
}

int TovIdentityModel::FindRoleLocked(StringView Name) const {
  if (ov::ToolboxTrim(Name).empty()) return -1;
  // LoadRoles builds SORTL by the same two steps, Convert2VisKey and then upper-casing. Both
  // places must change together or no role would be found.
  return Lookup(FRolesByKey, UpperCaseStr(TovConfigManager::Convert2VisKey(Name)));
}

int TovIdentityModel::FindRole(StringView Name) const {
  TovReadLock lock(DataLock);
  return FindRoleLocked(Name);
}

void TovIdentityModel::IndexToken(StringView Token, StringView Key, std::size_t Slot) {
  if (Token.empty()) return;
  auto it = FTokens.find(Token);
  if (it == FTokens.end()) it = FTokens.try_emplace(String(Token)).first;
  // Indexing the same place again changes nothing, so a single UnindexToken is enough to remove
  // it. One token may still have several places, in different objects or slots.
  for (const TovTokenPlace& place : it->second)
    if (place.Key == Key && place.Slot == Slot) return;
  it->second.push_back({String(Key), Slot});
}

void TovIdentityModel::UnindexToken(StringView Token, StringView Key, std::size_t Slot) {
  const auto it = FTokens.find(Token);
  if (it == FTokens.end()) return;
  std::erase_if(it->second, [&](const TovTokenPlace& place) { return place.Key == Key && place.Slot == Slot; });
  // Dropping the token with its last place keeps the index from growing with ended sessions. It
  // also ends the life of a reference that TokenPlaces gave out for it.
  if (it->second.empty()) FTokens.erase(it);
}

const std::vector<TovTokenPlace>& TovIdentityModel::TokenPlaces(StringView Token) const {
  // One shared empty list lets a miss return a reference like a hit does.
  static const std::vector<TovTokenPlace> none;
  const auto it = FTokens.find(Token);
  return it == FTokens.end() ? none : it->second;
}

// --- Loaders -----------------------------------------------------------------------------------

bool LoadPermissionObjects(TovDaemonState& State) {
  // An exception partway leaves the objects already handled in their new state and skips the
  // closing sort. Lookups then still find their keys through the scan in
  // FindPermissionObjectLocked.
  return RunLoader(State, u"permission objects", kObjectsRoot, [&] {
    int count = 0, sessions = 0;
    TovConfigManager& cm = Repository(State);
    TovIdentityModel& model = State.Model;
    // Session changes stamped after this came too late for what is read now.
    const std::uint64_t readStamp = State.NextSessionStamp();
    TConfigSubtreeNodes nodes;
    ReadSubtree(cm, kObjectsRoot, nodes);
    // Runs before the loop so that the slots of vanished objects are free for new nodes, and the
    // array grows only when these do not suffice.
    DeactivateMissingObjects(State, nodes);
    for (TConfigSubtreeNode& node : nodes) {
      const String key = TovConfigManager::Convert2VisKey(node.Node.RelKey);
      // The older form of persisted sessions; no statement when it is absent.
      if (cm.GetPropertyIdByName(u"SessionTokens", node.Properties) >= 0)
        cm.DeleteConfigValue(node.Node.Key, u"SessionTokens", false);
      const String roles = Value(cm, node.Properties, u"Roles", Variant(u"")).AsString() + u",";
      const bool single = Value(cm, node.Properties, u"SingleInstance", Variant(false)).AsBoolean();
      // Read and checked before the lock: the lock's part is the lookups.
      ov::TovStoredSessions stored = ov::ReadStoredSessions(node.Properties, State.SessionOwner);

      // The lock lasts for one pass of the loop, so other threads get their turn between objects
      // and may see some of them updated and others not yet.
      TovWriteLock lock(model.DataLock);
      int index = model.FindPermissionObjectLocked(key);
      if (index < 0) {
        index = model.GetFreePermissionObject(static_cast<int>(nodes.size()));
        if (index < 0) throw Exception(u"could not register permission object record");
        // Sessions a vanished object left in the slot are never carried over.
        ClearSessionSlots(State, model.PermissionObjects[static_cast<std::size_t>(index)], key);
      }
      ++count;
      // Taken only now because GetFreePermissionObject may have moved the array.
      TovPermissionObject& object = model.PermissionObjects[static_cast<std::size_t>(index)];
      object.Active = true;
      object.Key = key;
      model.SetObjectRoles(object, roles);
      object.SingleInstance = single;
      RestoreSessions(State, index, std::move(stored), readStamp);
      sessions += CountActiveSessions(State, index);
    }
    {
      TovWriteLock lock(model.DataLock);
      // Restores the order the binary search needs, with slots that were never used first because
      // their keys are empty. Indexes obtained earlier are void afterwards; TovTokenPlace names
      // its object by key, so token entries survive the move.
      std::sort(model.PermissionObjects.begin(), model.PermissionObjects.end(),
                [](const TovPermissionObject& a, const TovPermissionObject& b) { return a.Key < b.Key; });
    }
    return ov::IntToStr(count) + u" permission object" + Plural(count) + u" and " + ov::IntToStr(sessions) +
           u" session" + Plural(sessions) + u" loaded";
  });
}

bool LoadRoles(TovDaemonState& State) {
  return RunLoader(State, u"roles", kRolesRoot, [&] {
    TovConfigManager& cm = Repository(State);
    TProperties definitions;
    if (!cm.GetNodeProperties(kRolePropertiesNode, definitions, true, false, true, u"", "", false, true, false))
      throw Exception(cm.Message());
    TConfigSubtreeNodes nodes;
    ReadSubtree(cm, kRolesRoot, nodes);
    TovRoles roles(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      TProperties& values = nodes[i].Properties;
      TovRole& role = roles[i];
      role.Name = nodes[i].Node.RelKey;
      role.KeyName = TovConfigManager::Convert2VisKey(role.Name);
      role.SORTL = UpperCaseStr(role.KeyName);
      role.LDAPRole = Value(cm, values, u"LDAPRole", Variant(u"")).AsString();
      // A role node without this value counts as locked, so it stays inactive until the value is
      // explicitly set to false.
      role.Locked = Value(cm, values, u"Locked", Variant(true)).AsBoolean();
      role.Admin = Value(cm, values, u"Administrator", Variant(false)).AsBoolean();
      role.LimitedAdmin = Value(cm, values, u"LimitedAdmin", Variant(false)).AsBoolean();
      role.System = Value(cm, values, u"System", Variant(false)).AsBoolean();
      role.LoginDelay = static_cast<std::uint32_t>(Value(cm, values, u"LoginDelay", Variant(0)).AsInt64());
      role.Properties.reserve(definitions.size());
      // Every role gets the full set of defined properties in the order of the definitions, with
      // the definition's own value where the node has none. Values of the node that have no
      // definition are not copied into Properties.
      for (const TProperty& definition : definitions) {
        TProperty& p = role.Properties.emplace_back();
        p.DataType = definition.DataType;
        p.Name = definition.Name;
        p.SORTL = definition.SORTL;
        p.Value = Value(cm, values, definition.Name, definition.Value);
      }
      role.BossOf = ov::SortedRoleList(Value(cm, values, u"BossOf", Variant(u"")).AsString());
      role.Active = !role.Locked;
    }
    // Counted before the swap, because afterwards roles holds the previous table. Locked roles are
    // included in the number.
    const int count = static_cast<int>(roles.size());
    {
      TovWriteLock lock(State.Model.DataLock);
      State.Model.ReplaceRoles(roles, definitions);
    }
    return ov::IntToStr(count) + u" role" + Plural(count) + u" loaded";
  });
}

bool LoadUsers(TovDaemonState& State) {
  return RunLoader(State, u"users", kUsersRoot, [&] {
    TovConfigManager& cm = Repository(State);
    TConfigSubtreeNodes nodes;
    ReadSubtree(cm, kUsersRoot, nodes);
    // The BossOf lists of the active roles by visible key (exact), for the
    // boss lists.
    std::unordered_map<String, std::vector<std::vector<String>>> bossOfByKey;
    {
      // The lists are copied out under the read lock so that the users can be built below without
      // holding it.
      TovReadLock lock(State.Model.DataLock);
      for (const TovRole& role : State.Model.RoleTable())
        if (role.Active) bossOfByKey[role.KeyName].push_back(role.BossOf);
    }

    const TValueName kLocked(u"Locked"), kMail(u"eMail"), kRoles(u"Roles"), kPassword(u"Password"), kSalt(u"Salt");
    const Variant kTrue(true), kEmpty(u""), kNil(u"nil");
    TovUsers users(nodes.size());
    // Views of users' SORTL: the table is never resized below.
    std::unordered_set<StringView> activeNames;
    activeNames.reserve(nodes.size());
    int active = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      TovUser& user = users[i];
      if (nodes[i].HasChildNodes) continue;  // a folder: locked, inactive, nothing else
      TProperties& values = nodes[i].Properties;
      user.SORTL = UpperCaseStr(nodes[i].Node.Name);
      // A duplicate is only reported: it stays in the table, and a lookup by name finds the first
      // active one. The check sits before the moves below because the message needs RelKey.
      if (activeNames.contains(user.SORTL))
        State.Log(ovLog_Warning, u"duplicate user definition found (" + nodes[i].Node.RelKey + u")");
      user.Name = std::move(nodes[i].Node.Name);
      user.Key = std::move(nodes[i].Node.RelKey);
      String scratch;
      user.Locked = Value(values, kLocked, kTrue).AsBoolean();
      // FindUserLocked looks e-mail addresses up in lower case, so they must be stored that way.
      user.eMail = LowerCaseStr(TextOf(Value(values, kMail, kEmpty), scratch));
      // This view may point into scratch or into values, so it is copied to RolesStr before the
      // salt reuses scratch and before values is moved away.
      const StringView roles = TextOf(Value(values, kRoles, kEmpty), scratch);
      user.RolesStr.reserve(roles.size() + 1);
      user.RolesStr.append(roles).push_back(u',');
      user.Password = Value(values, kPassword, kNil).AsString();
      user.HashSalt = ov::StringToAnsi(TextOf(Value(values, kSalt, kEmpty), scratch));
      user.Roles = ov::SortedRoleList(user.RolesStr);
      TStringList boss;
      boss.SetSorted(true);
      boss.SetDuplicates(dupIgnore);
      // Merges the BossOf lists of the user's active roles without duplicates: one role with X and
      // Y and another with Y and Z give X, Y, Z. Entries that name no active role add nothing.
      for (const String& entry : user.Roles) {
        const auto it = bossOfByKey.find(entry);
        if (it == bossOfByKey.end()) continue;
        for (const std::vector<String>& bossOf : it->second)
          for (const String& b : bossOf) boss.Add(b);
      }
      for (int b = 0; b < boss.Count(); ++b) user.BossOfRoles.push_back(boss[b]);
      // Must follow the last read from values, since the move takes its contents away.
      user.Properties = std::move(values);
      user.Active = !user.Locked;
      if (user.Active) {
        ++active;
        activeNames.insert(user.SORTL);
      }
    }
    {
      TovWriteLock lock(State.Model.DataLock);
      // As with the roles, the previous table comes back in users and is destroyed after the lock
      // is released.
      State.Model.ReplaceUsers(users);
    }
    return ov::IntToStr(active) + u" user" + Plural(active) + u" loaded";
  });
}
