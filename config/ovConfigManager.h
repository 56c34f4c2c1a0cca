// TovConfigManager, the configuration repository object: the family's
// configuration tree - named nodes holding typed values - kept in one database
// table that every program of the family shares, reached through the data
// access objects of base/system/ovADO.h.
//
// The table (its name is given to the constructor): one row per node or
// value, columns ID, PARENTID (empty or NULL at the top), KEYNAME (the name,
// a "/" in it stored as "/"), DATATYPE ("TREE" for a node, else the value's
// type word), KEYVALUE (the canonical text of the value) and, in the newer
// layout TST_V2, DIMENSION, CHANGEUSER and CHANGEDATE.
//
// Keys name nodes by the names on their path: visible "/a/b", prepared
// "a/b/" (the key cache), relative "a/b"; every operation takes any of them.
// A "/" inside a name is written "%2F" in a key. The empty key and "/" name
// the root, which has no row.
//
// Names of nodes and values are matched without regard to case (the fold of
// UpperCaseStr) on every engine, and listed in the order of
// ov::CompareKeyNames.
//
// Errors. Operations catch the family's Exception, keep its text in Message,
// run the connection check (whose report of a connection still missing is
// appended to the text; a rebuilt one is not) and, when RaiseExceptions is set,
// raise an Exception with that text; otherwise they return the failure result
// named in their comment. A failure raised by an operation that another one
// called is handled once: the outer one passes it on without a second check
// or report. Message is kept per thread: each thread reads the text of its
// own last call. A successful operation clears it unless its comment says
// otherwise. GetParentTreeId and NodeExists raise after their retries
// whatever RaiseExceptions says.
//
// Threads. Every operation may be called from any thread at the same time.
// DatabaseLock (re-entrant) serialises all use of the connection, the dataset
// and the command: tree operations take it around each of their statements
// (the path walk for the whole walk, the connection check for the whole
// check but its rebuild's pause of a second and opening: meanwhile other
// threads go on with the old connection if it answers, or fail at once if
// it does not). CacheLock
// (re-entrant) guards the key cache and the class-node ids; the cache
// operations take only it. The key forms and the in-memory property
// operations take no lock. Lock order: DatabaseLock before CacheLock, never
// the reverse; a caller may hold its own locks (the daemon's data lock)
// around any call. Flags and the cache settings are atomic and may be changed
// at any time. The watchdog thread runs CheckADOConnection every
// "DbConCheckInterval" seconds, and CheckReplacedFile in each second between.
//
// Several processes may write the same tree: a node or value created after a
// missed lookup is re-checked and inserted in one transaction that holds its
// parent (HoldParent), so no name is created twice. A row is written only
// below a node that its transaction holds, and a deletion first locks every
// row it deletes, so no row is ever left without its parent: a write below a
// node that another process deleted meanwhile makes the node anew, or fails.
//
// Lock order on PostgreSQL, the same in every writer: the top level's key,
// then node rows, then the value rows below them; several nodes, and several
// values, in id order. A writer that may add a row below a node holds the
// node FOR NO KEY UPDATE (HoldNodes) before it locks any value row below it;
// a merge locks its nodes FOR UPDATE first; a deletion locks its nodes FOR
// UPDATE, then their rows. A parent held so is the lock of every creator
// below it: it costs no entry of the server's shared lock table (a row lock
// lives in the row), so one transaction may write any number of rows (a
// load, an import), where a lock per name would fill that table. Only the
// top level, which has no row, takes one advisory key of the table's. A
// transaction that writes many nodes in the order of its input (a load, an
// import) may still meet a writer of the same nodes in a circle; the server
// then fails one of them whole.
//
// Transactions. An operation called while the connection holds an open
// transaction (RunInTransaction, Import, and the thread that holds them,
// e.g. from Import's callback) joins it: its statements are part of it, a
// transaction of its own becomes a savepoint of it, and it writes with this
// object's change user. Ids it resolves then are not kept in the key cache,
// since the transaction may still roll back. A connection lost inside a
// transaction fails that transaction whole: the connection check does not
// replace the connection while a transaction is open on it, and no
// statement meant for the transaction runs outside it; the connection is
// rebuilt by the first check after the transaction has ended.
#pragma once

#include <array>
#include <atomic>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <span>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/system/ovADO.h"
#include "base/text/ovFormatSettings.h"
#include "base/text/ovText.h"
#include "base/text/ovTypes.h"
#include "base/text/ovVariant.h"
#include "config/ovConfigTools.h"  // ov::KeyTrim

// --- Records and enumerations of the unit -----------------------------------

enum TTableStructureType : std::uint8_t { TST_V1 = 0, TST_V2 = 1 };

enum TovKeyCompareResult : std::uint8_t {
  ovKCR_NoMatch = 0,
  ovKCR_Identical = 1,
  ovKCR_OneLevelLower = 2,
  ovKCR_MoreThanOneLevelLower = 3
};

enum TContextHelpArea : std::uint8_t { CH_System = 0, CH_Customer = 1, CH_None = 2 };

// A type word of at most 8 characters.
using TDataTypeStr = String;

struct TConfigKey {
  String Key;
  TIdType Id;
  bool Active = false;
};
using TConfigKeys = std::vector<TConfigKey>;

// One slot of the key cache: a prepared key and its node's id.
struct TConfigCacheRecord {
  String Key;
  TIdType KeyId;
  std::uint32_t Ticks = 0;  // tick count when the slot was filled
  bool Active = false;
};
using TConfigCache = std::vector<TConfigCacheRecord>;

struct TDbChangeFlag {
  String Flag;
  std::uint32_t Ticks = 0;
};
using TDbChangeFlags = std::vector<TDbChangeFlag>;

// One hit of Search: the row's id, the value's name (empty for a node), the
// visible key of the node the row is or belongs to, and a snippet of its text.
struct TSearchResult {
  TIdType Id;
  String Name;
  String Key;
  String Value;
};
using TSearchResults = std::vector<TSearchResult>;

// One value row in memory.
struct TProperty {
  TIdType Id;
  String Name;
  String SubName;
  String SORTL;               // Name upper-cased: the key of every by-name lookup
  std::uint32_t SORTLN = 0;   // the name (GetNodeSubProperties: the sub name) as a number, else 0
  String Dimension;
  TDataTypeStr DataType;
  Variant Value;
  std::vector<Variant> Values;
  String User;
  TDateTime Changed = 0;
  String Path;  // the visible key of the node read
};
using TProperties = std::vector<TProperty>;

// A listed node; see the listings for what Key and RelKey hold.
struct TConfigNode {
  TIdType Id;
  String Name;  // KEYNAME with "/" written "%2F"
  String Key;
  String RelKey;
};
using TConfigNodes = std::vector<TConfigNode>;

// A node of a subtree read in bulk, with its values (GetSubtreeNodes).
struct TConfigSubtreeNode {
  TConfigNode Node;
  TProperties Properties;
  bool HasChildNodes = false;
};
using TConfigSubtreeNodes = std::vector<TConfigSubtreeNode>;

// The values to write under one node (SetNodesValues).
struct TConfigNodeValues {
  String Key;
  std::vector<std::pair<String, Variant>> Values;
};

// Progress of the property writer: the key being written, "/" and the name.
using TProgressCallBackProc = std::function<void(const String&)>;
using TCheckCallBackProc = std::function<void()>;

// --- Package transfer: exchange documents -------------------------------------------
// Subtrees travel between installations as exchange documents: XML with the
// root element "q9Document" in the format versions 1.2 to 1.5, either a plain
// export of one subtree or a package (name, version, id, date, header hash,
// required release) that may hold several exports, one Content element each.
// The operations on them are declared with the repository object below.

enum TovExportFormatVersion : std::uint8_t {
  ovEFV_Unknown = 0,
  ovEFV_V1_2 = 1,
  ovEFV_V1_3 = 2,
  ovEFV_V1_4 = 3,
  ovEFV_V1_5 = 4
};

