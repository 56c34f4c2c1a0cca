// The one system-folder question the family asked Windows directly.
//
// Stateless, reentrant, safe from any thread; raises nothing.
#pragma once

#include "base/text/ovText.h"

class TovWin32 {
 public:
  TovWin32() = delete;

  // The shared system folder with a trailing separator. Linux has no Windows
  // folder; its counterpart, the root that holds the system's own folders
  // (etc, usr, var), is "/".
  static String GetWindowsDirectory();
};
