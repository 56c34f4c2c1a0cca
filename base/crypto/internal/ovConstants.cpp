/*
 * Binds this namespace's table names to the tables of ov by reference, so the data exists only
 * once.
 */
#include "base/crypto/internal/ovConstants.h"

namespace ovInternal {

const std::array<LanguageRecord, ov::LanguageCount>& LanguageTable = ov::LanguageTable;
const std::array<std::array<StringView, 5>, 7>& WeekDayNames = ov::WeekDayNames;
const std::array<XMLCharRange, 6>& XMLCharRanges = ov::XMLCharRanges;
const std::array<XMLEntity, 5>& XMLEntities = ov::XMLEntities;

}  // namespace ovInternal
