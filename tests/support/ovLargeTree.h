// Test helper: a tree of the size that one load or import may write in one
// transaction on a PostgreSQL server with default settings, far more rows
// than its shared lock table holds locks: kLargeTreeNodes nodes "n<i>" in
// groups "g<i / 100>" below a root node, each holding the values A (INT, i)
// and B (STRING, "v<i>").
#pragma once

#include <cstdint>
#include <string>

#include "platform/ovDatabase.h"

namespace ov::test {

inline constexpr int kLargeTreeNodes = 30000;
inline constexpr int kLargeTreeValues = 2 * kLargeTreeNodes;

// The lines of an ovkelsrv-setup load file of the tree below Root (a
// visible key such as "/orven/Load").
std::string LargeTreeLoadLines(const std::string& Root);
// The Node elements of an exchange document of the tree, for a Content
// element of the root.
std::string LargeTreeNodeElements();
// Makes the groups and the nodes n0 ... n<Count - 1>, without values, below
// the node RootId of ov_configuration, in two statements. Raises DbError.
void MakeLargeTreeNodes(ov::platform::DbConnection& Db, const std::string& RootId, int Count);
// The value rows below the node RootId that hold what the tree says, each
// counted once. Raises DbError.
std::int64_t LargeTreeValuesStored(ov::platform::DbConnection& Db, const std::string& RootId);
// The id of the node Name, the one node of that name in ov_configuration.
std::string LargeTreeNodeId(ov::platform::DbConnection& Db, const std::string& Name);
// The settings that size a PostgreSQL server's shared lock table.
struct LockTableSettings {
  int LocksPerTransaction = 0;  // max_locks_per_transaction
  int Connections = 0;          // max_connections
};
LockTableSettings ReadLockTableSettings(ov::platform::DbConnection& Db);

}  // namespace ov::test