// The kind of text in a document's Info element.
enum TovPackageDescriptionType : std::uint8_t {
  ovPDT_Unknown = 0,
  ovPDT_PlainText = 1,
  ovPDT_MarkDown = 2,
  ovPDT_RichText = 3
};

// One node a document holds, in document order.
struct TovPackageNode {
  String NodeName;              // its prepared key
  bool Complete = false;        // false when the export was limited to listed values
  bool RootNode = false;        // the entry of a Content element
  bool HasSubNodes = false;
  TWideStringArray Properties;  // the names of its values
};
using TovPackageNodes = std::vector<TovPackageNode>;

// The header of a document and, from GetPackageDetails, its nodes.
struct Tq9PackageInformation {
  String FileName;
  TIdType Id;    // "PackageId", cut to 32 characters
  TIdType Hash;  // "Hash", cut to 32 characters
  String Name;
  TDateTime Date = 0;  // "PackageDate"; 0 when missing or unreadable
  bool IsPackage = false;
  TovVersion Version;
  TovVersion ReleaseRequired;
  TovExportFormatVersion FormatVersion = ovEFV_Unknown;
  String Description;  // the text of the Info element
  TovPackageDescriptionType DescriptionType = ovPDT_Unknown;
  TovPackageNodes NodeList;
};

// One node of a Content element as the import reads it: its prepared key and
// its values (Name, DataType, Value, User, Changed).
struct TImportConfig {
  String KeyName;
  TProperties ValList;
};
using TImportConfigs = std::vector<TImportConfig>;

namespace pugi {
class xml_document;
}
namespace ov {
class TransferStore;
}

namespace ov {

// The one order of node and value names in listings: by the fold of
// UpperCaseStr unit by unit, then by the exact units. -1, 0 or 1.
int CompareKeyNames(StringView a, StringView b) noexcept;

// The statement of GetSubtreeNodes on the configuration table Table, with
// the change columns (TST_V2) and with or without "BINARY" values; its
// parameters are ROOTID (the root node's id), TREE ("TREE") and BINDATATYPE
// ("BINARY"). Its cost grows with the rows of the subtree whatever the
// planner estimates. Table must be a checked name. For plan checks.
String SubtreeNodesStatement(StringView Table, bool WithChangeColumns, bool WithBinaries);

// The Message slots the calling thread holds: those of live objects and of
// objects destroyed since the thread last added one. For tests.
std::size_t ConfigMessageSlots() noexcept;

}  // namespace ov

// --- The watchdog thread ---------------------------------------------------------

// Counts seconds and runs CheckCallBackProc every AdoCheckInterval of them (0
// and 1: every second), and TickCallBackProc (when given) in each second
// between, at a priority below normal. Starts in the constructor; Terminate
// wakes it at once, and the destructor terminates and joins it, so it returns
// as soon as a running callback has finished.
class THelperThread {
 public:
  THelperThread(std::uint32_t AdoCheckInterval, TCheckCallBackProc CheckCallBackProc,
                TCheckCallBackProc TickCallBackProc = {});
  ~THelperThread();
  THelperThread(const THelperThread&) = delete;
  THelperThread& operator=(const THelperThread&) = delete;

  void Terminate();
  bool Terminated() const;

  std::atomic<std::uint32_t> TimerTicks{0};
  const std::uint32_t AdoCheckInterval;
  const TCheckCallBackProc CheckCallBackProc;
  const TCheckCallBackProc TickCallBackProc;

 private:
  void Execute();

  mutable std::mutex FLock;
  std::condition_variable FWake;
  bool FTerminated = false;
  std::thread FThread;
};

// --- The repository object -------------------------------------------------------

class TovConfigManager {
 public:
  // Opens the connection: UserConStr, or when it is empty "FILE NAME=" and the
  // installation's "cfg/ovsyscfg.udl" (an OLE DB style string, see ovADO.h),
  // with the registry's "DbConTimeout" (default 120 s) and "DbConCmdTimeout"
  // (180 s for the connection, 120 s for statements); probes the table layout;
  // with q9Init loads the class-node ids and reads the cache settings from
  // "/orven/Software/Basics/Common" (writing missing ones); starts the
  // watchdog. Never raises for a database failure: test IsConnected and read
  // Message ("ado connection exception (<reason>)").
  // TableName becomes part of every statement: it must be a plain name
  // (letters, digits, "_", not starting with a digit), optionally qualified
  // by a schema ("schema.table"). With any other name every operation fails
  // ("invalid table name ...") and no statement is sent.
  TovConfigManager(bool q9Init, StringView UserConStr, StringView TableName);
  // Ends the watchdog, waits for operations still running, closes. Never raises.
  ~TovConfigManager();
  TovConfigManager(const TovConfigManager&) = delete;
  TovConfigManager& operator=(const TovConfigManager&) = delete;

  // --- Connection --------------------------------------------------------------

  // True when the connection answers ("database connection is online"); else
  // false with "database connection to <provider> is offline (state =
  // <state>)". Never rebuilds. Takes DatabaseLock.
  bool IsConnected();
  // The connection check: rebuilds the connection when it does not answer,
  // and every fifth check in any case (after a pause of one second), then
  // probes the table layout again. True when a usable connection stands;
  // Message tells of a rebuild ("database connection to <provider> successful
  // restored", only once the new connection answers) or its failure ("... is
  // still offline - possible network or database problem", "error during
  // database connection check (<reason>)"). A connection that answers is
  // kept when the new one cannot be opened. Takes DatabaseLock, but not for
  // the rebuild's pause and opening, unless the caller holds it; a check
  // while another thread rebuilds does not rebuild again (false while the
  // old connection does not answer, with the last failed check's text).
  // While the server is silent (ServerSilence), only the watchdog's check
  // rebuilds: any other fails at once with "error during database
  // connection check (<why>)".
  bool CheckADOConnection();
  // The last connection check found no usable connection, or one is
  // rebuilding a connection that stopped answering under a failed
  // operation; cleared by the next check that finds or rebuilds one. Takes
  // no lock.
  bool ConnectionLost() const { return FConnectionLost.load(); }
  // A loss of the connection: it begins where the check after a failed
  // operation finds the connection not answering, or where any check finds
  // no usable connection, and ends with ConnectionLost. Takes the loss
  // begun since the last call, for the one watch that tells of losses:
  // true with its reason (the failure that found the connection gone, or
  // the check's own when it could make no new one), false when none began.
  // A loss that a rebuild ended at once is taken all the same. Takes no
  // lock but its own.
  bool TakeConnectionLoss(String& Reason);
  // Whether a loss began that TakeConnectionLoss has not taken. Takes no lock.
  bool ConnectionLossUntaken() const { return FLossUntaken.load(); }
  // The watchdog's callback: CheckADOConnection.
  void WStringCheckCallBackProc();
  // The watchdog's look in each second without the connection check: the
  // connection check runs at once for a connection whose SQLite file
  // another one has replaced (a backup put back: while it holds the old
  // file no connection of the process opens the new one), for one the last
  // check could not open again, and while the server is silent (see
  // ServerSilence). Does nothing while DatabaseLock is held elsewhere (the
  // next second looks again). The watchdog runs both callbacks as the
  // process's probe of a silent server (ov::platform::DbProbeScope).
  void WatchBetweenChecks();
  // Why the server of this object's connection string is silent
  // (ov::platform::DbServerSilence): a wait for it ran out on its deadline
  // and it has not answered since. Meanwhile the connection check of any
  // thread but the watchdog's fails at once with that text instead of
  // rebuilding, and every operation fails at once. "" while it is not.
  // Takes no lock.
  String ServerSilence() const;
  // Runs Work with DatabaseLock held and one write transaction open: what
  // Work writes through this object from this thread is stored all together
  // when Work returns true, and none of it when Work returns false or raises
  // or the commit fails. Called inside an open transaction it is a savepoint
  // of that one. True when committed; false otherwise, with Message (the
  // text of the failed operation inside), raised when RaiseExceptions is
  // set. Other threads' operations wait for the whole of it.
  bool RunInTransaction(const std::function<bool()>& Work);
  // Raises Exception(MyMessage) when RaiseExceptions is set; else nothing.
  void RaiseException(StringView MyMessage) const;

