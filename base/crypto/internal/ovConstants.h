// The constant tables the cipher tools' date and time group reads. They hold
// the same codes, language ids and weekday names as base/system/ovConstants.h
// (only English names differ in the family's older copy, and no operation
// reads them), so both units share one set of data.
#pragma once

#include "base/system/ovConstants.h"

namespace ovInternal {

using ov::LanguageRecord;
using ov::WeekDayLanguage;

extern const std::array<LanguageRecord, ov::LanguageCount>& LanguageTable;
extern const std::array<std::array<StringView, 5>, 7>& WeekDayNames;

}  // namespace ovInternal
