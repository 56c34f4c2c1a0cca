// TovConfigManager::DeleteConfigTree and DeleteNodeProperties: the deletions
// that first export what they delete as a backup file.
#include <mutex>

#include "base/system/ovDateTime.h"
#include "base/system/ovFiles.h"
#include "base/system/ovOrven.h"
#include "config/ovConfigManager.h"
#include "transfer/ovExchangeDocument.h"
#include "transfer/ovTransferStore.h"

namespace {

// A backup file of the backup folder: Name, ".", the time, ".xml", made free
// so that two deletions in one millisecond keep both backups.
String BackupFile(StringView Name) {
  return TovFiles::GetFreeFileName(TovOrven::GetBackupPath() + String(Name) + u"." +
                                       ov::exchange::TimeStamp17(Now()) + u".xml",
                                   99999999, u"-", false, false);
}

}  // namespace

bool TovConfigManager::DeleteConfigTree(StringView Key) {
  try {
    if (BackupChanges && NodeExists(Key, false) &&
        !Export(Key, BackupFile(u"q9backup_" + TovFiles::ConvertToFileName(Key)), true, false, u"", u"", u"", false,
                ovCE_UTF8, nullptr, nullptr, ovPDT_PlainText, false, "", false, u"", ovEFV_V1_5))
      throw Exception(u"backup failed (" + Message() + u")!");
    const TIdType id = GetParentTreeId(Key, false, false);
    if (IsTIdStringEmpty(id)) return false;
    // One transaction: a failure halfway leaves the subtree whole, never
    // rows without their parent.
    std::vector<TIdType> nodes;
    {
      ov::TransferStore store(*this);
      nodes = store.DeleteSubtree(id);
      store.Commit();
    }
    RemoveKeyFromCache(Key);
    ov::TransferStore::ForgetNodes(*this, nodes);
    SetDatabaseChangeState();
    ClearMessage();
    return true;
  } catch (const Exception& e) {
    HandleFailure(e);
    return false;
  }
}

bool TovConfigManager::DeleteNodeProperties(StringView Key) {
  ClearMessage();
  try {
    // A missing node is neither created nor backed up.
    const TIdType id = GetParentTreeId(Key, false, false);
    if (IsTIdStringEmpty(id)) return false;
    if (BackupChanges && !Export(Key, BackupFile(u"q9backup"), false, false, u"", u"", u"", false, ovCE_UTF8, nullptr,
                                 nullptr, ovPDT_PlainText, false, "", false, u"", ovEFV_V1_5))
      throw Exception(u"backup failed!");
    std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
    Execute(u"DELETE FROM " + CfgTabName + u" WHERE PARENTID = :PARENTID AND NOT(DATATYPE = :DATATYPE)",
            {{u"PARENTID", Variant(id)}, {u"DATATYPE", Variant(u"TREE")}});
    return true;
  } catch (const Exception& e) {
    HandleFailure(e);
    return false;
  }
}
