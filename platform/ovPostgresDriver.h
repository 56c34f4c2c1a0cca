// The PostgreSQL driver of the data-access layer (see ovDatabase.h), on libpq.
//
// Settings go to PQconnectdbParams as separate keywords, never joined into
// one string. Values travel through PQexecParams in text form with their type
// left to the server, so a value fits whatever column it meets. A connection
// the server dropped is reported as lost; it is not re-opened here.
#pragma once

#include <memory>

#include "platform/ovDatabase.h"

namespace ov::platform {

// Raises DbError when the server cannot be reached or refuses the login.
std::unique_ptr<DbConnection> OpenPostgresConnection(const DbSettings& settings);

}  // namespace ov::platform
