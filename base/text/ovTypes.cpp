/*
 * Turns enumerations, bit sets and rectangles into text and back. For the enumerations, constant
 * tables pair a member with its text: TextOf searches them by member, MemberOf by text after
 * folding both sides alike, and a miss ends in a fallback the caller chose. Sets travel through a
 * 32-bit word in which bit i stands for ordinal i. The rectangle readers append a comma to the
 * text and then cut pieces off its front one after another. The rectangle functions do not share
 * one rule for how an edge and a size relate, so look at the function at hand before combining two
 * of them. No state is kept between calls; the two format functions at the end read the
 * process-wide settings.
 */
#include "base/text/ovTypes.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "base/system/ovToolsEvo2.h"
#include "base/text/ovConversion.h"
#include "base/text/ovFormatSettings.h"

namespace {

// --- Text tables ---------------------------------------------------------------

template <class E>
struct Name {
  E Member;
  std::u16string_view Text;
};

// How a reader prepares the text before the exact comparison.
enum class Fold { TrimUpper, Upper, LowerTrim };

// The fold decides whether blanks matter: Upper keeps them, so " DATE" does not match "DATE",
// while TrimUpper and LowerTrim drop them at both ends. The result is a new string, which MemberOf
// compares unit by unit.
String Prepare(StringView text, Fold fold) {
  switch (fold) {
    case Fold::TrimUpper:
      return UpperCaseStr(ov::ToolboxTrim(text));
    case Fold::Upper:
      return UpperCaseStr(text);
    case Fold::LowerTrim:
      return ov::ToolboxTrim(LowerCaseStr(text));
  }
  // Reached only by a value outside the three folds; the text then goes on unchanged.
  return String(text);
}

// Linear search by member, not by index, so a table may leave out members and list the rest in
// whatever order it likes. A member without a row, or a number cast from outside the enumeration,
// gives the caller's fallback text.
template <class E, std::size_t N>
String TextOf(const Name<E> (&table)[N], E member, StringView other) {
  for (const Name<E>& n : table)
    if (n.Member == member) return String(n.Text);
  return String(other);
}

// Compares the prepared text with each written text under the same fold, so
// that every text a writer produces from the table is read back.
template <class E, std::size_t N>
E MemberOf(const Name<E> (&table)[N], StringView text, Fold fold, E noMatch) {
  // The input is folded once, the table texts again at each step. With TrimUpper, " win32 "
  // becomes "WIN32" and equals the folded "Win32". Two rows that fold to the same text would both
  // resolve to the first.
  const String key = Prepare(text, fold);
  for (const Name<E>& n : table)
    if (key == Prepare(n.Text, fold)) return n.Member;
  return noMatch;
}

// --- Value-type names ------------------------------------------------------------

struct VarTypeName {
  TVarType Code;
  std::u16string_view Text;
};

// The codes have gaps (13 is followed by 16, 20 by 72), hence a search instead of an index. Only
// exact codes match: 8192 + 17 = 8209, an array of bytes, has no row.
constexpr VarTypeName kVarTypeNames[] = {
    {0, u"EMPTY"},        {1, u"NULL"},     {2, u"SMALLINT"},  {3, u"INT"},       {4, u"SINGLE"},
    {5, u"DOUBLE"},       {6, u"CURRENCY"}, {7, u"DATE"},      {8, u"UCS2STR"},   {9, u"DISPATCH"},
    {10, u"ERROR"},       {11, u"BOOLEAN"}, {12, u"VARIANT"},  {13, u"UNKNOWN"},  {16, u"SHORTINT"},
    {17, u"BYTE"},        {18, u"WORD"},    {19, u"LONGWORD"}, {20, u"INT64"},    {72, u"STRARG"},
    {74, u"USTRARG"},     {256, u"STRING"}, {257, u"ANY"},     {258, u"UCS4STR"}, {4095, u"TYPEMASK"},
    {8192, u"ARRAY"},     {16384, u"BYREF"},
};

// The reading order, with the aliases that are never written.
constexpr VarTypeName kVarTypeWords[] = {
    {8, u"UCS2STR"},   {258, u"UCS4STR"},   {74, u"USTRARG"},  {256, u"STRING"},  {11, u"BOOLEAN"},
    {11, u"BOOL"},     {12, u"VARIANT"},    {2, u"SMALLINT"},  {3, u"INT"},       {4, u"SINGLE"},
    {5, u"DOUBLE"},    {5, u"FLOAT"},       {5, u"REAL"},      {6, u"CURRENCY"},  {7, u"DATE"},
    {7, u"TIME"},      {16, u"SHORTINT"},   {17, u"BYTE"},     {18, u"WORD"},     {19, u"LONGWORD"},
    {20, u"INT64"},    {0, u"EMPTY"},       {10, u"ERROR"},    {13, u"UNKNOWN"},  {1, u"NULL"},
    {72, u"STRARG"},   {257, u"ANY"},       {4095, u"TYPEMASK"}, {8192, u"ARRAY"}, {9, u"DISPATCH"},
    {16384, u"BYREF"},
};

// --- Enumeration texts -------------------------------------------------------------

constexpr Name<TovLogInfoType> kLogTypes[] = {
    {ovLog_Info, u"info"},         {ovLog_Error, u"error"},       {ovLog_Warning, u"warning"},
    {ovLog_Success, u"success"},   {ovLog_Debug, u"debug"},       {ovLog_Trace, u"trace"},
    {ovLog_Process, u"process"},   {ovLog_Startup, u"startup"},   {ovLog_Shutdown, u"shutdown"},
    {ovLog_Critical, u"critical"}, {ovLog_Note, u"note"},         {ovLog_User, u"user"},
    {ovLog_Verify, u"verify"},     {ovLog_Create, u"create"},     {ovLog_Modify, u"modify"},
    {ovLog_Delete, u"delete"},     {ovLog_Input, u"input"},       {ovLog_Blob, u"blob"},
    {ovLog_Meta, u"meta"},         {ovLog_Subject, u"subject"},   {ovLog_Register, u"register"},
    {ovLog_Import, u"import"},     {ovLog_Export, u"export"},     {ovLog_Unknown, u"unknown"},
};

// The texts are matched to members here only for writing; reading a priority goes through the
// number in GetThreadPriority instead.
constexpr Name<TThreadPriority> kThreadPriorities[] = {
    {tpIdle, u"Idle"},       {tpLowest, u"Lowest"},   {tpLower, u"Lower"},
    {tpNormal, u"Normal"},   {tpHigher, u"Higher"},   {tpHighest, u"Highest"},
    {tpTimeCritical, u"Timecritical"},
};

constexpr Name<TovSchemeFieldType> kSchemeFieldTypes[] = {
    {ovSFT_Editbox, u"Editbox"}, {ovSFT_Checkbox, u"Checkbox"}, {ovSFT_Combobox, u"Combobox"},
    {ovSFT_Memobox, u"Memobox"}, {ovSFT_Datebox, u"Datebox"},   {ovSFT_Separator, u"Separator"},
};

// ovCPU_Unknown has no row on purpose of the lookup: TextOf's fallback supplies its "Unknown".
constexpr Name<TovCPUPlatform> kCPUPlatforms[] = {{ovCPU_x86, u"x86"}, {ovCPU_x64, u"x64"}};

// ovOSP_None is written as "" but never read.
constexpr Name<TovOSPlatform> kOSPlatforms[] = {
    {ovOSP_Common, u"Common"}, {ovOSP_Win32, u"Win32"}, {ovOSP_Win64, u"Win64"}};

// ovFDT_VarChar has no row. It is written through the fallback as "STRING" and therefore reads
// back as ovFDT_Text.
constexpr Name<TovFieldDataType> kFieldDataTypes[] = {
    {ovFDT_Text, u"STRING"},     {ovFDT_Date, u"DATE"},         {ovFDT_Numeric, u"NUMERIC"},
    {ovFDT_Float, u"FLOAT"},     {ovFDT_Currency, u"CURRENCY"}, {ovFDT_Boolean, u"BOOLEAN"},
};

// Members without a row, such as ovDBT_Q9, are written as "Unknown", and that text reads back as
// ovDBT_Unknown because it matches no row.
constexpr Name<TovDatabaseType> kDatabaseTypes[] = {
    {ovDBT_MSSQL, u"MSSQL"},         {ovDBT_MSSQL2000, u"MSSQL2000"}, {ovDBT_MSSQL2005, u"MSSQL2005"},
    {ovDBT_MSSQL2008, u"MSSQL2008"}, {ovDBT_MSSQL2012, u"MSSQL2012"}, {ovDBT_MSSQL2014, u"MSSQL2014"},
    {ovDBT_MySQL, u"MySQL"},         {ovDBT_Oracle, u"Oracle"},       {ovDBT_DB2, u"DB2"},
    {ovDBT_Informix, u"Informix"},   {ovDBT_SQLite, u"SQLite"},       {ovDBT_PostgreSQL, u"PostgreSQL"},
};

constexpr Name<TovWindowsVersion> kWindowsVersions[] = {
    {ovWV_Win2000, u"Windows 2000"},
    {ovWV_WinXP, u"Windows XP"},
    {ovWV_WinVista, u"Windows Vista"},
    {ovWV_Win7, u"Windows 7"},
    {ovWV_Win8, u"Windows 8"},
    {ovWV_Win8_1, u"Windows 8.1"},
    {ovWV_Win10, u"Windows 10"},
    {ovWV_WinServer2003, u"Windows Server 2003"},
    {ovWV_WinServer2003R2, u"Windows Server 2003 R2"},
    {ovWV_WinServer2008, u"Windows Server 2008"},
    {ovWV_WinServer2008R2, u"Windows Server 2008 R2"},
    {ovWV_WinServer2012, u"Windows Server 2012"},
    {ovWV_WinServer2012R2, u"Windows Server 2012 R2"},
    {ovWV_WinServer2016, u"Windows Server 2016"},
};

// ovCM_None needs no row: it is written as "" by the fallback, and "" matches nothing when read,
// which gives ovCM_None again.
constexpr Name<TovCryptingMethod> kCryptingMethods[] = {{ovCM_3DES, u"3DES"}, {ovCM_AES256, u"AES256"}};

constexpr Name<TovPDFConformance> kPDFConformances[] = {
    {ovPDF_Common, u"PDF_COMMON"}, {ovPDF_A_1a, u"PDF_A_1A"}, {ovPDF_A_1b, u"PDF_A_1B"},
    {ovPDF_A_2a, u"PDF_A_2A"},     {ovPDF_A_2b, u"PDF_A_2B"}, {ovPDF_A_2u, u"PDF_A_2U"},
    {ovPDF_A_3a, u"PDF_A_3A"},     {ovPDF_A_3b, u"PDF_A_3B"}, {ovPDF_A_3u, u"PDF_A_3U"},
    {ovPDF_UA_1, u"PDF_UA_1"},     {ovPDF_1_0, u"PDF_1_0"},   {ovPDF_1_1, u"PDF_1_1"},
    {ovPDF_1_2, u"PDF_1_2"},       {ovPDF_1_3, u"PDF_1_3"},   {ovPDF_1_4, u"PDF_1_4"},
    {ovPDF_1_5, u"PDF_1_5"},       {ovPDF_1_6, u"PDF_1_6"},   {ovPDF_1_7, u"PDF_1_7"},
    {ovPDF_2_0, u"PDF_2_0"},
};

// Shares texts with kRecoEngines, but under different ordinals: "FineReader" is 1 here and 3
// there. A number of one enumeration must not be used as the other.
constexpr Name<TovOCREngine> kOCREngines[] = {
    {ovOCR_FineReader, u"FineReader"}, {ovOCR_Transym, u"Transym"},     {ovOCR_Tesseract, u"Tesseract"},
    {ovOCR_MSO, u"MSO"},               {ovOCR_Nicomsoft, u"Nicomsoft"},
};

constexpr Name<TovRecognitionEngine> kRecoEngines[] = {
    {ovRE_Amyuni, u"Amyuni"},       {ovRE_Orpalis, u"Orpalis"},     {ovRE_FineReader, u"FineReader"},
    {ovRE_Transym, u"Transym"},     {ovRE_Tesseract, u"Tesseract"}, {ovRE_Nicomsoft, u"Nicomsoft"},
    {ovRE_FreeOCR, u"FreeOCR"},
};

constexpr Name<TovQuentarService> kQuentarServices[] = {
    {ovESVC_KEL, u"ovkelsrv.exe"},
    {ovESVC_QUENTAR, u"ovquentarsrv.exe"},
};

// --- Sets ------------------------------------------------------------------------

bool SupportedSetSize(std::size_t size) { return size == 1 || size == 2 || size == 4; }

// Copies the bytes instead of casting the pointer, because the storage of a set need not be
// aligned for a wider integer. Smaller sets are widened with zero bits, so SetToString can test 32
// bits whatever the size; an unsupported size reads as 0.
std::uint32_t GetOrdValueBySize(std::span<const std::byte> set) {
  switch (set.size()) {
    case 1: {
      std::uint8_t v;
      std::memcpy(&v, set.data(), 1);
      return v;
    }
    case 2: {
      std::uint16_t v;
      std::memcpy(&v, set.data(), 2);
      return v;
    }
    case 4: {
      std::uint32_t v;
      std::memcpy(&v, set.data(), 4);
      return v;
    }
    default:
      return 0;
  }
}

// Counterpart of GetOrdValueBySize with the same byte order, so a value written here is read back
// alike. The casts keep the low 8 or 16 bits; with another size nothing is written.
void SetOrdValueBySize(std::span<std::byte> set, std::uint32_t value) {
  switch (set.size()) {
    case 1: {
      const auto v = static_cast<std::uint8_t>(value);
      std::memcpy(set.data(), &v, 1);
      break;
    }
    case 2: {
      const auto v = static_cast<std::uint16_t>(value);
      std::memcpy(set.data(), &v, 2);
      break;
    }
    case 4:
      std::memcpy(set.data(), &value, 4);
      break;
    default:
      break;
  }
}

// "[" is not among the ends: StringToSet skips the leading ones itself before it asks for the
// first name.
bool IsNameEnd(char c) { return c == ' ' || c == ',' || c == ']'; }

// The next name at Pos, and Pos moved past the blanks, "," and "]" behind it.
std::string_view NextSetElementName(AnsiStringView value, std::size_t& pos) {
  // For "a, b]" the first call returns "a" and leaves pos on "b", the second returns "b" and
  // leaves pos at the end, the third returns "". The result is a view into value and lives only as
  // long as that text.
  const std::size_t start = pos;
  while (pos < value.size() && !IsNameEnd(value[pos])) ++pos;
  const std::string_view name = value.substr(start, pos - start);
  while (pos < value.size() && IsNameEnd(value[pos])) ++pos;
  return name;
}

// Folds a to z only, so bytes above 127 must be identical. The length test comes first and keeps
// the index inside both texts.
bool SameAsciiText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ov::AsciiUpper(a[i]) != ov::AsciiUpper(b[i])) return false;
  return true;
}

