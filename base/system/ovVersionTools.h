// Version numbers of the form Major.Minor.Revision.Build (TovVersion): reading,
// writing, validation and comparison; and the version information of program
// files.
//
// Linux program files carry no version resources. The running program's own
// version is compiled in (ovBuildInfo.h) and is what the reading operations
// give for the file this process runs from; every other file has no version
// information, and the operations that would rewrite a version resource
// always report failure.
//
// Stateless, reentrant, safe from any thread; nothing is raised.
#pragma once

#include <cstdint>

#include "base/text/ovText.h"
#include "base/text/ovTypes.h"

namespace ov {
// The compiled-in version information of the running program.
TovFileInfo OwnFileInfo();
// The compiled-in four-part version of the running program.
TovVersion OwnVersion();
}  // namespace ov

class TovVersionTools {
 public:
  TovVersionTools() = delete;

  // The four parts of FileName's file version, each cut to 16 bits. Only the
  // running program's own file has one (links followed); for every other
  // file the four outputs are 0 and the result is false.
  static bool GetInternalFileVersion(StringView FileName, std::uint16_t& Major, std::uint16_t& Minor,
                                     std::uint16_t& Revision, std::uint16_t& Build);
  // "Major.Minor.Revision.Build" of GetInternalFileVersion; "Unknown" when it
  // fails.
  static AnsiString GetInternalFileVersionStr(StringView FileName);
  // The build part of GetInternalFileVersion; 0 when it fails.
  static std::uint16_t GetBuild(StringView FileName);

  // Rewriting version resources is not available on Linux: always false, the
  // file is left as it is.
  static bool ChangeInternalFileVersion(StringView FileName, std::uint16_t Major, std::uint16_t Minor,
                                        std::uint16_t Revision, std::uint16_t Build);
  static bool ChangeFileVersionInformation(StringView FileName, StringView Attribute, StringView AttrValue);
  static bool ChangeFileVersionInformation(StringView FileName, const TovFileInfo& FileInfo);

  // Version split at "."; the first four pieces read as integers (a missing,
  // empty or unreadable piece is 0; further pieces are ignored), each kept to
  // its low 32 bits, so "-1" reads as 4294967295.
  static TovVersion GetVersionFromStr(StringView Version);
  // The four parts as unsigned decimals joined by ".".
  static String GetVersionStr(const TovVersion& Version);
  // True when none of the first four "."-separated pieces is negative or
  // unreadable; missing and empty pieces count as 0 and are valid.
  static bool IsValidVersionString(StringView Version);
  // False when all four parts are 0 or all four are 99999; else true.
  static bool IsValidVersion(const TovVersion& Version);
  // IsValidVersion of GetVersionFromStr(Version).
  static bool IsValidVersion(StringView Version);
  // ovVC_Unknown when either version is 0.0.0.0; otherwise the parts compared
  // as unsigned numbers from Major to Build, the first difference deciding:
  // ovVC_Older or ovVC_Newer for TestVersion, or ovVC_Identical.
  static TovVersionComparison CompareVersions(const TovVersion& TestVersion, const TovVersion& ReferenceVersion);
  // As above on GetVersionFromStr of both texts.
  static TovVersionComparison CompareVersions(StringView TestVersion, StringView ReferenceVersion);
  // 0.0.0.0.
  static TovVersion InitVersion();
};
