/*
 * Reads the daemon's settings from two configuration nodes into a copy of the current snapshot and
 * publishes that copy when the load ends, whether it succeeds or raises. On the way the log
 * settings go to the runtime object as soon as they are read, and the connection settings go to
 * the directory manager last, once the whole LDAP node has loaded. The helpers turn stored texts
 * and minutes into the address list and the second counts that IsTrustedIp and IntervalDue work
 * with.
 */
#include "service/ovServiceSettings.h"

#include <algorithm>
#include <cstdint>

#include "base/crypto/internal/ovCipherToolsEvo3.h"
#include "base/system/ovToolsEvo2.h"
#include "base/text/ovExceptions.h"
#include "platform/ovNetwork.h"
#include "runtime/ovConsoleTools.h"
#include "service/ovDaemonState.h"
#include "service/ovLDAPManager.h"

namespace {

constexpr StringView kDaemonNode = u"/orven/Software/orven kel daemon/Basics";
constexpr StringView kLDAPNode = u"/orven/Software/Basics/LDAP";

// Defaults written back carry the type word of their kind: integers as BYTE.
Variant ByteDefault(std::uint8_t Value) { return Variant(Value); }

// Minutes to seconds; an interval of 0 or less means "never".
std::uint32_t IntervalSeconds(std::int64_t Minutes) {
  // Tested before the cast, since a negative value made unsigned would become a huge interval
  // instead of none.
  if (Minutes <= 0) return 0;
  // Multiplied in 64 bits and then capped: 60 minutes give 3600, while 71582789 minutes give
  // 4294967340, which is cut to 4294967295.
  return static_cast<std::uint32_t>(std::min<std::int64_t>(Minutes * 60, UINT32_MAX));
}

}  // namespace

bool TovServiceSettings::IsTrustedIp(StringView Address) const {
  // Empty entries of the list never match.
  if (Address.empty()) return false;
  const String wanted = UpperCaseStr(Address);
  // "::1" and "0:0:0:0:0:0:0:1" are one address, as are a mapped IPv4
  // address and its plain form.
  const auto canonical = ov::platform::CanonicalIPAddress(ov::StringToUtf8(Address));
  // The plain text is compared first, so an entry without a canonical form can still match
  // literally; the canonical forms decide only when both sides have one.
  return std::any_of(TrustedIps.begin(), TrustedIps.end(), [&](const String& entry) {
    if (UpperCaseStr(entry) == wanted) return true;
    if (!canonical || entry.empty()) return false;
    const auto other = ov::platform::CanonicalIPAddress(ov::StringToUtf8(entry));
    return other && *other == *canonical;
  });
}

namespace ov {

std::vector<String> SplitTrustedIpList(StringView List) {
  std::vector<String> entries;
  if (List.empty()) return entries;
  // The added comma ends the last entry, so the loop needs no step for a remainder: "a, b" becomes
  // "a, b," and gives "a" and "b", and "a," gives "a" and "".
  const String text = String(List) + u",";
  std::size_t start = 0;
  for (std::size_t comma = text.find(u','); comma != String::npos; comma = text.find(u',', start)) {
    entries.push_back(ToolboxTrim(StringView(text).substr(start, comma - start)));
    start = comma + 1;
  }
  return entries;
}

// The test for 0 comes first because it also keeps the remainder from dividing by zero. With 3600
// seconds the interval is due at ticks 0, 3600, 7200 and so on.
bool IntervalDue(std::uint32_t Ticks, std::uint32_t Seconds) noexcept { return Seconds > 0 && Ticks % Seconds == 0; }

}  // namespace ov

