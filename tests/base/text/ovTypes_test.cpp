/*
 * Checks the conversions between enumeration members, numbers, sets, rectangles and their text
 * forms, mostly by running tables of input and expected output through the static functions of
 * TovTypes. Compile-time assertions come first and fix the ordinals that the later tables index
 * by. Reading and writing are tested as pairs, including what happens to ordinals past the last
 * member and to texts that match no name. The remaining tests cover thread nice values, the
 * process-wide format settings and the copying of metadata records. Whether a reader trims its
 * input differs from function to function, and the tables record which does.
 */
#include "base/text/ovTypes.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "base/system/ovToolsEvo2.h"
#include "base/text/ovFormatSettings.h"
#include "platform/ovThreadPriority.h"

namespace {

// Every member whose text is its own (not the fallback every ordinal past the
// enumeration gets) is read back from that text.
template <class E, class Write, class Read>
void ExpectEveryWrittenTextReadsBack(Write write, Read read) {
  // Ordinal 255 stands for a value past the last member, so its text is the fallback. A real
  // member written with that same text is skipped below, because reading it back cannot tell it
  // from the others that share it; ovDBT_Q9, written as "Unknown", is one such case.
  const String fallback = write(static_cast<E>(255));
  for (int i = 0; i < 255; ++i) {
    const E e = static_cast<E>(i);
    const String text = write(e);
    if (text == fallback) continue;
    EXPECT_EQ(read(text), e) << "ordinal " << i;
  }
}

// --- Ordinals --------------------------------------------------------------------

// Ordinals are stored and sent; the last member of each enumeration pins its
// length, a few inner ones the order.
static_assert(ftCreation == 2 && faOlder == 1 && ovCE_UTF16 == 1);
static_assert(ovSFT_Separator == 5 && ovLOT_User == 1 && ovTT_RollBack == 2 && ovTO_Disabled == 2);
static_assert(ovLog_Critical == 9 && ovLog_Unknown == 23);
static_assert(ovDBT_MSSQL2016 == 8 && ovDBT_Informix == 12 && ovDBT_SQLite == 13 && ovDBT_PostgreSQL == 14);
static_assert(ovFDT_Boolean == 6 && ovENC_Internal == 6 && ovOCR_Nicomsoft == 5 && ovRE_FreeOCR == 7);
static_assert(ovSQT_DELETE == 3 && ovCPU_Unknown == 2 && ovOSP_None == 4 && ovOSP_Linux64 == 6);
static_assert(ovHTML_5_1 == 3 && ovHHT_Raw == 1 && ovESVC_KEL == 0 && ovESVC_QUENTAR == 14);
static_assert(ovHC_Options == 9 && ovHC_View == 21 && ovCM_AES256 == 2 && ovPDF_UA_1 == 10 && ovPDF_2_0 == 19);
static_assert(ovWV_Win10 == 8 && ovWV_WinServer2016 == 15 && ovVC_Newer == 3 && ovET_WorkerEngine == 6);
static_assert(ovIPUnknown == 2 && tpNormal == 3 && tpTimeCritical == 6);
// Sets of these enumerations are stored in one byte.
static_assert(sizeof(TovLogInfoType) == 1 && sizeof(TovHTTPCommands) == 1);

// --- Value-type names ------------------------------------------------------------

TEST(TovTypesVarType, NamesBothWays) {
  struct Case {
    TVarType code;
    const char16_t* name;
  };
  const Case cases[] = {
      {0, u"EMPTY"},      {1, u"NULL"},       {2, u"SMALLINT"}, {3, u"INT"},        {4, u"SINGLE"},
      {5, u"DOUBLE"},     {6, u"CURRENCY"},   {7, u"DATE"},     {8, u"UCS2STR"},    {9, u"DISPATCH"},
      {10, u"ERROR"},     {11, u"BOOLEAN"},   {12, u"VARIANT"}, {13, u"UNKNOWN"},   {16, u"SHORTINT"},
      {17, u"BYTE"},      {18, u"WORD"},      {19, u"LONGWORD"}, {20, u"INT64"},    {72, u"STRARG"},
      {74, u"USTRARG"},   {256, u"STRING"},   {257, u"ANY"},    {258, u"UCS4STR"},  {4095, u"TYPEMASK"},
      {8192, u"ARRAY"},   {16384, u"BYREF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TovTypes::GetVarTypeStr(c.code), c.name) << c.code;
    // The default 999 is not a code in the table, so a name that is not recognised cannot pass by
    // accident.
    EXPECT_EQ(TovTypes::GetVarTypeFromStr(c.name, 999), c.code) << c.code;
  }
}

// Codes are looked up whole, not split into flag and base type: 8209 is 8192 + 17 and 16387 is
// 16384 + 3, and both parts have names, yet the sums do not. The text "UNKNOWN" is also the proper
// name of code 13, so the text alone does not show whether a code was known.
TEST(TovTypesVarType, CodesWithoutNameAreUnknown) {
  for (TVarType code : {14, 15, 21, 73, 259, 8209, 16387, 65535})
    EXPECT_EQ(TovTypes::GetVarTypeStr(code), u"UNKNOWN") << code;
}

TEST(TovTypesVarType, ReadingTrimsFoldsAndAcceptsAliases) {
  struct Case {
    const char16_t* text;
    TVarType want;
  };
  const Case cases[] = {
      {u"  int  ", 3}, {u"Float", 5},   {u"REAL", 5},     {u"bool", 11},   {u"TIME", 7},
      {u"\tdate\n", 7}, {u"INTEGER", 13}, {u"BINARY", 13}, {u"", 13},      {u"IN T", 13},
  };
  // The default here is 13, so the rows expecting 13 are texts that are not recognised. "INTEGER"
  // is among them: only "INT" is read as 3. Inner blanks are not removed either, which is why "IN
  // T" fails.
  for (const Case& c : cases) EXPECT_EQ(TovTypes::GetVarTypeFromStr(c.text, 13), c.want) << ov::StringToUtf8(c.text);
  // "UNKNOWN" is a name of its own, not the default.
  EXPECT_EQ(TovTypes::GetVarTypeFromStr(u"unknown", 8), 13);
}

// Field types without a value type of their own, ovFDT_Numeric included, end up as code 8, and so
// does an ordinal outside the enumeration such as 40.
TEST(TovTypesVarType, FromFieldDataType) {
  EXPECT_EQ(TovTypes::GetVarTypeFromFieldDataType(ovFDT_Date), 7);
  EXPECT_EQ(TovTypes::GetVarTypeFromFieldDataType(ovFDT_Float), 5);
  EXPECT_EQ(TovTypes::GetVarTypeFromFieldDataType(ovFDT_Currency), 6);
  EXPECT_EQ(TovTypes::GetVarTypeFromFieldDataType(ovFDT_Boolean), 11);
  for (TovFieldDataType t : {ovFDT_Text, ovFDT_VarChar, ovFDT_Numeric, static_cast<TovFieldDataType>(40)})
    EXPECT_EQ(TovTypes::GetVarTypeFromFieldDataType(t), 8);
}

// --- Log kinds --------------------------------------------------------------------

TEST(TovTypesLogType, EveryKindBothWays) {
  const char16_t* const texts[] = {u"info",    u"error",  u"warning", u"success", u"debug",    u"trace",
                                   u"process", u"startup", u"shutdown", u"critical", u"note",   u"user",
                                   u"verify",  u"create", u"modify",  u"delete",  u"input",    u"blob",
                                   u"meta",    u"subject", u"register", u"import", u"export",  u"unknown"};
  // Ties the table's length to the last member, so adding a log kind without its text stops the
  // build instead of reading past the array.
  static_assert(std::size(texts) == std::size_t{ovLog_Unknown} + 1);
  for (int i = 0; i <= ovLog_Unknown; ++i) {
    const auto kind = static_cast<TovLogInfoType>(i);
    EXPECT_EQ(TovTypes::GetLogTypeText(kind), texts[i]);
    EXPECT_EQ(TovTypes::GetLogTypeFromText(texts[i]), kind);
    // The text is upper-cased and set between a blank and a tab, so it is only recognised if the
    // reader both trims and ignores case.
    String padded = u" ";
    padded += UpperCaseStr(texts[i]);
    padded += u'\t';
    EXPECT_EQ(TovTypes::GetLogTypeFromText(padded), kind);
  }
}

TEST(TovTypesLogType, UnknownTextsAndOrdinals) {
  for (StringView text : {u"warn", u"", u"   ", u"info info", u"ovLog_Info"})
    EXPECT_EQ(TovTypes::GetLogTypeFromText(text), ovLog_Unknown) << ov::StringToUtf8(text);
  // 24 is the first ordinal after ovLog_Unknown, which is 23.
  EXPECT_EQ(TovTypes::GetLogTypeText(static_cast<TovLogInfoType>(24)), u"unknown");
  EXPECT_EQ(TovTypes::GetLogTypeText(static_cast<TovLogInfoType>(255)), u"unknown");
}

// --- Thread priorities ------------------------------------------------------------

TEST(TovTypesThreadPriority, NumbersAndNames) {
  struct Case {
    std::int32_t number;
    TThreadPriority priority;
    const char16_t* name;
  };
  const Case cases[] = {
      {0, tpIdle, u"Idle"},       {1, tpLowest, u"Lowest"},   {2, tpLower, u"Lower"},
      {3, tpNormal, u"Normal"},   {4, tpHigher, u"Higher"},   {5, tpHighest, u"Highest"},
      {6, tpTimeCritical, u"Timecritical"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TovTypes::GetThreadPriority(c.number), c.priority) << c.number;
    EXPECT_EQ(TovTypes::GetThreadPriorityStr(c.priority), c.name) << c.number;
  }
  // Numbers outside 0 to 6 become tpLower, which is 2, and not tpNormal. The extreme values
  // INT_MIN and INT_MAX take the same path.
  for (std::int32_t n : {7, -1, 100, INT_MIN, INT_MAX}) EXPECT_EQ(TovTypes::GetThreadPriority(n), tpLower) << n;
  EXPECT_EQ(TovTypes::GetThreadPriorityStr(static_cast<TThreadPriority>(7)), u"Lower");
}

TEST(TovTypesThreadPriority, NiceValuesFallWithPriority) {
  EXPECT_EQ(ov::platform::ThreadPriorityNice(tpIdle), 19);
  EXPECT_EQ(ov::platform::ThreadPriorityNice(tpNormal), 0);
  EXPECT_EQ(ov::platform::ThreadPriorityNice(tpTimeCritical), -20);
  // Compares neighbours, so each step up in priority must strictly lower the nice value. The loop
  // stops before tpTimeCritical because p + 1 would otherwise leave the enumeration, where the
  // nice value is 0 again.
  for (int p = tpIdle; p < tpTimeCritical; ++p)
    EXPECT_GT(ov::platform::ThreadPriorityNice(p), ov::platform::ThreadPriorityNice(p + 1)) << p;
  EXPECT_EQ(ov::platform::ThreadPriorityNice(-1), 0);
  EXPECT_EQ(ov::platform::ThreadPriorityNice(7), 0);
}

TEST(TovTypesThreadPriority, SetsTheCallingThreadOnly) {
  // Thread id 0 means the calling thread. The value is read before the worker starts, so the check
  // at the end can show that the worker changed only itself.
  const int mainNice = ov::platform::GetThreadNice(0);
  // The worker writes its findings into these locals and the main thread reads them only after
  // join, which orders the accesses without a lock.
  bool lowered = false, raised = false;
  int afterLower = 0, afterRaise = 0;
  std::thread worker([&] {
    lowered = ov::platform::SetThreadNice(0, ov::platform::ThreadPriorityNice(tpLowest));
    afterLower = ov::platform::GetThreadNice(0);
    // Without the right to raise a priority the request is ignored, not failed.
    raised = ov::platform::SetThreadNice(ov::platform::CurrentThreadId(), -20);
    // Read back separately, because the call above also reports success when the raise was
    // ignored; its return value does not tell which happened.
    afterRaise = ov::platform::GetThreadNice(0);
  });
  worker.join();
  EXPECT_TRUE(lowered);
  EXPECT_EQ(afterLower, 10);
  EXPECT_TRUE(raised);
  // Either outcome is valid: 10 if the process may not raise priorities, -20 if it may.
  EXPECT_TRUE(afterRaise == 10 || afterRaise == -20) << afterRaise;
  EXPECT_EQ(ov::platform::GetThreadNice(0), mainNice);
}

TEST(TovTypesThreadPriority, MissingThreadFails) {
  // A thread id that does not exist gives false, in contrast to a refused raise, which still
  // counts as success.
  EXPECT_FALSE(ov::platform::SetThreadNice(INT_MAX, 5));
}

// --- Other maps -----------------------------------------------------------------------

TEST(TovTypesMaps, SchemeFieldType) {
  const char16_t* const texts[] = {u"Editbox", u"Checkbox", u"Combobox", u"Memobox", u"Datebox", u"Separator"};
  for (int i = 0; i <= ovSFT_Separator; ++i)
    EXPECT_EQ(TovTypes::GetSchemeFieldTypeStr(static_cast<TovSchemeFieldType>(i)), texts[i]);
  // 6 is the first ordinal after ovSFT_Separator. It falls back to "Editbox", which is also the
  // name of a real member, so the round-trip helper below passes over ovSFT_Editbox.
  EXPECT_EQ(TovTypes::GetSchemeFieldTypeStr(static_cast<TovSchemeFieldType>(6)), u"Editbox");
  EXPECT_EQ(TovTypes::GetSchemeFieldTypeFromStr(u" memobox "), ovSFT_Memobox);
  EXPECT_EQ(TovTypes::GetSchemeFieldTypeFromStr(u"SEPARATOR"), ovSFT_Separator);
  EXPECT_EQ(TovTypes::GetSchemeFieldTypeFromStr(u"listbox"), ovSFT_Editbox);
  ExpectEveryWrittenTextReadsBack<TovSchemeFieldType>(TovTypes::GetSchemeFieldTypeStr,
                                                      TovTypes::GetSchemeFieldTypeFromStr);
}

TEST(TovTypesMaps, CPUAndOSPlatform) {
  EXPECT_EQ(TovTypes::GetCPUPlatformStr(ovCPU_x86), u"x86");
  EXPECT_EQ(TovTypes::GetCPUPlatformStr(ovCPU_x64), u"x64");
  EXPECT_EQ(TovTypes::GetCPUPlatformStr(ovCPU_Unknown), u"Unknown");
  EXPECT_EQ(TovTypes::GetCPUPlatformStr(static_cast<TovCPUPlatform>(9)), u"Unknown");

  struct Case {
    TovOSPlatform os;
    const char16_t* text;
    TovCPUPlatform cpu;
  };
  const Case cases[] = {
      {ovOSP_Unknown, u"Unknown", ovCPU_Unknown}, {ovOSP_Common, u"Common", ovCPU_Unknown},
      {ovOSP_Win32, u"Win32", ovCPU_x86},         {ovOSP_Win64, u"Win64", ovCPU_x64},
      {ovOSP_None, u"", ovCPU_Unknown},           {ovOSP_Linux32, u"Unknown", ovCPU_Unknown},
      {ovOSP_Linux64, u"Unknown", ovCPU_Unknown}, {static_cast<TovOSPlatform>(7), u"Unknown", ovCPU_Unknown},
  };
  // The CPU follows from the platform only for the two Windows members. The Linux members are
  // written as "Unknown" and give ovCPU_Unknown, so neither result distinguishes them from
  // ovOSP_Unknown.
  for (const Case& c : cases) {
    EXPECT_EQ(TovTypes::GetOSPlatformStr(c.os), c.text) << int(c.os);
    EXPECT_EQ(TovTypes::GetCPUPlatformFromOSPlatform(c.os), c.cpu) << int(c.os);
  }

  // The second argument is the result for unreadable text. It is ovOSP_Unknown here, so a match
  // has to come from the text itself; further down it is ovOSP_Linux32, which no text yields.
  EXPECT_EQ(TovTypes::GetOSPlatformFromStr(u" win64 ", ovOSP_Unknown), ovOSP_Win64);
  EXPECT_EQ(TovTypes::GetOSPlatformFromStr(u"WIN32", ovOSP_Unknown), ovOSP_Win32);
  EXPECT_EQ(TovTypes::GetOSPlatformFromStr(u"common", ovOSP_Unknown), ovOSP_Common);
  // Neither the Linux members nor the empty text of ovOSP_None are read.
  for (StringView text : {u"", u"Linux64", u"Unknown", u"x64"})
    EXPECT_EQ(TovTypes::GetOSPlatformFromStr(text, ovOSP_Linux32), ovOSP_Linux32) << ov::StringToUtf8(text);
}

TEST(TovTypesMaps, FieldDataType) {
  struct Case {
    TovFieldDataType type;
    const char16_t* text;
  };
  const Case cases[] = {
      {ovFDT_Text, u"STRING"},    {ovFDT_VarChar, u"STRING"},   {ovFDT_Date, u"DATE"},
      {ovFDT_Numeric, u"NUMERIC"}, {ovFDT_Float, u"FLOAT"},     {ovFDT_Currency, u"CURRENCY"},
      {ovFDT_Boolean, u"BOOLEAN"}, {static_cast<TovFieldDataType>(7), u"STRING"},
  };
  // ovFDT_Text and ovFDT_VarChar share the text "STRING", which is also the fallback for ordinal
  // 7. A VarChar field therefore does not survive a trip through text: "STRING" and "VARCHAR" both
  // read as ovFDT_Text.
  for (const Case& c : cases) EXPECT_EQ(TovTypes::GetFieldDataTypeStr(c.type), c.text) << int(c.type);

  EXPECT_EQ(TovTypes::GetFieldDataTypeFromStr(u"date"), ovFDT_Date);
  EXPECT_EQ(TovTypes::GetFieldDataTypeFromStr(u"date "), ovFDT_Text);  // no trim
  EXPECT_EQ(TovTypes::GetFieldDataTypeFromStr(u"Boolean"), ovFDT_Boolean);
  EXPECT_EQ(TovTypes::GetFieldDataTypeFromStr(u"VARCHAR"), ovFDT_Text);
  ExpectEveryWrittenTextReadsBack<TovFieldDataType>(TovTypes::GetFieldDataTypeStr,
                                                    TovTypes::GetFieldDataTypeFromStr);
}

TEST(TovTypesMaps, DatabaseType) {
  struct Case {
    TovDatabaseType type;
    const char16_t* text;
  };
  const Case cases[] = {
      {ovDBT_Unknown, u"Unknown"},     {ovDBT_Q9, u"Unknown"},          {ovDBT_MSSQL, u"MSSQL"},
      {ovDBT_MSSQL2000, u"MSSQL2000"}, {ovDBT_MSSQL2005, u"MSSQL2005"}, {ovDBT_MSSQL2008, u"MSSQL2008"},
      {ovDBT_MSSQL2012, u"MSSQL2012"}, {ovDBT_MSSQL2014, u"MSSQL2014"}, {ovDBT_MSSQL2016, u"Unknown"},
      {ovDBT_MySQL, u"MySQL"},         {ovDBT_Oracle, u"Oracle"},       {ovDBT_DB2, u"DB2"},
      {ovDBT_Informix, u"Informix"},   {ovDBT_SQLite, u"SQLite"},       {ovDBT_PostgreSQL, u"PostgreSQL"},
      {static_cast<TovDatabaseType>(15), u"Unknown"},
  };
  // ovDBT_Q9 and ovDBT_MSSQL2016 have no name of their own and are written as "Unknown", like
  // ordinal 15, which lies just past ovDBT_PostgreSQL.
  for (const Case& c : cases) EXPECT_EQ(TovTypes::GetDatabaseTypeStr(c.type), c.text) << int(c.type);

  struct Read {
    const char16_t* text;
    TovDatabaseType want;
  };
  const Read reads[] = {
      {u" mysql", ovDBT_MySQL},           {u"mssql2016", ovDBT_Unknown},   {u"Q9", ovDBT_Unknown},
      {u"MSSQL2008", ovDBT_MSSQL2008},    {u"postgresql\t", ovDBT_PostgreSQL}, {u"sqlite", ovDBT_SQLite},
      {u"", ovDBT_Unknown},               {u"Postgres", ovDBT_Unknown},
  };
  // Blanks and tabs around the name and its case do not matter, but the name must be complete:
  // "Postgres" is not taken for "PostgreSQL".
  for (const Read& r : reads) EXPECT_EQ(TovTypes::GetDatabaseType(r.text), r.want) << ov::StringToUtf8(r.text);
  // Every written name comes back as its member.
  ExpectEveryWrittenTextReadsBack<TovDatabaseType>(TovTypes::GetDatabaseTypeStr, TovTypes::GetDatabaseType);
}

TEST(TovTypesMaps, WindowsVersion) {
  // Indexed by ordinal. The two leading entries show that ordinals 0 and 1 share a text, and the
  // last one stands for ordinal 16, one past ovWV_WinServer2016.
  const char16_t* const texts[] = {u"Unknown",
                                   u"Unknown",
                                   u"Windows 2000",
                                   u"Windows XP",
                                   u"Windows Vista",
                                   u"Windows 7",
                                   u"Windows 8",
                                   u"Windows 8.1",
                                   u"Windows 10",
                                   u"Windows Server 2003",
                                   u"Windows Server 2003 R2",
                                   u"Windows Server 2008",
                                   u"Windows Server 2008 R2",
                                   u"Windows Server 2012",
                                   u"Windows Server 2012 R2",
                                   u"Windows Server 2016",
                                   u"Unknown"};
  for (int i = 0; i < static_cast<int>(std::size(texts)); ++i)
    EXPECT_EQ(TovTypes::GetWindowsVersionTypeStr(static_cast<TovWindowsVersion>(i)), texts[i]) << i;
}

TEST(TovTypesMaps, EncryptionType) {
  // No encryption is written as empty text, and so is the out-of-range ordinal 3, so a caller
  // cannot tell the two apart from the text.
  EXPECT_EQ(TovTypes::GetEncryptionTypeStr(ovCM_None), u"");
  EXPECT_EQ(TovTypes::GetEncryptionTypeStr(ovCM_3DES), u"3DES");
  EXPECT_EQ(TovTypes::GetEncryptionTypeStr(ovCM_AES256), u"AES256");
  EXPECT_EQ(TovTypes::GetEncryptionTypeStr(static_cast<TovCryptingMethod>(3)), u"");
  EXPECT_EQ(TovTypes::GetEncryptionType(u"aes256"), ovCM_AES256);
  EXPECT_EQ(TovTypes::GetEncryptionType(u"3des"), ovCM_3DES);
  EXPECT_EQ(TovTypes::GetEncryptionType(u" 3DES"), ovCM_None);  // no trim
  EXPECT_EQ(TovTypes::GetEncryptionType(u""), ovCM_None);
}

TEST(TovTypesMaps, PDFConformance) {
  // Starts at ordinal 1, because ovPDF_Unknown has no text of its own here. That is why the loop
  // adds 1: "PDF_COMMON" at index 0 is ordinal 1, and "PDF_2_0" at index 18 is ordinal 19.
  const char16_t* const texts[] = {u"PDF_COMMON", u"PDF_A_1A", u"PDF_A_1B", u"PDF_A_2A", u"PDF_A_2B",
                                   u"PDF_A_2U",   u"PDF_A_3A", u"PDF_A_3B", u"PDF_A_3U", u"PDF_UA_1",
                                   u"PDF_1_0",    u"PDF_1_1",  u"PDF_1_2",  u"PDF_1_3",  u"PDF_1_4",
                                   u"PDF_1_5",    u"PDF_1_6",  u"PDF_1_7",  u"PDF_2_0"};
  for (int i = 0; i < static_cast<int>(std::size(texts)); ++i)
    EXPECT_EQ(TovTypes::GetPDFConformanceType(texts[i]), static_cast<TovPDFConformance>(i + 1)) << i;
  EXPECT_EQ(TovTypes::GetPDFConformanceType(u"pdf_a_1b"), ovPDF_A_1b);
  EXPECT_EQ(TovTypes::GetPDFConformanceType(u"PDF_A_2u"), ovPDF_A_2u);
  EXPECT_EQ(TovTypes::GetPDFConformanceType(u" PDF_1_0"), ovPDF_Unknown);  // no trim
  EXPECT_EQ(TovTypes::GetPDFConformanceType(u"PDF/A-1b"), ovPDF_Unknown);
}

TEST(TovTypesMaps, OCRAndRecognitionEngines) {
  // The closing "Unknown" belongs to ordinal 6, one past ovOCR_Nicomsoft, and checks the fallback
  // in the same loop.
  const char16_t* const ocr[] = {u"Unknown", u"FineReader", u"Transym", u"Tesseract", u"MSO", u"Nicomsoft",
                                 u"Unknown"};
  for (int i = 0; i < static_cast<int>(std::size(ocr)); ++i)
    EXPECT_EQ(TovTypes::GetOCREngineTypeText(static_cast<TovOCREngine>(i)), ocr[i]) << i;
  EXPECT_EQ(TovTypes::GetOCREngineTypeFromText(u"  TESSERACT "), ovOCR_Tesseract);
  EXPECT_EQ(TovTypes::GetOCREngineTypeFromText(u"abbyy"), ovOCR_Unknown);
  ExpectEveryWrittenTextReadsBack<TovOCREngine>(TovTypes::GetOCREngineTypeText,
                                                TovTypes::GetOCREngineTypeFromText);

  const char16_t* const reco[] = {u"Unknown",   u"Amyuni",    u"Orpalis", u"FineReader", u"Transym",
                                  u"Tesseract", u"Nicomsoft", u"FreeOCR", u"Unknown"};
  for (int i = 0; i < static_cast<int>(std::size(reco)); ++i)
    EXPECT_EQ(TovTypes::GetRecoEngineTypeText(static_cast<TovRecognitionEngine>(i)), reco[i]) << i;
  EXPECT_EQ(TovTypes::GetRecoEngineTypeFromText(u"freeocr\t"), ovRE_FreeOCR);
  // "MSO" is a name in the OCR list only, so the two engine lists must not be read with each
  // other's function.
  EXPECT_EQ(TovTypes::GetRecoEngineTypeFromText(u"MSO"), ovRE_Unknown);
  ExpectEveryWrittenTextReadsBack<TovRecognitionEngine>(TovTypes::GetRecoEngineTypeText,
                                                        TovTypes::GetRecoEngineTypeFromText);
}

TEST(TovTypesMaps, QuentarServiceFileNames) {
  EXPECT_EQ(TovTypes::GetQuentarServiceStr(ovESVC_KEL), u"ovkelsrv.exe");
  EXPECT_EQ(TovTypes::GetQuentarServiceStr(ovESVC_QUENTAR), u"ovquentarsrv.exe");
  // Ordinals without a service give empty text, so a caller that builds a path from the result has
  // to check for that first.
  EXPECT_EQ(TovTypes::GetQuentarServiceStr(static_cast<TovQuentarService>(18)), u"");
  EXPECT_EQ(TovTypes::GetQuentarServiceStr(static_cast<TovQuentarService>(255)), u"");
}

// --- Sets -------------------------------------------------------------------------------

const std::string_view kFileTimeNames[] = {"ftLastAccess", "ftLastWrite", "ftCreation"};

// Names m0 .. m32 for the wide storage sizes.
std::vector<std::string_view> WideNames() {
  // Kept static because the returned vector holds only views into these strings; with a local
  // vector the views would dangle after the return. There are 33 names, one more than a 32-bit set
  // has bits.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (int i = 0; i <= 32; ++i) {
      std::string name = "m";
      name += std::to_string(i);
      v.push_back(name);
    }
    return v;
  }();
  return {names.begin(), names.end()};
}

