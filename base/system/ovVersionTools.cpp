#include "base/system/ovVersionTools.h"

#include <array>
#include <tuple>

#include "base/system/ovFiles.h"
#include "base/text/ovConversion.h"
#include "base/text/ovStringList.h"
#include "base/text/ovStrings.h"
#include "ovBuildInfo.h"
#include "platform/ovProcess.h"

namespace ov {
namespace {

// The first four pieces of Version + Padding split at ".", each read with
// ErrorValue for what is no integer.
std::array<std::int64_t, 4> ReadParts(StringView Version, StringView Padding, std::int32_t ErrorValue) {
  TStringList pieces;
  // The padding supplies the pieces a short text lacks: "1.2" with ".0.0.0." becomes "1.2.0.0.0.",
  // so pieces 2 and 3 read as 0. Without it the loop would index past the end of the list, which
  // raises.
  TovStrings::SplitStringW(String(Version) + String(Padding), u".", pieces);
  std::array<std::int64_t, 4> parts{};
  for (int i = 0; i < 4; ++i) parts[static_cast<std::size_t>(i)] = TovConversion::StrToInt(pieces[i], ErrorValue);
  return parts;
}

bool IsOwnFile(StringView FileName) { return platform::IsOwnExecutable(ToOSPath(FileName)); }

}  // namespace

TovFileInfo OwnFileInfo() {
  TovFileInfo info;
  info.FileDescription = buildinfo::FileDescription;
  info.FileVersion = buildinfo::FileVersion;
  info.InternalName = buildinfo::InternalName;
  info.LegalCopyright = buildinfo::LegalCopyright;
  info.ProductName = buildinfo::ProductName;
  info.ProductVersion = buildinfo::ProductVersion;
  return info;
}

TovVersion OwnVersion() {
  return TovVersion{buildinfo::VersionMajor, buildinfo::VersionMinor, buildinfo::VersionRevision,
                    buildinfo::VersionBuild};
}

}  // namespace ov

bool TovVersionTools::GetInternalFileVersion(StringView FileName, std::uint16_t& Major, std::uint16_t& Minor,
                                             std::uint16_t& Revision, std::uint16_t& Build) {
  // Cleared before anything can fail, so the early return and the catch both leave zeros.
  Major = Minor = Revision = Build = 0;
  try {
    if (!ov::IsOwnFile(FileName)) return false;
    const TovVersion own = ov::OwnVersion();
    // The casts keep the low 16 bits: 65537 would come out as 1.
    Major = static_cast<std::uint16_t>(own.Major);
    Minor = static_cast<std::uint16_t>(own.Minor);
    Revision = static_cast<std::uint16_t>(own.Revision);
    Build = static_cast<std::uint16_t>(own.Build);
    return true;
  } catch (...) {
    return false;
  }
}

AnsiString TovVersionTools::GetInternalFileVersionStr(StringView FileName) {
  std::uint16_t major = 0, minor = 0, revision = 0, build = 0;
  if (!GetInternalFileVersion(FileName, major, minor, revision, build)) return "Unknown";
  return ov::IntToAnsiStr(major) + "." + ov::IntToAnsiStr(minor) + "." + ov::IntToAnsiStr(revision) + "." +
         ov::IntToAnsiStr(build);
}

std::uint16_t TovVersionTools::GetBuild(StringView FileName) {
  std::uint16_t major = 0, minor = 0, revision = 0, build = 0;
  // A genuine build number of 0 looks the same as failure here; GetInternalFileVersion tells them
  // apart.
  return GetInternalFileVersion(FileName, major, minor, revision, build) ? build : 0;
}

bool TovVersionTools::ChangeInternalFileVersion(StringView FileName, std::uint16_t Major, std::uint16_t Minor,
                                                std::uint16_t Revision, std::uint16_t Build) {
  return false;
}

bool TovVersionTools::ChangeFileVersionInformation(StringView FileName, StringView Attribute, StringView AttrValue) {
  return false;
}

bool TovVersionTools::ChangeFileVersionInformation(StringView FileName, const TovFileInfo& FileInfo) {
  return false;
}

TovVersion TovVersionTools::GetVersionFromStr(StringView Version) {
  try {
    // With 0 as the error value, an unreadable piece does not spoil the others: "1.x.3" gives
    // 1.0.3.0.
    const auto parts = ov::ReadParts(Version, u"....", 0);
    return TovVersion{static_cast<std::uint32_t>(parts[0]), static_cast<std::uint32_t>(parts[1]),
                      static_cast<std::uint32_t>(parts[2]), static_cast<std::uint32_t>(parts[3])};
  } catch (...) {
    return InitVersion();
  }
}

String TovVersionTools::GetVersionStr(const TovVersion& Version) {
  return ov::IntToStr(Version.Major) + u"." + ov::IntToStr(Version.Minor) + u"." + ov::IntToStr(Version.Revision) +
         u"." + ov::IntToStr(Version.Build);
}

bool TovVersionTools::IsValidVersionString(StringView Version) {
  try {
    // With -1 as the error value, one test catches both negative and unreadable pieces: "1.x"
    // reads as 1, -1, 0, 0 and fails at the second part.
    for (const std::int64_t part : ov::ReadParts(Version, u".0.0.0.", -1)) {
      if (part < 0) return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

bool TovVersionTools::IsValidVersion(const TovVersion& Version) {
  const auto all = [&](std::uint32_t value) {
    return Version.Major == value && Version.Minor == value && Version.Revision == value && Version.Build == value;
  };
  return !all(0) && !all(99999);
}

bool TovVersionTools::IsValidVersion(StringView Version) { return IsValidVersion(GetVersionFromStr(Version)); }

TovVersionComparison TovVersionTools::CompareVersions(const TovVersion& TestVersion,
                                                      const TovVersion& ReferenceVersion) {
  const auto isZero = [](const TovVersion& v) { return v.Major == 0 && v.Minor == 0 && v.Revision == 0 && v.Build == 0; };
  // Must precede the comparison, or two zero versions would count as identical and a single one as
  // older or newer.
  if (isZero(TestVersion) || isZero(ReferenceVersion)) return ovVC_Unknown;
  const auto test = std::tie(TestVersion.Major, TestVersion.Minor, TestVersion.Revision, TestVersion.Build);
  const auto reference =
      std::tie(ReferenceVersion.Major, ReferenceVersion.Minor, ReferenceVersion.Revision, ReferenceVersion.Build);
  if (test == reference) return ovVC_Identical;
  return test < reference ? ovVC_Older : ovVC_Newer;
}

TovVersionComparison TovVersionTools::CompareVersions(StringView TestVersion, StringView ReferenceVersion) {
  return CompareVersions(GetVersionFromStr(TestVersion), GetVersionFromStr(ReferenceVersion));
}

TovVersion TovVersionTools::InitVersion() { return TovVersion{}; }
