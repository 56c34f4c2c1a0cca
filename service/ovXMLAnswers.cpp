/*
 * Compiles three answer documents from the daemon's memory: the permission objects a user may
 * reach, the members of a role, and what is known of one user. Each public function runs its work
 * inside Compile, gathers entries in a TovConfigTools document and returns the built text. The
 * identity model is read under DataLock held for reading; directory users and groups are read
 * under the directory manager's InfoLock, taken while DataLock is already held, and that order
 * must be kept. The functions change nothing in the model or the directory.
 */
#include "service/ovXMLAnswers.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "base/system/ovToolsEvo2.h"
#include "base/text/ovStringList.h"
#include "base/text/ovStrings.h"
#include "base/text/ovTypes.h"
#include "config/ovConfigTools.h"
#include "runtime/ovConsoleTools.h"
#include "service/ovAuthentication.h"
#include "service/ovDaemonState.h"
#include "service/ovIdentity.h"
#include "service/ovLDAPManager.h"

namespace {

// Runs Build and returns its text. A std::exception ends here as a log line and an empty answer,
// so callers of the three functions below see no such exception. An unknown name is no failure: it
// still goes through BuiltConfigString.
template <typename Body>
AnsiString Compile(TovDaemonState& State, StringView What, Body&& Build) {
  try {
    return Build();
  } catch (const std::exception& e) {
    // Callers ask at will, and the message may quote what they asked for.
    State.LogCallerCaused(ov::TovCallerLine::ServerError, ovLog_Error,
                          u"exception while compiling " + String(What) + u" (" +
                              ov::CallerText(ov::ExceptionText(e)) + u")");
    return {};
  }
}

// Calls Each(user) for every directory user in the first group that the
// role mapping LDAPRole names. REQUIRES: the manager's InfoLock held.
template <typename Visit>
void ForEachGroupMember(const TovLDAPManager& Directory, StringView LDAPRole, Visit&& Each) {
  const auto& groups = Directory.ovLDAPGroups;
  const auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const TovLDAPGroup& g) { return TovLDAPManager::MapsRole(g, LDAPRole); });
  if (group == groups.end()) return;
  // MemberOf holds positions in ovLDAPGroups, not keys: for a group at position 2, the users whose
  // MemberOf contains 2 are visited. The position is valid only while the InfoLock is held.
  const auto index = static_cast<std::int32_t>(group - groups.begin());
  for (const TovLDAPUser& user : Directory.ovLDAPUsers)
    if (std::find(user.MemberOf.begin(), user.MemberOf.end(), index) != user.MemberOf.end()) Each(user);
}

// Default covers both an empty value and one that cannot be converted, so a single malformed
// property does not cost the caller the whole answer.
bool AsBooleanOr(const Variant& Value, bool Default) {
  try {
    return Value.IsEmpty() ? Default : Value.AsBoolean();
  } catch (const std::exception&) {
    return Default;
  }
}

String JoinComma(const TStringList& List) {
  String text;
  for (int i = 0; i < List.Count(); ++i) {
    if (i > 0) text += u',';
    text += List[i];
  }
  return text;
}

}  // namespace

AnsiString CompilePermissionObjects(TovDaemonState& State, StringView RootNode, StringView User) {
  return Compile(State, u"permission objects", [&] {
    const String user = ov::UnicodeTrim(User);
    TovConfigTools doc;
    if (!user.empty()) {
      int count = 0;
      {
        // The inner braces release the lock before the count is logged and the text built. The
        // permission object lives within the same hold, so the roles it resolved and the objects
        // it judges belong to one state of the model.
        TovReadLock lock(State.Model.DataLock);
        // The user and his roles are resolved once, not once per object.
        const TovObjectPermission permission(State, user);
        for (const TovPermissionObject& object : State.Model.PermissionObjects) {
          // RootNode is compared as a plain, case-sensitive prefix of the key; an empty RootNode
          // lets every active object through to the permission test.
          if (!object.Active || !object.Key.starts_with(RootNode) || !permission.Permits(object)) continue;
          ++count;
          doc.AddConfigParam(u"Node", Variant(object.Key), false, false);
        }
      }
      State.LogCallerCaused(ov::TovCallerLine::Lookup, ovLog_Info,
                            ov::IntToStr(count) + u" object" + TovStrings::SpsW(count) + u" compiled");
    }
    return doc.BuiltConfigString(u"ovPermissionObjects", false, false, false);
  });
}

