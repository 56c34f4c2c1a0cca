#include "runtime/ovConsoleTools.h"

#include "base/system/ovStartParams.h"

TovConsoleTools::TovConsoleTools(bool /*GMTDateTime*/) {}

TovConsoleTools::~TovConsoleTools() = default;

String TovConsoleTools::Log(TovLogInfoType Typ, StringView Msg, StringView Address, TDateTime TimeStamp,
                            TovLogOriginType Origin) {
  return Log(TovEnumTypes::GetLogTypeText(Typ), Msg, Address, TimeStamp, Origin);
}

String TovConsoleTools::Log(StringView /*Typ*/, StringView Msg, StringView /*Address*/, TDateTime /*TimeStamp*/,
                            TovLogOriginType /*Origin*/) {
  return String(Msg);
}

void TovConsoleTools::ApplyLogSettings(StringView /*LogFile*/, bool /*LogToFile*/, int Level, int /*MaxIntLog*/) {
  LogLevel = Level;
}

Variant TovConsoleTools::GetStartParam(StringView Name, const Variant& Default, AnsiStringView Prefix) {
  return ov::GetStartParam(Name, Default, Prefix);
}
