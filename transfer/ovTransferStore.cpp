#include "transfer/ovTransferStore.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "base/system/ovDateTime.h"
#include "base/system/ovToolsEvo2.h"
#include "platform/ovDatabase.h"

namespace ov {

namespace {

constexpr StringView kTree = u"TREE";

// The subtree of :ROOTID: its node and every node below it.
String SubtreeCte(StringView Table) {
  return u"WITH RECURSIVE sub(ID) AS (SELECT ID FROM " + String(Table) +
         u" WHERE ID = :ROOTID UNION SELECT c.ID FROM " + String(Table) +
         u" c JOIN sub s ON c.PARENTID = s.ID WHERE c.DATATYPE = :TREE) ";
}

// "yyyy-mm-dd hh:nn:ss.zzz", the text the data-access objects write for a
// date, whatever the locale's separators.
std::string DateText(TDateTime Value) {
  int y, m, d, h, n, sec, ms;
  DecodeDate(Value, y, m, d);
  DecodeTime(Value, h, n, sec, ms);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, m, d, h, n, sec, ms);
  return text;
}

}  // namespace

TransferStore::TransferStore(TovConfigManager& Cm) : FCm(Cm), FLock(Cm.DatabaseLock) {
  FCm.CheckTableName();
  FTransaction = std::make_unique<ov::AdoTransaction>(FCm.AttachedConnection(), true);
  const std::string table = ov::StringToUtf8(FCm.CfgTabName);
  FInsert = "INSERT INTO " + table + " (ID,PARENTID,KEYNAME,DATATYPE,KEYVALUE) VALUES (:ID,:PARENTID,:KEYNAME,:DATATYPE,"
            ":KEYVALUE)";
  FInsertStamped = "INSERT INTO " + table +
                   " (ID,PARENTID,KEYNAME,DATATYPE,KEYVALUE,CHANGEUSER,CHANGEDATE) VALUES (:ID,:PARENTID,:KEYNAME,"
                   ":DATATYPE,:KEYVALUE,:CHANGEUSER,:CHANGEDATE)";
}

void TransferStore::Insert(StringView Id, StringView ParentId, StringView Name, StringView DataType, StringView Text,
                           const TChangeStamp& Stamp) {
  // Straight to the connection, the statement text made once: an import
  // inserts a row per value, and the command object's parameter handling
  // would cost more than the insert itself.
  using ov::platform::DbParam;
  using ov::platform::DbValue;
  const DbParam params[] = {
      {"ID", DbValue(ov::StringToUtf8(Id))},
      {"PARENTID", DbValue(ov::StringToUtf8(ParentId))},
      {"KEYNAME", DbValue(ov::StringToUtf8(Name))},
      {"DATATYPE", DbValue(ov::StringToUtf8(DataType))},
      {"KEYVALUE", DbValue(ov::StringToUtf8(Text))},
      {"CHANGEUSER", DbValue(ov::StringToUtf8(Stamp.User))},
      {"CHANGEDATE", DbValue(Stamp.Apply ? DateText(Stamp.Date) : std::string())}};
  try {
    FCm.AttachedConnection().Handle().Exec(Stamp.Apply ? FInsertStamped : FInsert,
                                           ov::platform::DbParams(params, Stamp.Apply ? 7 : 5));
  } catch (const ov::platform::DbError& e) {
    throw EDatabaseError(std::string_view(e.what()));
  }
}

TransferStore::~TransferStore() = default;

void TransferStore::Commit() { FTransaction->Commit(); }

std::uint64_t TransferStore::WriteCount() { return FCm.AttachedConnection().Handle().ExecCount(); }

TransferStore::TChangeStamp TransferStore::Stamp(StringView User, TDateTime Date, bool EvenWithoutUser) const {
  if (FCm.TableStructureType() != TST_V2 || (User.empty() && !EvenWithoutUser)) return {};
  return {true, String(User), Date};
}

std::vector<TransferStore::Row> TransferStore::ToRows(const std::vector<TovConfigManager::TRow>& Rows) const {
  std::vector<Row> rows;
  rows.reserve(Rows.size());
  for (const TovConfigManager::TRow& r : Rows)
    rows.push_back({r.Id, r.KeyName, r.DataType, r.KeyValue, r.ChangeUser, ov::ToolboxTrim(r.DataType) == kTree});
  return rows;
}

TransferStore::Node TransferStore::Child(const Node& Parent, StringView Name, const TChangeStamp& Stamp) {
  const String name = Name.empty() ? String(u"Unnamed") : String(Name);
  if (!Parent.Fresh) {
    std::vector<TovConfigManager::TRow> rows = FCm.FindNamedRows(Parent.Id, name, TovConfigManager::TRowKind::Node);
    if (rows.empty()) {
      HoldNode(Parent, name);
      rows = FCm.FindNamedRows(Parent.Id, name, TovConfigManager::TRowKind::Node);
    }
    if (!rows.empty()) return {rows.front().Id, false};
  }
  const TIdType id = TovTools::CreateId();
  Insert(id, Parent.Id, name, kTree, u"", Stamp);
  return {id, true};
}

std::vector<TransferStore::Row> TransferStore::Rows(const Node& Parent) {
  if (Parent.Fresh) return {};
  const bool v2 = FCm.TableStructureType() == TST_V2;
  return ToRows(FCm.QueryRows(u"SELECT ID,KEYNAME,DATATYPE,KEYVALUE" + String(v2 ? u",CHANGEUSER" : u"") + u" FROM " +
                                  FCm.CfgTabName +
                                  (Parent.Id.empty() ? u" WHERE (PARENTID = :PARENTID OR PARENTID IS NULL)"
                                                     : u" WHERE PARENTID = :PARENTID"),
                              {{u"PARENTID", Variant(Parent.Id)}}));
}

