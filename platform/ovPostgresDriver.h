// The PostgreSQL driver of the data-access layer (see ovDatabase.h), on libpq.
//
// Settings go to libpq as separate keywords, never joined into one string.
// Values travel as parameters in text form with their type left to the
// server, so a value fits whatever column it meets.
//
// Every wait for the server has a deadline of the client's own, since a
// server that stopped (a frozen host, a network that drops packets) still
// has its socket acknowledged and answers nothing: a connect the connection
// time-out, a statement, commit or ping the command time-out and two seconds
// (the server's statement_timeout, the same command time-out, ends a slow
// statement first and keeps the connection). At the deadline, or at the cut
// of CutDatabaseWaits, the connection is closed at once, without a cancel
// request, and the call raises DbError; a commit cut short so says that
// whether it was committed is unknown. A connection the server closed is
// reported as lost (DbConnectionLost); it is not opened again here.
#pragma once

#include <memory>

#include "platform/ovDatabase.h"

namespace ov::platform {

// Raises DbError when the server cannot be reached or refuses the login.
std::unique_ptr<DbConnection> OpenPostgresConnection(const DbSettings& settings);

}  // namespace ov::platform