  // The calling thread's last error or status text of this object.
  String Message() const;
  void SetMessage(StringView Text) const;

  // Fill CHANGEUSER and CHANGEDATE of the row being written on DataSet
  // (Append or Edit state): the first form with Username and now when the
  // layout is TST_V2 and TrackChanges is set; the second with the given user
  // and date when the layout is TST_V2, TrackChanges or ForceTrackChanges is
  // set and User is not empty. Otherwise nothing. Always true.
  bool ExtendRecord(TovADODataSet& DataSet);
  bool ExtendRecord(TovADODataSet& DataSet, StringView User, TDateTime Date, bool ForceTrackChanges);

  // True when Id is empty after the key trim.
  static bool IsTIdStringEmpty(StringView Id);
  // Every "/" replaced by "\".
  static String Q9PathToWindowsPath(StringView Path);

  // --- Key forms (pure) ------------------------------------------------------------

  // "a/b/": trimmed, one leading "/" removed, "/" appended. "" and "/" give "".
  static String PrepareKey(StringView Key);
  // "/a/b": trimmed, "/" put in front, one trailing "/" removed. "" and "/" give "".
  static String Convert2VisKey(StringView Key);
  // "a/b": trimmed, one leading and one trailing "/" removed.
  static String Convert2NamedRelKey(StringView Key);
  // "/" -> "%2F" and back (only "%2F" in upper case).
  static String EncodeKeyPart(StringView KeyPart);
  static String DecodeKeyPart(StringView KeyPart);
  // The parent key in visible form; "" for a top-level key.
  static String GetNextLowerKey(StringView Key);
  // Key1 is a pattern whose segment "*" matches any one segment; segments
  // compare exactly.
  static TovKeyCompareResult CompareKeys(StringView Key1, StringView Key2);

  // --- Key cache and change state ---------------------------------------------------

  // In q9Mode stamps "DatabaseChangeTicks" in "/orven/Classes/Statuses" with
  // the tick count; else nothing and true. Result of the write.
  bool SetDatabaseChangeState();
  // At most once per CacheCheckTime compares the stored stamp with the last
  // known one; a change resets the cache and gives false. A missing stamp is
  // written with this object's own count. A stamp that cannot be read
  // changes nothing (true; Message says why, the cache stays and is looked
  // at again after CacheCheckTime). Raises as GetConfigValue does.
  bool CheckDatabaseChangeState();
  // The same for a named flag in "/orven/Classes/Statuses": false (and a fresh
  // stamp written) when it moved since this object last saw it; true when it
  // cannot be read.
  bool CheckSpecificDatabaseChangeState(StringView Flag);
  // Writes the tick count under Flag; result of the write.
  bool SetSpecificDatabaseChangeState(StringView Flag);
  // Empties every slot (InitCache); ResetCache then loads the class-node ids
  // when they are not known. Always true.
  bool InitCache();
  bool ResetCache();
  // The live entry of the prepared Key (exact comparison); with CheckState the
  // change state is checked first. False with KeyId untouched while the cache
  // is disabled; else KeyId is emptied first. An expired entry is freed.
  bool GetCacheKeyId(StringView Key, TIdType& KeyId, bool CheckState);
  // The live entry holding KeyId; Key gets its prepared key.
  bool GetCacheKeyById(StringView KeyId, String& Key);
  // Stores (prepared Key, KeyId) in the first free slot. False while disabled,
  // for an empty key or id, when the key is already cached and live (it is
  // never overwritten) or when every slot is taken.
  bool SetCacheKeyId(StringView Key, StringView KeyId);
  // Frees every slot whose key begins with the prepared Key ("" frees none).
  bool RemoveKeyFromCache(StringView Key);
  // Frees the first slot holding KeyId.
  bool RemoveKeyIdFromCache(StringView KeyId);

  // --- Path resolution and value rows -----------------------------------------------

  // The id of Key's node, "" when it names none (or the root). With Create
  // missing nodes are created. A cached key needs no query, otherwise the
  // walk asks the database from below the longest cached prefix on, one query
  // per segment, and caches the whole key (ForceLoad skips only the first
  // whole-key lookup). Each attempt may wait a command time-out and runs the
  // connection check after a failure; the read of the cache's change stamp
  // is part of it. Raises Exception after MaxDbRetry failed attempts (at
  // least 1, at most 10), whether the check finds the connection usable or
  // not, whatever RaiseExceptions says. A cached node found deleted costs
  // one more walk through the database, not counted.
  TIdType GetParentTreeId(StringView Key, bool Create, bool ForceLoad);
  // Resolves without the cache; with Create the last node gets DefKeyId as
  // its id (a missing one is created so, an existing one is renamed to it,
  // its rows and cache entries following). Raises like the form above.
  TIdType GetParentTreeId(StringView Key, StringView DefKeyId, bool Create);
  // A literal id would otherwise bind to the bool form above.
  TIdType GetParentTreeId(StringView Key, const Char* DefKeyId, bool Create) {
    return GetParentTreeId(Key, StringView(DefKeyId), Create);
  }
  // The visible key of a node id (a value's id gives its node's key); ""
  // for an unknown id or on failure. A cached node answers in prepared form.
  String GetKeyNameByNodeId(StringView NodeId);