std::vector<TransferStore::Row> TransferStore::Values(const Node& Parent, StringView Name) {
  if (Parent.Fresh) return {};
  return ToRows(FCm.FindNamedRows(Parent.Id, Name, TovConfigManager::TRowKind::Value));
}

void TransferStore::HoldNode(const Node& Parent, StringView Key) {
  if (Parent.Fresh || FCm.HoldParent(*FTransaction, Parent.Id)) return;
  throw Exception(u"node " + String(Key) + u" was deleted while it was written");
}

TIdType TransferStore::InsertValue(const Node& Parent, StringView Name, StringView DataType, StringView Text,
                                   const TChangeStamp& Stamp) {
  const TIdType id = TovTools::CreateId();
  Insert(id, Parent.Id, Name, DataType, Text, Stamp);
  return id;
}

bool TransferStore::UpdateValue(StringView Id, StringView Name, StringView DataType, StringView Text,
                                const TChangeStamp& Stamp) {
  return FCm.UpdateValueRow(Id, Name, DataType, Text, Stamp) > 0;
}

void TransferStore::DeleteRow(StringView Id) {
  FCm.Execute(u"DELETE FROM " + FCm.CfgTabName + u" WHERE ID = :ID", {{u"ID", Variant(Id)}});
}

std::vector<TIdType> TransferStore::LockRows(const TIdType& Root, bool SubNodes) {
  const String& table = FCm.CfgTabName;
  // The root's node and the rows below it; with SubNodes those below every
  // node of its subtree. Nodes come first, each kind in id order: writers
  // hold a node before they lock a row below it, and several nodes in id
  // order, so that none of them deadlocks with this.
  const String rows = SubNodes ? SubtreeCte(table) + u"SELECT t.ID,t.DATATYPE FROM " + table +
                                     u" t WHERE t.ID IN (SELECT ID FROM sub) OR t.PARENTID IN (SELECT ID FROM sub)"
                               : u"SELECT t.ID,t.DATATYPE FROM " + table +
                                     u" t WHERE t.ID = :ROOTID OR (t.PARENTID = :ROOTID AND NOT t.DATATYPE = :TREE)";
  const String read = rows + u" ORDER BY CASE WHEN t.DATATYPE = :TREE THEN 0 ELSE 1 END, t.ID";
  // The held nodes as Sql finds them, sorted; empty when Root is not among them.
  const auto nodes = [&](const String& Sql) {
    std::vector<TIdType> held;
    bool root = false;
    for (const TovConfigManager::TRow& row :
         FCm.QueryRows(Sql, {{u"ROOTID", Variant(Root)}, {u"TREE", Variant(kTree)}})) {
      root = root || row.Id == Root;
      if (row.Id == Root || (SubNodes && ov::ToolboxTrim(row.DataType) == kTree)) held.push_back(row.Id);
    }
    if (!root) held.clear();
    std::sort(held.begin(), held.end());
    return held;
  };
  if (!FCm.UsePostgresSql()) return nodes(read);
  const String lock = read + u" FOR UPDATE OF t";
  constexpr int kFreshStarts = 8;
  for (int start = 0;; ++start) {
    ov::AdoTransaction locks(FCm.AttachedConnection(), true);
    std::vector<TIdType> held = nodes(lock);
    if (held.empty()) return held;
    // A statement sees what was committed when it began: nodes and values
    // that writers added below a node while this waited for it show only in
    // the next one. New nodes are locked from a fresh start, all in id order
    // again, as locking them after the others could deadlock with a writer
    // of several nodes (which the database would then break by failing one
    // of the two); values below held nodes are taken as they come, since no
    // writer can add one any more.
    const bool fresh = start + 1 < kFreshStarts;
    if (fresh && nodes(read) != held) continue;
    for (;;) {
      std::vector<TIdType> again = nodes(lock);
      if (again == held) {
        locks.Commit();
        return held;
      }
      if (fresh) break;
      held = std::move(again);
    }
  }
}

void TransferStore::DeleteSubtree(const TIdType& Root) {
  FCm.Execute(SubtreeCte(FCm.CfgTabName) + u"DELETE FROM " + FCm.CfgTabName +
                  u" WHERE ID IN (SELECT ID FROM sub) OR PARENTID IN (SELECT ID FROM sub)",
              {{u"ROOTID", Variant(Root)}, {u"TREE", Variant(kTree)}});
}

void TransferStore::DeleteValues(const TIdType& Node) {
  FCm.Execute(u"DELETE FROM " + FCm.CfgTabName + u" WHERE PARENTID = :PARENTID AND NOT(DATATYPE = :DATATYPE)",
              {{u"PARENTID", Variant(Node)}, {u"DATATYPE", Variant(kTree)}});
}

void TransferStore::ForgetNodes(TovConfigManager& Cm, const std::vector<TIdType>& Ids) {
  const std::unordered_set<TIdType> gone(Ids.begin(), Ids.end());
  std::lock_guard<std::recursive_mutex> lock(Cm.CacheLock);
  for (const TIdType& id : gone)
    for (std::size_t index : Cm.SlotsOfId(id)) Cm.FreeSlot(index);
  // A deleted class node is created again at its next use.
  for (const TIdType* id : {&Cm.FKId_ClassesStyleIcons, &Cm.FKId_ClassesContextHelpSys, &Cm.FKId_ClassesContextHelpCus,
                            &Cm.FKId_ClassesStatus, &Cm.FKId_ClassesLocale})
    if (gone.contains(*id)) Cm.FClassIdsLoaded = false;
}

String TransferStore::TypeWordOf(const Variant& Value) {
  return ov::Copy(TovTypes::GetVarTypeStr(Value.Dereference().VarType()), 1, 8);
}

}  // namespace ov
