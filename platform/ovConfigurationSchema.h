// The table that holds the configuration tree, one row per node or value:
// ID varchar(32) primary key, PARENTID varchar(32) (empty at the top; NULL
// from other writers), KEYNAME, DATATYPE varchar(8), KEYVALUE, DIMENSION,
// CHANGEUSER, CHANGEDATE. Besides the key, two indexes serve the lookups:
// (PARENTID, DATATYPE) for listings and (PARENTID, folded KEYNAME) for names
// without regard to case - COLLATE NOCASE on SQLite (ASCII letters), upper()
// on PostgreSQL; the caller confirms other letters with its own fold.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/ovDatabase.h"

namespace ov::platform {

inline constexpr std::string_view kConfigurationTable = "ov_configuration";

// The statements that create the table and its indexes when missing, in
// order. Table must be a plain name (letters, digits, "_", not starting with
// a digit, at most 48 characters); anything else raises DbError, since it
// becomes part of the SQL. Pure; safe from any thread.
std::vector<std::string> ConfigurationSchema(DbEngine engine, std::string_view table = kConfigurationTable);

// Looks the table and its indexes up in Connection's catalogue (on
// PostgreSQL in the current schema), which locks no table, and runs the
// statements of ConfigurationSchema for those missing in one write
// transaction; nothing more when none is: an open transaction that writes
// the table (a load) holds up neither the look nor the return. Objects that
// exist are kept, so applying it again changes nothing. On PostgreSQL the
// transaction holds a key lock, so that daemons starting together do not
// collide in the catalogue. Raises DbError; nothing is left half-made.
void ApplyConfigurationSchema(DbConnection& connection, std::string_view table = kConfigurationTable);

}  // namespace ov::platform
