// The SQLite driver of the data-access layer (see ovDatabase.h).
//
// The file is opened read-write and created when missing (its folder must
// exist), in WAL mode with synchronous=NORMAL: a committed write survives a
// crash of the process; a power loss may cost the last commits, never the
// file. Waiting for another writer's lock counts against the command
// time-out, and so does running a statement. Prepared statements are kept
// per connection and reused.
#pragma once

#include <memory>

#include "platform/ovDatabase.h"

namespace ov::platform {

// Raises DbError when the file cannot be opened or set up.
std::unique_ptr<DbConnection> OpenSqliteConnection(const DbSettings& settings);

}  // namespace ov::platform
