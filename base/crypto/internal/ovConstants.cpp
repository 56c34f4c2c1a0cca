#include "base/crypto/internal/ovConstants.h"

namespace ovInternal {

const std::array<LanguageRecord, ov::LanguageCount>& LanguageTable = ov::LanguageTable;
const std::array<std::array<StringView, 5>, 7>& WeekDayNames = ov::WeekDayNames;

}  // namespace ovInternal
