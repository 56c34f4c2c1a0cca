#include "platform/ovOwnerClaim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/ovSqliteDriver.h"

namespace ov::platform {
namespace {

// The key comes first and the number second: pg_locks shows them as classid
// and objid, with objsubid 2 for this two-key form.
constexpr char kTakeSql[] =
    "SELECT CASE WHEN pg_try_advisory_lock(CAST(:SPACE AS integer), CAST(:NUMBER AS integer)) THEN 1 ELSE 0 END "
    "AS GOT, pg_backend_pid() AS PID, (SELECT CAST(backend_start AS text) FROM pg_stat_activity "
    "WHERE pid = pg_backend_pid()) AS STARTED";
constexpr char kHolderSql[] =
    "SELECT COUNT(*) AS N FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid "
    "WHERE l.locktype = 'advisory' AND l.granted AND l.objsubid = 2 "
    "AND l.database = (SELECT oid FROM pg_database WHERE datname = current_database()) "
    "AND CAST(l.classid AS bigint) = CAST(:SPACE AS bigint) AND CAST(l.objid AS bigint) = CAST(:NUMBER AS bigint) "
    "AND a.pid = CAST(:PID AS integer) AND CAST(a.backend_start AS text) = :STARTED";
constexpr char kReleaseSql[] = "SELECT pg_advisory_unlock(CAST(:SPACE AS integer), CAST(:NUMBER AS integer))";

std::int32_t SpaceKey(const std::string& space) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint64_t>(DbLockKey(space)) & 0x7FFFFFFF);
}

struct flock ClaimByte(short type, std::int32_t spaceKey, std::uint16_t number) noexcept {
  struct flock byte {};
  byte.l_type = type;
  byte.l_whence = SEEK_SET;
  byte.l_start = static_cast<off_t>((std::int64_t{1} << 32) |
                                    ((static_cast<std::uint32_t>(spaceKey) & 0xFFFF) << 16) | number);
  byte.l_len = 1;
  return byte;
}