  // Writes VarName under Key (nodes created), type word of Value's type, text
  // VarToStrExt(Value); nothing is written when text and type are unchanged.
  // An empty VarName only makes sure of the node; the root key writes nothing.
  // True; false on failure.
  bool SetConfigValue(StringView Key, StringView VarName, const Variant& Value);
  // Writes several values of Key's node (created when missing) as the form
  // above writes each, all in one transaction: after a crash the tree holds
  // all of them or none, so values read together never disagree. Names that
  // are empty after the key trim are skipped. True; false on failure (then
  // nothing of them was written).
  bool SetConfigValues(StringView Key, std::span<const std::pair<String, Variant>> Values);
  // Writes the values of several nodes (each created when missing, unless
  // it has no value to write) as SetConfigValues writes one node's, all in
  // one transaction: after a crash
  // the tree holds all of them or none. A stored value is written even when
  // its text is unchanged, so no stored text is read: for writers whose
  // values change at every write. On PostgreSQL the value rows of the nodes
  // are locked in the order of their ids before anything is written, so two
  // processes writing overlapping nodes wait for each other instead of
  // deadlocking. True; false on failure (then nothing of them was written).
  bool SetNodesValues(std::span<const TConfigNodeValues> Nodes);
  // Writes values of several nodes, each made from what the node holds:
  // Merge gets the texts of the values Names of node Node of Keys (nullopt
  // for a value the node lacks), read within the transaction that writes its
  // result, and gives the texts to write in the order of Names (as string
  // values, as SetNodesValues writes them). All nodes (created when missing)
  // in one transaction; on PostgreSQL the nodes' own rows are locked in id
  // order before anything is read, so that two processes merging into one
  // node take turns and neither writes over what the other has just written.
  //
  // A node's version is a text that names the state of its rows Names: a
  // write of any of them by anyone (another process, another connection,
  // this object through another call) gives another text; empty when it
  // cannot be told (a row is missing). On PostgreSQL it is made of the rows'
  // ids and the transactions that wrote them (xmin); on SQLite of the ids and
  // the number of this object's merge that wrote them, which holds while
  // nothing else was written on this connection and no other connection
  // committed to the file (total_changes(), data_version).
  // With Known, each node's version is read under the lock first and Known
  // is asked with it (unless it is empty); where it answers true (the caller wrote that version
  // and knows what it holds), no text of the node is read and Merge gets
  // nullopt for all of Names. With Versions, on success Versions[Node] is
  // the version this write left, for Known at the next call; all empty when
  // the call joined a transaction open on the connection (it may still roll
  // back).
  //
  // With Gone, no node is created: a node that is missing when it is looked
  // up, or deleted before the transaction holds it, gets nothing written
  // (Merge is not asked for one missing at its lookup; it may have been for
  // one found deleted later), its index goes to Gone in ascending order, and
  // its version is empty; the other nodes are written.
  //
  // Merge and Known run under this object's database lock and must not call
  // it; they run again when the write is retried. Holds DatabaseLock from
  // the transaction's start to the versions' bookkeeping after its end.
  // True; false on failure, also when Merge raises (then nothing of it was
  // written and Versions and Gone are left as they were).
  using TNodeTextsMerge =
      std::function<std::vector<String>(std::size_t Node, std::vector<std::optional<String>>& Stored)>;
  using TNodeTextKnown = std::function<bool(std::size_t Node, StringView Version)>;
  bool MergeNodesValues(std::span<const String> Keys, std::span<const StringView> Names, const TNodeTextsMerge& Merge,
                        const TNodeTextKnown& Known = {}, std::vector<String>* Versions = nullptr,
                        std::vector<std::size_t>* Gone = nullptr);
  // The full writer: type word DataType upper-cased and cut to 8 ("BOOL" is
  // "BOOLEAN"), or Value's when DataType is empty; skips the write only when
  // the stored text is unchanged and the stored word equals DataType exactly
  // ("BINARY" always writes); change columns as the second ExtendRecord.
  bool SetConfigValue(StringView Key, StringView VarName, const Variant& Value, StringView DataType,
                      StringView User, TDateTime Date, bool ForceTrackChanges);
  // The full writer with Username, now and no forcing.
  bool SetConfigValue(StringView Key, StringView VarName, const Variant& Value, StringView DataType);
  // The same for a list written in place.
  bool SetConfigValues(StringView Key, std::initializer_list<std::pair<StringView, Variant>> Values);
  // With KeepUserContent a value that ConfigValueChangedByUser reports is left
  // alone (true); otherwise the writer without it.
  template <std::same_as<bool> B>
  bool SetConfigValue(StringView Key, StringView VarName, const Variant& Value, B KeepUserContent) {
    if (KeepUserContent && ConfigValueChangedByUser(Key, VarName)) return true;
    return SetConfigValue(Key, VarName, Value);
  }
  template <std::same_as<bool> B>
  bool SetConfigValue(StringView Key, StringView VarName, const Variant& Value, StringView DataType,
                      B KeepUserContent) {
    if (KeepUserContent && ConfigValueChangedByUser(Key, VarName)) return true;
    return SetConfigValue(Key, VarName, Value, DataType);
  }

  // The value VarName of Key's node read by its type word, else Default; with
  // Create missing nodes are created and a missing value is written with
  // Default. A Key without "/" is a node id. Only value rows answer. On
  // failure an empty Variant (not Default).
  Variant GetConfigValue(StringView Key, StringView VarName, const Variant& Default, bool Create);
  // The row of Id: its text with Raw, else read by its type word; Default when
  // there is none; empty on failure.
  Variant GetConfigValueById(StringView Id, const Variant& Default, bool Raw);
  // A row (value or node) named VarName under Key's node (Key without "/": a
  // node id). False on failure.
  bool ConfigValueExists(StringView Key, StringView VarName);
  // TST_V2 only: the row's CHANGEUSER is not empty. False with TST_V1 and on
  // failure.
  bool ConfigValueChangedByUser(StringView Key, StringView VarName);
  // Deletes the values named VarName under Key's node, with DeleteAlike every
  // value whose name begins with VarName ("%" and "_" are plain letters).
  // Child nodes are spared. True also when none matched; false for a missing
  // node and on failure.
  bool DeleteConfigValue(StringView Key, StringView VarName, bool DeleteAlike);
  // Deletes the value row PropertyId (a node row is spared). False on failure.
  bool DeleteConfigValueById(StringView PropertyId);

  // --- Property arrays ----------------------------------------------------------------

  // Reads the values of Key's node whose names begin with PropertyPrefix (a
  // LIKE pattern: "%" and "_" are wildcards) into Properties (emptied unless
  // ExtendList), in name order. Without WithValues every Value is Null; with
  // Raw the stored text; else read by type. WithBinaries false leaves out
  // "BINARY" values when values are read. With ExtendList and not
  // AllowDuplicates a name already in the array overwrites that entry.
  // ValueSeparator is not used. A missing node gives true and no entries
  // without CanCreate; with CanCreate it is created (the root key: false).
  // False on failure, the array keeping what was read.
  bool GetNodeProperties(StringView Key, TProperties& Properties, bool WithValues, bool Raw, bool CanCreate,
                         StringView PropertyPrefix, AnsiStringView ValueSeparator, bool ExtendList,
                         bool WithBinaries, bool AllowDuplicates);
  // Appends the values of Key's node and of every node below it (pre-order)
  // to Properties; with AddRelativePaths each Path loses the length of Key.
  // Always true; failures raise only when RaiseExceptions is set.
  bool GetRecursiveNodeProperties(StringView Key, TProperties& Properties, bool WithValues, bool AddRelativePaths);
  // The values named PropertyPrefix followed by a blank or "_" and a sub name,
  // or by digits (SubName the rest, SORTLN its number); with NumSort sorted
  // by SORTLN when any is non-zero. False on failure (Properties untouched).
  bool GetNodeSubProperties(StringView Key, TProperties& Properties, StringView PropertyPrefix, bool WithValues,
                            bool NumSort);
  // Writes every entry under Key (+ its Path with UsePropertyPath), with its
  // DataType when ForceDataType. Goes on after a failed write and then answers
  // false with the first failure's text in Message; with RaiseExceptions the
  // first failed write ends it and its failure is raised as it was handled.
  bool SaveNodeProperties(StringView Key, TProperties& Properties, bool ForceDataType, bool UsePropertyPath,
                          const TProgressCallBackProc& CallBack);

  // In-memory lookups and edits by name (the upper-cased name against SORTL,
  // first match). No database access, no lock: an array shared between
  // threads needs the caller's lock.
  int GetPropertyIdByName(StringView Name, const TProperties& Properties) const;
  // Default when absent; with Extend an entry with Default is then appended.
  Variant GetPropertyValueByName(StringView Name, const Variant& Default, TProperties& Properties, bool Extend) const;
  // Properties overrides DefaultProperties, which overrides Default.
  Variant GetPropertyValueByName(StringView Name, const Variant& Default, TProperties& Properties,
                                 TProperties& DefaultProperties) const;
  // Updates or appends; true when the name existed.
  bool SetPropertyValueByName(StringView Name, StringView SubName, const Variant& Value,
                              TProperties& Properties) const;
  bool SetPropertyValueByName(StringView Name, const Variant& Value, TProperties& Properties) const;
  // Removes the first entry of Name; true when one was removed.
  bool DeletePropertyValueByName(StringView Name, TProperties& Properties) const;
  // The help text named Key under "/orven/Classes/Help/Context/System", else
  // ".../Customer"; CHArea tells which (CH_None when neither). Never raises.
  bool Check4ContextHelp(StringView Key, String& HelpBuffer, TContextHelpArea& CHArea);

  // --- Rename, search, locale settings and node exchange ---------------------------