void LoadServiceConfiguration(TovDaemonState& State) {
  State.Log(ovLog_Debug, u"loading base service configuration");
  if (!State.ConfigManager) throw Exception(u"no configuration manager");
  TovConfigManager& cm = *State.ConfigManager;
  // Starting from the settings in force means that a field not reached before a failure keeps its
  // former value.
  auto next = std::make_shared<TovServiceSettings>(*State.Settings());
  // What was read before a failure stays in force.
  struct Publisher {
    TovDaemonState& State;
    std::shared_ptr<TovServiceSettings>& Next;
    // Runs on a normal return and on an exception alike. The guard must be declared after next,
    // since locals are destroyed in reverse order and it refers to next.
    ~Publisher() { State.PublishSettings(Next); }
  } publisher{State, next};

  const auto read = [&](StringView Node, StringView Name, const Variant& Default, bool WriteBack) {
    return cm.GetConfigValue(Node, Name, Default, WriteBack);
  };
  // A state that never noted the start-up base keeps the runtime object's
  // own; an empty base would put day files named "-<date>.txt" in the
  // working folder.
  String defaultLogFile = State.LogFile;
  if (defaultLogFile.empty() && State.ConsoleTools) defaultLogFile = State.ConsoleTools->LogFile.Get();
  const String logFile = read(kDaemonNode, u"LogFile", Variant(defaultLogFile), false).AsString();
  const bool logToFile = read(kDaemonNode, u"LogToFile", Variant(true), true).AsBoolean();
  const int logLevel = read(kDaemonNode, u"LogLevel", ByteDefault(4), true).AsInteger();
  const int maxIntLog = read(kDaemonNode, u"MaxIntLog", Variant(100), false).AsInteger();
  // Applied only once all four values are read, so a failed conversion among them leaves logging
  // unchanged, while a later failure does not undo it.
  if (State.ConsoleTools) State.ConsoleTools->ApplyLogSettings(logFile, logToFile, logLevel, maxIntLog);
  next->WorkThreadPriority = read(kDaemonNode, u"WorkThreadPriority", ByteDefault(3), true).AsInteger();
  next->AcceptExternalRequests = read(kDaemonNode, u"AcceptExternalRequests", Variant(true), true).AsBoolean();
  next->UseTrustedIpList = read(kDaemonNode, u"UseTrustedIpList", Variant(false), true).AsBoolean();
  next->LDAPRefreshSeconds = IntervalSeconds(read(kDaemonNode, u"LDAPRefreshInterval", ByteDefault(60), true).AsInt64());
  next->PermissionObjectsRefreshSeconds =
      IntervalSeconds(read(kDaemonNode, u"PermissionObjectsRefreshInterval", ByteDefault(60), true).AsInt64());
  next->RolesRefreshSeconds = IntervalSeconds(read(kDaemonNode, u"RolesRefreshInterval", ByteDefault(60), true).AsInt64());
  next->UsersRefreshSeconds = IntervalSeconds(read(kDaemonNode, u"UsersRefreshInterval", ByteDefault(60), true).AsInt64());
  next->AutoLoginEnabled = read(kDaemonNode, u"AutoLoginEnabled", Variant(true), true).AsBoolean();

  next->LDAPActive = read(kLDAPNode, u"Active", Variant(false), true).AsBoolean();
  next->DefaultDomain = read(kLDAPNode, u"DefaultDomain", Variant(u""), true).AsString();
  next->MaxHashDepth = read(kLDAPNode, u"MaxHashDepth", Variant(100), false).AsInteger();

  // Cleared even when the list is switched off, so addresses from an earlier load do not stay in
  // the new snapshot.
  next->TrustedIps.clear();
  if (next->UseTrustedIpList)
    next->TrustedIps = ov::SplitTrustedIpList(read(kDaemonNode, u"TrustedIpList", Variant(u""), true).AsString());

  TProperties ldap;
  bool ok = false;
  String reason;
  // The load can fail by returning false or by raising an Exception; both end in the one message
  // below, with the repository's text as the reason.
  try {
    ok = cm.GetNodeProperties(kLDAPNode, ldap, true, false, true, u"", "", false, true, false);
    if (!ok) reason = cm.Message();
  } catch (const Exception& e) {
    reason = e.Message();
  }
  if (!ok) throw Exception(u"exception loading LDAP configuration from q9 (" + reason + u")!");
  next->LDAPProperties = ldap;

  if (State.LDAPManager) {
    const auto value = [&](StringView Name, const Variant& Default) {
      return cm.GetPropertyValueByName(Name, Default, ldap, false);
    };
    TovLDAPSettings settings;
    settings.LDAPUsername = value(u"Username", Variant(u"")).AsString();
    settings.LDAPPassword =
        ov::AnsiToString(ovInternal::TovCipher::DecodeLogon(ov::StringToAnsi(value(u"Password", Variant(u"")).AsString())));
    settings.LDAPServer = value(u"Server", Variant(u"")).AsString();
    settings.LDAPPort = value(u"Port", Variant(389)).AsInteger();
    settings.EncryptPassword = value(u"EncryptPassword", Variant(true)).AsBoolean();
    settings.ADSIFlag = value(u"ADSIFlag", Variant(u"-2147483648")).AsString();
    settings.PageSize = value(u"PageSize", Variant(100)).AsInteger();
    settings.DefaultDomain = next->DefaultDomain;
    // Each property whose name begins with this prefix adds one entry, in the order of ldap, so
    // the number of entries is not fixed.
    for (const TProperty& p : ldap)
      if (p.Name.starts_with(u"DomainContent")) settings.LDAPDC.push_back(p.Value.AsString());
    State.LDAPManager->SetSettings(settings);
  }
}