// --- Rectangles ----------------------------------------------------------------------

// 32-bit results wrap as the two's-complement platform did; done in 64 bits
// first so that no signed overflow occurs.
std::int32_t Wrap32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

// Gives the last coordinate covered, not the one behind it: edge 10 and size 5 give 14. A size of
// 0 or below takes nothing off, so edge 10 and size 0 give 10.
std::int32_t LessOneWhenPositive(std::int32_t edge, std::int32_t size) {
  return Wrap32(static_cast<std::int64_t>(edge) + size - (size > 0 ? 1 : 0));
}

// Chosen by argument type for real coordinates; nothing is rounded or wrapped.
double LessOneWhenPositive(double edge, double size) { return edge + size - (size > 0 ? 1.0 : 0.0); }

// Halves to the even neighbour. NaN and values outside 32 bits are clamped
// instead of being converted with undefined behaviour.
std::int32_t RoundHalfEven(double v) {
  // NaN must leave here, since every comparison below is false for it and it would reach the cast.
  if (std::isnan(v)) return 0;
  double r = std::floor(v);
  const double frac = v - r;
  // r is the lower neighbour, so a tie moves up only when r is odd: 2.5 stays 2 and 3.5 becomes 4.
  // It holds below zero too: -2.5 has r = -3, which is odd, and becomes -2.
  if (frac > 0.5 || (frac == 0.5 && std::fmod(r, 2.0) != 0.0)) r += 1.0;
  // The limits are tested before the cast, as converting a double outside the 32-bit range is
  // undefined. Infinities end here as well.
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

// Cuts the piece before the next "," off Rest; "" when no "," remains.
String CutPiece(String& rest) {
  // Without a comma rest stays as it is and "" is returned. That is why the callers append ","
  // first: otherwise the last piece would never be delivered.
  const std::size_t comma = rest.find(u',');
  if (comma == String::npos) return String();
  String piece = rest.substr(0, comma);
  rest.erase(0, comma + 1);
  return piece;
}

// The integer syntax (no "."), in 32 bits; Default for anything else.
std::int32_t ReadInt32(StringView piece, std::int32_t Default) {
  // A piece with a "." is refused before the conversion sees it, so "12.0" gives Default and not
  // 12.
  if (piece.empty() || piece.find(u'.') != StringView::npos) return Default;
  // Two readings with different error values tell an error from a value that
  // happens to equal one of them.
  const std::int64_t a = TovConversion::StrToInt(piece, 0);
  const std::int64_t b = TovConversion::StrToInt(piece, 1);
  // An unreadable piece comes back as 0 and then as 1, which differ, so Default is returned. A
  // real "1" gives 1 both times and is kept.
  if (a != b) return Default;
  // The range is checked on the 64-bit value, so "3000000000" gives Default instead of wrapping to
  // a negative number.
  if (a < std::numeric_limits<std::int32_t>::min() || a > std::numeric_limits<std::int32_t>::max())
    return Default;
  return static_cast<std::int32_t>(a);
}

// Four pieces of "a,b,c,d" read as reals (missing or unreadable: 0).
void ReadFourReals(StringView text, double (&out)[4]) {
  // The added comma closes the last piece. "1,2" becomes "1,2,", gives 1 and 2, and the two
  // further cuts yield "" and so 0. Text behind the fourth piece is not looked at.
  String rest = String(text) + u",";
  for (double& v : out) v = TovConversion::StrToReal(CutPiece(rest), false, 0);
}

AnsiString JoinEdges(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
  return ov::IntToAnsiStr(left) + "," + ov::IntToAnsiStr(top) + "," + ov::IntToAnsiStr(right) + "," +
         ov::IntToAnsiStr(bottom);
}

}  // namespace

