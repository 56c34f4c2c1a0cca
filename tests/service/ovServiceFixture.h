// The fixture of the daemon's model tests: a configuration tree on each
// engine, the runtime object, an empty directory manager and a daemon state
// wired to them, with helpers to write identity nodes.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <memory>
#include <utility>

#include "config/ovConfigManager.h"
#include "config/ovConfigManagerFixture.h"
#include "runtime/ovConsoleTools.h"
#include "service/ovDaemonState.h"
#include "service/ovIdentity.h"
#include "service/ovLDAPManager.h"
#include "service/ovServiceSettings.h"
#include "support/ovLdapTestServer.h"

namespace ov::test {

using TValues = std::initializer_list<std::pair<const char16_t*, Variant>>;

template <typename Tag>
class ServiceTest : public ConfigManagerTest<Tag> {
 protected:
  ServiceTest() { Start(); }

  // A fresh daemon on the same tree, as after a restart.
  void Start() {
    State.reset();
    Cm = this->Open();
    Cm->RaiseExceptions = true;
    State = std::make_unique<TovDaemonState>();
    State->ConsoleTools = &Console;
    State->ConfigManager = Cm.get();
    State->LDAPManager = &Directory;
  }

  void Put(StringView key, TValues values) {
    ASSERT_NE(Cm->GetParentTreeId(key, true, false), u"");
    for (const auto& [name, value] : values) ASSERT_TRUE(Cm->SetConfigValue(key, name, value));
  }
  void Object(StringView key, StringView roles, bool single = false) {
    Put(u"/orven/Permissions/Objects" + String(key), {{u"Roles", Variant(roles)}, {u"SingleInstance", Variant(single)}});
  }
  void Role(StringView key, TValues values = {}) {
    Put(u"/orven/Permissions/Roles" + String(key), {{u"Locked", Variant(false)}});
    Put(u"/orven/Permissions/Roles" + String(key), values);
  }
  void User(StringView name, StringView roles, TValues values = {}) {
    Put(u"/orven/Permissions/Users/" + String(name), {{u"Locked", Variant(false)}, {u"Roles", Variant(roles)}});
    Put(u"/orven/Permissions/Users/" + String(name), values);
  }
  // The directory on, reading Domain (a dotted name or a base DN) of the
  // test slapd with its read-only account.
  void PutTestDirectory(const LdapTestServer& server, const std::string& domain) {
    Put(u"/orven/Software/Basics/LDAP", {{u"Active", Variant(true)},
                                         {u"Server", Variant(ov::Utf8ToString(server.Host))},
                                         {u"Port", Variant(server.Port)},
                                         {u"Username", Variant(ov::Utf8ToString(server.User))},
                                         {u"Password", Variant(ov::Utf8ToString(server.Password))},
                                         {u"EncryptPassword", Variant(false)},
                                         {u"DomainContent1", Variant(ov::Utf8ToString(domain))}});
  }
  // Settings as the daemon reads them, then objects, roles and users.
  void LoadAll() {
    LoadServiceConfiguration(*State);
    ASSERT_TRUE(LoadPermissionObjects(*State));
    ASSERT_TRUE(LoadRoles(*State));
    ASSERT_TRUE(LoadUsers(*State));
  }
  String Stored(StringView key, StringView name) {
    return Cm->GetConfigValue(key, name, Variant(u"<none>"), false).AsString();
  }
  // The database refuses every write of the value SessionUser ("disk full"),
  // through any connection; with Node, only that node's (an id).
  void PoisonSessionWrites(ov::platform::DbConnection& db, const std::string& Node = {}) {
    Poison(db, "NEW.KEYNAME = 'SessionUser'" + (Node.empty() ? "" : " AND NEW.PARENTID = '" + Node + "'"));
  }
  void PoisonSessionWrites() { PoisonSessionWrites(this->Raw()); }
  // The database refuses every write of the value SessionHost whose text
  // does not hold Text (a plain word): the writes of one state of an object.
  void PoisonSessionHostsWithout(const std::string& Text) {
    Poison(this->Raw(), "NEW.KEYNAME = 'SessionHost' AND COALESCE(NEW.KEYVALUE, '') NOT LIKE '%" + Text + "%'");
  }
  // The database refuses the writes that the condition Which (on NEW) holds
  // for; once Unpoison has run, another poison may follow.
  void Poison(ov::platform::DbConnection& db, const std::string& which) {
    if (Tag::kEngine == TestEngine::SQLite) {
      for (const char* when : {"INSERT", "UPDATE"})
        db.Exec(std::string("CREATE TRIGGER poison_") + when + " BEFORE " + when + " ON ov_configuration WHEN " +
                which + " BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    } else {
      db.Exec("CREATE OR REPLACE FUNCTION poison() RETURNS trigger AS $$ BEGIN IF " + which +
              " THEN RAISE EXCEPTION 'disk full'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql");
      db.Exec("CREATE TRIGGER poison BEFORE INSERT OR UPDATE ON ov_configuration FOR EACH ROW EXECUTE FUNCTION "
              "poison()");
    }
  }
  void Unpoison() {
    if (Tag::kEngine == TestEngine::SQLite) {
      this->Raw().Exec("DROP TRIGGER poison_INSERT");
      this->Raw().Exec("DROP TRIGGER poison_UPDATE");
    } else {
      this->Raw().Exec("DROP TRIGGER poison ON ov_configuration");
    }
  }

  TovConsoleTools Console;
  TovLDAPManager Directory{&Console};
  std::unique_ptr<TovConfigManager> Cm;
  std::unique_ptr<TovDaemonState> State;
};

}  // namespace ov::test
