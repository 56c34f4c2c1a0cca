// TovConfigManager::DeleteConfigTree and DeleteNodeProperties: the deletions
// that export what they delete as a backup file, from inside the transaction
// that deletes it.
#include <functional>
#include <optional>
#include <vector>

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

TIdType TovConfigManager::HoldKey(std::optional<ov::TransferStore>& Store, StringView Key, bool SubNodes,
                                 std::vector<TIdType>& Nodes) {
  const String prepared = PrepareKey(Key);
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A cached id may name a node that another process has deleted: the
    // second look goes through the database.
    if (attempt > 0) ForgetKeyPath(prepared);
    const TIdType id = GetParentTreeId(prepared, false, attempt > 0);
    if (IsTIdStringEmpty(id)) return {};
    // Only a node that was found takes the write transaction, which on
    // SQLite holds every other writer off.
    if (!Store) Store.emplace(*this);
    Nodes = Store->LockRows(id, SubNodes);
    if (!Nodes.empty()) return id;
  }
  return {};
}

bool TovConfigManager::DeleteConfigTree(StringView Key) {
  bool kept = false;
  return DeleteConfigTree(Key, nullptr, kept);
}

bool TovConfigManager::DeleteConfigTree(StringView Key, const std::function<bool()>& Keep, bool& Kept) {
  Kept = false;
  try {
    std::vector<TIdType> nodes;
    {
      // Held, backed up and deleted in one transaction: a row written by
      // another process between the backup and the deletion would be in no
      // backup, and one added below a node being deleted would be left
      // without its parent. A failure halfway leaves the subtree whole.
      std::optional<ov::TransferStore> store;
      const TIdType id = HoldKey(store, Key, true, nodes);
      if (id.empty()) return false;
      if (Keep && Keep()) {
        Kept = true;
        ClearMessage();
        return true;
      }
      if (BackupChanges &&
          !Export(Key, BackupFile(u"q9backup_" + TovFiles::ConvertToFileName(Key)), true, false, u"", u"", u"", false,
                  ovCE_UTF8, nullptr, nullptr, ovPDT_PlainText, false, "", false, u"", ovEFV_V1_5))
        throw Exception(u"backup failed (" + Message() + u")!");
      store->DeleteSubtree(id);
      store->Commit();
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
    // Held, backed up and deleted in one transaction, as a tree is. A
    // missing node is neither created nor backed up.
    std::optional<ov::TransferStore> store;
    std::vector<TIdType> nodes;
    const TIdType id = HoldKey(store, Key, false, nodes);
    if (id.empty()) return false;
    if (BackupChanges && !Export(Key, BackupFile(u"q9backup"), false, false, u"", u"", u"", false, ovCE_UTF8, nullptr,
                                 nullptr, ovPDT_PlainText, false, "", false, u"", ovEFV_V1_5))
      throw Exception(u"backup failed!");
    store->DeleteValues(id);
    store->Commit();
    return true;
  } catch (const Exception& e) {
    HandleFailure(e);
    return false;
  }
}