  // Renames the row KeyId to NewName with "%2F" decoded (surrounding blanks
  // kept). Refused, with nothing renamed, when NewName is blank ("empty node
  // names not allowed here!", the standard failure path) or when a row of
  // the same parent already has that name in our fold, the row itself
  // included ("configuration node with name <name> already exists!", false,
  // never raised); false for an unknown id. The count and the update run in
  // one transaction that holds the parent (HoldParent). Afterwards the cached
  // keys of the row's node and of every node below it are dropped; a
  // successful rename stamps the change state. Takes DatabaseLock.
  bool RenameKeyById(StringView KeyId, StringView NewName);
  // RenameKeyById of Key's node; false when Key names none. Raises as
  // GetParentTreeId.
  bool RenameKey(StringView Key, StringView NewName);
  // Every non-binary row whose name or text matches Value ("*" and "%" any
  // text, "_" one character; blank: everything; without a wildcard: contains
  // it), case ignored by our fold on every engine, in name order, at most
  // MaxHits (0 or less: all). Value holds the text, or when the match lies
  // beyond its 50th character "..." + the 50 characters from 20 before it +
  // "..."; a longer text without that is cut to 50 + "...". Keys are
  // resolved after DatabaseLock is released. False on failure.
  bool Search(StringView Value, std::int32_t MaxHits, TSearchResults& Results);
  // The process's format settings with their date and time pictures and
  // their four separators taken from "/orven/Classes/Behaviour/Local"
  // (missing values written with the process's). Pictures pass through the
  // 8-bit code page; a separator is the first character of its 8-bit text
  // (empty: the process's). Raises when RaiseExceptions is set.
  TFormatSettings GetQ9FormatSettings();
  // The values of Key's node as an "ovConfig" document (UTF-8, typed, one
  // entry per value). "" when the node cannot be read.
  AnsiString GetNodeXML(StringView Key);
  // The nodes below Key (Recursive: the whole subtree in pre-order, else the
  // children) as an "ovNodes" document with one "Node" entry each: the
  // prepared key, with RelativeNames the relative key, with JustNames as
  // well the name. "" when the listing fails.
  AnsiString GetNodesXML(StringView Key, bool Recursive, bool RelativeNames, bool JustNames);
  // Writes every entry of the document as a value of Key's node named by the
  // entry's path ("a/b" names a value, not a node), all in one transaction.
  // False, with nothing written, when the document does not parse or a
  // write fails (Message says why).
  bool SaveNodeXML(StringView Key, AnsiStringView XML);
  // NodeParts emptied, then each segment of the prepared key (not decoded).
  // Always true.
  static bool GetNodeParts(StringView Key, TStrings& NodeParts);
  // The last segment of the prepared key; "" for the root.
  static String GetTopNodeName(StringView Key);
  // True for the script and resource namespace nodes and the nodes above
  // them (case ignored); false below them and for the root.
  static bool IsNameSpaceNode(StringView Key);
  // Path when it fits MaxLen; else its leading segments that fit, ".../" and
  // the last segment (longer than MaxLen when even that does not fit).
  static String GetShortPath(StringView Path, std::int32_t MaxLen);

  // --- Node enumeration -----------------------------------------------------------------

  // The child nodes of Key in name order: Name (encoded), Key (prepared key +
  // Name + "/"), RelKey = Name; each entered in the key cache. With Create a
  // missing path is created. The root key lists the top-level nodes. True,
  // also for an empty list; false on failure.
  bool GetChildNodes(StringView Key, TConfigNodes& NodeList, bool Create);
  // The top-level nodes (PARENTID empty or NULL); Key = Name + "/".
  bool GetRootNodes(TConfigNodes& NodeList);
  // The nodes below RootKey in pre-order (RootKey and its missing ancestors
  // are created): with AddParentNodes every node; else the leaves at level 2
  // or deeper, and with AddRootNodes also those at level 1. AddRootKey puts
  // the root entry (its id as resolved before, may be empty) first. A node
  // met twice (a loop in the table) is listed and descended once. False with
  // an empty list on failure ("getchildnodes operation failed (<reason>)").
  bool GetRecursiveChildNodes(StringView RootKey, TConfigNodes& NodeList, bool AddParentNodes, bool AddRootNodes,
                              bool AddRootKey);
  // Sorts by Name in code-unit order (case-sensitive). Always true.
  static bool SortNodes(TConfigNodes& NodeList);
  // Key's node (created when missing) has a child node. False on failure.
  bool ChildNodesExists(StringView Key);
  // As ChildNodesExists for a node id, answered from the key cache when a
  // cached key lies below the node's cached key.
  bool ChildNodesExistsFast(StringView ParentId);
  // Key resolves to a node (created with CanCreate). Raises as GetParentTreeId.
  bool NodeExists(StringView Key, bool CanCreate);
  // Key's node holds no values (a missing node too; child nodes do not
  // count). False on failure.
  bool IsNodeEmpty(StringView Key);

  // --- Subtree reading in bulk ------------------------------------------------------
  // For readers of whole subtrees (the daemon's identity loaders), whose cost
  // would otherwise be one round trip per node.

  // The nodes below RootKey (RootKey and its missing ancestors are created),
  // as GetRecursiveChildNodes(RootKey, ..., AddParentNodes true, AddRootNodes
  // true, AddRootKey false) lists them (same order, Name, Key and RelKey),
  // each with the values GetNodeProperties(Node.Key, ..., WithValues true,
  // Raw false, CanCreate false, "", "", ExtendList false, WithBinaries, false)
  // would read, and whether it has child nodes. One statement for the whole
  // subtree, whatever its size; a node met twice (a loop in the table) is
  // listed and descended once; the key cache is left alone. The root key
  // ("" or "/") is refused. False with an empty list on failure ("getsubtree
  // operation failed (<reason>)"), raised when RaiseExceptions is set. Takes
  // DatabaseLock for the statement.
  bool GetSubtreeNodes(StringView RootKey, TConfigSubtreeNodes& Nodes, bool WithBinaries);

  // --- Class-node ids -------------------------------------------------------------------

  // Resolves (creating) "/orven/Classes/Style/Icons", ".../Help/Context/
  // System", ".../Help/Context/Customer", ".../Statuses" and
  // ".../Behaviour/Local" when one id is unknown or Force is set. Raises as
  // GetParentTreeId.
  void LoadClassNodeIds(bool Force);
  TIdType KId_ClassesStyleIcons() const;
  TIdType KId_ClassesContextHelpSys() const;
  TIdType KId_ClassesContextHelpCus() const;
  TIdType KId_ClassesStatus() const;
  TIdType KId_ClassesLocale() const;

  // --- Package transfer ----------------------------------------------------------------
  // Defined in transfer/: a program that calls these links ov_transfer
  // (ov_config does not depend on it). Failures follow the rules at the top:
  // Message, and an Exception when RaiseExceptions is set.

  // "1.2" .. "1.5" (exact) and back; anything else gives ovEFV_Unknown, and
  // ovEFV_Unknown "Unknown".
  static TovExportFormatVersion GetExportFormatVersion(StringView Version);
  static String GetExportFormatVersionStr(TovExportFormatVersion Version);
  // "PLAINTEXT", "MARKDOWN", "RICHTEXT" compared after UpperCaseStr, else
  // ovPDT_Unknown; back "PlainText", "MarkDown", "RichText", "" for unknown.
  static TovPackageDescriptionType GetPackageDescriptionType(StringView DType);
  static String GetPackageDescriptionTypeStr(TovPackageDescriptionType DType);

  // Writes the node RootKey (with every node below it when SubNodes) into
  // the exchange document FileName, whose extension becomes ".xml" and whose
  // folders are created. As a package the header carries PackageName,
  // PackageVersion, a new id, the date, the header hash and ReleaseRequired;
  // an existing package file is extended by one Content element (its header
  // and Info untouched) unless OverwritePackage; any other existing file is
  // replaced. InfoText (of InfoTextType) becomes the Info element when not
  // empty. Nodes and values listed under "/orven/Classes/Behaviour/Export/
  // Exclusions" are left out, those under ".../Defaults" written with the
  // type and value given there (both nodes created when missing); script
  // nodes lose their editing state, and with PWProtectScripts their scripts
  // are locked under ScriptPassword (Script then typed STRING, Secured
  // BOOLEAN). ValidProperties (nullptr: all) limits
  // the values written and marks the nodes incomplete. IncludeChangeInfos
  // writes change user and date (1.3 and later). ovEFV_Unknown writes 1.5.
  // CallBack receives each node's visible key.
  // The document is written to a temporary file and renamed over FileName:
  // a failure leaves any old file whole and writes nothing. A key that names
  // no node gives a Content element without children and creates nothing.
  // Fails, with nothing written or created, for the root, for an empty
  // FileName, and when any node's values or children cannot be read. True
  // when saved.
  // Reads the subtree in one statement (DatabaseLock once).
  bool Export(StringView RootKey, StringView FileName, bool SubNodes, bool AsPackage, StringView PackageName,
              StringView PackageVersion, StringView InfoText, bool OverwritePackage, TCharEncodeType Encoding,
              const TProgressCallBackProc& CallBack, const TStrings* ValidProperties,
              TovPackageDescriptionType InfoTextType, bool PWProtectScripts, AnsiStringView ScriptPassword,
              bool IncludeChangeInfos, StringView ReleaseRequired, TovExportFormatVersion FormatVersion);

