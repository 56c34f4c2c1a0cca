// Import and the other writers of the same repository object: what the
// import's callback writes through the object joins the import's
// transaction, with the object's own change user; a connection lost in the
// middle fails the import whole, and nothing is kept of a rolled-back one.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "transfer/ovTransferFixture.h"

namespace {

using ov::test::TransferTest;
using ov::test::U8;
using ov::test::W;

template <typename Tag>
using ImportSharedConnection = TransferTest<Tag>;
TYPED_TEST_SUITE(ImportSharedConnection, ov::test::BothEngines, ov::test::EngineNames);

// Count values V0.. under /orven/Imp, each naming "fileuser" as its change
// user, and then Last.
std::string Document(int Count, const std::string& Last = "") {
  std::string values;
  for (int i = 0; i < Count; ++i)
    values += "<Property Name=\"V" + std::to_string(i) +
              "\" DataType=\"STRING\" User=\"fileuser\" Date=\"2023-05-06 07:08:09\">new</Property>";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><q9Document FormatVersion=\"1.5\" Type=\"Default\">"
         "<Content RootNode=\"/orven/Imp\">" +
         values + Last + "</Content></q9Document>";
}

// Runs an import of File with Overwrite whose callback, once per value,
// calls Each with the number of the call (from 1).
bool ImportCalling(TovConfigManager& Cm, const String& File, const std::function<void(int)>& Each) {
  int calls = 0;
  String info;
  return Cm.Import(u"", File, info, [&](const String&) { Each(++calls); }, true, false, false, false, false);
}

TYPED_TEST(ImportSharedConnection, WritesFromTheCallbackJoinTheImportWithTheObjectsChangeUser) {
  auto& cm = *this->FCm;
  cm.TrackChanges = true;
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/Imp", u"V1", Variant(u"old")));
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/Side", u"Gone", Variant(u"x")));
  const String file = W(this->Files().Write("doc.xml", Document(6)));
  // Each writer of the object, called from inside the import.
  const std::vector<std::function<bool(int)>> writers = {
      [&](int n) { return cm.SetConfigValue(u"/orven/Side/N" + W(std::to_string(n)), u"Basic", Variant(n)); },
      [&](int n) { return cm.SetConfigValue(u"/orven/Side", u"Full", Variant(W(std::to_string(n))), u"STRING"); },
      [&](int n) {
        return cm.SetConfigValues(u"/orven/Side/Many", {{u"A", Variant(n)}, {u"B", Variant(u"b")}});
      },
      [&](int) { return cm.DeleteConfigValue(u"/orven/Side", u"Gone", false); },
      [&](int n) {
        return cm.RunInTransaction([&] { return cm.SetConfigValue(u"/orven/Side", u"Nested", Variant(n)); });
      },
      [&](int) { return cm.NodeExists(u"/orven/Imp", false); },
  };
  ASSERT_TRUE(ImportCalling(cm, file, [&](int n) {
    EXPECT_TRUE(writers[static_cast<std::size_t>(n - 1)](n)) << n << ": " << U8(cm.Message());
  })) << U8(cm.Message());

  EXPECT_EQ(this->Orphans(), 0);
  EXPECT_EQ(this->Text(u"/orven/Imp", u"V1"), u"new");
  EXPECT_EQ(this->Text(u"/orven/Side/N1", u"Basic"), u"1");
  EXPECT_EQ(this->Text(u"/orven/Side", u"Full"), u"2");
  EXPECT_EQ(this->Text(u"/orven/Side/Many", u"A"), u"3");
  EXPECT_FALSE(cm.ConfigValueExists(u"/orven/Side", u"Gone"));
  EXPECT_EQ(this->Text(u"/orven/Side", u"Nested"), u"5");
  // The import's rows carry the document's user, the callback's the object's.
  const auto users = this->Raw().Query(
      "SELECT KEYNAME, CHANGEUSER FROM ov_configuration WHERE KEYNAME IN ('V0', 'V5', 'Basic', 'Full', 'Nested')");
  ASSERT_EQ(users.Rows.size(), 5u);
  for (std::size_t i = 0; i < users.Rows.size(); ++i) {
    const std::string name = users.Text(i, "KEYNAME");
    EXPECT_EQ(users.Text(i, "CHANGEUSER"), name[0] == 'V' ? std::string("fileuser") : U8(cm.Username)) << name;
  }
}

TYPED_TEST(ImportSharedConnection, TheCallbackWritingWhereTheImportWritesMakesNoNameTwice) {
  auto& cm = *this->FCm;
  // Nodes the import creates itself, and a value and a node of the document
  // that the callback writes before the import comes to them.
  const String file = W(this->Files().Write(
      "doc.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><q9Document FormatVersion=\"1.5\" Type=\"Default\">"
                 "<Content RootNode=\"/orven/New\"><Node Name=\"Sub\">"
                 "<Property Name=\"A\" DataType=\"STRING\">a</Property>"
                 "<Property Name=\"B\" DataType=\"STRING\">b</Property>"
                 "<Node Name=\"Deeper\"><Property Name=\"C\" DataType=\"STRING\">c</Property></Node>"
                 "</Node></Content></q9Document>"));
  for (const bool deleteSub : {false, true}) {
    SCOPED_TRACE(deleteSub ? "the callback deletes the node the import writes" : "the callback writes there");
    this->Raw().Exec(
        "DELETE FROM ov_configuration WHERE upper(KEYNAME) IN ('NEW', 'SUB', 'DEEPER', 'A', 'B', 'C', 'D')");
    cm.ResetCache();
    ASSERT_TRUE(ImportCalling(cm, file, [&](int n) {
      if (n == 1) {
        EXPECT_TRUE(cm.SetConfigValue(u"/orven/New/Sub", u"b", Variant(u"from the callback")));
        EXPECT_TRUE(cm.SetConfigValue(u"/orven/New/Sub/deeper", u"D", Variant(u"d")));
      }
      if (n == 2 && deleteSub) {
        EXPECT_TRUE(cm.DeleteConfigTree(u"/orven/New/Sub")) << U8(cm.Message());
      }
    })) << U8(cm.Message());
    EXPECT_EQ(this->DuplicateNames(), 0);
    EXPECT_EQ(this->Orphans(), 0);
    // The import writes after the callback: its values stand.
    EXPECT_EQ(this->Text(u"/orven/New/Sub", u"A"), deleteSub ? u"" : u"a");
    EXPECT_EQ(this->Text(u"/orven/New/Sub", u"B"), u"b");
    EXPECT_EQ(this->Text(u"/orven/New/Sub/Deeper", u"C"), u"c");
    EXPECT_EQ(this->Text(u"/orven/New/Sub/Deeper", u"D"), deleteSub ? u"" : u"d");
  }
}

TYPED_TEST(ImportSharedConnection, AFailedImportKeepsNothingOfTheCallbacksWrites) {
  auto& cm = *this->FCm;
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/Imp", u"V1", Variant(u"old")));
  this->RefuseInsertsNamed("Poison", "poisoned value");
  const auto before = this->Dump();
  const String file = W(this->Files().Write(
      "doc.xml", Document(4, "<Property Name=\"Poison\" DataType=\"STRING\">p</Property>")));
  ASSERT_FALSE(ImportCalling(cm, file, [&](int n) {
    // New nodes, created inside the import's transaction.
    EXPECT_TRUE(cm.SetConfigValue(u"/orven/Side/N" + W(std::to_string(n)), u"Basic", Variant(n)));
    EXPECT_TRUE(cm.NodeExists(u"/orven/Side/N" + W(std::to_string(n)), false));
  }));
  EXPECT_NE(U8(cm.Message()).find("poisoned value"), std::string::npos) << U8(cm.Message());
  EXPECT_EQ(this->Dump(), before);
  // No id of a node that was rolled back stayed known to the object.
  for (const char16_t* key : {u"/orven/Side/N1", u"/orven/Side/N4", u"/orven/Side"}) {
    EXPECT_FALSE(cm.NodeExists(key, false)) << U8(key);
    EXPECT_EQ(cm.GetParentTreeId(key, false, false), u"") << U8(key);
  }
  EXPECT_EQ(cm.GetConfigValue(u"/orven/Side/N1", u"Later", Variant(7), true).AsInteger(), 7);
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/Side/N2", u"Later", Variant(8)));
  EXPECT_EQ(this->Orphans(), 0);
}

// --- A connection lost in the middle of an import -----------------------------------------

// The default SQLite file system of this process, with writes that fail on
// request, as a disk that fails under the database: the nearest SQLite, an
// engine inside the process, comes to losing its connection. Connections
// opened while it lives use it; they must be closed before it goes.
class FailingDisk {
 public:
  FailingDisk() {
    FBase = sqlite3_vfs_find(nullptr);
    gBase = FBase;
    FVfs.iVersion = 2;
    FVfs.szOsFile = static_cast<int>(sizeof(File)) + FBase->szOsFile;
    FVfs.mxPathname = FBase->mxPathname;
    FVfs.zName = "ov_failing_disk";
    FVfs.xOpen = &Open;
    FVfs.xDelete = [](sqlite3_vfs*, const char* name, int sync) { return gBase->xDelete(gBase, name, sync); };
    FVfs.xAccess = [](sqlite3_vfs*, const char* name, int flags, int* out) {
      return gBase->xAccess(gBase, name, flags, out);
    };
    FVfs.xFullPathname = [](sqlite3_vfs*, const char* name, int n, char* out) {
      return gBase->xFullPathname(gBase, name, n, out);
    };
    FVfs.xRandomness = [](sqlite3_vfs*, int n, char* out) { return gBase->xRandomness(gBase, n, out); };
    FVfs.xSleep = [](sqlite3_vfs*, int us) { return gBase->xSleep(gBase, us); };
    FVfs.xCurrentTime = [](sqlite3_vfs*, double* out) { return gBase->xCurrentTime(gBase, out); };
    FVfs.xGetLastError = [](sqlite3_vfs*, int n, char* out) { return gBase->xGetLastError(gBase, n, out); };
    FVfs.xCurrentTimeInt64 = [](sqlite3_vfs*, sqlite3_int64* out) { return gBase->xCurrentTimeInt64(gBase, out); };
    sqlite3_vfs_register(&FVfs, 1);
  }
  ~FailingDisk() {
    gFail = false;
    sqlite3_vfs_unregister(&FVfs);
  }
  FailingDisk(const FailingDisk&) = delete;
  FailingDisk& operator=(const FailingDisk&) = delete;