// --- Value-type names ----------------------------------------------------------------

String TovEnumTypes::GetVarTypeStr(TVarType VarType) {
  for (const VarTypeName& n : kVarTypeNames)
    if (n.Code == VarType) return String(n.Text);
  // The same text is the name of code 13, so the result alone does not tell a code without a name
  // from 13, and GetVarTypeFromStr reads it back as 13.
  return u"UNKNOWN";
}

TVarType TovEnumTypes::GetVarTypeFromStr(StringView VarType, TVarType Default) {
  // Stored type names are written as listed: no fold needed for them.
  for (const VarTypeName& n : kVarTypeWords)
    if (VarType == n.Text) return n.Code;
  // Second pass, for text that did not match as it stood: " Float " becomes "FLOAT" and gives 5.
  // The table side is not folded here, so a word added to kVarTypeWords must be in upper case.
  const String key = Prepare(VarType, Fold::TrimUpper);
  for (const VarTypeName& n : kVarTypeWords)
    if (key == n.Text) return n.Code;
  return Default;
}

// The results are codes of kVarTypeNames: 7 is DATE, 5 DOUBLE, 6 CURRENCY, 11 BOOLEAN and 8
// UCS2STR. Numeric fields thus travel as text.
TVarType TovEnumTypes::GetVarTypeFromFieldDataType(TovFieldDataType DataType) {
  switch (DataType) {
    case ovFDT_Date:
      return 7;
    case ovFDT_Float:
      return 5;
    case ovFDT_Currency:
      return 6;
    case ovFDT_Boolean:
      return 11;
    default:
      return 8;
  }
}

