// Component initialisation of the toolbox: what each unit did at program start.
#pragma once

namespace ov {

// Runs the self-tests of the toolbox units. Raises Exception with the unit's
// own text ("MD5 self test failed!", "TovMath.Selftest failed!") when one
// fails; program start must end there. Safe to call more than once; call from
// the main thread before other threads start.
void InitializeBaseUnits();

}  // namespace ov
