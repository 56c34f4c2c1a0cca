/*
 * Keeps an in-memory table of named locks, bounded in total and per peer address. TryLockObject
 * tests and inserts under one hold of FAccessLock and counts the lock against its peer;
 * UnlockObject and CheckTimeOuts both end in Remove, which takes that count back. FLockObjects and
 * FPerAddress must therefore change together under that mutex.
 */
#include "service/ovLockObjects.h"

#include <algorithm>
#include <iterator>

#include "base/system/ovToolsEvo2.h"

namespace {
constexpr double kMillisecondsPerDay = 86400000.0;
}  // namespace

// Integer division gives the share: 100000 locks allow 25000 per address, while 3 locks would give
// 0, which is raised to 1.
TovLockObjects::TovLockObjects(std::size_t MaxLocks)
    : FMaxLocks(MaxLocks), FMaxPerAddress(std::max<std::size_t>(MaxLocks / 4, 1)) {
  FLockObjects.reserve(1000);
}

TovLockObjects::~TovLockObjects() = default;

TovLockOutcome TovLockObjects::TryLockObject(StringView User, StringView LockObject, StringView Peer) {
  if (LockObject.empty() || LockObject.size() > ov::kMaxLockNameLength || User.size() > ov::kMaxLockNameLength)
    return TovLockOutcome::BadName;
  String name = UpperCaseStr(LockObject);
  String user = UpperCaseStr(User);
  const std::optional<ov::platform::PeerShareKey> peer =
      Peer.empty() ? std::nullopt : ov::platform::PeerShareKeyOf(ov::StringToUtf8(Peer));
  const TDateTime now = Now();
  std::lock_guard lock(FAccessLock);
  if (FLockObjects.contains(name)) return TovLockOutcome::AlreadyLocked;
  if (FLockObjects.size() >= FMaxLocks) return TovLockOutcome::TableFull;
  // One caller must not take the whole table from everyone else.
  std::size_t* held = nullptr;
  if (peer) {
    // A new address starts here at 0, below a share that is at least 1, so a refusal leaves no
    // zero count behind.
    held = &FPerAddress[*peer];
    if (*held >= FMaxPerAddress) return TovLockOutcome::AddressFull;
  }
  FLockObjects.emplace(name, Entry{TovLockObject{name, std::move(user), now}, peer});
  if (held) ++*held;
  return TovLockOutcome::Locked;
}

void TovLockObjects::Remove(std::unordered_map<String, Entry>::const_iterator At) {
  if (At->second.Peer) {
    const auto count = FPerAddress.find(*At->second.Peer);
    // An address is dropped with its last lock, so FPerAddress does not keep growing with
    // addresses that hold nothing.
    if (count != FPerAddress.end() && --count->second == 0) FPerAddress.erase(count);
  }
  FLockObjects.erase(At);
}

bool TovLockObjects::LockObject(StringView User, StringView LockObject) {
  return TryLockObject(User, LockObject) == TovLockOutcome::Locked;
}

std::size_t TovLockObjects::Count() const {
  std::lock_guard lock(FAccessLock);
  return FLockObjects.size();
}

bool TovLockObjects::UnlockObject(StringView LockObject) {
  const String name = UpperCaseStr(LockObject);
  std::lock_guard lock(FAccessLock);
  const auto it = FLockObjects.find(name);
  if (it == FLockObjects.end()) return false;
  Remove(it);
  return true;
}

bool TovLockObjects::IsObjectLocked(StringView LockObject) const {
  const String name = UpperCaseStr(LockObject);
  std::lock_guard lock(FAccessLock);
  return FLockObjects.contains(name);
}

String TovLockObjects::GetObjectOwner(StringView LockObject) const {
  const String name = UpperCaseStr(LockObject);
  std::lock_guard lock(FAccessLock);
  auto it = FLockObjects.find(name);
  return it == FLockObjects.end() ? String() : it->second.Lock.User;
}

void TovLockObjects::CheckTimeOuts(std::uint32_t Timeout) {
  const TDateTime now = Now();
  // One hold for the walk and the removals: a lock released and taken again
  // between them would otherwise be removed while fresh.
  std::lock_guard lock(FAccessLock);
  for (auto it = FLockObjects.cbegin(); it != FLockObjects.cend();) {
    // Taken before Remove, because erasing invalidates the iterator to the erased entry but leaves
    // the others valid.
    const auto next = std::next(it);
    // TDateTime differences are in days: 90 seconds are about 0.00104, which times 86400000 gives
    // 90000 and so exceeds a Timeout of 60000.
    if ((now - it->second.Lock.DateTime) * kMillisecondsPerDay > static_cast<double>(Timeout)) Remove(it);
    it = next;
  }
}

void TovLockObjects::TouchObject(StringView LockObject) {
  const String name = UpperCaseStr(LockObject);
  const TDateTime now = Now();
  std::lock_guard lock(FAccessLock);
  if (auto it = FLockObjects.find(name); it != FLockObjects.end()) it->second.Lock.DateTime = now;
}