AnsiString CompileRoleMembers(TovDaemonState& State, StringView Role, bool Users, bool Admins, bool System) {
  return Compile(State, u"role members", [&] {
    // The role is looked up, and compared with the users' role lists, in the form Convert2VisKey
    // gives it, not as the caller typed it.
    const String role = TovConfigManager::Convert2VisKey(ov::UnicodeTrim(Role));
    TovConfigTools doc;
    const TovIdentityModel& model = State.Model;
    TovReadLock lock(model.DataLock);
    // The index, and the reference taken from it below, hold only while DataLock is held. A
    // negative index means no such role, which yields a document without users.
    const int r = model.FindRoleLocked(role);
    if (!role.empty() && r >= 0) {
      const TovRole& found = model.RoleTable()[static_cast<std::size_t>(r)];
      // The flags select kinds of role, not kinds of user. For an admin role asked with only Users
      // set, the terms are false, false and (true and not true), so no member is listed. A role
      // that is both admin and system qualifies by either flag.
      const bool qualifies = (Admins && found.Admin) || (System && found.System) ||
                             (Users && !found.Admin && !found.System);
      if (qualifies) {
        const auto add = [&](StringView Name, StringView Mail, StringView Origin) {
          const int i = doc.AddConfigParam(u"User", Variant(Name), false, false);
          doc.AddAttribute(i, u"eMail", Variant(Mail));
          doc.AddAttribute(i, u"Origin", Variant(Origin));
        };
        for (const TovUser& user : model.UserTable())
          if (user.Active && ov::RoleListHasEntry(user.RolesStr, role)) add(user.Name, user.eMail, u"internal");
        if (!found.LDAPRole.empty() && State.LDAPManager) {
          std::shared_lock info(State.LDAPManager->InfoLock);
          ForEachGroupMember(*State.LDAPManager, found.LDAPRole,
                             [&](const TovLDAPUser& user) { add(user.UserPrincipalName, user.Mail, u"ldap"); });
        }
      }
    }
    return doc.BuiltConfigString(u"ovRoleMembers", false, false, false);
  });
}

