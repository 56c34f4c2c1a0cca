// TovConfigManager::Export: one node, and on request its subtree, into an
// exchange document.
#include <unordered_map>
#include <unordered_set>

#include "base/crypto/internal/ovScriptTools.h"
#include "base/crypto/ovBase64.h"
#include "base/crypto/ovMD5.h"
#include "base/system/ovDateTime.h"
#include "base/system/ovFiles.h"
#include "base/system/ovOrven.h"
#include "base/system/ovToolsEvo2.h"
#include "base/text/ovConversion.h"
#include "base/text/ovStrings.h"
#include "base/text/ovVariantTypes.h"
#include "config/ovConfigManager.h"
#include "config/ovXML.h"
#include "platform/ovFileSystem.h"
#include "transfer/ovExchangeDocument.h"

namespace {

namespace ex = ov::exchange;

constexpr StringView kExclusionsKey = u"/orven/Classes/Behaviour/Export/Exclusions";
constexpr StringView kDefaultsKey = u"/orven/Classes/Behaviour/Export/Defaults";

// FileName with its extension (from the last "." of the name part on)
// replaced by ".xml".
String WithXmlExtension(StringView FileName) {
  const std::size_t name = FileName.find_last_of(u"/\\");
  const std::size_t dot = FileName.rfind(u'.');
  const bool hasExtension = dot != StringView::npos && (name == StringView::npos || dot > name);
  return String(hasExtension ? FileName.substr(0, dot) : FileName) + u".xml";
}

void SetAttribute(pugi::xml_node Element, const char* Name, StringView Value) {
  Element.append_attribute(Name).set_value(ov::XmlText(Value).c_str());
}

// What one call writes: its arguments and rules, fixed for the call.
struct Writer {
  TovConfigManager& Cm;
  TovExportFormatVersion Version;
  TCharEncodeType Encoding;
  const TStrings* ValidProperties;
  bool PWProtectScripts;
  AnsiString ScriptPassword;  // the MD5 text of the caller's password
  bool IncludeChangeInfos;
  std::unordered_set<String> Exclusions{};  // upper-cased names
  TProperties DefaultEntries{};
  std::unordered_map<String, const TProperty*> Defaults{};  // into DefaultEntries

  bool V12() const { return Version == ovEFV_V1_2; }

  // The rule name of a node is its visible key and "/", upper-cased; that of
  // a value the same followed by the value's upper-cased name (SORTL).
  static String NodeRule(StringView VisKey) { return UpperCaseStr(String(VisKey) + u"/"); }

  bool Excluded(const String& NodeRule, StringView ValueName, StringView ValueRule) const {
    static const String scripts = UpperCaseStr(u"/orven/Scripts");
    if (Exclusions.empty() && ValueName != u"Redirect") return false;
    const String t = NodeRule + String(ValueRule);
    if (ValueName == u"Redirect" && t.starts_with(scripts)) return true;
    return Exclusions.contains(t);
  }

  // The 8-bit text form of 1.2 unless the document is UTF-16.
  bool Bytewise() const { return V12() && Encoding != ovCE_UTF16; }

  void ScriptNode(TProperties& Values) const {
    for (StringView name : {u"ScriptBackup", u"LockDate", u"LockUser", u"Markers"})
      Cm.DeletePropertyValueByName(name, Values);
    if (!PWProtectScripts) return;
    const String script = TovTypes::VarToStr(Cm.GetPropertyValueByName(u"Script", Variant(u""), Values, false));
    const bool secured =
        TovConversion::StrToBool(TovTypes::VarToStr(Cm.GetPropertyValueByName(u"Secured", Variant(false), Values, false)));
    if (script.empty() || secured) return;
    // The locked script is 8-bit text, typed STRING as such.
    const AnsiString locked = ovInternal::TovScriptTools::LockScript(ov::StringToAnsi(script), ScriptPassword);
    Cm.SetPropertyValueByName(u"Script", Variant::FromAnsiString(locked), Values);
    Cm.SetPropertyValueByName(u"Secured", Variant(true), Values);
  }

