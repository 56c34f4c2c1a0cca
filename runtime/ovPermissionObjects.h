// TovPermissionObjects: the mirroring of a subtree of object definitions into
// the permission objects of the configuration tree
// ("/orven/Permissions/Objects", which the daemon's identity loader reads).
//
// A method of the repository object, kept here like the service registry so
// that the configuration store needs no runtime layer: it takes that object
// first and otherwise the repository's names and arguments.
//
// Errors follow the repository object: with its RaiseExceptions set a
// database error raises to the caller; otherwise its text stays in the
// object's Message and the mirroring goes on. No lock of its own.
#pragma once

#include "base/text/ovText.h"
#include "config/ovConfigManager.h"

class TovPermissionObjects {
 public:
  TovPermissionObjects() = delete;

  static constexpr StringView kObjectsKey = u"/orven/Permissions/Objects";

  // Mirrors the nodes below SourcePath into kObjectsKey + "/" +
  // PermissionObject (Target). First every node below Target whose relative
  // key names no node below SourcePath (compared exactly), or whose source
  // has "Active" False (tested only with CheckActiveState), is deleted with
  // everything below it (DeleteConfigTree) - unless it or a node below it
  // holds sessions (a non-blank "SessionToken"): those stay, also when the
  // sessions were registered after the listing (they are looked for again
  // inside the deletion, where no one can add any). Then every
  // active source node gets its twin below Target with the source's "Roles"
  // (default empty) and "SingleInstance" (default SingleInstance). A
  // SourcePath that names no node changes nothing (false, Message says so).
  // True when both listings, every deletion and every write succeeded.
  static bool PublishPermissionObjects(TovConfigManager& Config, StringView SourcePath, StringView PermissionObject,
                                       bool SingleInstance, bool CheckActiveState);
};
