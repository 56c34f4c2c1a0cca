#include "base/system/ovInitialization.h"

#include "base/crypto/ovMD5.h"
#include "base/text/ovExceptions.h"

namespace ov {

void InitializeBaseUnits() {
  if (!TovMD5::MD5SelfTest()) throw Exception(u"MD5 self test failed!");
}

}  // namespace ov
