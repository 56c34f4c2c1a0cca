// The exception hierarchy of the system. Every exception carries a UTF-16
// message; what() gives it as UTF-8. Messages are verbatim, typos included.
#pragma once

#include <exception>
#include <string>

#include "base/text/ovText.h"

class Exception : public std::exception {
 public:
  explicit Exception(String message);
  explicit Exception(std::string_view asciiOrUtf8Message);
  const String& Message() const noexcept { return FMessage; }
  const char* what() const noexcept override { return FWhat.c_str(); }

 private:
  // Must stay declared before FWhat: the String constructor moves its argument in here and then
  // converts this member, so with the order swapped FWhat would be built from a string that does
  // not exist yet.
  String FMessage;
  // Owns the bytes what() points to; that pointer is good only while the exception object lives.
  std::string FWhat;
};

// Inherits both constructors, so a declared class takes either message form and adds no state of
// its own.
#define OV_DECLARE_EXCEPTION(Name, Base) \
  class Name : public Base {             \
   public:                               \
    using Base::Base;                    \
  }

OV_DECLARE_EXCEPTION(EConvertError, Exception);
OV_DECLARE_EXCEPTION(EVariantError, Exception);
OV_DECLARE_EXCEPTION(EListError, Exception);
OV_DECLARE_EXCEPTION(EStringListError, Exception);
OV_DECLARE_EXCEPTION(EAbstractError, Exception);
OV_DECLARE_EXCEPTION(EOSError, Exception);
OV_DECLARE_EXCEPTION(EArgumentException, Exception);
OV_DECLARE_EXCEPTION(EAbort, Exception);
OV_DECLARE_EXCEPTION(EFOpenError, Exception);
OV_DECLARE_EXCEPTION(EFCreateError, Exception);
OV_DECLARE_EXCEPTION(EReadError, Exception);
OV_DECLARE_EXCEPTION(EWriteError, Exception);
// DES component errors.
OV_DECLARE_EXCEPTION(EKeyError, Exception);
OV_DECLARE_EXCEPTION(EFileError, Exception);
OV_DECLARE_EXCEPTION(EInputError, Exception);
// Compressed text.
OV_DECLARE_EXCEPTION(EZLibError, Exception);
// A handler for EZLibError catches this one and EZDecompressionError too.
OV_DECLARE_EXCEPTION(EZCompressionError, EZLibError);
OV_DECLARE_EXCEPTION(EZDecompressionError, EZLibError);
