// TovConfigManager::Import: exchange documents, and zip bundles of them, into
// the tree. Every document is read and checked first; then all writes run in
// one transaction.
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "base/crypto/ovBase64.h"
#include "base/system/ovDateTime.h"
#include "base/system/ovFiles.h"
#include "base/system/ovOrven.h"
#include "base/system/ovToolsEvo2.h"
#include "base/system/ovVersionTools.h"
#include "base/text/ovVariantTypes.h"
#include "config/ovConfigManager.h"
#include "config/ovXML.h"
#include "transfer/ovExchangeDocument.h"
#include "transfer/ovTransferStore.h"
#include "transfer/ovZipBundle.h"

namespace {

namespace ex = ov::exchange;
using ov::TransferStore;

constexpr StringView kScriptsPrefix = u"ORVEN/SCRIPTS/";
constexpr StringView kHelpCustomerKey = u"orven/Classes/Help/Context/Customer/";
constexpr StringView kDetailsKey = u"/orven/Classes/Packages/Details";
constexpr StringView kSummaryKey = u"orven/Classes/Packages/Summary/";
// Nesting and key length of a document's nodes: the keys of a hostile
// document must not grow with the square of its size.
constexpr std::size_t kMaxDepth = 256;
constexpr std::size_t kMaxKeyLength = 32768;

// One Content element, read.
struct Content {
  String RootNode;  // its attribute, visible form
  TImportConfigs Entries;
};

// One document, read and checked.
struct Document {
  String Name;
  std::string Bytes;  // kept only for a package record that stores it
  Tq9PackageInformation Info;
  std::vector<Content> Contents;
};

String ExtensionOf(StringView FileName) {
  const std::size_t name = FileName.find_last_of(u"/\\");
  const std::size_t dot = FileName.rfind(u'.');
  if (dot == StringView::npos || (name != StringView::npos && dot < name)) return {};
  return String(FileName.substr(dot));
}

// The entries of one Content element in document order, a node before the
// nodes below it. InfoText takes the text of an Info element among them.
TImportConfigs ReadEntries(const pugi::xml_node& ContentElement, const String& Root,
                           TovExportFormatVersion Version, String& InfoText) {
  TImportConfigs entries;
  struct Open {
    pugi::xml_node Element;
    String Key;
    std::size_t Depth;
  };
  std::vector<Open> pending{{ContentElement, Root, 0}};
  while (!pending.empty()) {
    Open open = std::move(pending.back());
    pending.pop_back();
    TImportConfig& entry = entries.emplace_back();
    entry.KeyName = open.Key;
    std::vector<Open> children;
    for (const pugi::xml_node child : open.Element.children()) {
      if (ex::IsElement(child, "Property")) {
        if (Version == ovEFV_Unknown) throw Exception(u"unknown q9 import format version");
        // The root holds no values: the write would drop them and report success.
        if (open.Key.empty()) throw Exception(u"the document holds values for the root of the tree");
        entry.ValList.push_back(ex::ReadProperty(child, Version));
      } else if (ex::IsElement(child, "Node")) {
        String key = open.Key + TovIXMLDocumentTools::GetAttribute(child, u"Name", u"") + u"/";
        if (open.Depth + 1 > kMaxDepth || key.size() > kMaxKeyLength)
          throw Exception(u"the nodes of the document are nested too deeply");
        children.push_back({child, std::move(key), open.Depth + 1});
      } else if (ex::IsElement(child, "Info")) {
        InfoText = ex::ElementText(child);
      }
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(std::move(*it));
  }
  return entries;
}

// Writes the checked documents through one TransferStore.
class Writer {
 public:
  Writer(TovConfigManager& Cm, TransferStore& Store, const TProgressCallBackProc& CallBack, bool Overwrite,
         bool KeepUserContent, bool OnlyNodeCallback)
      : FCm(Cm),
        FStore(Store),
        FCallBack(CallBack),
        FOverwrite(Overwrite),
        FKeepUserContent(KeepUserContent),
        FOnlyNodeCallback(OnlyNodeCallback),
        // The import's own rows carry no change user but a change date, as
        // with change tracking on and no user name.
        FOwnStamp(Store.Stamp(u"", Now(), true)) {}

  void Entry(const TImportConfig& Entry, bool IsPackage) {
    const String visKey = TovConfigManager::Convert2VisKey(Entry.KeyName);
    if (FOnlyNodeCallback && FCallBack) Call(visKey);
    TransferStore::Node node = Resolve(Entry.KeyName);
    // The root of the tree holds no values.
    if (Entry.ValList.empty() || node.Id.empty()) return;
    Known& known = Load(node);
    const bool scripts = UpperCaseStr(Entry.KeyName).starts_with(kScriptsPrefix);
    if (IsPackage && scripts) {
      // A package brings its script's includes anew; child nodes stay.
      for (auto it = known.Values.begin(); it != known.Values.end();) {
        if (!it->first.starts_with(u"INCLUDE")) {
          ++it;
          continue;
        }
        for (const TransferStore::Row& row : it->second) FStore.DeleteRow(row.Id);
        it = known.Values.erase(it);
      }
    }
    for (const TProperty& p : Entry.ValList) {
      const String name = ov::KeyTrim(p.Name);
      if (name.empty() || (scripts && p.Name == u"Redirect")) continue;
      const String folded = UpperCaseStr(name);
      const Known& now = Load(node);
      const auto found = now.Values.find(folded);
      const TransferStore::Row* stored =
          found == now.Values.end() || found->second.empty() ? nullptr : &found->second.front();
      if (!FOverwrite && (stored != nullptr || now.Nodes.contains(folded))) continue;
      if (FOverwrite && FKeepUserContent && FCm.TableStructureType() == TST_V2 && stored != nullptr &&
          !stored->User.empty())
        continue;
      if (!FOnlyNodeCallback && FCallBack && Call(visKey + u"/" + p.Name)) node = Resolve(Entry.KeyName);
      String word = p.DataType.empty() ? TransferStore::TypeWordOf(p.Value) : ov::Copy(UpperCaseStr(p.DataType), 1, 8);
      if (ov::ToolboxTrim(word) == u"BOOL") word = u"BOOLEAN";
      const String text = TovTypes::VarToStrExt(p.Value);
      Upsert(node, visKey, name, word, text, FStore.Stamp(p.User, p.Changed, false), p.DataType,
             p.DataType == u"BINARY");
      if (p.Name == u"Description" && !text.empty()) Own(kHelpCustomerKey, visKey + u"/", p.Value);
    }
  }

  void Records(const Document& Doc, bool UploadPackageData) {
    const String version = TovVersionTools::GetVersionStr(Doc.Info.Version);
    const String key = TovConfigManager::PrepareKey(String(kDetailsKey) +
                                                    TovConfigManager::Convert2VisKey(Doc.Info.Name) + u"/" + version);
    Own(key, u"PackageName", Variant(Doc.Info.Name));
    Own(key, u"PackageVersion", Variant(version));
    Own(key, u"PackageId", Variant(Doc.Info.Id));
    Own(key, u"RootNode", Variant(Doc.Contents.empty() ? String() : Doc.Contents.back().RootNode));
    Own(key, u"ImportDate", Variant::FromDateTime(Now()));
    if (UploadPackageData) {
      const String data = ov::AnsiToString(TovBase64::StrToBase64(Doc.Bytes, false));
      const TransferStore::Node node = Resolve(key);
      // Written as the full writer writes for a caller without a user name:
      // the same document again leaves the row as it was.
      Upsert(node, TovConfigManager::Convert2VisKey(key), u"PackageData", u"BINARY", data,
             FStore.Stamp(u"", Now(), false), u"BINARY", true);
    }
    Own(kSummaryKey, Doc.Info.Name, Variant(version));
  }

 private:
  // The rows below one node, read once and kept up to date.
  struct Known {
    std::unordered_map<String, std::vector<TransferStore::Row>> Values;  // by folded name
    std::unordered_set<String> Nodes;                                    // folded names
    bool Checked = false;  // the node was seen to exist after a name lock
    std::uint64_t Generation = 0;
  };

  // CallBack may write through the same object, inside this transaction:
  // then nothing known of the tree, nor that a node is fresh, holds any
  // longer. True when it wrote.
  bool Call(const String& Text) {
    const std::uint64_t before = FStore.WriteCount();
    FCallBack(Text);
    if (FStore.WriteCount() == before) return false;
    FChildren.clear();
    ++FGeneration;
    return true;
  }

  TransferStore::Node Resolve(StringView Prepared) {
    TransferStore::Node node;  // the root
    std::size_t pos = 0;
    while (pos < Prepared.size()) {
      std::size_t slash = Prepared.find(u'/', pos);
      if (slash == StringView::npos) slash = Prepared.size();
      const StringView segment = Prepared.substr(pos, slash - pos);
      pos = slash + 1;
      const String name = segment.empty() ? String(u"Unnamed") : TovConfigManager::DecodeKeyPart(segment);
      const String folded = UpperCaseStr(name);
      const String link = node.Id + u'\x1f' + folded;
      if (const auto it = FChildren.find(link); it != FChildren.end()) {
        node = it->second;
        continue;
      }
      const TransferStore::Node child = FStore.Child(node, name, FOwnStamp);
      if (const auto parent = FKnown.find(node.Id); parent != FKnown.end()) parent->second.Nodes.insert(folded);
      FChildren.emplace(link, child);
      node = child;
    }
    return node;
  }

  Known& Load(const TransferStore::Node& Node) {
    const auto [it, added] = FKnown.try_emplace(Node.Id);
    if (!added && it->second.Generation == FGeneration) return it->second;
    it->second = Known{};
    it->second.Generation = FGeneration;
    for (TransferStore::Row& row : FStore.Rows(Node)) {
      if (row.Node) {
        it->second.Nodes.insert(UpperCaseStr(row.Name));
      } else {
        it->second.Values[UpperCaseStr(row.Name)].push_back(std::move(row));
      }
    }
    return it->second;
  }

  // Writes one value as the full writer does: an existing row is updated
  // unless its text and its word (compared with CompareWord) are unchanged
  // (a binary always writes); a missing one is inserted, below a node that
  // others can see under the name's lock and after a second look.
  void Upsert(const TransferStore::Node& Node, StringView VisKey, const String& Name, const String& Word,
              const String& Text, const TransferStore::TChangeStamp& Stamp, StringView CompareWord, bool Binary) {
    Known& known = Load(Node);
    auto& rows = known.Values[UpperCaseStr(Name)];
    // True when the stored row now holds the value (or held it already).
    const auto stored = [&] {
      TransferStore::Row& row = rows.front();
      if (!Binary && row.Text == Text && row.DataType == CompareWord) return true;
      if (!FStore.UpdateValue(row.Id, Name, Word, Text, Stamp)) return false;
      row.Name = Name;
      row.DataType = Word;
      row.Text = Text;
      if (Stamp.Apply) row.User = Stamp.User;
      return true;
    };
    if (!rows.empty()) {
      if (stored()) return;
      rows.clear();  // another writer deleted it since it was read
    }
    if (!Node.Fresh) {
      FStore.LockName(Node, Name);
      if (!known.Checked) FStore.CheckNode(Node, VisKey);
      known.Checked = true;
      rows = FStore.Values(Node, Name);
      if (!rows.empty() && stored()) return;
      rows.clear();
    }
    rows.push_back({FStore.InsertValue(Node, Name, Word, Text, Stamp), Name, Word, Text,
                    Stamp.Apply ? Stamp.User : String(), false});
  }

  // A value of the import's own (records, help texts), typed by its value.
  void Own(StringView Prepared, const String& Name, const Variant& Value) {
    const String name = ov::KeyTrim(Name);
    if (name.empty()) return;
    const String word = TransferStore::TypeWordOf(Value);
    const TransferStore::Node node = Resolve(Prepared);
    Upsert(node, TovConfigManager::Convert2VisKey(Prepared), name, word, TovTypes::VarToStrExt(Value), FOwnStamp, word,
           false);
  }

  TovConfigManager& FCm;
  TransferStore& FStore;
  const TProgressCallBackProc& FCallBack;
  const bool FOverwrite, FKeepUserContent, FOnlyNodeCallback;
  const TransferStore::TChangeStamp FOwnStamp;
  std::unordered_map<String, TransferStore::Node> FChildren;  // parent id, "\x1f", folded name
  std::unordered_map<TIdType, Known> FKnown;
  std::uint64_t FGeneration = 0;  // of what is known; moves when CallBack wrote
};

}  // namespace

bool TovConfigManager::Import(StringView RootKey, StringView FileName, String& InfoText,
                              const TProgressCallBackProc& CallBack, bool Overwrite, bool UploadPackageData,
                              bool OnlyNodeCallback, bool KeepUserContent, bool IgnoreReleaseWarning) {
  InfoText.clear();
  try {
    const String fileName(FileName);
    if (!TovFiles::FileExists(fileName)) throw Exception(u"file " + fileName + u" not found!");
    AnsiString bytes;
    if (!TovFiles::LoadFileToString(fileName, bytes)) throw Exception(u"streaming file " + fileName + u" failed!");
    std::vector<Document> documents;
    if (LowerCaseStr(ExtensionOf(fileName)) == u".zip") {
      for (ex::BundleItem& item : ex::ReadZipBundle(bytes, fileName))
        documents.push_back({std::move(item.Name), std::move(item.Data), {}, {}});
    } else {
      documents.push_back({fileName, std::move(bytes), {}, {}});
    }

    // Every document is read and checked before the first write.
    const String rootKey = PrepareKey(RootKey);
    const TovVersion release = TovOrven::GetProductTovVersion();
    for (Document& d : documents) {
      pugi::xml_document doc;
      ex::LoadDocument(doc, d.Bytes, d.Name);
      if (const std::optional<String> refused = ex::ReadHeader(doc, d.Info)) throw Exception(*refused);
      if (!d.Info.Description.empty()) InfoText = d.Info.Description;
      if (!IgnoreReleaseWarning &&
          TovVersionTools::CompareVersions(d.Info.ReleaseRequired, release) == ovVC_Newer)
        throw Exception(u"importing this package requires release " +
                        TovVersionTools::GetVersionStr(d.Info.ReleaseRequired) + u" or higher!");
      for (const pugi::xml_node element : doc.document_element().children()) {
        if (!ex::IsContent(element)) continue;
        const String rootNode = TovIXMLDocumentTools::GetAttribute(element, u"RootNode", u"");
        const String target = rootKey.empty() || !d.Info.Name.empty() ? PrepareKey(rootNode) : rootKey;
        d.Contents.push_back({Convert2VisKey(rootNode), ReadEntries(element, target, d.Info.FormatVersion, InfoText)});
      }
      if (!d.Info.IsPackage || !UploadPackageData) d.Bytes.clear();
    }

    {
      TransferStore store(*this);
      Writer writer(*this, store, CallBack, Overwrite, KeepUserContent, OnlyNodeCallback);
      for (const Document& d : documents) {
        for (const Content& c : d.Contents)
          for (const TImportConfig& entry : c.Entries) writer.Entry(entry, d.Info.IsPackage);
        if (d.Info.IsPackage) writer.Records(d, UploadPackageData);
      }
      store.Commit();
    }
    ClearMessage();
    return true;
  } catch (const Exception& e) {
    // The transaction is rolled back by now; a database failure gets the
    // connection check the other operations give it.
    if (dynamic_cast<const EDatabaseError*>(&e) != nullptr) {
      CheckAfterFailure(e.Message());
    } else {
      SetMessage(e.Message());
    }
    RaiseException(Message());
    return false;
  }
}
