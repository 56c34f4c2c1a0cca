// The enumerations, records and small types the whole family shares, and
// TovTypes, which turns them into text and back.
//
// The ordinals and the texts of the enumerations are stored in the
// configuration tree, written into log lines and exchanged with peers: never
// reorder members or change a text.
//
// Contract of every TovTypes operation: stateless, reentrant, safe from any
// thread; nothing is raised for any input (but for allocation failure).
// Readers of text fall back to the default each one names.
// Readers apply, as each comment says:
// - trim: the toolbox trim (every unit up to U+0020 at both ends);
// - upper / lower: UpperCaseStr / LowerCaseStr;
// and then compare exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/text/ovMath.h"  // TRect
#include "base/text/ovText.h"

// --- Small types -------------------------------------------------------------

// An identifier: at most 32 characters, made as 32 upper-case hex digits.
using TIdType = String;
using TStringArray = std::vector<String>;
using TWideStringArray = std::vector<String>;
// A Variant type code (0 empty, 1 null, 8192 array flag, 16384 by reference...).
using TVarType = std::uint16_t;

// --- Enumerations --------------------------------------------------------------

enum TFileTimes : std::uint8_t { ftLastAccess = 0, ftLastWrite = 1, ftCreation = 2 };

enum TFileAge : std::uint8_t { faYounger = 0, faOlder = 1 };

enum TCharEncodeType : std::uint8_t { ovCE_UTF8 = 0, ovCE_UTF16 = 1 };

enum TovSchemeFieldType : std::uint8_t {
  ovSFT_Editbox = 0,
  ovSFT_Checkbox = 1,
  ovSFT_Combobox = 2,
  ovSFT_Memobox = 3,
  ovSFT_Datebox = 4,
  ovSFT_Separator = 5
};

// The log kinds; the text of a kind is its name after "ovLog_" in lower case.
enum TovLogInfoType : std::uint8_t {
  ovLog_Info = 0,
  ovLog_Error = 1,
  ovLog_Warning = 2,
  ovLog_Success = 3,
  ovLog_Debug = 4,
  ovLog_Trace = 5,
  ovLog_Process = 6,
  ovLog_Startup = 7,
  ovLog_Shutdown = 8,
  ovLog_Critical = 9,
  ovLog_Note = 10,
  ovLog_User = 11,
  ovLog_Verify = 12,
  ovLog_Create = 13,
  ovLog_Modify = 14,
  ovLog_Delete = 15,
  ovLog_Input = 16,
  ovLog_Blob = 17,
  ovLog_Meta = 18,
  ovLog_Subject = 19,
  ovLog_Register = 20,
  ovLog_Import = 21,
  ovLog_Export = 22,
  ovLog_Unknown = 23
};

enum TovLogOriginType : std::uint8_t { ovLOT_System = 0, ovLOT_User = 1 };

// SQLite and PostgreSQL are the engines this system runs on; they come last so
// that the older ordinals keep their meaning.
enum TovDatabaseType : std::uint8_t {
  ovDBT_Unknown = 0,
  ovDBT_Q9 = 1,
  ovDBT_MSSQL = 2,
  ovDBT_MSSQL2000 = 3,
  ovDBT_MSSQL2005 = 4,
  ovDBT_MSSQL2008 = 5,
  ovDBT_MSSQL2012 = 6,
  ovDBT_MSSQL2014 = 7,
  ovDBT_MSSQL2016 = 8,
  ovDBT_MySQL = 9,
  ovDBT_Oracle = 10,
  ovDBT_DB2 = 11,
  ovDBT_Informix = 12,
  ovDBT_SQLite = 13,
  ovDBT_PostgreSQL = 14
};

enum TovTransactionType : std::uint8_t { ovTT_Begin = 0, ovTT_Commit = 1, ovTT_RollBack = 2 };

enum TovThemeOption : std::uint8_t { ovTO_Unknown = 0, ovTO_Enabled = 1, ovTO_Disabled = 2 };

enum TovFieldDataType : std::uint8_t {
  ovFDT_Text = 0,
  ovFDT_VarChar = 1,
  ovFDT_Date = 2,
  ovFDT_Numeric = 3,
  ovFDT_Float = 4,
  ovFDT_Currency = 5,
  ovFDT_Boolean = 6
};

