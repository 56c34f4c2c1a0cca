/*
 * Keeps a directory of running service instances in the configuration tree and looks up their URLs
 * and tokens there. Service nodes are matched to a program by the base name of their
 * "ServicePath"; the path made from service name, cluster node and instance number then leads to
 * the entry that publishers write and lookups read. An instance counts as waiting from the moment
 * its token is stored until its ready flag is set, so ResetReadyStates has to run before the
 * instances report, and PublishInstanceToken before PublishReadyState. State lives in the tree
 * alone; nothing is cached between calls.
 */
#include "runtime/ovServiceRegistry.h"

#include <cstdint>

#include "base/system/ovOrven.h"
#include "base/system/ovTools.h"
#include "base/system/ovToolsEvo2.h"
#include "base/text/ovExceptions.h"
#include "base/text/ovVariantTypes.h"
#include "platform/ovProcess.h"
#include "runtime/ovIndy.h"
#include "runtime/ovNet.h"

namespace {

constexpr StringView kSslKey = u"/orven/Software/Basics/HTTP/SSL";
constexpr StringView kCommonKey = u"/orven/Software/Basics/Common";

// Values are read without writing defaults; one that cannot be read as its
// kind counts as the default.
int ReadInt(TovConfigManager& Config, StringView Key, StringView Name, int Default) {
  // The default serves twice: GetConfigValue receives it for the lookup, and the handler returns
  // it when the stored value does not convert. Exceptions of other kinds pass through to the
  // caller.
  try {
    return TovTypes::VarToInteger(Config.GetConfigValue(Key, Name, Variant(Default), false));
  } catch (const EVariantError&) {
    return Default;
  }
}

bool ReadBool(TovConfigManager& Config, StringView Key, StringView Name, bool Default) {
  try {
    return TovTypes::VarToBoolean(Config.GetConfigValue(Key, Name, Variant(Default), false));
  } catch (const EVariantError&) {
    return Default;
  }
}

// Create is handed on as the last argument of GetConfigValue; GetServiceToken sets it for the
// central server's token, while the other callers leave the tree unchanged.
String ReadText(TovConfigManager& Config, StringView Key, StringView Name, StringView Default, bool Create = false) {
  return TovTypes::VarToStr(Config.GetConfigValue(Key, Name, Variant(Default), Create));
}

// The form in which program names compare: base name, case folded.
String ProgramKey(StringView Path) { return UpperCaseStr(ov::ProgramBaseName(Path)); }

String ThisProgram() { return ProgramKey(TovOrven::GetProgramTechName()); }

// An empty Program matches nothing; without that test it could equal the key of a service whose
// "ServicePath" is blank.
bool NamesProgram(TovConfigManager& Config, const TConfigNode& Service, const String& Program) {
  return !Program.empty() && ProgramKey(ReadText(Config, Service.Key, u"ServicePath", u"")) == Program;
}

TConfigNodes ListServices(TovConfigManager& Config) {
  TConfigNodes services;
  // A failed listing is emptied, so callers handle it like a tree without services and never work
  // on a partial list.
  if (!Config.GetChildNodes(TovServiceRegistry::kServicesKey, services, true)) services.clear();
  return services;
}

// The result points into Services, so the caller must keep that list in a variable for as long as
// it uses the node.
const TConfigNode* FirstNaming(TovConfigManager& Config, const TConfigNodes& Services, const String& Program) {
  for (const TConfigNode& service : Services)
    if (NamesProgram(Config, service, Program)) return &service;
  return nullptr;
}

// Published URLs and the localhost fallback of GetServiceUrl both take their scheme from this one
// setting.
bool UsesTls(TovConfigManager& Config) { return ReadBool(Config, kSslKey, u"Active", false); }

// Calls Visit(instance entry) for every instance of every active service on
// ClusterNode whose "NodeId" names an active central server entry.
template <typename F>
void ForEachClusterInstance(TovConfigManager& Config, const TConfigNodes& Services, int ClusterNode,
                            bool PrepareNodeZero, F Visit) {
  for (const TConfigNode& service : Services) {
    if (!ReadBool(Config, service.Key, u"Active", false)) continue;
    // Instance -1 addresses the entry of the cluster node itself, which holds "NodeId" and
    // "Instances".
    const String node = TovOrven::GetQ9ClusterNodeServicePath(service.Name, ClusterNode, -1);
    // These writes must precede the two reads below, which take up the fresh values. A service
    // without "Instances" gets 1 here, whereas on an unprepared node a missing count means 0 and
    // no visit.
    if (PrepareNodeZero && ClusterNode == 0) {
      Config.SetConfigValue(node, u"NodeId", Variant(0));
      Config.SetConfigValue(node, u"Instances", Variant(ReadInt(Config, service.Key, u"Instances", 1)));
    }
    const int nodeId = ReadInt(Config, node, u"NodeId", 0);
    const int count = ReadInt(Config, node, u"Instances", 0);
    // A server entry without "Active" counts as active, the opposite of the default used for the
    // service above.
    if (!ReadBool(Config, TovOrven::GetQ9ClusterNodePath(nodeId), u"Active", true)) continue;
    // Numbering starts at 0 for node id 0 and at 1 for others: a count of 3 visits 0, 1, 2 or 1,
    // 2, 3. A count of 0 or less visits nothing.
    const int first = nodeId == 0 ? 0 : 1;
    for (int i = first; i < first + count; ++i)
      Visit(TovOrven::GetQ9ClusterNodeServicePath(service.Name, ClusterNode, i));
  }
}

}  // namespace

