// TovCipher: string encryption under a caller's key, private strings, the
// stored-password form, the URL-parameter encodings and the generators of the
// fixed keys.
//
// Cipher text is what TDES writes in ECB mode in the DES text form: a
// non-empty text of n bytes gives 8 * (n div 8 + 1) cipher bytes. A stored
// password is the cipher text of "$$$" followed by the password under the
// logon key.
//
// Field-less, never instantiated. Every operation keeps no state and may run
// on any thread at once; each call uses a DES component of its own.
#pragma once

#include <vector>

#include "base/text/ovText.h"
#include "base/text/ovTypes.h"

namespace ovInternal {

// The cipher tools' names of the shared encoding and parameter records.
using TovCipherEncoding = TovEncoding;
inline constexpr TovCipherEncoding ovCIPHENC_None = ovENC_None;
inline constexpr TovCipherEncoding ovCIPHENC_Base64 = ovENC_Base64;
inline constexpr TovCipherEncoding ovCIPHENC_Strong = ovENC_Strong;
inline constexpr TovCipherEncoding ovCIPHENC_Mega = ovENC_Mega;
inline constexpr TovCipherEncoding ovCIPHENC_DCW = ovENC_DCW;
inline constexpr TovCipherEncoding ovCIPHENC_Service = ovENC_Service;
inline constexpr TovCipherEncoding ovCIPHENC_Internal = ovENC_Internal;
using TovCipherUrlParam = TovUrlParam;
using TovCipherUrlParams = TovUrlParams;

class TovCipher {
 public:
  TovCipher() = delete;

  // --- Strings under a key ---
  // Cipher text of EncString under PassKey (of a longer key each of the eight
  // key positions keeps its last byte). Empty when either is empty.
  static AnsiString EncodeString(AnsiStringView EncString, AnsiStringView PassKey);
  // The plain text; empty when either is empty. Raises EConvertError "DES:
  // Error converting from Base64 - invalid character" and EInputError "DES:
  // Input not valid - too short" for what is not cipher text.
  static AnsiString DecodeString(AnsiStringView EncString, AnsiStringView PassKey);
  // As above under the private prefix followed by PassKey; empty when PassKey
  // is empty.
  static AnsiString EncodePrivateString(AnsiStringView EncString, AnsiStringView PassKey);
  static AnsiString DecodePrivateString(AnsiStringView EncString, AnsiStringView PassKey);

  // --- Stored passwords ---
  // The stored-password form of a password; empty for an empty one.
  static AnsiString EncodeLogon(AnsiStringView EncString);
  // The password of a stored value. A value that is not cipher text, or whose
  // plain text lacks the "$$$" marker, is a plain password and comes back
  // unchanged. Never raises; a failure gives the empty text.
  static AnsiString DecodeLogon(AnsiStringView EncString);

  // --- URL parameters ---
  // The query text without "?" for parameters "name=value" or "name".
  // "encoding=<word>" comes first unless Encoding is none. Names and values
  // (UTF-8; base64: Base64 of it; strong: Base64 of its DecodeLogon) are
  // percent-encoded, every byte but A-Z a-z 0-9 * - . _ as "%XX". Mega,
  // service and internal send the base64 form with "&buildtime=" and the
  // Base64 of the present time stamp, enciphered under the mode's key, as
  // "data=". Raises Exception "unsupported encoding" for dcw with parameters.
  static AnsiString EncodeUrlParams(const std::vector<String>& Parameters, TovCipherEncoding Encoding);

  // The parameters of a query or form body, in their order. "+" is a blank;
  // pairs are cut at "&" (an empty pair gives an item with an empty name) and
  // at their first "="; each "%XX" escape (hexadecimal digits of either case)
  // is decoded once. Param: the name read as UTF-8, upper-cased, trimmed;
  // RawValue: the value's bytes; Value: decoded per the "encoding" parameter
  // (MEGA, INTERNAL, BASE64, STRONG, SERVICE, B64, DCW; anything else is none),
  // read as UTF-8 and trimmed; the "encoding" item keeps RawValue read as
  // Windows-1252. Encoding receives the encoding found; an empty text leaves
  // it and gives no items. Mega, service and internal with at least two items
  // return the items of the deciphered "data" parameter (one level: a keyed
  // block inside is not opened again). Invalid UTF-8 reads as U+FFFD.
  // Time and memory are linear in the length of UrlParamStr.
  // Raises Exception "url expired" for an internal block whose "buildtime" is
  // 24 hours old or older or missing; lets the DES errors of a damaged "data"
  // and EConvertError of an unreadable "buildtime" through.
  static TovCipherUrlParams DecodeUrlParams(AnsiStringView UrlParamStr, TovCipherEncoding& Encoding);

  // The value of the DCW form; no encoder of it exists, so values marked so
  // are taken as they come.
  static AnsiString DCWEncDecoder(AnsiStringView Value);

  // --- Fixed keys ---
  // The key, or the empty text unless SecuID is, byte for byte, the key
  // identifier of the system.
  static AnsiString GenPassKeyLogon(AnsiStringView SecuID);
  static AnsiString GenPassKeyMega(AnsiStringView SecuID);
  static AnsiString GenPassKeyService(AnsiStringView SecuID);
  static AnsiString GenPassKeyInternal(AnsiStringView SecuID);
  static AnsiString GenerateCommonEncryptionKey(AnsiStringView SecuID);
  static AnsiString GenerateCommonSecurityKey(AnsiStringView SecuID);
};

}  // namespace ovInternal