template <class T>
std::span<std::byte> Bytes(T& v) {
  // The span covers exactly the bytes of v, so its length is what tells the set functions the
  // storage size. It does not own them, so v must outlive the span.
  return std::as_writable_bytes(std::span(&v, 1));
}

TEST(TovTypesSet, SetToString) {
  struct Case {
    std::uint8_t bits;
    bool brackets;
    const char* want;
  };
  const Case cases[] = {
      {0b101, true, "[ftLastAccess,ftCreation]"}, {0b101, false, "ftLastAccess,ftCreation"},
      {0b010, false, "ftLastWrite"},              {0, false, ""},
      {0, true, "[]"},                            {0b111, false, "ftLastAccess,ftLastWrite,ftCreation"},
  };
  for (const Case& c : cases) {
    // Copied into a local because the table is const and Bytes hands out writable bytes.
    std::uint8_t set = c.bits;
    EXPECT_EQ(TovTypes::SetToString(kFileTimeNames, Bytes(set), c.brackets), c.want);
  }
}

TEST(TovTypesSet, StringToSet) {
  struct Case {
    const char* text;
    bool ok;
    std::uint8_t want;
  };
  // Brackets are optional, and commas, blanks or both separate the names. Case is ignored and a
  // repeated name sets its bit once. "[ftLastAccess,ftCreation]" gives bit 0 and bit 2, that is
  // 0b101.
  const Case cases[] = {
      {"[ftLastAccess,ftCreation]", true, 0b101},
      {"[ftLastAccess,   ftCreation]", true, 0b101},
      {" [ FTLASTWRITE ]", true, 0b010},
      {"ftcreation ftlastaccess", true, 0b101},
      {"ftCreation,ftCreation", true, 0b100},
      {"", true, 0},
      {"[]", true, 0},
      {"   ", true, 0},
      // A misspelt name fails and leaves the set empty.
      {"[ftLastAccess,ftCreaton]", false, 0},
      {"ftLastAccess,ftLast", false, 0},
  };
  for (const Case& c : cases) {
    // Filled with stray bits beforehand, so a wanted 0 proves that the storage was cleared, on
    // failure as well as for an empty list.
    std::uint8_t set = 0xF0;
    EXPECT_EQ(TovTypes::StringToSet(kFileTimeNames, Bytes(set), c.text), c.ok) << c.text;
    EXPECT_EQ(set, c.want) << c.text;
  }
}

