// The text layer every unit stands on: the two string types, Windows-1252 and
// UTF-8 conversion, the three trims and the 1-based Copy/Pos family.
//
// All functions are pure, reentrant and raise nothing (but for allocation
// failure). Positions are 1-based, 0 means "not found"; a start or count out of
// range never raises.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// UTF-16, the system's inside form.
using String = std::u16string;
using StringView = std::u16string_view;
// Bytes in the system's ANSI code page (Windows-1252).
using AnsiString = std::string;
using AnsiStringView = std::string_view;
using Char = char16_t;
using AnsiChar = char;

namespace ov {

// --- Windows-1252 ---------------------------------------------------------
// The five bytes 1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the
// C1 controls of the same value, so every byte survives a round trip.
Char AnsiCharToChar(unsigned char c) noexcept;
// A character outside the code page becomes '?'.
char CharToAnsiChar(Char c) noexcept;
String AnsiToString(AnsiStringView s);
AnsiString StringToAnsi(StringView s);

// --- UTF-8 ----------------------------------------------------------------
// Invalid sequences and overlong forms become U+FFFD; a 4-byte sequence becomes
// a surrogate pair.
String Utf8ToString(std::string_view s);
// Utf8ToString(s) appended to Out; never more units than s has bytes.
void AppendUtf8ToString(String& Out, std::string_view s);
// Surrogate pairs become one 4-byte sequence; a lone surrogate becomes U+FFFD.
std::string StringToUtf8(StringView s);
// Encodes every UTF-16 unit on its own (a surrogate half as a 3-byte sequence).
// Only for stored forms that were defined per unit; everything else uses
// StringToUtf8.
std::string StringToUtf8PerUnit(StringView s);
// Reverse of StringToUtf8PerUnit; also reads proper 4-byte sequences.
String Utf8PerUnitToString(std::string_view s);
// ASCII-only literal to String; for messages and keys written in code.
String Ascii(std::string_view s);

// --- Trims ----------------------------------------------------------------
// Toolbox trim: every unit up to U+0020 (bytes up to 0x20) at both ends, nothing else.
String ToolboxTrim(StringView s);
AnsiString ToolboxTrim(AnsiStringView s);
String ToolboxTrimLeft(StringView s);
AnsiString ToolboxTrimLeft(AnsiStringView s);
String ToolboxTrimRight(StringView s);
AnsiString ToolboxTrimRight(AnsiStringView s);
// Unicode trim of the text layer: the toolbox set plus Unicode white space and
// C1 controls (U+0080..U+009F).
String UnicodeTrim(StringView s);
bool IsUnicodeTrimChar(Char c) noexcept;

// --- Copy / Pos family ----------------------------------------------------
// Copy: Index below 1 counts as 1, Index past the end or Count <= 0 give "".
String Copy(StringView s, std::int64_t index, std::int64_t count);
AnsiString Copy(AnsiStringView s, std::int64_t index, std::int64_t count);
// Everything from Index to the end.
String CopyFrom(StringView s, std::int64_t index);
AnsiString CopyFrom(AnsiStringView s, std::int64_t index);
// Position of the first occurrence of Sub in S, exact; 0 when none or Sub empty.
int Pos(StringView sub, StringView s) noexcept;
int Pos(AnsiStringView sub, AnsiStringView s) noexcept;
// As Pos, starting at Offset (below 1 counts as 1).
int PosEx(StringView sub, StringView s, std::int64_t offset) noexcept;
int PosEx(AnsiStringView sub, AnsiStringView s, std::int64_t offset) noexcept;
// Position of the last occurrence; 0 when none or Sub empty.
int LastPos(StringView sub, StringView s) noexcept;
int LastPos(AnsiStringView sub, AnsiStringView s) noexcept;
// Removes Count units from Index; out-of-range parts are ignored.
void Delete(String& s, std::int64_t index, std::int64_t count);
void Delete(AnsiString& s, std::int64_t index, std::int64_t count);
// Inserts Source before Index; Index below 1 inserts at the start, past the
// end appends.
void Insert(StringView source, String& s, std::int64_t index);
void Insert(AnsiStringView source, AnsiString& s, std::int64_t index);

// --- Small conversions ----------------------------------------------------
String IntToStr(std::int64_t v);
AnsiString IntToAnsiStr(std::int64_t v);
// Replaces the first "%d" (or "%s") in Fmt by Arg: the one-argument message form.
String FormatOne(StringView fmt, StringView arg);

// ASCII-only case helpers, for operations defined to fold a to z only.
Char AsciiUpper(Char c) noexcept;
char AsciiUpper(char c) noexcept;
String AsciiUpperCase(StringView s);
AnsiString AsciiUpperCase(AnsiStringView s);

// --- Locale ordering ------------------------------------------------------
// Root-locale ICU collation: tertiary strength when case matters, secondary
// when not. Result is -1, 0 or 1. Thread-safe (one collator per thread).
int CompareLocale(StringView a, StringView b, bool ignoreCase);
int CompareLocale(AnsiStringView a, AnsiStringView b, bool ignoreCase);

}  // namespace ov
