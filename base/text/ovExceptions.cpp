/*
 * Both constructors fill the two text forms at once, so what() never converts.
 */
#include "base/text/ovExceptions.h"

Exception::Exception(String message) : FMessage(std::move(message)), FWhat(ov::StringToUtf8(FMessage)) {}

Exception::Exception(std::string_view asciiOrUtf8Message)
    : FMessage(ov::Utf8ToString(asciiOrUtf8Message)), FWhat(asciiOrUtf8Message) {}