// Locks or unlocks the claim's byte through Fd's open file description,
// which no other descriptor's lock or close touches.
int LockByte(int fd, short type, std::int32_t spaceKey, std::uint16_t number) noexcept {
  struct flock byte = ClaimByte(type, spaceKey, number);
  int rc;
  do {
    rc = ::fcntl(fd, F_OFD_SETLK, &byte);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// Whether another claim holds the byte in Fd's file; takes nothing.
bool ByteTaken(int fd, std::int32_t spaceKey, std::uint16_t number) noexcept {
  struct flock byte = ClaimByte(F_WRLCK, spaceKey, number);
  return ::fcntl(fd, F_OFD_GETLK, &byte) == 0 && byte.l_type != F_UNLCK;
}

std::string ErrnoText(int error) { return std::strerror(error); }

}  // namespace

OwnerClaim::OwnerClaim(DbSettings settings, std::string space, std::uint16_t number)
    : FSettings(std::move(settings)), FSpaceKey(SpaceKey(space)), FNumber(number) {}

OwnerClaim::~OwnerClaim() { Release(); }

OwnerClaimState OwnerClaim::Keep() {
  return FSettings.Engine == DbEngine::SQLite ? KeepInFile() : KeepOnServer();
}

OwnerClaimState OwnerClaim::Unreachable(std::string error) {
  FError = std::move(error);
  return OwnerClaimState::Unreachable;
}

OwnerClaimState OwnerClaim::KeepInFile() {
  const std::string& path = FSettings.DataSource;
  if (path.empty() || path == ":memory:") return Unreachable("the database is no file that a claim can lock");
  const OwnerClaimState state = ClaimFileAtPath();
  CloseFilesNoLongerNeeded();
  return state;
}

OwnerClaimState OwnerClaim::ClaimFileAtPath() {
  const std::string& path = FSettings.DataSource;
  // Nothing the claim can lock at the path (the file deleted or moved away)
  // is no reason to let go of the file it holds: this process may still
  // write it, and it may stand at another daemon's path now.
  const auto nothingThere = [this](std::string error) {
    return FHeld >= 0 ? OwnerClaimState::Held : Unreachable(std::move(error));
  };
  struct stat there {};
  if (::stat(path.c_str(), &there) != 0) return nothingThere("cannot open " + path + " (" + ErrnoText(errno) + ")");
  const auto same = [&](const OpenedFile& f) { return f.Dev == there.st_dev && f.Ino == there.st_ino; };
  if (FHeld >= 0 && same(FFiles[static_cast<std::size_t>(FHeld)])) {
    LearnIdentity();
    return OwnerClaimState::Held;
  }
  // The database was replaced: the claim follows the file now at the path,
  // if it is a copy of the database opened.
  auto opened = std::find_if(FFiles.begin(), FFiles.end(), same);
  if (opened == FFiles.end()) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nothingThere("cannot open " + path + " (" + ErrnoText(errno) + ")");
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      // No database SQLite could hold: closing it drops nobody's locks.
      ::close(fd);
      return nothingThere("cannot lock " + path + " (it is no regular file)");
    }
    FFiles.push_back({info.st_dev, info.st_ino, fd, false});
    opened = FFiles.end() - 1;
  }
  // Another installation's database there (files or folders exchanged, the
  // wrong backup) would take this process's writes and lose its own
  // daemon's sessions to them.
  if (!opened->Locked && (FHeld >= 0 || !FIdentity.empty())) {
    std::optional<std::string> why;
    try {
      why = NoCopyOfTheDatabase(opened->Fd);
    } catch (const DbError& e) {
      why = std::string("it cannot be read as a database (") + e.what() + ")";
      RefuseSqliteFile(path, this, SqliteFileId{opened->Dev, opened->Ino}, *why);
      // A daemon with this number on it, whatever database it is, is one
      // too many; else a copy still being written, or no database: as if
      // nothing were there.
      if (!ByteTaken(opened->Fd, FSpaceKey, FNumber))
        return nothingThere("the file now at " + path + " is not taken up: " + *why);
      LetFileGo();
      return OwnerClaimState::Taken;
    }
    if (why) {
      RefuseSqliteFile(path, this, SqliteFileId{opened->Dev, opened->Ino}, *why);
      FError = "the file now at " + path + " is not taken up: " + *why;
      return OwnerClaimState::Foreign;
    }
  }
  if (!opened->Locked && LockByte(opened->Fd, F_WRLCK, FSpaceKey, FNumber) != 0) {
    const int error = errno;
    if (error != EAGAIN && error != EACCES) return nothingThere("cannot lock " + path + " (" + ErrnoText(error) + ")");
    LetFileGo();
    return OwnerClaimState::Taken;
  }
  opened->Locked = true;
  FHeld = static_cast<int>(opened - FFiles.begin());
  AdmitSqliteFile(path, this, SqliteFileId{opened->Dev, opened->Ino});
  LearnIdentity();
  return OwnerClaimState::Held;
}

