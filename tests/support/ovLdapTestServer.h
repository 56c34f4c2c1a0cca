// Test helper: the throwaway slapd that OV_TEST_LDAP names (see
// scripts/slapd-test.sh), entries of a test's own added to it with ldapadd,
// and a generated directory of many users and groups.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/ovHttpTestClient.h"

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

// A slapd of a test's own (scripts/slapd-test.sh on another free port, with
// the same entries), for a test that pauses it: the shared one serves the
// tests that run beside it. Starting takes about a second.
class OwnLdapServer {
 public:
  // With a certificate and its key (PEM files, the key without a password)
  // it speaks TLS after StartTLS. Raises std::runtime_error with the
  // script's output when it cannot start.
  explicit OwnLdapServer(const std::string& tlsCertFile = {}, const std::string& tlsKeyFile = {});
  // Kills it, paused or not, and removes its folder.
  ~OwnLdapServer();
  OwnLdapServer(const OwnLdapServer&) = delete;
  OwnLdapServer& operator=(const OwnLdapServer&) = delete;

  const LdapTestServer& Server() const { return FServer; }
  pid_t Pid() const { return FPid; }

 private:
  LdapTestServer FServer;
  std::string FFolder;
  pid_t FPid = -1;
};

// The server stopped (SIGSTOP) for a scope: connections it has and new ones,
// which the kernel still accepts, hang without an answer. SIGCONT goes on
// every way out of the scope, a failed assertion included.
class PausedLdapServer {
 public:
  explicit PausedLdapServer(const OwnLdapServer& server);
  ~PausedLdapServer() { Resume(); }
  PausedLdapServer(const PausedLdapServer&) = delete;
  PausedLdapServer& operator=(const PausedLdapServer&) = delete;
  // Lets it answer again before the scope ends.
  void Resume();

 private:
  pid_t FPid;
  bool FPaused = true;
};

// A directory on a loopback port that never answers, for tests of what its
// callers do meanwhile. Accepting: the kernel completes every connect, and
// then nothing is read and nothing sent, as by a server that hangs. Full:
// its queue holds a connection of its own, so the kernel drops every other
// connect attempt and a connect never completes.
class SilentLdapServer {
 public:
  enum class Kind { Accepting, Full };
  // Raises std::runtime_error when the listener cannot be set up.
  explicit SilentLdapServer(Kind kind = Kind::Accepting);
  SilentLdapServer(const SilentLdapServer&) = delete;
  SilentLdapServer& operator=(const SilentLdapServer&) = delete;

  std::string Host() const { return "127.0.0.1"; }
  int Port() const { return FPort; }
  // The connections the kernel completed that wait in the queue, ended ones
  // included.
  int Waiting() const;
  // Polls until at least Count connections wait; false after Timeout.
  bool WaitForConnections(int count, std::chrono::milliseconds timeout) const;
  // Takes the next connection, answers its first request with success, as a
  // server that grants StartTLS, and then says nothing more. True once the
  // client has begun its TLS handshake; false when that does not happen
  // within Timeout (at each step).
  bool AnswerStartTls(std::chrono::milliseconds timeout);
  // Closes the listener and the connections it answered: the kernel resets
  // those in its queue and refuses new ones, so whatever waits for it ends.
  void Close();

 private:
  OpenSocket FListener;
  OpenSocket FFiller;
  std::vector<OpenSocket> FAnswered;
  int FPort = 0;
};

}  // namespace ov::test
