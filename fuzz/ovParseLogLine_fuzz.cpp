// Feeds arbitrary bytes to the log-line reader, as the 8-bit line of a day
// file and, decoded, as a UTF-16 line. A line may only raise EConvertError
// (its time of day cannot be formed); anything else is a finding, and so is
// a record whose kind text is not lower case or whose text is not trimmed.
// A record read back must survive being written as a line again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/system/ovToolsEvo2.h"
#include "base/text/ovExceptions.h"
#include "runtime/ovConsoleTools.h"

namespace {

void Check(const TovLogRecord& record) {
  if (record.LogType != LowerCaseStr(record.LogType)) std::abort();
  if (record.Text != ov::ToolboxTrim(record.Text)) std::abort();
  if (TovConsoleTools::GetLogTypeFromText(record.LogType) != record.LogInfoType) std::abort();
  // The date part may be anything the date reader accepts; only the years
  // the line form can carry are written back.
  if (record.TimeStamp >= 0 && record.TimeStamp < 2958466)
    (void)TovConsoleTools::CreateLogTextW(record.LogType, record.Text, record.TimeStamp, record.Address, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const AnsiStringView line(reinterpret_cast<const char*>(data), size);
  try {
    Check(TovConsoleTools::ParseLogLine(line));
  } catch (const EConvertError&) {
  }
  try {
    Check(TovConsoleTools::ParseLogLineW(ov::AnsiToString(line)));
  } catch (const EConvertError&) {
  }
  return 0;
}
