/*
 * Runs the MD5 self-test and then the math one; the first failure throws, so the second is
 * skipped.
 */
#include "base/system/ovInitialization.h"

#include "base/crypto/ovMD5.h"
#include "base/text/ovExceptions.h"
#include "base/text/ovMath.h"

namespace ov {

void InitializeBaseUnits() {
  if (!TovMD5::MD5SelfTest()) throw Exception(u"MD5 self test failed!");
  if (!TovMath::Selftest()) throw Exception(u"TovMath.Selftest failed!");
}

}  // namespace ov
