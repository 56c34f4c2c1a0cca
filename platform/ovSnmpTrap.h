// SNMP version 1 traps (RFC 1157) through net-snmp. Identifiers are numeric
// ("1.3.6.1.4.1.32473.0"); no MIB file and no configuration file is read and
// nothing is stored on disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ov::platform {

struct SnmpTrapBinding {
  std::string Oid;    // dotted numbers, a leading "." allowed
  std::string Value;  // sent as an OCTET STRING, bytes as they are
};

struct SnmpTrap {
  std::string Community = "public";
  std::string Enterprise;  // the generating object's identifier
  int GenericTrap = 6;
  int SpecificTrap = 1;
  std::uint32_t UpTimeHundredths = 0;  // the trap's time stamp
  std::vector<SnmpTrapBinding> Bindings;
};

// Sends Trap to Host:Port over UDP with a session of its own (opened and
// closed here). False with the reason in Error when an identifier does not
// parse, the host does not resolve or the datagram cannot be sent; UDP
// reports no delivery, so true does not mean anyone received it. Safe from
// any thread; raises nothing.
bool SendSnmpV1Trap(const std::string& host, int port, const SnmpTrap& trap, std::string& error) noexcept;

}  // namespace ov::platform