enum TovEncoding : std::uint8_t {
  ovENC_None = 0,
  ovENC_Base64 = 1,
  ovENC_Strong = 2,
  ovENC_Mega = 3,
  ovENC_DCW = 4,
  ovENC_Service = 5,
  ovENC_Internal = 6
};

enum TovOCREngine : std::uint8_t {
  ovOCR_Unknown = 0,
  ovOCR_FineReader = 1,
  ovOCR_Transym = 2,
  ovOCR_Tesseract = 3,
  ovOCR_MSO = 4,
  ovOCR_Nicomsoft = 5
};

enum TovRecognitionEngine : std::uint8_t {
  ovRE_Unknown = 0,
  ovRE_Amyuni = 1,
  ovRE_Orpalis = 2,
  ovRE_FineReader = 3,
  ovRE_Transym = 4,
  ovRE_Tesseract = 5,
  ovRE_Nicomsoft = 6,
  ovRE_FreeOCR = 7
};

enum TovSQLQueryType : std::uint8_t { ovSQT_SELECT = 0, ovSQT_INSERT = 1, ovSQT_UPDATE = 2, ovSQT_DELETE = 3 };

enum TovCPUPlatform : std::uint8_t { ovCPU_x86 = 0, ovCPU_x64 = 1, ovCPU_Unknown = 2 };

enum TovOSPlatform : std::uint8_t {
  ovOSP_Unknown = 0,
  ovOSP_Common = 1,
  ovOSP_Win32 = 2,
  ovOSP_Win64 = 3,
  ovOSP_None = 4,
  ovOSP_Linux32 = 5,
  ovOSP_Linux64 = 6
};

enum TovHTMLSpec : std::uint8_t { ovHTML_Unknown = 0, ovHTML_4_01 = 1, ovHTML_5_0 = 2, ovHTML_5_1 = 3 };

enum TovHTTPHeaderType : std::uint8_t { ovHHT_Custom = 0, ovHHT_Raw = 1 };

// The 18 server kinds of the suite (ordinals 0 to 17). Only this daemon and the
// central server have names here; the other kinds are valid ordinals without one.
enum TovQuentarService : std::uint8_t { ovESVC_KEL = 0, ovESVC_QUENTAR = 14 };

enum TovHTTPCommands : std::uint8_t {
  ovHC_Unknown = 0,
  ovHC_None = 1,
  ovHC_Head = 2,
  ovHC_Get = 3,
  ovHC_Post = 4,
  ovHC_Delete = 5,
  ovHC_Put = 6,
  ovHC_Trace = 7,
  ovHC_Option = 8,
  ovHC_Options = 9,
  ovHC_Patch = 10,
  ovHC_Copy = 11,
  ovHC_Lock = 12,
  ovHC_Unlock = 13,
  ovHC_Mkcol = 14,
  ovHC_Move = 15,
  ovHC_Propfind = 16,
  ovHC_Proppatch = 17,
  ovHC_Link = 18,
  ovHC_Unlink = 19,
  ovHC_Purge = 20,
  ovHC_View = 21
};

enum TovCryptingMethod : std::uint8_t { ovCM_None = 0, ovCM_3DES = 1, ovCM_AES256 = 2 };

enum TovPDFConformance : std::uint8_t {
  ovPDF_Unknown = 0,
  ovPDF_Common = 1,
  ovPDF_A_1a = 2,
  ovPDF_A_1b = 3,
  ovPDF_A_2a = 4,
  ovPDF_A_2b = 5,
  ovPDF_A_2u = 6,
  ovPDF_A_3a = 7,
  ovPDF_A_3b = 8,
  ovPDF_A_3u = 9,
  ovPDF_UA_1 = 10,
  ovPDF_1_0 = 11,
  ovPDF_1_1 = 12,
  ovPDF_1_2 = 13,
  ovPDF_1_3 = 14,
  ovPDF_1_4 = 15,
  ovPDF_1_5 = 16,
  ovPDF_1_6 = 17,
  ovPDF_1_7 = 18,
  ovPDF_2_0 = 19
};

