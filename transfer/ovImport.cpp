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

// The first of two passes over one Content element: takes from Budget what
// the second will hold (its keys, its entries and the unpacked size of its
// compressed values) before anything is unpacked, so that a hostile document
// is refused at the price of a walk. The number of entries.
std::size_t MeasureEntries(const pugi::xml_node& ContentElement, const String& Root, TovExportFormatVersion Version,
                           ex::ReadBudget& Budget) {
  std::size_t count = 0;
  ex::WalkNodes(ContentElement, Root, &Budget, [&](const pugi::xml_node& Element, const String&, std::size_t) {
    ++count;
    Budget.TakeParsed(sizeof(TImportConfig));
    for (const pugi::xml_node child : Element.children()) {
      if (!ex::IsElement(child, "Property")) continue;
      if (Version == ovEFV_Unknown) throw Exception(u"unknown q9 import format version");
      // An empty element of a few bytes reads into a value many times its size.
      Budget.TakeParsed(sizeof(TProperty));
      Budget.TakeBytes(ex::UnpackedSize(child, Version));
    }
  });
  return count;
}

// The entries of one Content element, measured before, in document order, a
// node before the nodes below it. InfoText takes the text of an Info element
// among them.
TImportConfigs ReadEntries(const pugi::xml_node& ContentElement, const String& Root, TovExportFormatVersion Version,
                           std::size_t Count, String& InfoText) {
  TImportConfigs entries;
  entries.reserve(Count);
  ex::WalkNodes(ContentElement, Root, nullptr, [&](const pugi::xml_node& Element, const String& Key, std::size_t) {
    TImportConfig& entry = entries.emplace_back();
    entry.KeyName = Key;
    for (const pugi::xml_node child : Element.children()) {
      if (ex::IsElement(child, "Property")) {
        // The root holds no values: the write would drop them and report success.
        if (Key.empty()) throw Exception(u"the document holds values for the root of the tree");
        entry.ValList.push_back(ex::ReadProperty(child, Version));
      } else if (ex::IsElement(child, "Info")) {
        InfoText = ex::ElementText(child);
      }
    }
  });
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
        Hold(node, known, visKey);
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
      const bool binary = p.DataType == u"BINARY";
      // A binary's Base64 text, many megabytes perhaps, is written as it is held.
      const String* held = binary ? p.Value.StringPayload() : nullptr;
      const String converted = held != nullptr ? String() : TovTypes::VarToStrExt(p.Value);
      const String& text = held != nullptr ? *held : converted;
      Upsert(node, visKey, name, word, text, FStore.Stamp(p.User, p.Changed, false), p.DataType, binary);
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
    bool Held = false;  // this transaction holds the node (TransferStore::HoldNode)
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

  // Holds Node before the first write below it, as every writer takes a
  // node before the rows below it.
  void Hold(const TransferStore::Node& Node, Known& Rows, StringView VisKey) {
    if (Node.Fresh || Rows.Held) return;
    FStore.HoldNode(Node, VisKey);
    Rows.Held = true;
  }

  // Writes one value as the full writer does: an existing row is updated
  // unless its text and its word (compared with CompareWord) are unchanged
  // (a binary always writes, so its text is not kept); a missing one is
  // inserted, after a second look once the node is held.
  void Upsert(const TransferStore::Node& Node, StringView VisKey, const String& Name, const String& Word,
              const String& Text, const TransferStore::TChangeStamp& Stamp, StringView CompareWord, bool Binary) {
    Known& known = Load(Node);
    auto& rows = known.Values[UpperCaseStr(Name)];
    const auto unchanged = [&] {
      const TransferStore::Row& row = rows.front();
      return !Binary && row.Text == Text && row.DataType == CompareWord;
    };
    if (!rows.empty() && unchanged()) return;
    Hold(Node, known, VisKey);
    // True when the stored row now holds the value (or held it already).
    const auto stored = [&] {
      TransferStore::Row& row = rows.front();
      if (unchanged()) return true;
      if (!FStore.UpdateValue(row.Id, Name, Word, Text, Stamp)) return false;
      row.Name = Name;
      row.DataType = Word;
      row.Text = Binary ? String() : Text;
      if (Stamp.Apply) row.User = Stamp.User;
      return true;
    };
    if (!rows.empty()) {
      if (stored()) return;
      rows.clear();  // another writer deleted it since it was read
    }
    if (!Node.Fresh) {
      rows = FStore.Values(Node, Name);
      if (!rows.empty() && stored()) return;
      rows.clear();
    }
    rows.push_back({FStore.InsertValue(Node, Name, Word, Text, Stamp), Name, Word, Binary ? String() : Text,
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
    // Everything the call reads and unpacks counts against one budget.
    ex::ReadBudget budget;
    std::vector<Document> documents;
    if (LowerCaseStr(ExtensionOf(fileName)) == u".zip") {
      // The archive has a cap of its own; its items count as they unpack.
      ex::ReadBudget archive;
      for (ex::BundleItem& item : ex::ReadZipBundle(ex::LoadFile(fileName, archive), fileName)) {
        budget.TakeBytes(item.Data.size());
        documents.push_back({std::move(item.Name), std::move(item.Data), {}, {}});
      }
    } else {
      documents.push_back({fileName, ex::LoadFile(fileName, budget), {}, {}});
    }

    // Every document is read and checked before the first write.
    const String rootKey = PrepareKey(RootKey);
    const TovVersion release = TovOrven::GetProductTovVersion();
    for (Document& d : documents) {
      pugi::xml_document doc;
      ex::LoadDocument(doc, d.Bytes, d.Name, budget);
      if (const std::optional<String> refused = ex::ReadHeader(doc, d.Info)) throw Exception(*refused);
      if (!d.Info.IsPackage || !UploadPackageData) {
        // The parsed document holds its own copy of what it needs.
        d.Bytes.clear();
        d.Bytes.shrink_to_fit();
      }
      if (!d.Info.Description.empty()) InfoText = d.Info.Description;
      if (!IgnoreReleaseWarning &&
          TovVersionTools::CompareVersions(d.Info.ReleaseRequired, release) == ovVC_Newer)
        throw Exception(u"importing this package requires release " +
                        TovVersionTools::GetVersionStr(d.Info.ReleaseRequired) + u" or higher!");
      struct Target {
        pugi::xml_node Element;
        String RootNode;  // its attribute
        String Key;       // where it goes
        std::size_t Count;
      };
      std::vector<Target> targets;
      for (const pugi::xml_node element : doc.document_element().children()) {
        if (!ex::IsContent(element)) continue;
        const String rootNode = TovIXMLDocumentTools::GetAttribute(element, u"RootNode", u"");
        const String key = rootKey.empty() || !d.Info.Name.empty() ? PrepareKey(rootNode) : rootKey;
        targets.push_back({element, rootNode, key, MeasureEntries(element, key, d.Info.FormatVersion, budget)});
      }
      for (const Target& t : targets)
        d.Contents.push_back(
            {Convert2VisKey(t.RootNode), ReadEntries(t.Element, t.Key, d.Info.FormatVersion, t.Count, InfoText)});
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
  } catch (const std::exception& e) {
    // The transaction is rolled back and the documents are freed by now. A
    // database failure gets the connection check the other operations give
    // it; anything else, running out of memory included, is a refusal.
    if (const auto* database = dynamic_cast<const EDatabaseError*>(&e)) {
      CheckAfterFailure(database->Message());
    } else {
      SetMessage(ex::FailureText(e));
    }
    RaiseException(Message());
    return false;
  }
}