  // Imports the exchange document FileName, or every document of the zip
  // bundle FileName (extension ".zip", any case), into the tree: a package's
  // Content elements go to their own RootNode, those of a plain document to
  // RootKey (empty: their own RootNode). Overwrite replaces existing values,
  // except, with KeepUserContent, those a user has changed; the change user
  // and date the document names are kept. A package that requires a newer
  // release than the running one is refused unless IgnoreReleaseWarning;
  // every package is recorded under "/orven/Classes/Packages" (its whole
  // document too with UploadPackageData). InfoText gets the documents' Info
  // text. CallBack receives each node's visible key (OnlyNodeCallback) or
  // each written value's key + "/" + name.
  // All or nothing: every document is read and checked (its root element,
  // header hash, release, format version) before the first is written, and
  // all writes form one transaction, so a failure (or a process killed
  // midway) leaves the tree as it was. Bundle items are read in memory only,
  // within caps on their number, their unpacked size and their packing
  // ratio; an item named with an absolute path or "..", or a link, refuses
  // the bundle. The whole call reads within one budget (ov::exchange::
  // ReadBudget: documents and unpacked values, node depth, key length, all
  // keys together), each document's share taken before its values unpack;
  // passing a cap, or running out of memory ("out of memory"), is a refusal
  // before anything is written. The change user and tracking are this call's own: the
  // object's TrackChanges and Username stay untouched. True when every
  // document was imported; false for a missing file ("file <name> not
  // found!") and on any failure. Holds DatabaseLock for the whole writing,
  // so other threads wait; CallBack, on this thread, may write through this
  // object: its writes join the import's transaction, with this object's
  // change user, and are stored with the import or not at all.
  bool Import(StringView RootKey, StringView FileName, String& InfoText, const TProgressCallBackProc& CallBack,
              bool Overwrite, bool UploadPackageData, bool OnlyNodeCallback, bool KeepUserContent,
              bool IgnoreReleaseWarning);

  // The header of a loaded document. A root element other than "q9Document"
  // ("Unknown XML filetype!") or a package whose header hash does not match
  // ("Package hash mismatch (<Hash>)!") sets Message (raised when
  // RaiseExceptions is set) and gives the record as far as it was read;
  // success leaves Message as it was. No database access.
  Tq9PackageInformation GetPackageInformation(pugi::xml_document& XMLDocument);
  // The same for a file, FileName set; a missing file gives the empty record
  // and leaves Message alone; an unreadable one sets Message.
  Tq9PackageInformation GetPackageInformation(StringView FileName);
  // Header and NodeList (with the value names when IncludeProperties). A
  // missing file gives the empty record and "file <name> not found!"; a
  // refused header keeps its message; a document beyond the caps of Import
  // (or a call out of memory) gives the header without nodes and the
  // refusal; otherwise Message is cleared.
  Tq9PackageInformation GetPackageDetails(StringView FileName, bool IncludeProperties);
  // The same with the value names, copied out; true unless the file is
  // missing, unreadable or its header was refused (see Message).
  bool GetPackageDetails(StringView FileName, bool& IsPackage, String& InfoText, String& InfoTextType,
                         String& PackageName, String& PackageVersion, String& PackageId, TovPackageNodes& NodeList);

  // Copies the listed values of Key's node (those it has) into a new node
  // "/orven/Classes/Backups" + visible key + "/Backup_<17-digit local time>"
  // with User, Date (the node's value ChangeDate, else now), CreationDate,
  // Persistent (only when set) and Comment (when not empty), all in one
  // transaction; two backups in one millisecond get two nodes. Then, with
  // MaxBackups 0 or more, deletes the oldest earlier backups of this node
  // that are not persistent (DeleteConfigTree), so that at most MaxBackups
  // of them remain beside the new one where persistence allows; other child
  // nodes of the holding node are never touched. False when the copy could
  // not be written (nothing pruned then) or pruning failed.
  bool CreateBackup(StringView Key, std::span<const String> Properties, StringView Comment, int MaxBackups,
                    bool Persistent);

  // Deletes Key's node with everything below it, in one transaction that
  // first holds all its rows, so that no other process adds or changes one
  // until it ends: with BackupChanges they are exported to the backup folder
  // ("q9backup_<key as file name>.<17 digits>.xml"; a key too long for a
  // file name cut and followed by "~" and 16 hex digits of its MD5; "-2",
  // "-3" ... before ".xml" where a file holds the name, which is never
  // replaced) as they are deleted; a backup that cannot be written raises
  // "backup failed (<Message>)!" and deletes nothing. Then the cache
  // entries of the deleted nodes and the change state follow. False for a key that names no node (nothing
  // written, nothing created). Writers wait while it runs; a writer that
  // comes after it makes the node anew.
  bool DeleteConfigTree(StringView Key);
  // The same, asking Keep first, inside that transaction once the rows are
  // held: when it answers true nothing is deleted or backed up, Kept is set
  // and the result is true. Keep may read the tree through this object.
  bool DeleteConfigTree(StringView Key, const std::function<bool()>& Keep, bool& Kept);
  // Deletes the values of Key's node, its child nodes spared, held and
  // backed up as DeleteConfigTree does: with BackupChanges first exported
  // ("q9backup.<key as file name>.<17 digits>.xml" in the backup folder,
  // named as there; a failure raises "backup failed!"). False for a key
  // that names no node (nothing written, nothing created).
  bool DeleteNodeProperties(StringView Key);

  // The statements and locks the transfer operations share.
  friend class ov::TransferStore;

  // --- State --------------------------------------------------------------------------

  String ConnectionString() const;
  // Seconds a statement may wait ("DbConCmdTimeout"), as read at creation.
  int CommandTimeout() const noexcept { return FDataSetCommandTimeout; }
  TTableStructureType TableStructureType() const { return FTableStructureType.load(); }
  TovDatabaseType DatabaseType() const { return FDatabaseType; }
  int ADOConCheckCount() const { return FADOConCheckCount.load(); }

  const bool q9Mode;
  const String Version = u"5.4.0";
  const String CfgTabName;
  // The process user (user-principal form), written as CHANGEUSER.
  const String Username;
  // Attempts of the path walk ("DbConReadRetries", default 2; 1 to 10 used).
  const int MaxDbRetry;
  // Number of cache slots, fixed at creation.
  int CacheSize = 1000;
  TConfigKeys ConfigKeys;  // kept empty

  std::atomic<bool> RaiseExceptions{false};
  std::atomic<bool> CacheEnabled{true};
  std::atomic<bool> BackupChanges{true};
  std::atomic<bool> TrackChanges{false};
  std::atomic<std::uint32_t> CacheLeaseTime{600000};
  std::atomic<std::uint32_t> CacheCheckTime{5000};
  std::atomic<std::uint32_t> LastDbChangeTicks{0};
  std::atomic<std::uint32_t> LastDbChangeTicksTest{0};