// Goes through the whole list without stopping at a match, so several nodes naming this program
// each receive the token.
bool TovServiceRegistry::PublishInstanceToken(TovConfigManager& Config, const TIdType& Token, int InstanceId,
                                              int InstancePort, TovConsoleTools* Console) {
  const bool https = UsesTls(Config);
  const bool manualUrls = ReadBool(Config, kCommonKey, u"ManualServiceUrlConfig", false);
  const int clusterNode = TovOrven::GetClusterNode();
  const String program = ThisProgram();
  bool matched = false;
  for (const TConfigNode& service : ListServices(Config)) {
    if (!NamesProgram(Config, service, program)) {
      // A node without a root port cannot be meant by a port.
      const int rootPort = ReadInt(Config, service.Key, u"RootPort", 0);
      // With root port 4050, instance 2 matches on port 4052. The test for 0 matters when
      // InstanceId and InstancePort are both 0: every node lacking a root port would otherwise
      // match.
      if (rootPort <= 0 || rootPort + InstanceId != InstancePort) continue;
      // The entry may belong to another program that shares the port plan:
      // the rule stands, but the operator should know a token was replaced.
      if (Console)
        Console->Log(ovLog_Warning, u"service " + TovConfigManager::DecodeKeyPart(service.Name) +
                                        u" matched by its port " + ov::IntToStr(InstancePort) +
                                        u" only, not by its program: its instance token is replaced");
    }
    matched = true;
    const String entry = TovOrven::GetQ9ClusterNodeServicePath(service.Name, clusterNode, InstanceId);
    Config.SetConfigValue(entry, u"InstanceToken", Variant(Token));
    Config.SetConfigValue(entry, u"InstanceHandle",
                          Variant(static_cast<std::uint32_t>(ov::platform::CurrentProcessId())));
    // When this is skipped, a port and URL already stored stay as they are, which preserves
    // hand-entered URLs.
    if (InstancePort > 0 && !manualUrls) {
      Config.SetConfigValue(entry, u"InstancePort", Variant(InstancePort));
      // The empty host makes BuildUrl insert the machine's DNS name, and the empty URI leaves the
      // result without a final "/"; GetServiceUrl adds that on reading.
      const String url = ov::Utf8ToString(TovNet::BuildUrl(https, u"", InstancePort, u"", {}, ovENC_None));
      Config.SetConfigValue(entry, u"InstanceUrl", Variant(url));
    }
  }
  return matched;
}