enum TovWindowsVersion : std::uint8_t {
  ovWV_Unknown = 0,
  ovWV_WinNT = 1,
  ovWV_Win2000 = 2,
  ovWV_WinXP = 3,
  ovWV_WinVista = 4,
  ovWV_Win7 = 5,
  ovWV_Win8 = 6,
  ovWV_Win8_1 = 7,
  ovWV_Win10 = 8,
  ovWV_WinServer2003 = 9,
  ovWV_WinServer2003R2 = 10,
  ovWV_WinServer2008 = 11,
  ovWV_WinServer2008R2 = 12,
  ovWV_WinServer2012 = 13,
  ovWV_WinServer2012R2 = 14,
  ovWV_WinServer2016 = 15
};

enum TovVersionComparison : std::uint8_t { ovVC_Unknown = 0, ovVC_Identical = 1, ovVC_Older = 2, ovVC_Newer = 3 };

enum TEngineType : std::uint8_t {
  ovET_Unknown = 0,
  ovET_ExportService = 1,
  ovET_ConversionEngine = 2,
  ovET_UserExit = 3,
  ovET_RecognitionEngine = 4,
  ovET_ImportEngine = 5,
  ovET_WorkerEngine = 6
};

enum TovIPType : std::uint8_t { ovIPv4 = 0, ovIPv6 = 1, ovIPUnknown = 2 };

// The class library's thread priorities. On Linux each stands for a nice value
// of the thread (ov::platform::ThreadPriorityNice).
enum TThreadPriority : std::uint8_t {
  tpIdle = 0,
  tpLowest = 1,
  tpLower = 2,
  tpNormal = 3,
  tpHigher = 4,
  tpHighest = 5,
  tpTimeCritical = 6
};

// --- Records -----------------------------------------------------------------

// A rectangle in real coordinates that carries its size beside the edges.
struct TRelRect {
  double Left = 0, Top = 0, Right = 0, Bottom = 0, Width = 0, Height = 0;
  bool operator==(const TRelRect&) const = default;
};

// An integer rectangle that carries its size beside the edges.
struct TAdvRect {
  std::int32_t Left = 0, Top = 0, Right = 0, Bottom = 0, Width = 0, Height = 0;
  bool operator==(const TAdvRect&) const = default;
};

struct TovVersion {
  std::uint32_t Major = 0, Minor = 0, Revision = 0, Build = 0;
};

// A decoded URL parameter; RawValue is the value after URL decoding only.
struct TovUrlParam {
  String Param;
  String Value;
  AnsiString RawValue;
  TovEncoding Encoding = ovENC_None;
};
using TovUrlParams = std::vector<TovUrlParam>;

struct TovKeyValue {
  String Key;
  String Value;
};
using TovKeyValueList = std::vector<TovKeyValue>;

// The ten version strings of a program file.
struct TovFileInfo {
  String CompanyName;
  String FileDescription;
  String FileVersion;
  String InternalName;
  String LegalCopyright;
  String LegalTrademarks;
  String OriginalFilename;
  String ProductName;
  String ProductVersion;
  String Comment;
};

struct TovIPAddress {
  String Address;
  TovIPType IPType = ovIPv4;
  std::vector<std::int32_t> OctetArray;
};
using TovIPRanges = std::vector<TovIPAddress>;

// What the set operations know of a set type: the names of the members of its
// element enumeration, by ordinal. The set itself is passed as its storage
// bytes, bit i standing for the member of ordinal i.
using TovSetTypeInfo = std::span<const std::string_view>;

// --- TovTypes ----------------------------------------------------------------

// The enumeration half of TovTypes; the whole class, with the Variant
// operations, is completed in base/text/ovVariantTypes.h (included below).
class TovEnumTypes {
 public:
  TovEnumTypes() = delete;

  // --- Value-type names ------------------------------------------------------

  // The name of a Variant type code ("INT", "DOUBLE", "UCS4STR", ...); every
  // code without a name, flagged combinations such as an array of bytes
  // included, gives "UNKNOWN".
  static String GetVarTypeStr(TVarType VarType);
  // Trim, upper; the names of GetVarTypeStr and the aliases BOOL, FLOAT, REAL
  // and TIME. No match gives Default.
  static TVarType GetVarTypeFromStr(StringView VarType, TVarType Default);
  // Date 7, float 5, currency 6, boolean 11; text, varchar, numeric and any
  // other value 8 (a string).
  static TVarType GetVarTypeFromFieldDataType(TovFieldDataType DataType);