 private:
  // A row of the table as read; columns the query did not return stay empty.
  struct TRow {
    TIdType Id;
    TIdType ParentId;
    String KeyName;
    String DataType;
    String KeyValue;
    String Dimension;
    String ChangeUser;
    TDateTime ChangeDate = 0;
  };
  // The same row as views, of a TRow or of texts held elsewhere.
  struct TRowView {
    StringView Id;
    StringView ParentId;
    StringView KeyName;
    StringView DataType;
    StringView KeyValue;
    StringView Dimension;
    StringView ChangeUser;
    TDateTime ChangeDate = 0;
    TRowView() = default;
    TRowView(const TRow& Row)  // NOLINT(google-explicit-constructor): a view of it
        : Id(Row.Id), ParentId(Row.ParentId), KeyName(Row.KeyName), DataType(Row.DataType), KeyValue(Row.KeyValue),
          Dimension(Row.Dimension), ChangeUser(Row.ChangeUser), ChangeDate(Row.ChangeDate) {}
  };
  struct TSqlParam {
    StringView Name;
    Variant Value;
  };
  enum class TRowKind { Any, Node, Value };
  // Whether and how the change columns are written.
  struct TChangeStamp {
    bool Apply = false;
    String User;
    TDateTime Date = 0;
  };
  enum class TUpsert { Written, Unchanged, ParentGone };

  // What a read of the cache's change stamp came to.
  enum class TChangeState { Unchanged, Changed, Unread };
  // CheckDatabaseChangeState, telling a stamp that could not be read (its
  // failure handled: Message, the connection check).
  TChangeState ReadChangeState();
  // The stamp Name of "/orven/Classes/Statuses" (written with Default when
  // missing); nullopt when it cannot be read (Message says why).
  std::optional<std::uint32_t> ReadStatusStamp(StringView Name, const Variant& Default);
  // Message := Text, the connection check, its report appended. True when
  // the connection is usable.
  bool CheckAfterFailure(const String& Text);
  // CheckADOConnection; AfterFailure: for a failed operation, whose text is
  // in Message.
  bool CheckConnection(bool AfterFailure);
  // The standard failure path: CheckAfterFailure, RaiseException. A failure
  // that an inner operation has handled already only sets Message and is
  // raised again.
  void HandleFailure(const Exception& Failure);
  void ClearMessage() const { SetMessage(u""); }

  // Raises Exception when CfgTabName is no name that may enter SQL text.
  void CheckTableName() const;
  // --- Statements. REQUIRES: DatabaseLock held. ---
  // Runs Sql and hands each row to Each as it is read.
  void ReadRows(StringView Sql, std::span<const TSqlParam> Params, const std::function<void(const TADORow&)>& Each);
  std::vector<TRow> QueryRows(StringView Sql, std::span<const TSqlParam> Params);
  std::vector<TRow> QueryRows(StringView Sql, std::initializer_list<TSqlParam> Params) {
    return QueryRows(Sql, std::span<const TSqlParam>(Params.begin(), Params.size()));
  }
  std::int64_t QueryCount(StringView Sql, std::initializer_list<TSqlParam> Params);
  std::int64_t Execute(StringView Sql, std::span<const TSqlParam> Params);
  std::int64_t Execute(StringView Sql, std::initializer_list<TSqlParam> Params) {
    return Execute(Sql, std::span<const TSqlParam>(Params.begin(), Params.size()));
  }
  // The rows named Name (our fold) of Kind under ParentId ("" = top level).
  std::vector<TRow> FindNamedRows(StringView ParentId, StringView Name, TRowKind Kind);
  // The node rows among Ids, each held as a node until the transaction
  // ends, in id order: on PostgreSQL locked FOR NO KEY UPDATE, which a
  // deletion of the row waits for (and after which this read no longer finds
  // it), and so does every other writer that may add a row below it; SQLite's
  // write transaction holds the whole file. Every insert takes its parent so,
  // before any value row below it (see the lock order above). REQUIRES:
  // DatabaseLock held, a write transaction open.
  std::unordered_set<TIdType> HoldNodes(std::vector<TIdType> Ids);
  bool HoldNode(StringView Id);
  // HoldNode, or for the top level ("") the table's key of it, which every
  // creator of a top-level row takes. False when ParentId is no longer a
  // node. REQUIRES as HoldNodes.
  bool HoldParent(ov::AdoTransaction& Transaction, StringView ParentId);
  // The connection the dataset runs on, opened; raises when it is detached.
  TADOConnection& AttachedConnection();
  void InsertRow(StringView Id, StringView ParentId, StringView Name, StringView DataType, StringView Text,
                 const TChangeStamp& Stamp);
  // With NameAndTypeStored only the text (and stamp) is set, which leaves the
  // indexes alone.
  std::int64_t UpdateValueRow(StringView Id, StringView Name, StringView DataType, StringView Text,
                              const TChangeStamp& Stamp, bool NameAndTypeStored = false);
  // The node Name under ParentId, created when missing (atomically). Raises
  // EParentGone when ParentId is no longer a node.
  TIdType FindOrCreateNode(StringView ParentId, StringView Name, StringView NewId);
  // Writes one value under ParentId; Unchanged decides whether a stored row
  // needs no write.
  TUpsert UpsertValue(StringView ParentId, StringView Name, StringView DataType, StringView Text,
                      const TChangeStamp& Stamp, const std::function<bool(const TRow&)>& Unchanged);
  // Writes (name, type word, text) entries under ParentId in one transaction.
  TUpsert UpsertValues(StringView ParentId, const std::vector<std::array<String, 3>>& Entries,
                       const TChangeStamp& Stamp);
  // The key of a value row in FValueRows: parent id, US, folded name.
  static String ValueRowKey(StringView ParentId, StringView Name);
  // Sets the texts of the rows given by id, in bulk; the rows changed.
  std::int64_t UpdateTexts(std::vector<std::pair<TIdType, const String*>> Texts);
  // The value rows under Parents by ValueRowKey (on PostgreSQL locked).
  std::unordered_map<String, TRow> ReadValueRows(std::vector<TIdType> Parents);
  // Inserts (parent, name, type word, text) rows with new ids, in bulk.
  void InsertValueRows(const std::vector<std::array<String, 4>>& Rows, const TChangeStamp& Stamp);
  // Writes Entries[i] under Parents[i] (empty parents skipped) in one
  // transaction; ParentGone with Gone = i when node i no longer exists.
  // Prepare, when given, runs first in the transaction and may fill Entries;
  // Finish, when given, runs after the writes, before the commit.
  TUpsert UpsertNodesValues(const std::vector<TIdType>& Parents,
                            const std::vector<std::vector<std::array<String, 3>>>& Entries,
                            const TChangeStamp& Stamp, std::size_t& Gone,
                            const std::function<void()>& Prepare = {}, const std::function<void()>& Finish = {});
  // UpsertNodesValues of the nodes of Keys, each resolved (created when
  // missing) once more when another process deleted it meanwhile. With Gone
  // nothing is created: a node found missing then has its parent emptied and
  // its index appended to Gone, and the others are written.
  void UpsertNodesValuesOf(std::span<const String> Keys, std::vector<TIdType>& Parents,
                           const std::vector<std::vector<std::array<String, 3>>>& Entries,
                           const std::function<void()>& Prepare, const std::function<void()>& Finish = {},
                           std::vector<std::size_t>* Gone = nullptr);
  // A value row as MergeNodesValues reads it: its id, its version (see
  // MergeNodesValues; empty when unknown), and its text when read.
  struct TNodeRow {
    TIdType Id;
    String Version;
    std::optional<String> Text;
  };
  // On PostgreSQL locks the nodes' own rows, in id order; else nothing.
  void LockNodes(std::vector<TIdType> Parents);
  // The value rows under Parents whose folded names are among Names, by
  // ValueRowKey (of two rows with one name the first by id), with their
  // versions; no texts. With Lock on PostgreSQL the parents' value rows are
  // locked (in id order) and their versions are the latest: a writer that
  // does not lock the node cannot change them until the transaction ends.
  std::unordered_map<String, TNodeRow> ListValueRows(std::vector<TIdType> Parents, std::span<const String> Names,
                                                     bool Lock);
  // The same from the rows this object wrote before (FValueRows), read by
  // id; on PostgreSQL the statement also locks the parents' rows and the
  // rows, in the parents' id order, and gives the versions as they are once
  // it holds them, and Ours, the version the rows this transaction writes
  // will have (its id). On SQLite rows whose merge versions hold are not
  // read. Unknown when a row is not known (nothing read then), Stale when
  // one no longer stands as written.
  enum class TKnownRows { Read, Unknown, Stale };
  TKnownRows KnownValueRows(const std::vector<TIdType>& Parents, std::span<const String> Names,
                            std::unordered_map<String, TNodeRow>& Rows, String& Ours);
  // The version of the node Parent from its rows Names in Rows; empty when
  // one of them is missing or has none.
  static String NodeVersion(const std::unordered_map<String, TNodeRow>& Rows, const TIdType& Parent,
                            std::span<const String> Names);
  // On SQLite, the version of the row Id: the number of the merge that last
  // wrote it while nothing else was written since; else empty.
  String MergedRowVersion(const TIdType& Id) const;
  // On SQLite, what tells whether anything was written since on or beside
  // this connection: the connection, the file's version as this connection
  // sees it, and the rows this connection has changed.
  struct TWriteMark {
    std::uint64_t Connection = 0;
    std::int64_t DataVersion = -1;
    std::int64_t Changes = -1;
    friend bool operator==(const TWriteMark&, const TWriteMark&) = default;
  };
  TWriteMark ReadWriteMark();
  // The texts of the rows Ids, by id.
  std::unordered_map<TIdType, String> ReadTexts(std::vector<TIdType> Ids);
  std::vector<TRow> ListChildRows(StringView ParentId);