// --- Log kinds ---------------------------------------------------------------------------

String TovEnumTypes::GetLogTypeText(TovLogInfoType Typ) { return TextOf(kLogTypes, Typ, u"unknown"); }

TovLogInfoType TovEnumTypes::GetLogTypeFromText(StringView Typ) {
  return MemberOf(kLogTypes, Typ, Fold::LowerTrim, ovLog_Unknown);
}

// --- Thread priorities -------------------------------------------------------------------

String TovEnumTypes::GetThreadPriorityStr(TThreadPriority Priority) {
  return TextOf(kThreadPriorities, Priority, u"Lower");
}

// Numbers out of range are not clamped to the nearest priority: 7 and -1 both give tpLower, like
// 2.
TThreadPriority TovEnumTypes::GetThreadPriority(std::int32_t Priority) {
  switch (Priority) {
    case 0:
      return tpIdle;
    case 1:
      return tpLowest;
    case 3:
      return tpNormal;
    case 4:
      return tpHigher;
    case 5:
      return tpHighest;
    case 6:
      return tpTimeCritical;
    default:
      return tpLower;
  }
}

// --- Other maps ----------------------------------------------------------------------------

String TovEnumTypes::GetSchemeFieldTypeStr(TovSchemeFieldType SchemeFieldType) {
  return TextOf(kSchemeFieldTypes, SchemeFieldType, u"Editbox");
}

