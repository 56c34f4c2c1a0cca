/*
 * Builds one numbered tree as load-file lines, as exchange XML or as rows inserted straight into
 * ov_configuration, and counts how many of its values a database holds. A node's number alone
 * fixes its group, its name and its two values, so the text forms and the counting query agree
 * without sharing any state.
 */
#include "support/ovLargeTree.h"

namespace ov::test {

namespace {

constexpr int kGroupSize = 100;

// Integer division puts a hundred nodes in a group: 0 to 99 give g0, 250 gives g2 and 29999 gives
// g299.
std::string Group(int Node) { return std::string("g").append(std::to_string(Node / kGroupSize)); }

}  // namespace

std::string LargeTreeLoadLines(const std::string& Root) {
  std::string lines;
  for (int i = 0; i < kLargeTreeNodes; ++i) {
    const std::string node = Root + "/" + Group(i) + "/n" + std::to_string(i) + "\t";
    lines.append(node).append("A\tINT\t").append(std::to_string(i)).append("\n");
    lines.append(node).append("B\tSTRING\tv").append(std::to_string(i)).append("\n");
  }
  return lines;
}

std::string LargeTreeNodeElements() {
  std::string elements;
  for (int i = 0; i < kLargeTreeNodes; ++i) {
    // A multiple of the group size opens a group and first closes the one before it; node 0 has
    // none to close, and the last group is closed by the return.
    if (i % kGroupSize == 0) {
      if (i > 0) elements += "</Node>";
      elements.append("<Node Name=\"").append(Group(i)).append("\">");
    }
    const std::string n = std::to_string(i);
    elements.append("<Node Name=\"n").append(n).append("\"><Property Name=\"A\" DataType=\"INT\">").append(n);
    elements.append("</Property><Property Name=\"B\" DataType=\"STRING\">v").append(n).append("</Property></Node>");
  }
  return elements + "</Node>";
}

void MakeLargeTreeNodes(ov::platform::DbConnection& Db, const std::string& RootId, int Count) {
  // Numbers 0 ... Count - 1 in a form both engines read.
  const std::string numbers = "WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM s WHERE i + 1 < " +
                              std::to_string(Count) + ") ";
  const ov::platform::DbParam root[] = {{"ROOT", RootId}};
  // A group is made for each i whose first node exists: with Count 250, the numbers 0, 100 and 200
  // lie below it, which gives g0 to g2. The groups go in first because the nodes name them as
  // parents.
  Db.Exec(numbers +
              "INSERT INTO ov_configuration (ID, PARENTID, KEYNAME, DATATYPE, KEYVALUE) "
              "SELECT 'LTG' || i, :ROOT, 'g' || i, 'TREE', '' FROM s WHERE i * " +
              std::to_string(kGroupSize) + " < " + std::to_string(Count),
          root);
  Db.Exec(numbers +
          "INSERT INTO ov_configuration (ID, PARENTID, KEYNAME, DATATYPE, KEYVALUE) "
          "SELECT 'LTN' || i, 'LTG' || (i / " +
          std::to_string(kGroupSize) + "), 'n' || i, 'TREE', '' FROM s");
}

std::int64_t LargeTreeValuesStored(ov::platform::DbConnection& Db, const std::string& RootId) {
  const ov::platform::DbParam root[] = {{"ROOT", RootId}};
  // Values are checked against the name of their own node: below n17 only A with 17 and B with v17
  // count, as substr drops the n. A complete tree gives kLargeTreeValues.
  return Db
      .Query("SELECT count(DISTINCT v.ID) AS N FROM ov_configuration g "
             "JOIN ov_configuration n ON n.PARENTID = g.ID AND n.DATATYPE = 'TREE' "
             "JOIN ov_configuration v ON v.PARENTID = n.ID "
             "WHERE g.PARENTID = :ROOT AND g.DATATYPE = 'TREE' AND ("
             "(v.KEYNAME = 'A' AND v.DATATYPE = 'INT' AND n.KEYNAME = 'n' || v.KEYVALUE) OR "
             "(v.KEYNAME = 'B' AND v.DATATYPE = 'STRING' AND v.KEYVALUE = 'v' || substr(n.KEYNAME, 2)))",
             root)
      .Int(0, "N");
}

std::string LargeTreeNodeId(ov::platform::DbConnection& Db, const std::string& Name) {
  const ov::platform::DbParam name[] = {{"NAME", Name}};
  return Db.Query("SELECT ID FROM ov_configuration WHERE KEYNAME = :NAME AND DATATYPE = 'TREE'", name).Text(0, "ID");
}

LockTableSettings ReadLockTableSettings(ov::platform::DbConnection& Db) {
  // current_setting returns text, hence the casts.
  const auto row = Db.Query(
      "SELECT CAST(current_setting('max_locks_per_transaction') AS integer) AS L, "
      "CAST(current_setting('max_connections') AS integer) AS C");
  return {static_cast<int>(row.Int(0, "L")), static_cast<int>(row.Int(0, "C"))};
}

}  // namespace ov::test
