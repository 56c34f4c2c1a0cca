// The three documents built from the identity model for the HTTP commands:
// the permission objects a user may use ("ovPermissionObjects"), the members
// of a role ("ovRoleMembers") and everything known about one user ("ovUser",
// enhanced). Each is config-string XML in UTF-8.
//
// Locks (the rules are in ovIdentity.h): each takes the data lock for
// reading once, for the whole walk, and the directory manager's InfoLock for
// reading inside it while it reads directory users; a caller must not hold
// the data lock. None raises: a failure is logged ("exception while
// compiling ...") and gives the empty text.
#pragma once

#include "base/text/ovText.h"
#include "service/ovDaemonState.h"

// RootNode: the handler's trimmed visible key ("" for all); the filter is a
// plain prefix test, with case. An empty User gives a document without entries.
AnsiString CompilePermissionObjects(TovDaemonState& State, StringView RootNode, StringView User)
    OV_EXCLUDES(State.Model.DataLock);
// Role in any case and key form; Users, Admins and System select which kinds
// of roles answer. An unknown, locked or unselected role gives no entries.
AnsiString CompileRoleMembers(TovDaemonState& State, StringView Role, bool Users, bool Admins, bool System)
    OV_EXCLUDES(State.Model.DataLock);
// Found: an internal or a directory user of that name exists. The stored
// password digest never appears, whatever the case of its value name.
AnsiString CompileUserInformations(TovDaemonState& State, StringView User, bool& Found)
    OV_EXCLUDES(State.Model.DataLock);