  static void Fail(bool On) { gFail = On; }

 private:
  struct File {
    sqlite3_file Base;
    sqlite3_file* Real;
  };
  static sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->Real; }
  static const sqlite3_io_methods* M(sqlite3_file* f) { return Real(f)->pMethods; }

  static int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    File* f = reinterpret_cast<File*>(file);
    f->Real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + sizeof(File));
    f->Real->pMethods = nullptr;
    const int rc = gBase->xOpen(gBase, name, f->Real, flags, outFlags);
    f->Base.pMethods = f->Real->pMethods != nullptr ? &kMethods : nullptr;
    return rc;
  }

  static inline sqlite3_vfs* gBase = nullptr;
  static inline std::atomic<bool> gFail{false};
  static constexpr sqlite3_io_methods kMethods = {
      2,
      [](sqlite3_file* f) { return M(f)->xClose(Real(f)); },
      [](sqlite3_file* f, void* out, int n, sqlite3_int64 at) { return M(f)->xRead(Real(f), out, n, at); },
      [](sqlite3_file* f, const void* in, int n, sqlite3_int64 at) {
        return gFail ? SQLITE_IOERR_WRITE : M(f)->xWrite(Real(f), in, n, at);
      },
      [](sqlite3_file* f, sqlite3_int64 size) { return gFail ? SQLITE_IOERR_TRUNCATE : M(f)->xTruncate(Real(f), size); },
      [](sqlite3_file* f, int flags) { return gFail ? SQLITE_IOERR_FSYNC : M(f)->xSync(Real(f), flags); },
      [](sqlite3_file* f, sqlite3_int64* size) { return M(f)->xFileSize(Real(f), size); },
      [](sqlite3_file* f, int lock) { return M(f)->xLock(Real(f), lock); },
      [](sqlite3_file* f, int lock) { return M(f)->xUnlock(Real(f), lock); },
      [](sqlite3_file* f, int* out) { return M(f)->xCheckReservedLock(Real(f), out); },
      [](sqlite3_file* f, int op, void* arg) { return M(f)->xFileControl(Real(f), op, arg); },
      [](sqlite3_file* f) { return M(f)->xSectorSize(Real(f)); },
      [](sqlite3_file* f) { return M(f)->xDeviceCharacteristics(Real(f)); },
      [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
        return M(f)->xShmMap(Real(f), page, size, extend, out);
      },
      [](sqlite3_file* f, int offset, int n, int flags) { return M(f)->xShmLock(Real(f), offset, n, flags); },
      [](sqlite3_file* f) { M(f)->xShmBarrier(Real(f)); },
      [](sqlite3_file* f, int remove) { return M(f)->xShmUnmap(Real(f), remove); },
      nullptr,
      nullptr,
  };

  sqlite3_vfs* FBase = nullptr;
  sqlite3_vfs FVfs{};
};

