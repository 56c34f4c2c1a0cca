// The fixture of the transfer tests: the repository fixture on each engine,
// an installation root of the test's own (its backup folder), a fake clock
// standing at a fixed moment in UTC, and helpers to fill and compare trees.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/text/ovVariantTypes.h"
#include "config/ovConfigManager.h"
#include "config/ovConfigManagerFixture.h"
#include "platform/ovClock.h"
#include "support/ovScopedEnv.h"
#include "support/ovTempFolder.h"
#include "support/ovTestTime.h"
#include "support/ovText.h"
#include "transfer/ovExchangeDocument.h"
#include "transfer/ovExchangeSamples.h"

namespace ov::test {

inline String W(std::string_view s) { return ov::Utf8ToString(s); }

// The element of Parent named Element whose attribute Name is Value; empty
// when there is none.
inline pugi::xml_node Child(const pugi::xml_node& Parent, const char* Element, std::string_view Value) {
  for (const pugi::xml_node c : Parent.children(Element))
    if (Value == c.attribute(std::string(Element) == "Content" ? "RootNode" : "Name").value()) return c;
  return {};
}

template <typename Tag>
class TransferTest : public ConfigManagerTest<Tag> {
 protected:
  TransferTest() : FRootEnv("ORVENSYS", FRoot.Path()), FZone("UTC"), FClock(Utc(2024, 1, 1, 12, 0, 0)) {
    FCm = this->Open();
    // The nodes every lookup (the class nodes) and every export (its rules)
    // create are there from the start, so that a test sees only its own rows.
    FCm->LoadClassNodeIds(false);
    for (StringView rules : {u"/orven/Classes/Behaviour/Export/Exclusions", u"/orven/Classes/Behaviour/Export/Defaults"})
      FCm->NodeExists(rules, true);
  }

  // A file below the test's own folder.
  String File(std::string_view Name) const { return W(FFiles.File(Name)); }
  std::string Bytes(const String& Path) const { return ReadFileBytes(U8(Path)); }
  // The document at Path, parsed; its root element.
  pugi::xml_node Load(pugi::xml_document& Doc, const String& Path) const {
    ov::exchange::LoadDocument(Doc, Bytes(Path), Path);
    return Doc.document_element();
  }
  const TempFolder& Files() const { return FFiles; }
  // The installation's backup folder.
  std::string BackupFolder() const { return FRoot.File("sys/backup"); }

  // Every row of the table as text, ordered, with the ids replaced by the
  // rows' paths: two dumps are equal when the trees are.
  std::vector<std::string> Dump() {
    std::vector<std::string> lines;
    const auto rows = this->Raw().Query(
        "SELECT ID,PARENTID,KEYNAME,DATATYPE,KEYVALUE,CHANGEUSER,CHANGEDATE FROM ov_configuration");
    for (const auto& row : rows.Rows) {
      std::string line;
      for (const auto& cell : row) line += (cell.IsNull() ? std::string("<null>") : cell.AsText()) + "|";
      lines.push_back(std::move(line));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  // The typed value Name of Key, or Empty.
  Variant Value(StringView Key, StringView Name) { return FCm->GetConfigValue(Key, Name, Variant(), false); }
  String Text(StringView Key, StringView Name) { return TovTypes::VarToStr(Value(Key, Name)); }

  // Export with the arguments most tests use.
  bool ExportPlain(StringView Key, const String& FileName, TovExportFormatVersion Version = ovEFV_V1_5,
                   TCharEncodeType Encoding = ovCE_UTF8, bool IncludeChangeInfos = false) {
    return FCm->Export(Key, FileName, true, false, u"", u"", u"", false, Encoding, nullptr, nullptr, ovPDT_PlainText,
                       false, "", IncludeChangeInfos, u"", Version);
  }
  bool ExportPackage(StringView Key, const String& FileName, StringView Name, StringView Version,
                     StringView Release = u"", bool Overwrite = false, StringView Info = u"") {
    return FCm->Export(Key, FileName, true, true, Name, Version, Info, Overwrite, ovCE_UTF8, nullptr, nullptr,
                       ovPDT_MarkDown, false, "", true, Release, ovEFV_V1_5);
  }
  bool ImportFile(StringView RootKey, const String& FileName, bool Overwrite = false, bool KeepUserContent = false,
                  bool IgnoreRelease = false, const TProgressCallBackProc& CallBack = nullptr) {
    String info;
    return FCm->Import(RootKey, FileName, info, CallBack, Overwrite, false, true, KeepUserContent, IgnoreRelease);
  }

  TempFolder FRoot;
  ScopedEnv FRootEnv;
  ScopedTimeZone FZone;
  ov::platform::ScopedFakeClock FClock;
  TempFolder FFiles;
  std::unique_ptr<TovConfigManager> FCm;
};

}  // namespace ov::test