TEST(TovTypesSet, WideStoragesAndOrdinalLimit) {
  const std::vector<std::string_view> names = WideNames();
  std::uint16_t set16 = 0;
  EXPECT_TRUE(TovTypes::StringToSet(names, Bytes(set16), "m0,m15"));
  // Bit 0 is 0x0001 and bit 15 is 0x8000, together 0x8001.
  EXPECT_EQ(set16, 0x8001);
  EXPECT_EQ(TovTypes::SetToString(names, Bytes(set16), false), "m0,m15");

  // Member 32 has no bit and is passed over.
  std::uint32_t set32 = 0;
  EXPECT_TRUE(TovTypes::StringToSet(names, Bytes(set32), "[m31, m32, m1]"));
  // m31 is 0x80000000 and m1 is 0x2. Writing the set back lists members by ordinal, not in the
  // order they were read, so m1 comes first.
  EXPECT_EQ(set32, 0x80000002u);
  EXPECT_EQ(TovTypes::SetToString(names, Bytes(set32), true), "[m1,m31]");
}

TEST(TovTypesSet, UnsupportedStorageSize) {
  // Three bytes is not a supported storage size. Reading then fails without touching the storage,
  // unlike a misspelt name, which clears it. Writing treats the set as empty but still adds the
  // brackets.
  std::array<std::uint8_t, 3> set{1, 2, 3};
  EXPECT_FALSE(TovTypes::StringToSet(kFileTimeNames, std::as_writable_bytes(std::span(set)), "ftLastWrite"));
  EXPECT_EQ(set, (std::array<std::uint8_t, 3>{1, 2, 3}));
  EXPECT_EQ(TovTypes::SetToString(kFileTimeNames, std::as_bytes(std::span(set)), true), "[]");
  std::uint64_t wide = 1;
  EXPECT_FALSE(TovTypes::StringToSet(kFileTimeNames, Bytes(wide), "ftLastWrite"));
  EXPECT_EQ(TovTypes::SetToString(kFileTimeNames, Bytes(wide), false), "");
}

