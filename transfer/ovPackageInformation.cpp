// The header and the node list of an exchange document, read without
// importing it.
#include "base/system/ovFiles.h"
#include "base/system/ovVersionTools.h"
#include "base/text/ovConversion.h"
#include "config/ovConfigManager.h"
#include "config/ovXML.h"
#include "transfer/ovExchangeDocument.h"

namespace {

namespace ex = ov::exchange;

void LoadFile(pugi::xml_document& Doc, StringView FileName, ex::ReadBudget& Budget) {
  ex::LoadDocument(Doc, ex::LoadFile(FileName, Budget), FileName, Budget);
}

// The nodes of every Content element in document order, a node before the
// nodes below it; each key and entry taken from Budget before it is copied.
TovPackageNodes ReadNodeList(const pugi::xml_document& Doc, TovExportFormatVersion Version, bool IncludeProperties,
                             ex::ReadBudget& Budget) {
  TovPackageNodes nodes;
  for (const pugi::xml_node content : Doc.document_element().children()) {
    if (!ex::IsContent(content)) continue;
    const String root = TovConfigManager::PrepareKey(TovIXMLDocumentTools::GetAttribute(content, u"RootNode", u""));
    ex::WalkNodes(content, root, &Budget, [&](const pugi::xml_node& Element, const String& Key, std::size_t Depth) {
      Budget.TakeParsed(sizeof(TovPackageNode));
      TovPackageNode& node = nodes.emplace_back();
      node.NodeName = Key;
      node.RootNode = Depth == 0;
      const pugi::xml_attribute complete = Element.attribute("Complete");
      node.Complete = complete.empty() || TovConversion::StrToBool(ov::FromXml(complete.value()));
      for (const pugi::xml_node child : Element.children()) {
        if (ex::IsElement(child, "Node")) {
          node.HasSubNodes = true;
        } else if (IncludeProperties && ex::IsElement(child, "Property")) {
          Budget.TakeParsed(sizeof(String));
          node.Properties.push_back(ex::ReadPropertyName(child, Version));
        }
      }
    });
  }
  return nodes;
}

}  // namespace

Tq9PackageInformation TovConfigManager::GetPackageInformation(pugi::xml_document& XMLDocument) {
  Tq9PackageInformation info;
  if (const std::optional<String> refused = ex::ReadHeader(XMLDocument, info)) {
    SetMessage(*refused);
    RaiseException(*refused);
  }
  return info;
}

Tq9PackageInformation TovConfigManager::GetPackageInformation(StringView FileName) {
  Tq9PackageInformation info;
  if (!TovFiles::FileExists(FileName)) return info;
  String failure;
  try {
    ex::ReadBudget budget;
    pugi::xml_document doc;
    LoadFile(doc, FileName, budget);
    if (const std::optional<String> refused = ex::ReadHeader(doc, info)) failure = *refused;
    info.FileName = String(FileName);
  } catch (const std::exception& e) {
    failure = ex::FailureText(e);
  }
  if (!failure.empty()) {
    SetMessage(failure);
    RaiseException(failure);
  }
  return info;
}

Tq9PackageInformation TovConfigManager::GetPackageDetails(StringView FileName, bool IncludeProperties) {
  Tq9PackageInformation info;
  String failure;
  if (!TovFiles::FileExists(FileName)) {
    // A missing file is said so, not passed off as an empty package.
    failure = u"file " + String(FileName) + u" not found!";
  } else {
    try {
      // The same caps as an import's: a few kilobytes of nested nodes must
      // not list gigabytes of keys.
      ex::ReadBudget budget;
      pugi::xml_document doc;
      LoadFile(doc, FileName, budget);
      // A refused header keeps its reason: the list below is no proof of a
      // sound package.
      if (const std::optional<String> refused = ex::ReadHeader(doc, info)) failure = *refused;
      info.FileName = String(FileName);
      info.NodeList = ReadNodeList(doc, info.FormatVersion, IncludeProperties, budget);
    } catch (const std::exception& e) {
      failure = ex::FailureText(e);
    }
  }
  if (failure.empty()) {
    ClearMessage();
  } else {
    SetMessage(failure);
    RaiseException(failure);
  }
  return info;
}

bool TovConfigManager::GetPackageDetails(StringView FileName, bool& IsPackage, String& InfoText, String& InfoTextType,
                                         String& PackageName, String& PackageVersion, String& PackageId,
                                         TovPackageNodes& NodeList) {
  const Tq9PackageInformation info = GetPackageDetails(FileName, true);
  IsPackage = info.IsPackage;
  InfoText = info.Description;
  InfoTextType = GetPackageDescriptionTypeStr(info.DescriptionType);
  PackageName = info.Name;
  PackageVersion = TovVersionTools::GetVersionStr(info.Version);
  PackageId = info.Id;
  NodeList = info.NodeList;
  return Message().empty();
}
