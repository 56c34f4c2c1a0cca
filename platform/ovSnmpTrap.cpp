/*
 * Builds and sends one SNMP trap per call through net-snmp's single-session interface. The port
 * and the enterprise identifier are checked before a session is opened; then the PDU is filled,
 * binding by binding, and sent. The session is closed by a guard on the way out, while the PDU is
 * freed by hand on the error returns after its creation. The one-time library setup is the only
 * state that calls share here.
 */
#include "platform/ovSnmpTrap.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstring>
#include <mutex>

namespace ov::platform {
namespace {

// Only the transports: init_snmp would load MIBs and read configuration files.
void InitLibrary() {
  static std::once_flag once;
  // Threads that arrive during the first call wait here until the setup is complete. The options
  // are process-wide, so other net-snmp users in the process get them too.
  std::call_once(once, [] {
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    // The library's own messages would land on standard error; the caller reports.
    snmp_disable_log();
    netsnmp_tdomain_init();
  });
}

// Length goes in as the capacity of Out and comes back as the count of numbers: ".1.3.6" gives 1,
// 3, 6 and length 3. "", ".", "1." and "1..3" are refused; after a refusal Out and Length may hold
// a partial result.
bool ParseOid(const std::string& text, oid* out, size_t& length) {
  const size_t capacity = length;
  length = 0;
  const char* p = text.c_str();
  if (*p == '.') ++p;
  if (*p == 0) return false;
  while (*p) {
    if (*p < '0' || *p > '9' || length == capacity) return false;
    unsigned long long value = 0;
    while (*p >= '0' && *p <= '9') {
      value = value * 10 + static_cast<unsigned>(*p++ - '0');
      // Checked after each digit, so the 64-bit value cannot overflow: 4294967295 passes,
      // 4294967296 is refused.
      if (value > 0xFFFFFFFFull) return false;
    }
    out[length++] = static_cast<oid>(value);
    if (*p == '.') {
      ++p;
      if (*p == 0) return false;
    } else if (*p != 0) {
      return false;
    }
  }
  return true;
}

struct SessionCloser {
  void* Handle;
  ~SessionCloser() {
    if (Handle) snmp_sess_close(Handle);
  }
};

}  // namespace

bool SendSnmpV1Trap(const std::string& host, int port, const SnmpTrap& trap, std::string& error) noexcept {
  try {
    if (port < 1 || port > 65535) {
      error = "invalid port " + std::to_string(port);
      return false;
    }
    InitLibrary();
    oid enterprise[MAX_OID_LEN];
    size_t enterpriseLength = MAX_OID_LEN;
    if (!ParseOid(trap.Enterprise, enterprise, enterpriseLength)) {
      error = "invalid identifier " + trap.Enterprise;
      return false;
    }

    netsnmp_session settings;
    snmp_sess_init(&settings);
    settings.version = SNMP_VERSION_1;
    std::string peer = "udp:" + (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                       std::to_string(port);
    // A colon marks an IPv6 address: "::1" with port 162 becomes "udp6:[::1]:162".
    if (host.find(':') != std::string::npos) peer.replace(0, 3, "udp6");
    // Settings only points into peer and community, so both must outlive the open.
    settings.peername = peer.data();
    std::string community = trap.Community;
    settings.community = reinterpret_cast<u_char*>(community.data());
    settings.community_len = community.size();
    settings.callback = nullptr;
    SessionCloser session{snmp_sess_open(&settings)};
    if (!session.Handle) {
      int libErrno = 0, sysErrno = 0;
      char* text = nullptr;
      // Without a session, the error is read from the settings; the text is allocated for the
      // caller to free.
      snmp_error(&settings, &sysErrno, &libErrno, &text);
      error = text ? text : "cannot open snmp session";
      std::free(text);
      return false;
    }

    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_TRAP);
    // Must come from malloc, because snmp_free_pdu frees it.
    pdu->enterprise = static_cast<oid*>(std::malloc(enterpriseLength * sizeof(oid)));
    std::memcpy(pdu->enterprise, enterprise, enterpriseLength * sizeof(oid));
    pdu->enterprise_length = enterpriseLength;
    pdu->trap_type = trap.GenericTrap;
    pdu->specific_type = trap.SpecificTrap;
    pdu->time = trap.UpTimeHundredths;
    const in_addr_t self = get_myaddr();
    std::memcpy(pdu->agent_addr, &self, sizeof self);
    for (const SnmpTrapBinding& binding : trap.Bindings) {
      oid name[MAX_OID_LEN];
      // Reset for each binding, since ParseOid overwrites it with the count.
      size_t nameLength = MAX_OID_LEN;
      if (!ParseOid(binding.Oid, name, nameLength)) {
        snmp_free_pdu(pdu);
        error = "invalid identifier " + binding.Oid;
        return false;
      }
      snmp_pdu_add_variable(pdu, name, nameLength, ASN_OCTET_STR, binding.Value.data(), binding.Value.size());
    }
    // On success the library owns and frees the PDU.
    if (snmp_sess_send(session.Handle, pdu) == 0) {
      int libErrno = 0, sysErrno = 0;
      char* text = nullptr;
      snmp_sess_error(session.Handle, &sysErrno, &libErrno, &text);
      error = text ? text : "cannot send snmp trap";
      std::free(text);
      snmp_free_pdu(pdu);
      return false;
    }
    return true;
  } catch (...) {
    error = "out of memory";
    return false;
  }
}

}  // namespace ov::platform