bool TovServiceRegistry::PublishReadyState(TovConfigManager& Config, int InstanceId) {
  // Held in a variable because own points into it.
  const TConfigNodes services = ListServices(Config);
  const TConfigNode* own = FirstNaming(Config, services, ThisProgram());
  if (!own) return false;
  Config.SetConfigValue(TovOrven::GetQ9ClusterNodeServicePath(own->Name, TovOrven::GetClusterNode(), InstanceId),
                        u"InstanceReady", Variant(true));
  return true;
}

bool TovServiceRegistry::ResetReadyStates(TovConfigManager& Config, int ClusterNode) {
  ForEachClusterInstance(Config, ListServices(Config), ClusterNode, true, [&](const String& entry) {
    Config.SetConfigValue(entry, u"InstanceReady", Variant(false));
  });
  return true;
}

int TovServiceRegistry::CheckReadyStates(TovConfigManager& Config, int ClusterNode) {
  int waiting = 0;
  ForEachClusterInstance(Config, ListServices(Config), ClusterNode, false, [&](const String& entry) {
    // An instance without a token has not published itself and is not waited for. The token is
    // read only when the ready flag is off.
    if (!ReadBool(Config, entry, u"InstanceReady", false) && !ReadText(Config, entry, u"InstanceToken", u"").empty())
      ++waiting;
  });
  return waiting;
}

String TovServiceRegistry::GetServiceUrl(TovConfigManager& Config, TovQuentarService Service, int ClusterNode,
                                         int InstanceId) {
  String url;
  if (Service == ovESVC_QUENTAR) {
    // InstanceId plays no part for the central server, whose URL belongs to the cluster node.
    url = ReadText(Config, TovOrven::GetQ9ClusterNodePath(ClusterNode), u"InstanceUrl", u"http://localhost:4040");
  } else {
    const TConfigNodes services = ListServices(Config);
    if (const TConfigNode* node = FirstNaming(Config, services, ProgramKey(TovTypes::GetQuentarServiceStr(Service))))
      url = TovNet::CheckRootUrlSuffix(ReadText(Config, TovOrven::GetQ9ClusterNodeServicePath(node->Name, ClusterNode, InstanceId),
                              u"InstanceUrl", u""));
  }
  const int port = TovOrven::GetDefaultServicePort(Service);
  if (url.empty() && port > 0) url = (UsesTls(Config) ? u"https://" : u"http://") + String(u"localhost:") + ov::IntToStr(port) + u"/";
  return url;
}

String TovServiceRegistry::GetServiceToken(TovConfigManager& Config, TovQuentarService Service, int ClusterNode,
                                           int InstanceId) {
  if (Service == ovESVC_QUENTAR)
    return ReadText(Config, TovOrven::GetQ9ClusterNodePath(ClusterNode), u"InstanceToken", u"", true);
  const TConfigNodes services = ListServices(Config);
  const TConfigNode* node = FirstNaming(Config, services, ProgramKey(TovTypes::GetQuentarServiceStr(Service)));
  // Unlike GetServiceUrl there is no fallback: an unlisted service yields an empty token.
  if (!node) return String();
  return ReadText(Config, TovOrven::GetQ9ClusterNodeServicePath(node->Name, ClusterNode, InstanceId),
                  u"InstanceToken", u"");
}

bool TovServiceRegistry::RegisterServiceToChangeEvent(TovConfigManager& Config, StringView ChangeEvent,
                                                      StringView InstanceToken) {
  try {
    // Inside the try block, so that an exception raised while reading the configuration also ends
    // as false with a message.
    const String root = GetServiceUrl(Config, ovESVC_QUENTAR, 0, 0);
    const AnsiString url = TovNet::BuildUrl(
        root, u"ovRegisterToChangeEvent",
        {u"InstanceToken=" + String(InstanceToken), u"EventFlag=" + String(ChangeEvent)}, ovENC_Mega);
    int code = 0;
    // The reply body is dropped; the status code alone decides the result.
    TovIndy::HTTPGet(ov::Utf8ToString(url), code);
    return code == 200;
  } catch (const std::exception& e) {
    Config.SetMessage(ov::Utf8ToString(e.what()));
    return false;
  }
}
