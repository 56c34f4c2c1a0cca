// TovConfigManager::DeleteConfigTree and DeleteNodeProperties: the deletions
// that export what they delete as a backup file, from inside the transaction
// that deletes it.
#include <cerrno>
#include <functional>
#include <optional>
#include <vector>

#include "base/crypto/ovMD5.h"
#include "base/system/ovDateTime.h"
#include "base/system/ovFiles.h"
#include "base/system/ovOrven.h"
#include "base/system/ovToolsEvo2.h"
#include "config/ovConfigManager.h"
#include "platform/ovFileOperations.h"
#include "transfer/ovExchangeDocument.h"
#include "transfer/ovTransferStore.h"

namespace {

// File names are limited to 255 bytes; a backup's name keeps room for the
// retry suffix, so that a name that fits keeps fitting when it is taken.
constexpr std::size_t kNameLimit = 255;
constexpr std::uint32_t kMaxClaims = 99999;
constexpr std::size_t kRetryRoom = 6;  // "-99999"
constexpr std::size_t kHashLength = 16;

// Prefix, Key made a file name, ".", Stamp: a backup's name without retry
// suffix and ".xml". A key too long for that is cut at a character boundary
// and followed by "~" and part of the MD5 of its folded visible key, so that
// two long keys with one beginning keep names of their own.
String BackupStem(StringView Prefix, StringView Key, StringView Stamp) {
  std::string readable = ov::StringToUtf8(TovFiles::ConvertToFileName(Key));
  const std::size_t fixed = ov::StringToUtf8(Prefix).size() + 1 + Stamp.size() + 4 + kRetryRoom;
  if (fixed + readable.size() > kNameLimit) {
    const AnsiString digest = TovMD5::GetMD5FromString(
        ov::StringToUtf8(UpperCaseStr(TovConfigManager::Convert2VisKey(TovConfigManager::PrepareKey(Key)))));
    std::size_t keep = kNameLimit - fixed - 1 - kHashLength;
    while (keep > 0 && (static_cast<unsigned char>(readable[keep]) & 0xC0) == 0x80) --keep;
    readable.resize(keep);
    readable.append("~").append(digest, 0, kHashLength);
  }
  String stem(Prefix);
  stem.append(ov::Utf8ToString(readable)).append(u".").append(Stamp);
  return stem;
}

// Exports Key (with its subtree when SubNodes) as a backup: into a file of
// its own in the backup folder, which is then renamed to the first name of
// BackupStem, "-2", "-3" ... that nothing holds. The rename never replaces,
// so two deletions at one moment keep both backups. False with the reason in
// Cm's Message when no backup stands; raises as Export does.
bool WriteBackup(TovConfigManager& Cm, StringView Key, bool SubNodes, StringView Prefix) {
  const String folder = TovOrven::GetBackupPath();
  const String stem = BackupStem(Prefix, Key, ov::exchange::TimeStamp17(Now()));
  const String written = folder + u".q9backup." + TovTools::CreateId() + u".xml";
  if (!Cm.Export(Key, written, SubNodes, false, u"", u"", u"", false, ovCE_UTF8, nullptr, nullptr, ovPDT_PlainText,
                 false, "", false, u"", ovEFV_V1_5))
    return false;
  const std::string from = ov::ToOSPath(written);
  String name;
  for (std::uint32_t n = 1; n <= kMaxClaims; ++n) {
    name = folder + stem;
    if (n > 1) name.append(u"-").append(ov::IntToStr(n));
    name.append(u".xml");
    if (ov::platform::MoveEntry(from, ov::ToOSPath(name), false)) return true;
    if (errno != EEXIST) break;
  }
  ov::platform::RemoveFile(from);
  Cm.SetMessage(u"file " + name + u" could not be written");
  return false;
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
      if (BackupChanges && !WriteBackup(*this, Key, true, u"q9backup_"))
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
    if (BackupChanges && !WriteBackup(*this, Key, false, u"q9backup.")) throw Exception(u"backup failed!");
    store->DeleteValues(id);
    store->Commit();
    return true;
  } catch (const Exception& e) {
    HandleFailure(e);
    return false;
  }
}
