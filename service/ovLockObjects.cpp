#include "service/ovLockObjects.h"

#include "base/system/ovToolsEvo2.h"

namespace {
constexpr double kMillisecondsPerDay = 86400000.0;
}  // namespace

TovLockObjects::TovLockObjects(std::size_t MaxLocks) : FMaxLocks(MaxLocks) { FLockObjects.reserve(1000); }

TovLockObjects::~TovLockObjects() = default;

TovLockOutcome TovLockObjects::TryLockObject(StringView User, StringView LockObject) {
  if (LockObject.empty() || LockObject.size() > ov::kMaxLockNameLength || User.size() > ov::kMaxLockNameLength)
    return TovLockOutcome::BadName;
  String name = UpperCaseStr(LockObject);
  String user = UpperCaseStr(User);
  const TDateTime now = Now();
  std::lock_guard lock(FAccessLock);
  if (FLockObjects.contains(name)) return TovLockOutcome::AlreadyLocked;
  if (FLockObjects.size() >= FMaxLocks) return TovLockOutcome::TableFull;
  FLockObjects.emplace(name, TovLockObject{name, std::move(user), now});
  return TovLockOutcome::Locked;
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
  return FLockObjects.erase(name) > 0;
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
  return it == FLockObjects.end() ? String() : it->second.User;
}

void TovLockObjects::CheckTimeOuts(std::uint32_t Timeout) {
  const TDateTime now = Now();
  // One hold for the walk and the removals: a lock released and taken again
  // between them would otherwise be removed while fresh.
  std::lock_guard lock(FAccessLock);
  std::erase_if(FLockObjects, [&](const auto& entry) {
    return (now - entry.second.DateTime) * kMillisecondsPerDay > static_cast<double>(Timeout);
  });
}

void TovLockObjects::TouchObject(StringView LockObject) {
  const String name = UpperCaseStr(LockObject);
  const TDateTime now = Now();
  std::lock_guard lock(FAccessLock);
  if (auto it = FLockObjects.find(name); it != FLockObjects.end()) it->second.DateTime = now;
}