  // --- Log kinds --------------------------------------------------------------

  // "info", "error", ...; a value outside the enumeration gives "unknown".
  static String GetLogTypeText(TovLogInfoType Typ);
  // Lower, then trim; anything but one of the 24 texts gives ovLog_Unknown.
  static TovLogInfoType GetLogTypeFromText(StringView Typ);

  // --- Thread priorities -----------------------------------------------------

  // "Idle", "Lowest", "Normal", "Higher", "Highest", "Timecritical"; tpLower
  // and any other value "Lower".
  static String GetThreadPriorityStr(TThreadPriority Priority);
  // 0 idle, 1 lowest, 3 normal, 4 higher, 5 highest, 6 time-critical; 2 and
  // every other number tpLower.
  static TThreadPriority GetThreadPriority(std::int32_t Priority);

  // --- Other maps -------------------------------------------------------------

  // "Checkbox", "Combobox", "Memobox", "Datebox", "Separator"; any other "Editbox".
  static String GetSchemeFieldTypeStr(TovSchemeFieldType SchemeFieldType);
  // Trim, upper; no match gives ovSFT_Editbox.
  static TovSchemeFieldType GetSchemeFieldTypeFromStr(StringView SchemeFieldType);

  // "x86", "x64"; any other "Unknown".
  static String GetCPUPlatformStr(TovCPUPlatform CPUPlatform);
  // Win32 gives x86, Win64 x64, any other ovCPU_Unknown.
  static TovCPUPlatform GetCPUPlatformFromOSPlatform(TovOSPlatform OSPlatform);
  // "Common", "Win32", "Win64"; ovOSP_None ""; any other (the Linux members
  // included) "Unknown".
  static String GetOSPlatformStr(TovOSPlatform OSPlatform);
  // Trim, upper; "WIN32", "WIN64", "COMMON"; no match gives Default.
  static TovOSPlatform GetOSPlatformFromStr(StringView OSPlatform, TovOSPlatform Default);

  // The executable file name of the suite's server of that kind ("ovkelsrv.exe",
  // "ovquentarsrv.exe"); a kind without a known program, or a value outside
  // the enumeration, gives "".
  static String GetQuentarServiceStr(TovQuentarService Service);

  // "DATE", "NUMERIC", "FLOAT", "CURRENCY", "BOOLEAN"; text, varchar and any
  // other "STRING".
  static String GetFieldDataTypeStr(TovFieldDataType FieldDataType);
  // Upper, no trim; "STRING" and no match give ovFDT_Text.
  static TovFieldDataType GetFieldDataTypeFromStr(StringView FieldDataType);

  // "MSSQL", "MSSQL2000" ... "Informix", "SQLite", "PostgreSQL"; ovDBT_Unknown,
  // ovDBT_Q9, ovDBT_MSSQL2016 and values outside the enumeration "Unknown".
  static String GetDatabaseTypeStr(TovDatabaseType DbType);
  // Trim, upper; every text GetDatabaseTypeStr writes gives its member; no
  // match gives ovDBT_Unknown.
  static TovDatabaseType GetDatabaseType(StringView DbType);

  // "Windows 2000" ... "Windows Server 2016"; ovWV_Unknown, ovWV_WinNT and
  // values outside the enumeration "Unknown".
  static String GetWindowsVersionTypeStr(TovWindowsVersion WinVer);

  // "3DES", "AES256"; ovCM_None and any other "".
  static String GetEncryptionTypeStr(TovCryptingMethod Encryption);
  // Upper, no trim; no match gives ovCM_None.
  static TovCryptingMethod GetEncryptionType(StringView CryptStr);

  // Upper, no trim; "PDF_COMMON", "PDF_A_1A" ... "PDF_2_0"; no match gives
  // ovPDF_Unknown.
  static TovPDFConformance GetPDFConformanceType(StringView ConformanceStr);

