// The daemon's own settings, read from "/orven/Software/orven kel daemon/Basics"
// and "/orven/Software/Basics/LDAP" and handed on: logging to the runtime
// object, the connection settings to the directory manager, the rest into
// one snapshot that the daemon state publishes whole, so that connection
// threads never see a half-rebuilt trusted-address list.
#pragma once

#include <cstdint>
#include <vector>

#include "base/text/ovText.h"
#include "config/ovConfigManager.h"

class TovDaemonState;

struct TovServiceSettings {
  bool AcceptExternalRequests = false;
  bool UseTrustedIpList = false;
  bool AutoLoginEnabled = false;
  bool LDAPActive = false;
  std::int32_t WorkThreadPriority = 0;
  // Intervals in seconds (the stored minutes times 60); 0 or less: never.
  std::uint32_t LDAPRefreshSeconds = 0;
  std::uint32_t PermissionObjectsRefreshSeconds = 0;
  std::uint32_t RolesRefreshSeconds = 0;
  std::uint32_t UsersRefreshSeconds = 0;
  std::int32_t MaxHashDepth = 0;
  String DefaultDomain;
  TProperties LDAPProperties;
  std::vector<String> TrustedIps;

  // Address is one of TrustedIps, compared without regard to case; "" never is.
  bool IsTrustedIp(StringView Address) const;
};

namespace ov {

// The entries of a comma-separated TrustedIpList, each trimmed (units up to
// U+0020); empty entries are kept, a trailing comma adds one. "" gives none.
std::vector<String> SplitTrustedIpList(StringView List);

// Whether the tick count Ticks (seconds since start) is due for an interval
// of Seconds: never for 0.
bool IntervalDue(std::uint32_t Ticks, std::uint32_t Seconds) noexcept;

}  // namespace ov

// Reads both nodes (writing missing defaults back as the daemon's settings
// table says), applies the log settings to State.ConsoleTools, hands the
// connection settings to State.LDAPManager and publishes the new snapshot in
// State. Raises the repository's failure (State.ConfigManager raises), a
// conversion error of a stored value, or "exception loading LDAP
// configuration from q9 (<message>)!"; the settings read before the failure
// are published all the same. Runs on one thread at a time (start-up, then
// the work thread); takes no lock of the daemon.
void LoadServiceConfiguration(TovDaemonState& State);