TovSchemeFieldType TovEnumTypes::GetSchemeFieldTypeFromStr(StringView SchemeFieldType) {
  return MemberOf(kSchemeFieldTypes, SchemeFieldType, Fold::TrimUpper, ovSFT_Editbox);
}

String TovEnumTypes::GetCPUPlatformStr(TovCPUPlatform CPUPlatform) {
  return TextOf(kCPUPlatforms, CPUPlatform, u"Unknown");
}

// The Linux members fall under default too, even though their names carry a width.
TovCPUPlatform TovEnumTypes::GetCPUPlatformFromOSPlatform(TovOSPlatform OSPlatform) {
  switch (OSPlatform) {
    case ovOSP_Win32:
      return ovCPU_x86;
    case ovOSP_Win64:
      return ovCPU_x64;
    default:
      return ovCPU_Unknown;
  }
}

String TovEnumTypes::GetOSPlatformStr(TovOSPlatform OSPlatform) {
  // Must come before the lookup: ovOSP_None has no row and would otherwise be written as
  // "Unknown".
  if (OSPlatform == ovOSP_None) return String();
  return TextOf(kOSPlatforms, OSPlatform, u"Unknown");
}

TovOSPlatform TovEnumTypes::GetOSPlatformFromStr(StringView OSPlatform, TovOSPlatform Default) {
  // Texts without a row, among them the "" and "Unknown" that GetOSPlatformStr can write, give the
  // caller's Default, not a fixed member.
  return MemberOf(kOSPlatforms, OSPlatform, Fold::TrimUpper, Default);
}