  // "FineReader", "Transym", "Tesseract", "MSO", "Nicomsoft"; any other "Unknown".
  static String GetOCREngineTypeText(TovOCREngine Engine);
  // Lower, then trim; no match gives ovOCR_Unknown.
  static TovOCREngine GetOCREngineTypeFromText(StringView Engine);
  // "Amyuni", "Orpalis", "FineReader", "Transym", "Tesseract", "Nicomsoft",
  // "FreeOCR"; any other "Unknown".
  static String GetRecoEngineTypeText(TovRecognitionEngine Engine);
  // Lower, then trim; no match gives ovRE_Unknown.
  static TovRecognitionEngine GetRecoEngineTypeFromText(StringView Engine);

  // --- Sets ---------------------------------------------------------------------

  // The names of the members in the set, in ordinal order (0 to 31), joined by
  // "," without blanks; with Brackets between "[" and "]". A storage of other
  // than 1, 2 or 4 bytes reads as the empty set: "" (or "[]").
  static AnsiString SetToString(TovSetTypeInfo Info, std::span<const std::byte> SetParam, bool Brackets);
  // Reads names separated by "," and blanks, optionally between "[" and "]",
  // matched without regard to ASCII case; members of ordinal 32 or more are
  // ignored. The set is cleared first. False when the storage is not 1, 2 or 4
  // bytes (the set is then untouched) or when a name is not a member (the set
  // is then left empty); an empty Value gives the empty set and true.
  static bool StringToSet(TovSetTypeInfo Info, std::span<std::byte> SetParam, AnsiStringView Value);

  // --- Rectangles ---------------------------------------------------------------

  // The four edges; Width = Right - Left, Height = Bottom - Top.
  static TRelRect FloatRect(double Left, double Top, double Right, double Bottom);
  // "Left,Top,Right,Bottom", each piece read by TovConversion::StrToReal with
  // default 0 (a missing piece is 0); Width and Height as in FloatRect.
  static TRelRect StrToFloatRect(StringView Rect);
  // "Left,Top,Width,Height", read as StrToFloatRect reads; Right = Left + Width
  // and Bottom = Top + Height, each less 1 when that size is above 0.
  static TRelRect StrToFloatRectLTWH(StringView Rect);
  // Left, Top, Width and Height rounded (halves to even); Right = Left + Width
  // and Bottom = Top + Height, each less 1 when that size is above 0.
  static TAdvRect FloatRectToAdvRect(const TRelRect& Rect);
  // Left and Top rounded (halves to even); Right = Left + rounded Width and
  // Bottom = Top + rounded Height, each less 1 when that size is above 0.
  static TRect FloatRectToTRect(const TRelRect& Rect);
  // Width = Right - Left, Height = Bottom - Top; Right = Left + Width and
  // Bottom = Top + Height, each less 1 when that size is above 0.
  static TRelRect TRectToFloatRect(const TRect& Rect);
  // The four edges; Width = Right - Left + 1, Height = Bottom - Top + 1.
  static TAdvRect AdvRect(std::int32_t Left, std::int32_t Top, std::int32_t Right, std::int32_t Bottom);
  // "Left,Top,Right,Bottom" in decimal; the sizes are not written.
  static AnsiString AdvRectToStr(const TAdvRect& Rect);
  static AnsiString RectToStr(const TRect& Rect);
  // "Left,Top,Right,Bottom", each piece a 32-bit integer (a missing or
  // unreadable piece is 0); Width = Right - Left, Height = Bottom - Top (no +1).
  static TAdvRect StrToAdvRect(StringView Rect);
  // Pieces separated by ",", each a 32-bit integer (an empty or unreadable
  // piece is -1); the first four give Left, Top, Right, Bottom, later ones are
  // dropped, edges without a piece stay 0. So "" gives Left -1.
  static TRect StrToRect(StringView Size);
  // True when every field is 0.
  static bool IsRectEmpty(const TRect& Rect);
  static bool IsRectEmpty(const TRelRect& Rect);
  static bool IsRectEmpty(const TAdvRect& Rect);
};

// The short date format and the long time format of the process's format
// settings (pictures such as "dd.mm.yyyy" and "hh:nn:ss"), as 8-bit text.
AnsiString ShortDateFormatStr();
AnsiString LongTimeFormatStr();

#include "base/text/ovVariantTypes.h"  // completes TovTypes
