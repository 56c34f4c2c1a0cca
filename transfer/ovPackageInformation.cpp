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

void LoadFile(pugi::xml_document& Doc, StringView FileName) {
  AnsiString bytes;
  if (!TovFiles::LoadFileToString(FileName, bytes)) throw Exception(u"file " + String(FileName) + u" cannot be read");
  ex::LoadDocument(Doc, bytes, FileName);
}

// The nodes of every Content element in document order, a node before the
// nodes below it.
TovPackageNodes ReadNodeList(const pugi::xml_document& Doc, TovExportFormatVersion Version, bool IncludeProperties) {
  TovPackageNodes nodes;
  struct Open {
    pugi::xml_node Element;
    String Key;
  };
  for (const pugi::xml_node content : Doc.document_element().children()) {
    if (!ex::IsContent(content)) continue;
    std::vector<Open> pending{{content, TovConfigManager::PrepareKey(
                                            TovIXMLDocumentTools::GetAttribute(content, u"RootNode", u""))}};
    while (!pending.empty()) {
      Open open = std::move(pending.back());
      pending.pop_back();
      TovPackageNode& node = nodes.emplace_back();
      node.NodeName = open.Key;
      node.RootNode = open.Element == content;
      const pugi::xml_attribute complete = open.Element.attribute("Complete");
      node.Complete = complete.empty() || TovConversion::StrToBool(ov::FromXml(complete.value()));
      std::vector<Open> children;
      for (const pugi::xml_node child : open.Element.children()) {
        if (ex::IsElement(child, "Node")) {
          children.push_back({child, open.Key + TovIXMLDocumentTools::GetAttribute(child, u"Name", u"") + u"/"});
        } else if (IncludeProperties && ex::IsElement(child, "Property")) {
          node.Properties.push_back(ex::ReadPropertyName(child, Version));
        }
      }
      node.HasSubNodes = !children.empty();
      for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(std::move(*it));
    }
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
    pugi::xml_document doc;
    LoadFile(doc, FileName);
    if (const std::optional<String> refused = ex::ReadHeader(doc, info)) failure = *refused;
    info.FileName = String(FileName);
  } catch (const Exception& e) {
    failure = e.Message();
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
      pugi::xml_document doc;
      LoadFile(doc, FileName);
      // A refused header keeps its reason: the list below is no proof of a
      // sound package.
      if (const std::optional<String> refused = ex::ReadHeader(doc, info)) failure = *refused;
      info.FileName = String(FileName);
      info.NodeList = ReadNodeList(doc, info.FormatVersion, IncludeProperties);
    } catch (const Exception& e) {
      failure = e.Message();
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
