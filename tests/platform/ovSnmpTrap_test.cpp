/*
 * Gives the v1 trap sender bad ports and malformed object identifiers and expects a refusal with
 * the exact error text, then one well-formed trap that must go out. A single trap object serves
 * the whole test, so each row overwrites both identifiers.
 */
#include "platform/ovSnmpTrap.h"

#include <gtest/gtest.h>

namespace {

using namespace ov::platform;

// Delivery is checked end to end against snmptrapd in the runtime tests.
TEST(SnmpTrap, RefusesWhatItCannotSend) {
  SnmpTrap trap;
  trap.Enterprise = "1.3.6.1.4.1.32473";
  trap.Bindings = {{"1.3.6.1.4.1.32473.0", "x"}};
  std::string error;
  const struct {
    const char* enterprise;
    const char* oid;
    int port;
    const char* error;
  } cases[] = {
      {"1.3.6.1.4.1.32473", "1.3.6.1.4.1.32473.0", 0, "invalid port 0"},
      {"1.3.x", "1.3.6.1.4.1.32473.0", 162, "invalid identifier 1.3.x"},
      {"", "1.3.6.1.4.1.32473.0", 162, "invalid identifier "},
      {"1.3.6.1.4.1.32473", "1..3", 162, "invalid identifier 1..3"},
      {"1.3.6.1.4.1.32473", "1.3.", 162, "invalid identifier 1.3."},
  };
  for (const auto& c : cases) {
    trap.Enterprise = c.enterprise;
    trap.Bindings[0].Oid = c.oid;
    EXPECT_FALSE(SendSnmpV1Trap("127.0.0.1", c.port, trap, error)) << c.oid;
    EXPECT_EQ(error, c.error);
  }
  // One leading dot is accepted in both identifiers, although the rows above show that 1..3 and a
  // trailing dot are not.
  trap.Enterprise = ".1.3.6.1.4.1.32473";
  trap.Bindings[0].Oid = ".1.3.6.1.4.1.32473.0";
  EXPECT_TRUE(SendSnmpV1Trap("127.0.0.1", 9, trap, error)) << error;  // the discard port: UDP asks nothing back
}

}  // namespace