String TovEnumTypes::GetQuentarServiceStr(TovQuentarService Service) {
  // Server kinds without a row give "", so a caller has to test for an empty name before using it
  // as a program.
  return TextOf(kQuentarServices, Service, u"");
}

String TovEnumTypes::GetFieldDataTypeStr(TovFieldDataType FieldDataType) {
  return TextOf(kFieldDataTypes, FieldDataType, u"STRING");
}

TovFieldDataType TovEnumTypes::GetFieldDataTypeFromStr(StringView FieldDataType) {
  return MemberOf(kFieldDataTypes, FieldDataType, Fold::Upper, ovFDT_Text);
}

String TovEnumTypes::GetDatabaseTypeStr(TovDatabaseType DbType) {
  return TextOf(kDatabaseTypes, DbType, u"Unknown");
}

TovDatabaseType TovEnumTypes::GetDatabaseType(StringView DbType) {
  // Reads every name the writer writes, so that a stored "MSSQL2008" does not
  // come back as an unknown database.
  return MemberOf(kDatabaseTypes, DbType, Fold::TrimUpper, ovDBT_Unknown);
}

String TovEnumTypes::GetWindowsVersionTypeStr(TovWindowsVersion WinVer) {
  return TextOf(kWindowsVersions, WinVer, u"Unknown");
}

String TovEnumTypes::GetEncryptionTypeStr(TovCryptingMethod Encryption) {
  return TextOf(kCryptingMethods, Encryption, u"");
}

TovCryptingMethod TovEnumTypes::GetEncryptionType(StringView CryptStr) {
  return MemberOf(kCryptingMethods, CryptStr, Fold::Upper, ovCM_None);
}

TovPDFConformance TovEnumTypes::GetPDFConformanceType(StringView ConformanceStr) {
  // Case is ignored but blanks are not: "pdf_a_1b" gives ovPDF_A_1b, "PDF_A_1B " gives
  // ovPDF_Unknown.
  return MemberOf(kPDFConformances, ConformanceStr, Fold::Upper, ovPDF_Unknown);
}

String TovEnumTypes::GetOCREngineTypeText(TovOCREngine Engine) { return TextOf(kOCREngines, Engine, u"Unknown"); }

TovOCREngine TovEnumTypes::GetOCREngineTypeFromText(StringView Engine) {
  return MemberOf(kOCREngines, Engine, Fold::LowerTrim, ovOCR_Unknown);
}

String TovEnumTypes::GetRecoEngineTypeText(TovRecognitionEngine Engine) {
  return TextOf(kRecoEngines, Engine, u"Unknown");
}

TovRecognitionEngine TovEnumTypes::GetRecoEngineTypeFromText(StringView Engine) {
  return MemberOf(kRecoEngines, Engine, Fold::LowerTrim, ovRE_Unknown);
}

// --- Sets --------------------------------------------------------------------------------------