std::optional<std::string> OwnerClaim::NoCopyOfTheDatabase(int fd) {
  std::optional<std::string> theirs;
  // Read without a lock: a page that its owner writes at that moment may
  // read torn, and reads whole a moment later.
  for (int attempt = 1;; ++attempt) {
    try {
      theirs = ReadSqliteIdentity(fd);
      break;
    } catch (const DbError&) {
      if (attempt == 3) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (FIdentity.empty())
    return "the database opened has no identity yet (" + FIdentityError + "), so no file counts as a copy of it";
  if (!theirs)
    return std::string("it holds no database identity (a database made by an older version, or by another "
                       "program), so it is no copy of the database opened");
  if (*theirs != FIdentity) return "it is another database (identity " + *theirs + ", not " + FIdentity + ")";
  return std::nullopt;
}

void OwnerClaim::LearnIdentity() {
  if (!FIdentity.empty()) return;
  // Through a connection, which the admission above keeps to the file held.
  try {
    const std::unique_ptr<DbConnection> connection = OpenSqliteConnection(FSettings);
    FIdentity = SqliteIdentity(*connection);
    FIdentityError.clear();
  } catch (const DbError& e) {
    FIdentityError = e.what();
  }
}

void OwnerClaim::CloseFilesNoLongerNeeded() noexcept {
  // Closing a file's descriptor lets its byte go as well.
  for (std::size_t i = FFiles.size(); i-- > 0;) {
    if (static_cast<int>(i) == FHeld) continue;
    if (!CloseUnlessSqliteHoldsIt(SqliteFileId{FFiles[i].Dev, FFiles[i].Ino}, FFiles[i].Fd)) continue;
    FFiles.erase(FFiles.begin() + static_cast<std::ptrdiff_t>(i));
    if (FHeld > static_cast<int>(i)) --FHeld;
  }
}

void OwnerClaim::LetFileGo() noexcept {
  if (FHeld < 0) return;
  // Until the claim holds a file again, none is taken up at the path; the
  // byte of the one it held goes with the last connection to it.
  try {
    AdmitSqliteFile(FSettings.DataSource, this, std::nullopt);
  } catch (...) {
  }
  FHeld = -1;
}

OwnerClaimState OwnerClaim::KeepOnServer() {
  if (FConnection && FLockedHere) {
    // Ping answers false without asking while the server counts as silent:
    // a connection it leaves open is kept (closing it would free the number
    // once the server reads the close), unless the server has closed it.
    if (FConnection->Ping() || (FConnection->IsConnected() && !FConnection->Superseded()))
      return OwnerClaimState::Held;
    FConnection.reset();
    FLockedHere = false;
  }
  try {
    if (!FConnection) FConnection = DbConnection::Open(FSettings);
    const DbParam params[] = {{"SPACE", FSpaceKey}, {"NUMBER", FNumber}};
    const DbResult taken = FConnection->Query(kTakeSql, params);
    if (taken.Int(0, "GOT") == 1) {
      FLockedHere = true;
      FHolder = Backend{taken.Int(0, "PID"), taken.Text(0, "STARTED")};
      return OwnerClaimState::Held;
    }
    // A network that went away and came back: the server may not yet know
    // that the connection which held the number is gone.
    if (FHolder && StillHeldBy(*FHolder)) return OwnerClaimState::Held;
    FHolder.reset();
    return OwnerClaimState::Taken;
  } catch (const DbError& e) {
    FConnection.reset();
    FLockedHere = false;
    return Unreachable(e.what());
  }
}

bool OwnerClaim::StillHeldBy(const Backend& backend) {
  const DbParam params[] = {
      {"SPACE", FSpaceKey}, {"NUMBER", FNumber}, {"PID", backend.Pid}, {"STARTED", backend.Started}};
  return FConnection->Query(kHolderSql, params).Int(0, "N") > 0;
}

void OwnerClaim::Release() noexcept {
  if (FSettings.Engine == DbEngine::SQLite) {
    try {
      EndSqliteAdmission(FSettings.DataSource, this);
    } catch (...) {
    }
  }
  for (const OpenedFile& file : FFiles) ::close(file.Fd);
  FFiles.clear();
  FHeld = -1;
  FIdentity.clear();
  FIdentityError.clear();
  // Unlocked before the connection closes: the server ends a closed
  // connection in its own time, and a claim taken again at once would find
  // the number still held.
  if (FConnection && FLockedHere) {
    try {
      const DbParam params[] = {{"SPACE", FSpaceKey}, {"NUMBER", FNumber}};
      FConnection->Query(kReleaseSql, params);
    } catch (...) {
    }
  }
  FConnection.reset();
  FLockedHere = false;
  FHolder.reset();
}

}  // namespace ov::platform