  // --- Helpers of the operations ---
  // Keep is false when the walk ran inside an open transaction: the ids it
  // found may still be rolled back, so they must not be cached.
  TIdType WalkKey(const String& Prepared, bool Create, bool& PrefixCache, bool& Keep);
  // The connection holds an open transaction. REQUIRES: DatabaseLock held,
  // so it is this thread's.
  bool InOpenTransaction() const;
  // !InOpenTransaction, taking DatabaseLock.
  bool KeepsWhatItLearns();
  // Frees every cache slot whose key is a prefix of the prepared Key.
  void ForgetKeyPath(StringView Prepared);
  // REQUIRES: CacheLock held.
  void FillSlot(std::size_t Index, StringView Key, StringView KeyId);
  void FreeSlot(std::size_t Index);
  // The active slots holding KeyId, lowest first.
  std::vector<std::size_t> SlotsOfId(StringView KeyId) const;
  // Runs Write(ParentId), the node Key resolved to; when that node turned out
  // deleted, forgets the cached path, resolves Key again and tries once more.
  void WriteUnderKey(StringView Key, TIdType ParentId, const std::function<TUpsert(const TIdType&)>& Write);
  TIdType ResolveValueParent(StringView Key, bool Create);
  // The id of Key's node with its rows held in Store, made when the node is
  // found (TransferStore::LockRows; Nodes the held nodes), resolved once
  // more through the database when a cached id names a node that is gone.
  // "" when Key names no node.
  TIdType HoldKey(std::optional<ov::TransferStore>& Store, StringView Key, bool SubNodes,
                  std::vector<TIdType>& Nodes);
  TChangeStamp ChangeStamp() const;
  TChangeStamp ChangeStamp(StringView User, TDateTime Date, bool ForceTrackChanges) const;
  void FillProperty(TProperty& Entry, const TRowView& Row, StringView Path, bool WithValues, bool Raw) const;
  // Appends the child nodes of ParentId ("" = top level) and caches their keys.
  bool ListChildren(StringView ParentId, StringView ParentKey, TConfigNodes& NodeList);
  bool ProbeChildNode(StringView ParentId);
  TTableStructureType GetTableStructureType();
  // The value of Connection's property Name: "" when it has none, "-1" when
  // Connection is null or its properties cannot be read.
  static String ReadConnectionProperty(TADOConnection* Connection, StringView Name);
  // The rebuild of CheckADOConnection. Answers: the connection answered.
  // REQUIRES: Lock holds DatabaseLock, no transaction open, no rebuild under
  // way; releases Lock for the pause and the opening and takes it again.
  bool RebuildConnection(std::unique_lock<std::recursive_mutex>& Lock, bool Answers);
  // Detaches the dataset and the command and closes the connection.
  // REQUIRES: DatabaseLock held.
  void DropConnection();
  // "SQLite" or "PostgreSQL" for the connection string, "" when unknown.
  String ProviderName() const;
  bool UsePostgresSql() const { return FDatabaseType == ovDBT_PostgreSQL; }
  bool UseSqliteSql() const { return FDatabaseType == ovDBT_SQLite; }
  void OpenConnection(TADOConnection& Connection);

  // Tells this object's Message slots apart; the slots watch it to learn that
  // the object is gone.
  const std::shared_ptr<const std::uint64_t> FSerial;
  const bool FTableNameValid;  // CfgTabName may be spliced into statements
  int FConnectionTimeout = 120;
  int FConnectionCommandTimeout = 180;
  int FDataSetCommandTimeout = 120;
  TovDatabaseType FDatabaseType = ovDBT_MSSQL;
  std::atomic<TTableStructureType> FTableStructureType{TST_V1};
  std::atomic<int> FADOConCheckCount{0};
  std::atomic<bool> FConnectionLost{false};
  // The loss begun last and not yet taken (TakeConnectionLoss).
  std::atomic<bool> FLossUntaken{false};
  std::mutex FLossLock;
  String FLossReason;  // guarded by FLossLock
  // Guarded by DatabaseLock: a rebuild is under way (its pause and opening
  // run without the lock); the text of the last check that failed.
  bool FRebuilding = false;
  String FLastCheckFailure;
  // Of the connection string, for ServerSilence.
  std::shared_ptr<const ov::platform::DbSettings> FSettings;

  mutable std::recursive_mutex DatabaseLock;
  mutable std::recursive_mutex CacheLock;
  // Guarded by DatabaseLock.
  std::unique_ptr<TADOConnection> ADOConnection;
  std::unique_ptr<TovADODataSet> ADODataSet;
  std::unique_ptr<TADOCommand> ADOCommand;
  String FConnectionString;
  // Guarded by CacheLock: the slots, and indexes over them that find the
  // live slot of a key or an id, and the lowest free slot, without a scan.
  struct TStringHash {
    using is_transparent = void;
    std::size_t operator()(StringView s) const noexcept { return std::hash<StringView>{}(s); }
  };
  TConfigCache ConfigCache;
  std::unordered_map<String, std::size_t, TStringHash, std::equal_to<>> FSlotByKey;
  std::unordered_map<String, std::vector<std::size_t>, TStringHash, std::equal_to<>> FSlotsById;
  std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> FFreeSlots;
  TIdType FKId_ClassesStyleIcons, FKId_ClassesContextHelpSys, FKId_ClassesContextHelpCus, FKId_ClassesStatus,
      FKId_ClassesLocale;
  std::atomic<bool> FClassIdsLoaded{false};
  // Guarded by FFlagsLock.
  std::mutex FFlagsLock;
  TDbChangeFlags DbChangeFlags;
  // Guarded by DatabaseLock: the value rows SetNodesValues found, so that
  // the next write of the same nodes needs no query to find them.
  std::unordered_map<String, TRow> FValueRows;
  // Guarded by DatabaseLock, on SQLite: the merges of MergeNodesValues
  // counted, the state after the last one, and for each row one of them
  // wrote the number of the last, while nothing else was written since.
  std::uint64_t FMerges = 0;
  TWriteMark FMergeMark;
  std::unordered_map<TIdType, std::uint64_t> FMergedRows;

  std::unique_ptr<THelperThread> HelperThread;
};