AnsiString TovEnumTypes::SetToString(TovSetTypeInfo Info, std::span<const std::byte> SetParam, bool Brackets) {
  // With the names a, b, c and one storage byte of 5 (bits 0 and 2) the result is "a,c".
  const std::uint32_t bits = GetOrdValueBySize(SetParam);
  AnsiString result;
  // The bound of 32 keeps the shift defined, and the bound of Info.size() keeps bits without a
  // name from reading past the list; such bits are left out silently.
  for (std::size_t i = 0; i < 32 && i < Info.size(); ++i) {
    if ((bits & (std::uint32_t{1} << i)) == 0) continue;
    if (!result.empty()) result += ',';
    result += Info[i];
  }
  if (Brackets) result = "[" + result + "]";
  return result;
}

bool TovEnumTypes::StringToSet(TovSetTypeInfo Info, std::span<std::byte> SetParam, AnsiStringView Value) {
  // Tested before the first write, so that storage of an unsupported size stays untouched.
  if (!SupportedSetSize(SetParam.size())) return false;
  // Cleared before parsing, so each failure further down leaves an empty set and not the old
  // content.
  SetOrdValueBySize(SetParam, 0);
  std::size_t pos = 0;
  while (pos < Value.size() && (Value[pos] == ' ' || Value[pos] == '[')) ++pos;
  // Members are gathered here and stored only after the last name has matched; a set is never left
  // half filled. With a, b, c, the text "[a, C]" gives 1 | 4 = 5.
  std::uint32_t bits = 0;
  // An empty name ends the loop. "[]" reaches it on the first call, which leaves the set empty and
  // returns true.
  for (std::string_view name = NextSetElementName(Value, pos); !name.empty();
       name = NextSetElementName(Value, pos)) {
    std::size_t ordinal = 0;
    while (ordinal < Info.size() && !SameAsciiText(Info[ordinal], name)) ++ordinal;
    // A misspelt name is a failure, not an empty set that looks intended.
    if (ordinal == Info.size()) return false;
    // A shift by 32 or more would be undefined, so such a member counts as known but sets no bit.
    // A name given twice sets the same bit again.
    if (ordinal < 32) bits |= std::uint32_t{1} << ordinal;
  }
  SetOrdValueBySize(SetParam, bits);
  return true;
}

// --- Rectangles -------------------------------------------------------------------------------

TRelRect TovEnumTypes::FloatRect(double Left, double Top, double Right, double Bottom) {
  // The size is the plain difference, without the 1 that LessOneWhenPositive and AdvRect account
  // for: edges 10 and 100 give Width 90.
  return TRelRect{Left, Top, Right, Bottom, Right - Left, Bottom - Top};
}

TRelRect TovEnumTypes::StrToFloatRect(StringView Rect) {
  double v[4];
  ReadFourReals(Rect, v);
  return FloatRect(v[0], v[1], v[2], v[3]);
}

// The third and fourth pieces are sizes here: "10,20,100,50" gives Right 109 and Bottom 69,
// whereas StrToFloatRect takes 100 and 50 as the edges themselves.
TRelRect TovEnumTypes::StrToFloatRectLTWH(StringView Rect) {
  double v[4];
  ReadFourReals(Rect, v);
  TRelRect r;
  r.Left = v[0];
  r.Top = v[1];
  r.Width = v[2];
  r.Height = v[3];
  r.Right = LessOneWhenPositive(r.Left, r.Width);
  r.Bottom = LessOneWhenPositive(r.Top, r.Height);
  return r;
}

// The incoming Right and Bottom are not used. Sizes are rounded first and the edges derived from
// the rounded numbers, so they agree: Left 10.5 and Width 20.4 become 10 and 20, and Right is 29.
TAdvRect TovEnumTypes::FloatRectToAdvRect(const TRelRect& Rect) {
  TAdvRect r;
  r.Left = RoundHalfEven(Rect.Left);
  r.Top = RoundHalfEven(Rect.Top);
  r.Width = RoundHalfEven(Rect.Width);
  r.Height = RoundHalfEven(Rect.Height);
  r.Right = LessOneWhenPositive(r.Left, r.Width);
  r.Bottom = LessOneWhenPositive(r.Top, r.Height);
  return r;
}

TRect TovEnumTypes::FloatRectToTRect(const TRelRect& Rect) {
  TRect r;
  r.Left = RoundHalfEven(Rect.Left);
  r.Top = RoundHalfEven(Rect.Top);
  // TRect has no place for the size, so the rounded Width lives on only in this edge: Left 10 and
  // Width 20 give 29.
  r.Right = LessOneWhenPositive(r.Left, RoundHalfEven(Rect.Width));
  r.Bottom = LessOneWhenPositive(r.Top, RoundHalfEven(Rect.Height));
  return r;
}

