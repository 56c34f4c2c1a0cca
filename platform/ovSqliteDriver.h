// The SQLite driver of the data-access layer (see ovDatabase.h).
//
// The file is opened read-write, in WAL mode with synchronous=NORMAL: a
// committed write survives a crash of the process; a power loss may cost the
// last commits, never the file. A missing file fails the open ("...: it does
// not exist") unless DbSettings::CreateDatabase asks for it to be made (its
// folder must exist). Waiting for another writer's lock counts against the
// command time-out, and so does running a statement; CutDatabaseWaits ends
// both. Prepared statements are kept per connection and reused.
//
// The file must stay where it was opened: a write transaction whose file is
// no longer the one at its path (deleted, moved away or replaced) is rolled
// back instead of committed, and a write outside a transaction is refused;
// should the file go between that check and the commit, the commit raises
// all the same. Ping then answers false, and Superseded true once another
// file stands at the path. While a connection of this process still holds a
// file that was replaced at its path, no connection opens the new one (the
// open raises "SQLite: the database file <path> was replaced while open:
// reopening it"): the write-ahead log and its index are named after the
// path, and the old file's would be taken for the new one's. Its owners
// close the old connections and open anew.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/ovDatabase.h"

namespace ov::platform {

// Raises DbError when the file cannot be opened or set up.
std::unique_ptr<DbConnection> OpenSqliteConnection(const DbSettings& settings);

// --- The files a claim admits (see ovOwnerClaim.h) ------------------------------
//
// A file put at a database's path in place of the open one may be another
// process's database. While claims of this process admit files at Path, a
// connection opens at Path only a file one of them admits (device and
// inode): any other one found there is refused before anything of it is
// read or written
// ("SQLite: the database file <path> was replaced; the file now there is
// opened once this process holds its claim on it"). Paths are compared
// after lexical normalisation. Safe from any thread; nothing raises but
// std::bad_alloc.

struct SqliteFileId {
  dev_t Dev = 0;
  ino_t Ino = 0;
  bool operator==(const SqliteFileId&) const = default;
};

// The claim Claim (any address that tells claims apart) admits File at Path
// (nullopt: no file at all) until its next call for Path or its
// EndSqliteAdmission.
void AdmitSqliteFile(const std::string& path, const void* claim, std::optional<SqliteFileId> file);
// Claim admits nothing at Path any more; with no claim left there, every
// file opens at Path again.
void EndSqliteAdmission(const std::string& path, const void* claim);
// The claim Claim will not take up File, found at Path (Why says why, in
// words that complete "the file now there is not opened: "): a connection
// that finds File at Path is refused with Why, as long as File is not
// admitted.
void RefuseSqliteFile(const std::string& path, const void* claim, SqliteFileId file, const std::string& why);
// Closes Fd, a descriptor of File, unless a connection of this process holds
// File open (closing any descriptor of a file drops the process's POSIX
// locks on it, SQLite's among them); true when it was closed.
bool CloseUnlessSqliteHoldsIt(SqliteFileId file, int fd) noexcept;

// --- The identity of a database --------------------------------------------------
//
// A random identifier (32 hexadecimal digits) made once per database and kept
// in it, in the one row of the table ovkelsrv_identity: copies of the file
// (a backup) carry it, other databases do not. A table of its own, since
// other programs read the configuration table and SQLite's header fields.

// The identity of the SQLite database Connection is open on; when it has
// none yet, makes it first in one write transaction (processes that make it
// at once agree on the first one's) and moves it into the file itself as far
// as readers let the write-ahead log be checkpointed. Raises DbError.
std::string SqliteIdentity(DbConnection& connection);
// The identity kept in the file Fd is open on, read from that file alone,
// never through a write-ahead log (the one at its path may belong to
// another file), without a lock and without closing Fd; nullopt when it
// holds none. Raises DbError when the file cannot be read as a SQLite
// database (also for the moment another process writes the pages read).
// Safe from any thread.
std::optional<std::string> ReadSqliteIdentity(int fd);

}  // namespace ov::platform
