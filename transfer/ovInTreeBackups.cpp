// TovConfigManager::CreateBackup: copies of chosen values of a node kept in
// the tree below "/orven/Classes/Backups", pruned to a number.
#include "base/system/ovDateTime.h"
#include "base/system/ovToolsEvo2.h"
#include "base/text/ovConversion.h"
#include "base/text/ovVariantTypes.h"
#include "config/ovConfigManager.h"
#include "transfer/ovExchangeDocument.h"

namespace {

constexpr StringView kBackupsKey = u"/orven/Classes/Backups";
constexpr StringView kBackupPrefix = u"Backup_";

// "Backup_" and 17 digits: the nodes that pruning may count and delete.
// Other children of the holding node (the holding nodes of the nodes below)
// are left alone.
bool IsBackupName(StringView Name) {
  if (Name.size() != kBackupPrefix.size() + 17 || !Name.starts_with(kBackupPrefix)) return false;
  for (const Char c : Name.substr(kBackupPrefix.size()))
    if (c < u'0' || c > u'9') return false;
  return true;
}

// Sets Name in Values, replacing an entry of the same name (our fold).
void Put(std::vector<std::pair<String, Variant>>& Values, StringView Name, const Variant& Value) {
  const String folded = UpperCaseStr(Name);
  for (auto& [name, value] : Values) {
    if (UpperCaseStr(name) == folded) {
      value = Value;
      return;
    }
  }
  Values.emplace_back(String(Name), Value);
}

}  // namespace

bool TovConfigManager::CreateBackup(StringView Key, std::span<const String> Properties, StringView Comment,
                                    int MaxBackups, bool Persistent) {
  const String holder = String(kBackupsKey) + Convert2VisKey(Key);
  // Two backups within one millisecond would fall into one node: the later
  // takes the next free millisecond.
  const TDateTime now = Now();
  TDateTime stamp = now;
  String name;
  for (;;) {
    name = String(kBackupPrefix) + ov::exchange::TimeStamp17(stamp);
    if (!NodeExists(holder + u"/" + name, false)) break;
    stamp += 1.0 / 86400000.0;
  }

  TProperties current;
  if (!GetNodeProperties(Key, current, true, false, false, u"", "", false, true, false)) return false;
  std::vector<std::pair<String, Variant>> values;
  for (const String& property : Properties) {
    const int index = GetPropertyIdByName(property, current);
    if (index >= 0) Put(values, property, current[static_cast<std::size_t>(index)].Value);
  }
  const Variant changeDate = GetConfigValue(Key, u"ChangeDate", Variant::Null(), false);
  Put(values, u"User", Variant(Username));
  Put(values, u"Date", changeDate.IsEmpty() || changeDate.IsNull() ? Variant::FromDateTime(now) : changeDate);
  Put(values, u"CreationDate", Variant::FromDateTime(now));
  if (Persistent) Put(values, u"Persistent", Variant(true));
  if (!Comment.empty()) Put(values, u"Comment", Variant(String(Comment)));
  // The copy is whole or missing; and only once it stands are older ones pruned.
  if (!SetConfigValues(holder + u"/" + name, values)) return false;
  if (MaxBackups < 0) return true;

  TConfigNodes children;
  if (!GetChildNodes(holder, children, false)) return false;
  std::erase_if(children, [&](const TConfigNode& n) { return !IsBackupName(n.Name) || n.Name == name; });
  std::int64_t surplus = static_cast<std::int64_t>(children.size()) - MaxBackups;
  for (const TConfigNode& backup : children) {
    if (surplus <= 0) break;
    const Variant persistent = GetConfigValue(backup.Key, u"Persistent", Variant(false), false);
    if (TovConversion::StrToBool(TovTypes::VarToStr(persistent))) continue;
    if (!DeleteConfigTree(backup.Key)) return false;
    --surplus;
  }
  return true;
}
