#include "platform/ovOwnerClaim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/ovFileSystem.h"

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

constexpr char kLockFileSuffix[] = "-owners.lock";

std::int32_t SpaceKey(const std::string& space) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint64_t>(DbLockKey(space)) & 0x7FFFFFFF);
}

// The path with its links resolved, when it leads to something.
std::string Resolved(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string result(real);
  std::free(real);
  return result;
}

// Opens the lock file, making it with Mode exactly when it is missing; -1
// with errno set on failure.
int OpenLockFile(const std::string& path, mode_t mode) noexcept {
  const int made = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
  if (made >= 0) {
    ::fchmod(made, mode);
    return made;
  }
  if (errno != EEXIST) return -1;
  return ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
}

std::string ErrnoText(int error) { return std::strerror(error); }

}  // namespace

OwnerClaim::OwnerClaim(DbSettings settings, std::string space, std::uint16_t number)
    : FSettings(std::move(settings)), FSpaceKey(SpaceKey(space)), FNumber(number) {}

OwnerClaim::~OwnerClaim() { Release(); }

std::string OwnerClaim::LockFilePath(const std::string& databaseFile) {
  return Resolved(databaseFile) + kLockFileSuffix;
}

OwnerClaimState OwnerClaim::Keep() {
  return FSettings.Engine == DbEngine::SQLite ? KeepInFile() : KeepOnServer();
}

OwnerClaimState OwnerClaim::Unreachable(std::string error) {
  FError = std::move(error);
  return OwnerClaimState::Unreachable;
}

OwnerClaimState OwnerClaim::KeepInFile() {
  if (FFile >= 0) return OwnerClaimState::Held;
  if (FSettings.DataSource.empty() || FSettings.DataSource == ":memory:")
    return Unreachable("the database is no file that a claim can lie beside");
  const std::string database = Resolved(FSettings.DataSource);
  const std::string path = database + kLockFileSuffix;
  // Whoever may open the database may open its lock file, as with SQLite's
  // own -wal and -shm files.
  struct stat info {};
  const mode_t mode = ::stat(database.c_str(), &info) == 0 ? (info.st_mode & 0666) : kPrivateFileMode;
  const int fd = OpenLockFile(path, mode);
  if (fd < 0) return Unreachable("cannot open " + path + " (" + ErrnoText(errno) + ")");
  struct flock byte {};
  byte.l_type = F_WRLCK;
  byte.l_whence = SEEK_SET;
  byte.l_start = static_cast<off_t>((static_cast<std::uint32_t>(FSpaceKey) & 0xFFFF) << 16 | FNumber);
  byte.l_len = 1;
  int rc;
  do {
    rc = ::fcntl(fd, F_OFD_SETLK, &byte);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    FFile = fd;
    return OwnerClaimState::Held;
  }
  const int error = errno;
  ::close(fd);
  if (error == EAGAIN || error == EACCES) return OwnerClaimState::Taken;
  return Unreachable("cannot lock " + path + " (" + ErrnoText(error) + ")");
}

OwnerClaimState OwnerClaim::KeepOnServer() {
  if (FConnection && FLockedHere) {
    if (FConnection->Ping()) return OwnerClaimState::Held;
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
  if (FFile >= 0) {
    ::close(FFile);
    FFile = -1;
  }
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