AnsiString CompileUserInformations(TovDaemonState& State, StringView User, bool& Found) {
  // Set before Compile, so a failure ahead of any match leaves it false. It turns true when the
  // user is known to the internal table, the active directory, or both.
  Found = false;
  return Compile(State, u"user informations", [&] {
    const String user = ov::UnicodeTrim(User);
    TovConfigTools doc;
    // Names must stay single here: defaults are added first, and the same names are added again
    // once the real values are known.
    doc.AllowMultiParams = false;
    const auto add = [&](StringView Name, const Variant& Value) { doc.AddConfigParam(Name, Value, false, false); };
    add(u"User", Variant(user));
    // These defaults give the answer the same basic entries for an empty or unknown user as for a
    // known one.
    for (StringView name : {u"Roles", u"BossOfRoles", u"BossOfUsers"}) add(name, Variant(u""));
    for (StringView name : {u"Administrator", u"LimitedAdmin", u"System"}) add(name, Variant(false));
    if (!user.empty()) {
      const TovIdentityModel& model = State.Model;
      TovReadLock lock(model.DataLock);
      TovLDAPManager* directory = State.LDAPManager;
      String roles;
      const int u = model.FindUserLocked(user);
      if (u >= 0) {
        Found = true;
        const TovUser& internal = model.UserTable()[static_cast<std::size_t>(u)];
        roles = internal.RolesStr;
        String bossRoles;
        TStringList names;
        // Sorted with duplicates ignored, so a person who belongs to two of the boss's roles, or
        // is found both internally and in the directory under the same name, is listed once.
        names.SetSorted(true);
        names.SetDuplicates(dupIgnore);
        for (std::size_t k = 0; k < internal.BossOfRoles.size(); ++k) {
          const String& b = internal.BossOfRoles[k];
          if (k > 0) bossRoles += u',';
          bossRoles += b;
          for (const TovUser& w : model.UserTable())
            if (w.Active && &w != &internal && std::find(w.Roles.begin(), w.Roles.end(), b) != w.Roles.end())
              names.Add(w.Name);
          // Without a directory only the internal members of this role count. With one, InfoLock
          // is taken anew for each role and released at the end of the turn, before the directory
          // block further down takes it again.
          if (!directory) continue;
          std::shared_lock info(directory->InfoLock);
          for (const TovRole& role : model.RoleTable())
            if (role.Active && role.KeyName == b && !role.LDAPRole.empty())
              ForEachGroupMember(*directory, role.LDAPRole, [&](const TovLDAPUser& l) { names.Add(l.UserPrincipalName); });
        }
        add(u"User", Variant(internal.Name));
        add(u"Roles", Variant(roles));
        add(u"BossOfRoles", Variant(bossRoles));
        add(u"BossOfUsers", Variant(JoinComma(names)));
        add(u"eMail", Variant(internal.eMail));
        add(u"Key", Variant(internal.Key));
        add(u"Locked", Variant(internal.Locked));
        // The digest stays inside, whatever the case of its value name.
        for (const TProperty& p : internal.Properties)
          if (p.SORTL != u"PASSWORD") add(p.Name, p.Value);
      }
      if (directory && State.Settings()->LDAPActive) {
        // Held to the end of this block, because l refers into ovLDAPUsers and its MemberOf
        // numbers are positions in ovLDAPGroups.
        std::shared_lock info(directory->InfoLock);
        const int d = directory->GetUserIntId(user, false);
        if (d >= 0) {
          Found = true;
          const TovLDAPUser& l = directory->ovLDAPUsers[static_cast<std::size_t>(d)];
          const std::pair<StringView, const String*> fields[] = {
              {u"LDAPKey", &l.Key},
              {u"LDAPDistinguishedName", &l.DistinguishedName},
              {u"LDAPDisplayName", &l.DisplayName},
              {u"LDAPDescription", &l.Description},
              {u"LDAPMail", &l.Mail},
              {u"LDAPSAMAccountName", &l.SAMAccountName},
              {u"LDAPUserPrincipalName", &l.UserPrincipalName},
              {u"LDAPCountry", &l.Country},
              {u"LDAPCompany", &l.Company},
              {u"LDAPDepartment", &l.Department},
              {u"LDAPHomephone", &l.Homephone},
              {u"LDAPMobilephone", &l.Mobilephone},
              {u"LDAPOfficephone", &l.Officephone},
              {u"LDAPPostalCode", &l.PostalCode},
              {u"LDAPState", &l.State},
              {u"LDAPStreetAddress", &l.StreetAddress},
              {u"LDAPLocation", &l.Location},
              {u"LDAPBoss", &l.Boss}};
          for (const auto& [name, value] : fields) add(name, Variant(*value));
          // Gives null for a position outside the group table; both loops below skip such an
          // entry.
          const auto groupOf = [&](std::int32_t g) -> const TovLDAPGroup* {
            if (g < 0 || static_cast<std::size_t>(g) >= directory->ovLDAPGroups.size()) return nullptr;
            return &directory->ovLDAPGroups[static_cast<std::size_t>(g)];
          };
          // A user may be in several groups, each needing its own LDAPMemberOf entry. The switch
          // goes back right after, since the later adds rely on single names.
          doc.AllowMultiParams = true;
          for (const std::int32_t g : l.MemberOf)
            if (const TovLDAPGroup* group = groupOf(g)) add(u"LDAPMemberOf", Variant(group->Key));
          doc.AllowMultiParams = false;
          for (const TovRole& role : model.RoleTable()) {
            if (role.Locked || role.KeyName.empty()) continue;
            // The check runs against the growing list, so a role already held internally, or
            // mapped by two of the user's groups, is not appended again.
            for (const std::int32_t g : l.MemberOf) {
              const TovLDAPGroup* group = groupOf(g);
              if (group && TovLDAPManager::MapsRole(*group, role.LDAPRole) &&
                  !ov::RoleListHasEntry(roles, role.KeyName))
                roles += role.KeyName + u",";
            }
          }
          if (!roles.empty()) roles.pop_back();
          add(u"Roles", Variant(roles));
        }
      }
      bool admin = false, limited = false;
      int count = 0, systemCount = 0;
      // Works on the merged list of internal and directory roles, so roles gained through a group
      // bring their flags and properties too. Locked roles count for nothing.
      for (const TovRole& role : model.RoleTable()) {
        if (role.Locked || !ov::RoleListHasEntry(roles, role.KeyName)) continue;
        ++count;
        admin = admin || role.Admin;
        limited = limited || role.LimitedAdmin;
        if (role.System) ++systemCount;
        for (const TProperty& p : role.Properties) {
          // A property not yet present is taken over, and an admin role's value replaces the
          // present one. From other roles only booleans combine: false from the user and true from
          // a role give true, while a present text or number stays.
          if (doc.ConfigParamExists(p.Name) && !role.Admin) {
            // Boolean properties are or-ed across the user and his roles.
            if (TovTypes::GetVarTypeFromStr(p.DataType, varEmpty) == varBoolean)
              add(p.Name, Variant(AsBooleanOr(p.Value, false) || AsBooleanOr(doc.GetConfigParam(p.Name), false)));
          } else {
            add(p.Name, p.Value);
          }
        }
      }
      // Fills in the role properties that neither the user nor his roles supplied. Text types get
      // an empty string instead of the definition's own value; other types get that value.
      for (const TProperty& q : model.RoleProperties()) {
        if (doc.ConfigParamExists(q.Name)) continue;
        const String type = UpperCaseStr(ov::ToolboxTrim(q.DataType));
        add(q.Name, type == u"UCS2STR" || type == u"STRING" ? Variant(u"") : q.Value);
      }
      // Added last, so they replace the defaults and any property that shares one of these names.
      add(u"Administrator", Variant(admin));
      add(u"LimitedAdmin", Variant(limited));
      // System needs every counted role to be a system role: two roles with one system role give
      // false, and so does having no role at all.
      add(u"System", Variant(count > 0 && systemCount == count));
    }
    return doc.BuiltConfigString(u"ovUser", false, true, false);
  });
}
