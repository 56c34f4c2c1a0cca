// TovConsoleTools, the runtime object of the service: logging, command-line
// reading, console handling and the single-instance lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/system/ovDateTime.h"
#include "base/text/ovText.h"
#include "base/text/ovTypes.h"
#include "base/text/ovVariant.h"

class TovConsoleTools {
 public:
  // GMTDateTime selects the log clock (UTC instead of local time).
  explicit TovConsoleTools(bool GMTDateTime = false);
  ~TovConsoleTools();
  TovConsoleTools(const TovConsoleTools&) = delete;
  TovConsoleTools& operator=(const TovConsoleTools&) = delete;

  // Logs Msg with the kind Typ; returns the log line, or empty when the level
  // filter drops it. Internal events pass Address "localhost" and TimeStamp 0
  // (now). Safe from any thread; never blocks on output; raises nothing.
  String Log(TovLogInfoType Typ, StringView Msg, StringView Address = u"localhost", TDateTime TimeStamp = 0,
             TovLogOriginType Origin = ovLOT_System);
  String Log(StringView Typ, StringView Msg, StringView Address = u"localhost", TDateTime TimeStamp = 0,
             TovLogOriginType Origin = ovLOT_System);

  // The logging settings that the service settings rewrite on every reload,
  // published as a whole. Safe from any thread.
  void ApplyLogSettings(StringView LogFile, bool LogToFile, int LogLevel, int MaxIntLog);

  // The value of the first switch Prefix + Name of this process's command line
  // as an unconverted text Variant; Default, unchanged, when there is none
  // (ov::GetStartParam). Safe from any thread; raises nothing.
  static Variant GetStartParam(StringView Name, const Variant& Default, AnsiStringView Prefix);

  std::atomic<int> LogLevel{4};
  int InstanceId = 0;
  AnsiString InstanceToken;

  // --- BEGIN fields and calls the class factory sets (stand-ins until the
  // runtime object's own versions are merged) ---
  String ServerName;
  String ServerTechName;
  bool AsService = false;
  String MutexName;
  String LogFile;
  bool LogToFile = true;
  bool SysLogActive = false;
  String SysLogServer = u"localhost";
  int SysLogPort = 514;
  int SysLogFacility = 16;
  int SysLogLevel = 2;
  std::uint32_t SysLogTimeOut = 2000;
  bool SNMPActive = false;
  String SNMPServer;
  int SNMPPort = 0;
  bool RegisterConsoleSettings() { return true; }
  bool SetConsoleTitle() { return true; }
  static bool ClsConsole() { return true; }
  // --- END fields and calls the class factory sets ---
};