  void Property(pugi::xml_node Parent, StringView Name, StringView DataType, const Variant& Value, StringView User,
                TDateTime Changed) const {
    pugi::xml_node e = Parent.append_child("Property");
    SetAttribute(e, "Name", Bytewise() ? ex::EncodeV12(Name) : String(Name));
    SetAttribute(e, "DataType", DataType);
    String text;
    const bool binary = DataType.size() == 6 && UpperCaseStr(DataType) == u"BINARY";
    if (!V12() && IncludeChangeInfos && !User.empty()) {
      SetAttribute(e, "User", User);
      SetAttribute(e, "Date", TovDateTime::DateTimeToISOStr(Changed));
    }
    if (binary) {
      text = TovTypes::VarToStr(Value);
      if (!V12() && !text.empty()) {
        const AnsiString packed = TovStrings::CompressString(TovBase64::Base64ToStr(ov::StringToAnsi(text)));
        text = ov::AnsiToString(TovBase64::StrToBase64(packed, false));
        SetAttribute(e, "Compressed", u"true");
      }
    } else if (V12() && TovTypes::GetVarTypeFromStr(DataType, 13) == 7) {
      const Variant& v = Value.Dereference();
      if (!v.IsEmpty() && !v.IsNull())
        text = ov::AnsiToString(TovDateTime::DateTimeToTimeStampStr(TovTypes::VarToDateTime(v), false));
    } else {
      text = TovTypes::VarToStrExt(Value);
      if (Bytewise()) text = ex::EncodeV12(text);
    }
    if (!text.empty()) e.append_child(pugi::node_pcdata).set_value(ov::XmlText(text).c_str());
  }

  // The values of one node (its prepared key) into Element.
  void WriteValues(pugi::xml_node Element, StringView Prepared, const String& NodeRule, TProperties Values) const {
    if (UpperCaseStr(Prepared).starts_with(u"ORVEN/SCRIPTS/")) ScriptNode(Values);
    for (const TProperty& p : Values) {
      if (ValidProperties != nullptr && ValidProperties->IndexOf(p.Name) < 0) continue;
      if (Excluded(NodeRule, p.Name, p.SORTL)) continue;
      const auto preset = Defaults.empty() ? Defaults.end() : Defaults.find(NodeRule + p.SORTL);
      if (preset != Defaults.end()) {
        Property(Element, p.Name, preset->second->DataType, preset->second->Value, p.User, p.Changed);
      } else {
        Property(Element, p.Name, p.DataType, p.Value, p.User, p.Changed);
      }
    }
  }
};

// The parent's prepared key of a prepared key ("a/b/" gives "a/").
StringView ParentKey(StringView Prepared) {
  const std::size_t slash = Prepared.size() < 2 ? StringView::npos : Prepared.rfind(u'/', Prepared.size() - 2);
  return slash == StringView::npos ? StringView() : Prepared.substr(0, slash + 1);
}

}  // namespace