// --- Rectangles -------------------------------------------------------------------------

TEST(TovTypesRect, AdvRectAndText) {
  // Right and Bottom belong to the rectangle here, so the size is the difference plus one: 9 - 0 +
  // 1 = 10.
  EXPECT_EQ(TovTypes::AdvRect(0, 0, 9, 9), (TAdvRect{0, 0, 9, 9, 10, 10}));
  EXPECT_EQ(TovTypes::AdvRectToStr(TovTypes::AdvRect(1, 2, 3, 4)), "1,2,3,4");
  EXPECT_EQ(TovTypes::RectToStr(TRect{-1, 2, -3, 40}), "-1,2,-3,40");
  // Extreme edges wrap instead of overflowing.
  EXPECT_EQ(TovTypes::AdvRect(INT_MIN, 0, INT_MAX, 0).Width, 0);
}

TEST(TovTypesRect, StrToAdvRect) {
  struct Case {
    const char16_t* text;
    TAdvRect want;
  };
  // Size is the plain difference here, without the extra one that AdvRect adds: "0,0,9,9" gives 9,
  // not 10. Unreadable, missing or too large numbers count as 0, a leading $ marks hexadecimal,
  // and a fifth number is ignored. For " 5,$10,-3, 7" the width is -3 - 5 = -8 and the height 7 -
  // 16 = -9.
  const Case cases[] = {
      {u"0,0,9,9", {0, 0, 9, 9, 9, 9}},
      {u"1,x,3", {1, 0, 3, 0, 2, 0}},
      {u" 5,$10,-3, 7", {5, 16, -3, 7, -8, -9}},
      {u"1.5,2,3,4", {0, 2, 3, 4, 3, 2}},
      {u"4294967296,1,2,3", {0, 1, 2, 3, 2, 2}},
      {u"", {}},
      {u"1,2,3,4,5", {1, 2, 3, 4, 2, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(TovTypes::StrToAdvRect(c.text), c.want) << ov::StringToUtf8(c.text);
}

TEST(TovTypesRect, StrToRect) {
  struct Case {
    const char16_t* text;
    TRect want;
  };
  // Two different fillers apply: a part that is present but unreadable becomes -1, while a part
  // that is absent becomes 0. Empty text counts as one unreadable part, hence -1 for Left and 0
  // for the rest. 99999999999 exceeds 32 bits and is treated as unreadable.
  const Case cases[] = {
      {u"1,2,x", {1, 2, -1, 0}},     {u"", {-1, 0, 0, 0}},     {u"1,2,3,4,5,6", {1, 2, 3, 4}},
      {u"1,,3", {1, -1, 3, 0}},      {u"7,8,9,10,", {7, 8, 9, 10}}, {u"99999999999,1", {-1, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    const TRect r = TovTypes::StrToRect(c.text);
    EXPECT_EQ(TovTypes::RectToStr(r), TovTypes::RectToStr(c.want)) << ov::StringToUtf8(c.text);
  }
}

TEST(TovTypesRect, FloatRectsFromText) {
  EXPECT_EQ(TovTypes::FloatRect(1, 2, 4, 8), (TRelRect{1, 2, 4, 8, 3, 6}));
  EXPECT_EQ(TovTypes::StrToFloatRect(u"1.5,2,3.5,4"), (TRelRect{1.5, 2, 3.5, 4, 2, 2}));
  EXPECT_EQ(TovTypes::StrToFloatRect(u"1,2"), (TRelRect{1, 2, 0, 0, -1, -2}));
  EXPECT_EQ(TovTypes::StrToFloatRect(u"a,2,3,4"), (TRelRect{0, 2, 3, 4, 3, 2}));
  // A positive size ends one unit before Left + Width: 10 + 5 - 1 = 14. A size of zero or less is
  // added without that correction, so a height of 0 keeps Bottom at 20.
  EXPECT_EQ(TovTypes::StrToFloatRectLTWH(u"10,20,5,0"), (TRelRect{10, 20, 14, 20, 5, 0}));
  // The negative width gives 10 - 5 = 5, while the height of 0.5 is positive and gives 20 + 0.5 -
  // 1 = 19.5.
  EXPECT_EQ(TovTypes::StrToFloatRectLTWH(u"10,20,-5,0.5"), (TRelRect{10, 20, 5, 19.5, -5, 0.5}));
}

TEST(TovTypesRect, FloatRectConversions) {
  // Halves go to the even neighbour: 0.5 -> 0, 1.5 -> 2, 2.5 -> 2.
  const TRelRect f{0.5, 1.5, 0, 0, 2.5, 0};
  // Position and size are rounded first and the far edges derived from the rounded values: Right
  // is 0 + 2 - 1 = 1, whereas adding before rounding would give 2. The Right and Bottom stored in
  // f, both 0, play no part.
  EXPECT_EQ(TovTypes::FloatRectToAdvRect(f), (TAdvRect{0, 2, 1, 2, 2, 0}));
  const TRect t = TovTypes::FloatRectToTRect(f);
  EXPECT_EQ(TovTypes::RectToStr(t), "0,2,1,2");

  // A TRect excludes its right and bottom edge, while the float form includes them, so 10 becomes
  // 9 and the width stays 10. The second case shows that an edge is left as it is when the size is
  // zero or negative.
  EXPECT_EQ(TovTypes::TRectToFloatRect(TRect{0, 0, 10, 10}), (TRelRect{0, 0, 9, 9, 10, 10}));
  EXPECT_EQ(TovTypes::TRectToFloatRect(TRect{5, 5, 5, 2}), (TRelRect{5, 5, 5, 2, 0, -3}));

  // Values no 32-bit edge can hold are clamped, NaN counts as 0.
  const TAdvRect wild = TovTypes::FloatRectToAdvRect(TRelRect{1e20, NAN, 0, 0, -1e20, 0});
  EXPECT_EQ(wild.Left, INT_MAX);
  EXPECT_EQ(wild.Top, 0);
  EXPECT_EQ(wild.Width, INT_MIN);
}

TEST(TovTypesRect, IsRectEmpty) {
  EXPECT_TRUE(TovTypes::IsRectEmpty(TRect{}));
  // Empty means that every field is zero, not that the area is: this rectangle has no width, yet a
  // single non-zero edge is enough to make it count as filled.
  EXPECT_FALSE(TovTypes::IsRectEmpty(TRect{0, 0, 0, 1}));
  EXPECT_TRUE(TovTypes::IsRectEmpty(TRelRect{}));
  EXPECT_FALSE(TovTypes::IsRectEmpty(TRelRect{0, 0, 0, 0, 0, 0.5}));
  EXPECT_TRUE(TovTypes::IsRectEmpty(TAdvRect{}));
  EXPECT_FALSE(TovTypes::IsRectEmpty(TovTypes::AdvRect(0, 0, 0, 0)));  // 1 x 1
}

// --- Format settings -----------------------------------------------------------------------

TEST(TovTypesFormat, DateAndTimePicturesOfTheProcess) {
  ov::FormatSettings pinned;
  pinned.ShortDateFormat = u"yyyy-mm-dd";
  pinned.LongTimeFormat = u"h:nn:ss AMPM";
  // The two functions take no settings argument, so the pinned pictures reach them only through
  // this object, which has to stay alive until both checks are done.
  ov::ScopedFormatSettings scope(pinned);
  EXPECT_EQ(ShortDateFormatStr(), "yyyy-mm-dd");
  EXPECT_EQ(LongTimeFormatStr(), "h:nn:ss AMPM");
}

}  // namespace

// Designated initialisers compile only in declaration order, so this pins the
// fields' order; a copied field must carry its own alternatives.
TEST(TovTypesRecords, MetaFieldsCarryTheirAlternatives) {
  const TRelRect zone{.Left = 1, .Top = 2, .Right = 4, .Bottom = 6, .Width = 3, .Height = 4};
  // The outer braces build the list and the inner ones its single field, so data[0] is the whole
  // record. The alternative nested in it carries its own value, type, confidence, zone and page.
  TovMetaData data{{.IntField = u"INVOICE_NO",
                    .ExtField = u"Invoice number",
                    .Value = u"4711",
                    .VarValue = Variant(4711),
                    .VarType = varInteger,
                    .Confidence = 0.9,
                    .Zone = zone,
                    .Page = 2,
                    .Alternatives = {{.Value = u"4717",
                                      .VarValue = Variant(4717),
                                      .VarType = varInteger,
                                      .Confidence = 0.4,
                                      .Zone = zone,
                                      .Page = 2}}}};
  // Copied before the original is altered, so the checks below see whether the two still share
  // anything. The next lines change the nested variant from a number to text and lengthen the
  // nested list, which a shallow copy would show.
  const TovMetaData copy = data;
  data[0].Alternatives[0].VarValue = Variant(u"changed");
  data[0].Alternatives.push_back({});
  // ASSERT rather than EXPECT, because the following lines index element 0 and must not run if the
  // list has the wrong length.
  ASSERT_EQ(copy[0].Alternatives.size(), 1U);
  EXPECT_EQ(copy[0].Alternatives[0].VarValue.VarType(), varInteger);
  EXPECT_EQ(copy[0].Alternatives[0].Zone, zone);
  EXPECT_EQ(copy[0].VarValue.VarType(), varInteger);
  // Declared without an initialiser, so the empty variant and page 0 must come from the type's own
  // defaults.
  const TovAlternativeValue fresh;
  EXPECT_TRUE(fresh.VarValue.IsEmpty());
  EXPECT_EQ(fresh.Page, 0);
}
