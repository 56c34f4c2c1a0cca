// Claims on numbers, held by the database itself for as long as the claimer
// runs, so that processes sharing one database never use the same number at
// once (whatever machine or runtime folder they start from).
//
// A claim names a space (a text: the set of numbers it belongs to) and a
// number in it.
// - PostgreSQL: a session-level advisory lock, pg_try_advisory_lock(key,
//   number) with key a fixed 31-bit number of the space's text, held on a
//   connection of the claim's own. The server drops it when that connection
//   ends, also when the process dies or the server restarts.
// - SQLite: an open-file-description lock (F_OFD_SETLK) on one byte of the
//   database file itself, at 2^32 + (the low 16 bits of the key) * 65536 +
//   number, far from the bytes SQLite locks there (from 2^30 on, 512 of
//   them). The lock goes with the file, not with a name of it: a symbolic
//   link, a second hard link, a bind mount, another runtime folder or mount
//   namespace all meet on it, no folder needs to be writable by every
//   daemon, and a file put at the path in place of the database (a backup)
//   comes unclaimed. The kernel drops the lock when the claim lets go or the
//   process dies. The database file is never made here.
//   The first file the claim holds is the database it opened: it learns
//   that database's identity (SqliteIdentity, ovSqliteDriver.h; made when
//   the database has none, the one write a claim makes). Of a file put at
//   the path later, it takes up only a copy of that database (the same
//   identity, read from the file alone): another installation's database,
//   a database without an identity or a file that is no database is never
//   taken up, and the claim keeps what it holds, as while nothing is there.
//   While the claim holds a file, the SQLite connections of the process open
//   that file only at the path (AdmitSqliteFile, ovSqliteDriver.h): a file
//   put there in its place is taken up once the claim holds it, and never
//   when another claim does. The claim keeps the byte of the file it holds
//   while nothing it can lock stands at the path (the file deleted or moved
//   away, maybe to another daemon's path), and that of a file replaced at
//   the path as long as a SQLite connection of the process holds that file
//   (also when another claim holds the file now there): so no file this
//   process may still write comes unclaimed, and several files may be
//   locked at once. Closing any descriptor of a file
//   drops every POSIX lock the process holds on it, SQLite's included: so
//   the claim closes a file it no longer holds (and with it the byte) at
//   the first Keep that finds no SQLite connection of the process holding
//   it. Release (or end) the claim only once no SQLite connection of the
//   process to those files is left.
//
// A claim object serves one thread at a time (REQUIRES: external
// synchronization); two objects, also in one process, exclude each other like
// two processes. Nothing raises but std::bad_alloc.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ovDatabase.h"

namespace ov::platform {

enum class OwnerClaimState {
  Held,         // this claim holds the number
  Taken,        // another claim holds it
  Unreachable,  // the database (its server or its file) cannot be reached; Error says why
  Foreign       // SQLite: the file at the path is not the database opened, nor a copy of it, and is not
                // taken up; the claim keeps what it holds. Error says why
};

class OwnerClaim {
 public:
  // A claim of Number in Space on the database Settings name (a SQLite file
  // as an absolute path); takes nothing yet.
  OwnerClaim(DbSettings settings, std::string space, std::uint16_t number);
  // Lets the claim go. Never raises.
  ~OwnerClaim();
  OwnerClaim(const OwnerClaim&) = delete;
  OwnerClaim& operator=(const OwnerClaim&) = delete;

  // Takes the claim without waiting, or makes sure it still stands.
  // SQLite: a claim taken stands while the file the database's path leads
  // to (links followed) is the one whose byte it holds (device and inode),
  // and also while nothing it can lock or read as a database is there
  // (Held; Unreachable, with the reason, for a claim that holds no file);
  // when a copy of the database opened is there now (a backup put back),
  // the claim takes the new one's byte (Held, or Taken when another claim
  // holds it) and lets the old one's go once no SQLite connection of the
  // process holds it; any other database there gives Foreign, every time it
  // is looked at, and a file that cannot be read as a database counts as
  // nothing there unless another claim holds it (Taken). The first Keep
  // that holds a file also learns the database's identity; until one has
  // (a failure to read or make it, in IdentityError), no file put at the
  // path counts as a copy.
  // PostgreSQL: a claim taken asks the server over its connection whether it
  // still answers (one round trip; a server that does not answer is given up
  // after the command time-out plus 2 s); while the server counts as silent
  // (DbServerSilence) it asks nothing and keeps its connection, and the
  // number, unless the server has closed it. When the connection is lost,
  // the claim connects anew and takes the number again. A number that the
  // claim's lost connection still holds on the server (the server has not
  // yet noticed the loss) counts as Held: nobody else can take it, and a
  // later Keep takes it over once that connection ends. A claim that found its number
  // taken keeps its connection for the next Keep, until Release.
  OwnerClaimState Keep();
  // Lets the claim go at once (a later Keep takes it again); closes the
  // database files a SQLite claim opened. Never raises.
  void Release() noexcept;

  // Why the last Keep gave Unreachable or Foreign.
  const std::string& Error() const noexcept { return FError; }
  // SQLite: the identity of the database opened; empty until learnt.
  const std::string& Identity() const noexcept { return FIdentity; }
  // Why the identity has not been learnt yet; empty once it has.
  const std::string& IdentityError() const noexcept { return FIdentityError; }
  // The database in words, for messages (DbLocation).
  std::string Where() const { return DbLocation(FSettings); }
  std::uint16_t Number() const noexcept { return FNumber; }

 private:
  // A connection of the server as pg_stat_activity tells it apart.
  struct Backend {
    std::int64_t Pid = 0;
    std::string Started;
  };

  OwnerClaimState KeepOnServer();
  OwnerClaimState KeepInFile();
  OwnerClaimState ClaimFileAtPath();
  std::optional<std::string> NoCopyOfTheDatabase(int fd);
  void LearnIdentity();
  void CloseFilesNoLongerNeeded() noexcept;
  void LetFileGo() noexcept;
  bool StillHeldBy(const Backend& backend);
  OwnerClaimState Unreachable(std::string error);

  const DbSettings FSettings;
  const std::int32_t FSpaceKey;
  const std::uint16_t FNumber;
  std::string FError;
  // PostgreSQL: the claim's connection, whether the number is locked on it,
  // and the connection that last held it.
  std::unique_ptr<DbConnection> FConnection;
  bool FLockedHere = false;
  std::optional<Backend> FHolder;
  // SQLite: the database files opened and still needed (see above), whether
  // the claim's byte is locked in each, and which of them the claim holds as
  // the database (-1: none).
  struct OpenedFile {
    dev_t Dev;
    ino_t Ino;
    int Fd;
    bool Locked;
  };
  std::vector<OpenedFile> FFiles;
  int FHeld = -1;
  // SQLite: the identity of the database opened, or why it is not known.
  std::string FIdentity;
  std::string FIdentityError;
};

}  // namespace ov::platform
