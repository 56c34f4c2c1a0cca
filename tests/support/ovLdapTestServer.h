// Test helper: the throwaway slapd that OV_TEST_LDAP names (see
// scripts/slapd-test.sh), entries of a test's own added to it with ldapadd,
// and a generated directory of many users and groups.
#pragma once

#include <string>

namespace ov::test {

struct LdapTestServer {
  std::string Uri, Host;
  int Port = 0;
  std::string User, Password;        // the read-only directory account
  std::string Admin, AdminPassword;  // may write in every suffix
  std::string BulkBase;              // an empty suffix for entries of a test's own
};

// Raises std::runtime_error when OV_TEST_LDAP is not set or lacks a key: a
// directory test must fail, not pass silently, when its server is missing.
LdapTestServer ReadLdapTestServer();

// Adds the entries of Ldif with ldapadd as the administrator; raises
// std::runtime_error with ldapadd's output when it fails.
void LdapAdd(const LdapTestServer& server, const std::string& ldif);

// An organizational unit OU=<Name>,<BulkBase> holding Users users
// (CN=User<i>, sAMAccountName user<i>, password "Secret-1", primary group
// token 10000) and Groups groups (CN=Group<j>, token 10000 + j), user i being
// a member of group i % Groups. Members come before their groups.
std::string DirectoryLdif(const std::string& ouDn, int users, int groups);

}  // namespace ov::test