bool TovConfigManager::Export(StringView RootKey, StringView FileName, bool SubNodes, bool AsPackage,
                              StringView PackageName, StringView PackageVersion, StringView InfoText,
                              bool OverwritePackage, TCharEncodeType Encoding, const TProgressCallBackProc& CallBack,
                              const TStrings* ValidProperties, TovPackageDescriptionType InfoTextType,
                              bool PWProtectScripts, AnsiStringView ScriptPassword, bool IncludeChangeInfos,
                              StringView ReleaseRequired, TovExportFormatVersion FormatVersion) {
  try {
    const String root = PrepareKey(RootKey);
    const String visRoot = Convert2VisKey(root);
    if (root.empty()) throw Exception(u"the root of the tree cannot be exported");
    // A name-less file would be ".xml" in the working folder.
    if (FileName.empty()) throw Exception(u"no file name given");

    Writer w{.Cm = *this,
             .Version = FormatVersion == ovEFV_Unknown ? ovEFV_V1_5 : FormatVersion,
             .Encoding = Encoding,
             .ValidProperties = ValidProperties,
             .PWProtectScripts = PWProtectScripts,
             .ScriptPassword = PWProtectScripts ? TovMD5::GetMD5FromString(ScriptPassword) : AnsiString(),
             .IncludeChangeInfos = IncludeChangeInfos};
    TProperties exclusions;
    if (!GetNodeProperties(kExclusionsKey, exclusions, false, false, true, u"", "", false, true, false))
      throw Exception(u"error loading export exclusions");
    if (!GetNodeProperties(kDefaultsKey, w.DefaultEntries, true, false, true, u"", "", false, true, false))
      throw Exception(u"error loading export defaults");
    for (const TProperty& p : exclusions) w.Exclusions.insert(p.SORTL);
    for (const TProperty& p : w.DefaultEntries) w.Defaults.emplace(p.SORTL, &p);

    // Every node is read before anything is written: a node that cannot be
    // read fails the export, so a deletion never follows an incomplete backup.
    // A key that names no node gives an empty Content, and exporting creates
    // nothing, not even that node.
    TProperties rootValues;
    TConfigSubtreeNodes below;
    if (!IsTIdStringEmpty(GetParentTreeId(root, false, false))) {
      if (!GetNodeProperties(root, rootValues, true, false, false, u"", "", false, true, false))
        throw Exception(Message());
      if (SubNodes && !GetSubtreeNodes(root, below, true)) throw Exception(Message());
    }

    const String file = WithXmlExtension(FileName);
    TovFiles::CreatePath(file, true);
    pugi::xml_document doc;
    pugi::xml_node top;
    if (AsPackage && !OverwritePackage && TovFiles::FileExists(file)) {
      // Another export into the same package: header and Info stay as they are.
      AnsiString bytes;
      if (!TovFiles::LoadFileToString(file, bytes)) throw Exception(u"file " + file + u" is in use");
      ex::LoadDocument(doc, bytes, file);
      top = doc.document_element();
      if (!top || std::string_view(top.name()) != ex::kRootElement) throw Exception(u"Unknown XML filetype!");
    } else {
      top = doc.append_child(ex::kRootElement);
      SetAttribute(top, "FormatVersion", GetExportFormatVersionStr(w.Version));
      SetAttribute(top, "Type", AsPackage ? u"Package" : u"Default");
      if (AsPackage) {
        const String id = TovTools::CreateId();
        const String date = TovDateTime::DateTimeToISOStr(Now());
        SetAttribute(top, "PackageName", PackageName);
        SetAttribute(top, "PackageVersion", PackageVersion);
        SetAttribute(top, "PackageDate", date);
        SetAttribute(top, "PackageId", id);
        SetAttribute(top, "Hash", ex::PackageHash(PackageName, PackageVersion, id, date));
        SetAttribute(top, "ReleaseRequired", ReleaseRequired);
      }
      if (!InfoText.empty()) {
        pugi::xml_node info = top.append_child("Info");
        SetAttribute(info, "Contains", GetPackageDescriptionTypeStr(InfoTextType));
        info.append_child(pugi::node_pcdata).set_value(ov::XmlText(InfoText).c_str());
      }
    }

    pugi::xml_node content = top.append_child(ex::kContentElement);
    SetAttribute(content, "RootNode", visRoot);
    const String rootRule = Writer::NodeRule(visRoot);
    if (!w.Excluded(rootRule, u"", u"")) {
      if (ValidProperties != nullptr) SetAttribute(content, "Complete", u"false");
      if (CallBack) CallBack(visRoot);
      w.WriteValues(content, root, rootRule, std::move(rootValues));
      // The subtree comes in pre-order, siblings by name: each node's element
      // hangs below the nearest open element of its parent.
      std::vector<std::pair<String, pugi::xml_node>> open{{root, content}};
      String skipped;  // an excluded node's key: everything below it goes too
      for (TConfigSubtreeNode& n : below) {
        const String& key = n.Node.Key;
        if (!skipped.empty() && key.starts_with(skipped)) continue;
        skipped.clear();
        const String visKey = Convert2VisKey(key);
        const String rule = Writer::NodeRule(visKey);
        if (w.Excluded(rule, u"", u"")) {
          skipped = key;
          continue;
        }
        const StringView parent = ParentKey(key);
        while (open.size() > 1 && open.back().first != parent) open.pop_back();
        if (CallBack) CallBack(visKey);
        pugi::xml_node element = open.back().second.append_child("Node");
        SetAttribute(element, "Name", n.Node.Name);
        if (ValidProperties != nullptr) SetAttribute(element, "Complete", u"false");
        w.WriteValues(element, key, rule, std::move(n.Properties));
        open.emplace_back(key, element);
      }
    }

    // A temporary file renamed over the old one: a failure leaves the old
    // file whole, and a reader never sees half a document.
    if (!ov::platform::ReplaceFileContents(ov::ToOSPath(file), ex::SaveDocument(doc, Encoding), ov::NewFileMode(file)))
      throw Exception(u"file " + file + u" could not be written");
    ClearMessage();
    return true;
  } catch (const Exception& e) {
    SetMessage(e.Message());
    RaiseException(Message());
    return false;
  }
}