TYPED_TEST(ImportSharedConnection, AConnectionLostMidImportLeavesTheTreeAsItWas) {
  // Rows the import updates: no key lock on the way that would notice the
  // lost transaction by itself.
  std::vector<std::pair<String, Variant>> old;
  for (int i = 0; i < 40; ++i) old.emplace_back(u"V" + W(std::to_string(i)), Variant(u"old"));
  ASSERT_TRUE(this->FCm->SetConfigValues(u"/orven/Imp", old));
  const auto before = this->Dump();  // also opens the checking connection first
  const bool sqlite = TypeParam::kEngine == ov::test::TestEngine::SQLite;
  const String file = W(this->Files().Write("doc.xml", Document(40)));
  std::unique_ptr<FailingDisk> disk;
  if (sqlite) {
    this->FCm.reset();
    disk = std::make_unique<FailingDisk>();
    this->FCm = this->Open();
  }
  // The object's connection goes before the file system it runs on.
  struct CloseFirst {
    std::unique_ptr<TovConfigManager>& Cm;
    ~CloseFirst() { Cm.reset(); }
  } closeFirst{this->FCm};
  auto& cm = *this->FCm;
  bool callbackWrote = false;
  EXPECT_FALSE(ImportCalling(cm, file, [&](int n) {
    if (n != 10) return;
    if (sqlite) {
      FailingDisk::Fail(true);
    } else {
      this->Raw().Exec(
          "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() "
          "AND pid <> pg_backend_pid()");
    }
    // A write on the lost connection may not go on outside the transaction.
    // On SQLite one more than its page cache holds: the disk fails under it.
    callbackWrote = cm.SetConfigValue(u"/orven/Side/Late", u"Basic", Variant(String(sqlite ? 4000000 : 1, u'x')));
    // A passing fault: the disk works again for the rest of the import.
    if (sqlite) FailingDisk::Fail(false);
  }));
  const String failure = cm.Message();
  EXPECT_FALSE(failure.empty());
  EXPECT_FALSE(callbackWrote);

  EXPECT_EQ(this->Dump(), before) << U8(failure);
  EXPECT_EQ(this->Orphans(), 0);
  EXPECT_FALSE(cm.NodeExists(u"/orven/Side/Late", false));
  // The object carries on with a working connection afterwards.
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/Imp", u"After", Variant(u"a"))) << U8(cm.Message());
  EXPECT_EQ(this->Text(u"/orven/Imp", u"After"), u"a");
  EXPECT_EQ(this->Text(u"/orven/Imp", u"V1"), u"old");
}

}  // namespace
