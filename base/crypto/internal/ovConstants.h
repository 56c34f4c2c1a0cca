// The constant tables the cipher tools' date and time group reads, and the XML
// character tables. They hold the same codes, language ids, weekday names and
// XML tables as base/system/ovConstants.h (only English names differ in the
// family's older copy, and no operation reads them), so both units share one
// set of data.
#pragma once

#include "base/system/ovConstants.h"

namespace ovInternal {

using ov::LanguageRecord;
using ov::WeekDayLanguage;
using ov::XMLCharRange;
using ov::XMLEntity;

extern const std::array<LanguageRecord, ov::LanguageCount>& LanguageTable;
extern const std::array<std::array<StringView, 5>, 7>& WeekDayNames;
extern const std::array<XMLCharRange, 6>& XMLCharRanges;
extern const std::array<XMLEntity, 5>& XMLEntities;

}  // namespace ovInternal
