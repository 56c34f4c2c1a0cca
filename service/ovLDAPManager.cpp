#include "service/ovLDAPManager.h"

TovLDAPManager::TovLDAPManager(TovConsoleTools* ConsoleTools) : FConsoleTools(ConsoleTools) {}
TovLDAPManager::~TovLDAPManager() = default;

String TovLDAPManager::GetDCString(StringView DC) { return String(DC); }
bool TovLDAPManager::LoadLDAPStructure(bool /*Sort*/) { return false; }
int TovLDAPManager::GetUserIntId(StringView /*UserName*/, bool /*Fuzzy*/) const { return -1; }
String TovLDAPManager::GetLDAPHomeKeyByUser(StringView /*UserName*/) { return {}; }
AnsiString TovLDAPManager::CreateUserXML(int /*Id*/) { return {}; }
AnsiString TovLDAPManager::CreateLDAPStructureXML(bool /*Advanced*/) { return {}; }
bool TovLDAPManager::Authenticate(StringView /*Username*/, StringView /*Password*/, String* Reason) {
  if (Reason) *Reason = u"directory not available";
  return false;
}
void TovLDAPManager::SetSettings(const TovLDAPSettings& Settings) {
  std::lock_guard lock(ConfigLock);
  FSettings = Settings;
}
TovLDAPSettings TovLDAPManager::GetSettings() const {
  std::lock_guard lock(ConfigLock);
  return FSettings;
}
String TovLDAPManager::GetMessage() const {
  std::lock_guard lock(ConfigLock);
  return FMessage;
}