// Right and Bottom are worked out again from the size and not copied: a source from 0 to 100 gives
// Width 100 but Right 99. The subtraction runs in double, where 32-bit edges cannot overflow.
TRelRect TovEnumTypes::TRectToFloatRect(const TRect& Rect) {
  TRelRect r;
  r.Left = Rect.Left;
  r.Top = Rect.Top;
  r.Width = static_cast<double>(Rect.Right) - Rect.Left;
  r.Height = static_cast<double>(Rect.Bottom) - Rect.Top;
  r.Right = LessOneWhenPositive(r.Left, r.Width);
  r.Bottom = LessOneWhenPositive(r.Top, r.Height);
  return r;
}

// Both edges count as covered, hence the + 1: 0 to 99 is 100 wide. The difference is formed in 64
// bits and then wrapped, as two extreme edges can exceed 32 bits.
TAdvRect TovEnumTypes::AdvRect(std::int32_t Left, std::int32_t Top, std::int32_t Right, std::int32_t Bottom) {
  return TAdvRect{Left,
                  Top,
                  Right,
                  Bottom,
                  Wrap32(static_cast<std::int64_t>(Right) - Left + 1),
                  Wrap32(static_cast<std::int64_t>(Bottom) - Top + 1)};
}

AnsiString TovEnumTypes::AdvRectToStr(const TAdvRect& Rect) {
  return JoinEdges(Rect.Left, Rect.Top, Rect.Right, Rect.Bottom);
}

AnsiString TovEnumTypes::RectToStr(const TRect& Rect) { return JoinEdges(Rect.Left, Rect.Top, Rect.Right, Rect.Bottom); }

// Sizes are plain differences here, unlike in AdvRect. AdvRect(0, 0, 99, 49) has Width 100;
// written by AdvRectToStr and read back, its edges are the same but Width is 99.
TAdvRect TovEnumTypes::StrToAdvRect(StringView Rect) {
  String rest = String(Rect) + u",";
  TAdvRect r;
  r.Left = ReadInt32(CutPiece(rest), 0);
  r.Top = ReadInt32(CutPiece(rest), 0);
  r.Right = ReadInt32(CutPiece(rest), 0);
  r.Bottom = ReadInt32(CutPiece(rest), 0);
  r.Width = Wrap32(static_cast<std::int64_t>(r.Right) - r.Left);
  r.Height = Wrap32(static_cast<std::int64_t>(r.Bottom) - r.Top);
  return r;
}

TRect TovEnumTypes::StrToRect(StringView Size) {
  String rest = String(Size) + u",";
  TRect r;
  // Maps the position of a piece to the edge it fills, so the loop needs no case for each edge.
  std::int32_t TRect::*const order[] = {&TRect::Left, &TRect::Top, &TRect::Right, &TRect::Bottom};
  std::size_t n = 0;
  // Runs once for each comma, the appended one included. "5,6" sets Left and Top only, and ""
  // still makes one round with an empty piece. The test on n keeps further pieces from indexing
  // past the four edges.
  while (rest.find(u',') != String::npos) {
    const std::int32_t v = ReadInt32(CutPiece(rest), -1);
    if (n < 4) r.*order[n] = v;
    ++n;
  }
  return r;
}

// Tests for all zeros, not for a missing area: a rectangle with all four edges at 5 is not empty
// by this rule.
bool TovEnumTypes::IsRectEmpty(const TRect& Rect) {
  return Rect.Left == 0 && Rect.Top == 0 && Rect.Right == 0 && Rect.Bottom == 0;
}

bool TovEnumTypes::IsRectEmpty(const TRelRect& Rect) { return Rect == TRelRect{}; }

// The size fields count too. AdvRect(0, 0, 0, 0) carries Width and Height 1 and is not empty,
// while StrToAdvRect of "0,0,0,0" has sizes of 0 and is.
bool TovEnumTypes::IsRectEmpty(const TAdvRect& Rect) { return Rect == TAdvRect{}; }

// --- Format settings ---------------------------------------------------------------------------

AnsiString ShortDateFormatStr() { return ov::StringToAnsi(ov::FormatSettings::Process()->ShortDateFormat); }

// Fetches the process settings anew at each call. Characters of the format outside Windows-1252
// come out as "?".
AnsiString LongTimeFormatStr() { return ov::StringToAnsi(ov::FormatSettings::Process()->LongTimeFormat); }
