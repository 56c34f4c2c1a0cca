/*
 * Gives a constant root path, without asking the system.
 */
#include "base/system/ovWin32.h"

String TovWin32::GetWindowsDirectory() { return u"/"; }
