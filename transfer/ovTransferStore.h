// The store work of the transfer operations on TovConfigManager's own
// connection: one write transaction held for a whole import or tree deletion,
// node lookup and creation, value rows read per node and written, and the key
// cache cleared after a deletion.
//
// A TransferStore holds the object's DatabaseLock and an open write
// transaction from construction to destruction, so other threads wait for the
// whole unit of work and no statement of theirs can join it. REQUIRES: one
// thread; what that thread calls on the object meanwhile (Import's callback)
// joins this transaction, and may change rows the caller has read
// (WriteCount tells). Statements raise Exception (EDatabaseError); the
// destructor rolls back unless Commit ran, and never raises.
#pragma once

#include <memory>
#include <string>
#include <mutex>
#include <vector>

#include "config/ovConfigManager.h"

namespace ov {

class TransferStore {
 public:
  using TChangeStamp = TovConfigManager::TChangeStamp;

  // A row below a node as read.
  struct Row {
    TIdType Id;
    String Name;
    String DataType;
    String Text;
    String User;
    bool Node = false;
  };

  // A node of the tree; Fresh when this transaction created it, so that no
  // other process can see it or write below it yet.
  struct Node {
    TIdType Id;  // "" for the root of the tree
    bool Fresh = false;
  };

  explicit TransferStore(TovConfigManager& Cm);
  ~TransferStore();
  TransferStore(const TransferStore&) = delete;
  TransferStore& operator=(const TransferStore&) = delete;

  void Commit();
  // Moves whenever a statement writes on the connection: two readings tell
  // whether anything was written in between.
  std::uint64_t WriteCount();

  // The change columns of a row written with User and Date: applied on the
  // TST_V2 layout when User is not empty, or always with EvenWithoutUser
  // (as the object writes its own rows while tracking changes).
  TChangeStamp Stamp(StringView User, TDateTime Date, bool EvenWithoutUser) const;

  // The child node Name (a decoded name; "" is named "Unnamed" as the
  // object's walk names it) of Parent, created with Stamp when missing.
  // Below a fresh parent nothing is looked up: the caller asks once per
  // name. Raises when Parent is no longer a node.
  Node Child(const Node& Parent, StringView Name, const TChangeStamp& Stamp);

  // Every row whose parent is Parent, nodes and values.
  std::vector<Row> Rows(const Node& Parent);
  // The value rows named Name (our fold) below Parent.
  std::vector<Row> Values(const Node& Parent, StringView Name);
  // Holds Parent until the transaction ends, as every creator of a row below
  // it does (TovConfigManager::HoldParent): afterwards no other process adds
  // a row below it or deletes it. A no-op for a fresh parent. Raises "node
  // <Key> was deleted while it was written" when Parent is not (or no
  // longer) a node row.
  void HoldNode(const Node& Parent, StringView Key);

  // The new row's id.
  TIdType InsertValue(const Node& Parent, StringView Name, StringView DataType, StringView Text,
                      const TChangeStamp& Stamp);
  // False when the row is gone.
  bool UpdateValue(StringView Id, StringView Name, StringView DataType, StringView Text, const TChangeStamp& Stamp);
  void DeleteRow(StringView Id);

  // Holds Root's node and its values, with SubNodes also every node below
  // it and theirs, against every other writer until the transaction ends:
  // on PostgreSQL the rows are locked (FOR UPDATE), taking in nodes that
  // writers added meanwhile, after which no row can be added below them;
  // SQLite's write transaction holds the whole file. The ids of the held
  // nodes (Root's alone without SubNodes), sorted; empty when Root is no
  // longer a row.
  std::vector<TIdType> LockRows(const TIdType& Root, bool SubNodes);
  // Deletes Root's node and every row below it. After LockRows (Root,
  // true) these are exactly the rows held.
  void DeleteSubtree(const TIdType& Root);
  // Deletes the values of Node, its child nodes spared.
  void DeleteValues(const TIdType& Node);

  // Frees every cache slot that holds one of Ids (outside a TransferStore,
  // after the commit). Takes CacheLock.
  static void ForgetNodes(TovConfigManager& Cm, const std::vector<TIdType>& Ids);
  // The type word the object writes for Value ("UCS2STR", "INT", ...).
  static String TypeWordOf(const Variant& Value);

 private:
  std::vector<Row> ToRows(const std::vector<TovConfigManager::TRow>& Rows) const;
  void Insert(StringView Id, StringView ParentId, StringView Name, StringView DataType, StringView Text,
              const TChangeStamp& Stamp);

  TovConfigManager& FCm;
  std::unique_lock<std::recursive_mutex> FLock;
  std::unique_ptr<ov::AdoTransaction> FTransaction;
  std::string FInsert, FInsertStamped;  // the insert statements, without and with the change columns
};

}  // namespace ov
