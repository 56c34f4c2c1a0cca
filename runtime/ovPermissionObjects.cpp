#include "runtime/ovPermissionObjects.h"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/text/ovConversion.h"
#include "base/text/ovExceptions.h"
#include "base/text/ovVariantTypes.h"

namespace {

// A stored flag read by the yes-words, whatever type word it was written with.
bool ReadFlag(TovConfigManager& Config, StringView Key, StringView Name, bool Default) {
  const Variant value = Config.GetConfigValue(Key, Name, Variant(Default), false);
  return value.IsEmpty() ? Default : TovConversion::StrToBool(TovTypes::VarToStrExt(value));
}

bool HoldsSessions(TovConfigManager& Config, const TConfigNode& Node) {
  return !ov::ToolboxTrim(TovTypes::VarToStr(Config.GetConfigValue(Node.Key, u"SessionToken", Variant(u""), false)))
              .empty();
}

// Key's node or a node below it holds sessions. Raises when one of them
// cannot be read: a node is never deleted for a value that was not read.
bool SubtreeHoldsSessions(TovConfigManager& Config, StringView Key) {
  TConfigNodes below;
  if (!Config.GetRecursiveChildNodes(Key, below, true, true, false)) throw Exception(Config.Message());
  const auto holds = [&](StringView Node) {
    const Variant token = Config.GetConfigValue(Node, u"SessionToken", Variant(u""), false);
    if (token.IsEmpty()) throw Exception(Config.Message());
    return !ov::ToolboxTrim(TovTypes::VarToStr(token)).empty();
  };
  return holds(Key) || std::any_of(below.begin(), below.end(), [&](const TConfigNode& n) { return holds(n.Key); });
}

// RelKey lies below (or is) Ancestor.
bool IsAtOrBelow(StringView RelKey, StringView Ancestor) {
  return RelKey == Ancestor || (RelKey.size() > Ancestor.size() && RelKey.starts_with(Ancestor) &&
                                RelKey[Ancestor.size()] == u'/');
}

}  // namespace

bool TovPermissionObjects::PublishPermissionObjects(TovConfigManager& Config, StringView SourcePath,
                                                    StringView PermissionObject, bool SingleInstance,
                                                    bool CheckActiveState) {
  const String target = String(kObjectsKey) + u"/" + String(PermissionObject);
  // Listing a missing source would create it empty and so delete every
  // mirrored object: a missing source changes nothing.
  if (!Config.NodeExists(SourcePath, false)) {
    Config.SetMessage(u"source path " + TovConfigManager::Convert2VisKey(SourcePath) + u" not found");
    return false;
  }
  TConfigNodes sources, targets;
  if (!Config.GetRecursiveChildNodes(SourcePath, sources, true, true, false)) return false;
  if (!Config.GetRecursiveChildNodes(target, targets, true, true, false)) return false;
  bool complete = true;

  std::unordered_map<String, bool> active;  // relative key of a source node -> active
  active.reserve(sources.size());
  for (const TConfigNode& source : sources)
    active.emplace(source.RelKey, !CheckActiveState || ReadFlag(Config, source.Key, u"Active", true));

  // Deleting a node deletes everything below it, so a node stays while any
  // node of its subtree holds sessions.
  std::vector<String> withSessions;
  for (const TConfigNode& node : targets)
    if (HoldsSessions(Config, node)) withSessions.push_back(node.RelKey);
  std::vector<String> deleted;
  for (const TConfigNode& node : targets) {
    const auto twin = active.find(node.RelKey);
    if (twin != active.end() && twin->second) continue;
    const auto within = [&](const String& ancestor) { return IsAtOrBelow(node.RelKey, ancestor); };
    if (std::any_of(deleted.begin(), deleted.end(), within)) continue;  // gone with its parent
    if (std::any_of(withSessions.begin(), withSessions.end(),
                    [&](const String& held) { return IsAtOrBelow(held, node.RelKey); }))
      continue;
    // Sessions registered since the listing are looked for again where no
    // one can add any more, inside the deletion.
    bool kept = false;
    if (!Config.DeleteConfigTree(node.Key, [&] { return SubtreeHoldsSessions(Config, node.Key); }, kept)) {
      complete = false;
    } else if (!kept) {
      deleted.push_back(node.RelKey);
    }
  }

  for (const TConfigNode& source : sources) {
    if (!active[source.RelKey]) continue;
    const Variant roles = Config.GetConfigValue(source.Key, u"Roles", Variant(u""), false);
    const Variant single = Config.GetConfigValue(source.Key, u"SingleInstance", Variant(SingleInstance), false);
    const std::pair<String, Variant> values[] = {{u"Roles", roles.IsEmpty() ? Variant(u"") : roles},
                                                 {u"SingleInstance", single.IsEmpty() ? Variant(SingleInstance) : single}};
    if (!Config.SetConfigValues(target + u"/" + source.RelKey, values)) complete = false;
  }
  if (complete) Config.SetMessage(u"");
  return complete;
}
