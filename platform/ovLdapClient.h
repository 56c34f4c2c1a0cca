// The directory client: one connection to an LDAP server over libldap, simple
// binds, and subtree searches paged with the paged-results control.
//
// Text is UTF-8. Every failure raises LdapError with libldap's text of the
// result code and the server's diagnostic message; passwords never appear in
// it. An LdapConnection serves one thread at a time (REQUIRES: external
// synchronization), except Abort, which any thread may call; different
// connections may be used from different threads at once. A write to a
// socket that Abort shut down or the server closed is an error, never a
// SIGPIPE for the process. The free functions are pure and safe from any
// thread.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct ldap;      // libldap's handle
struct addrinfo;  // one address of a server

namespace ov::platform {

// The one error class of the client.
class LdapError : public std::runtime_error {
 public:
  // Answer: the server answered with an error. TimedOut: it did not answer
  // within the time-out. Local: the client failed without an answer (no
  // connection, a broken one, a request it would not send). Aborted: Abort
  // ended the connection.
  enum class Cause { Answer, TimedOut, Local, Aborted };
  explicit LdapError(const std::string& text, Cause cause = Cause::Answer)
      : std::runtime_error(text), FCause(cause) {}
  Cause Why() const noexcept { return FCause; }

 private:
  Cause FCause;
};

struct LdapSettings {
  std::string Server;  // host name or address; empty: the defaults of the system's ldap.conf
  int Port = 0;        // below 1: the scheme's default port
  bool StartTls = false;
  // Seconds; 0 waits without limit. The connect time-out holds for the
  // connect to each address and for the TLS handshake, the operation
  // time-out for each request (a bind, a page of a search) on its own.
  int ConnectTimeoutSeconds = 60;
  int OperationTimeoutSeconds = 600;
};

// "ldap://Server:Port/" ("ldap://Server/" for a port below 1); empty for an
// empty Server.
std::string LdapUri(const LdapSettings& settings);

// Escapes a value for the inside of a search filter (RFC 4515): "*", "(",
// ")", "\" and NUL become "\2a", "\28", "\29", "\5c" and "\00".
std::string EscapeFilterValue(std::string_view value);

// A distinguished name in the form a domain controller writes it: attribute
// types upper-cased, special characters of values escaped with "\" and the
// character itself (CN=Sales\, East,DC=a), where servers such as slapd send
// "cn=Sales\2C East,dc=a". A name libldap cannot parse, or that holds a
// value in "#" form, comes back unchanged.
std::string NormalizeDn(std::string_view dn);

// One search result entry.
class LdapEntry {
 public:
  std::string Dn;     // normalized (NormalizeDn)
  std::string RawDn;  // as the server sent it
  // Values by lower-cased attribute name, filed under every name the
  // server's schema gives the type (slapd answers "streetAddress" as
  // "street"), so that an attribute is found by the name it was asked for.
  std::map<std::string, std::vector<std::string>, std::less<>> Values;

  // The first value of Name (without regard to case), or empty.
  // "distinguishedName" gives Dn when the entry holds no such attribute.
  std::string Value(std::string_view name) const;
};

class LdapConnection {
 public:
  // Takes the settings; nothing reaches the network before Connect.
  explicit LdapConnection(const LdapSettings& settings);
  // Closes the connection. REQUIRES: no call under way on it.
  ~LdapConnection();
  LdapConnection(const LdapConnection&) = delete;
  LdapConnection& operator=(const LdapConnection&) = delete;

  // Opens the connection (LDAPv3, no referral chasing), trying each address
  // of the server in turn, and runs StartTLS when asked. Raises LdapError
  // when the server cannot be reached or refuses TLS, and when called twice;
  // a connect, or a TLS handshake, that ran into the connect time-out raises
  // with Cause::TimedOut. After a failure the connection stays closed: no
  // later call sends anything (a password least of all) without the TLS
  // that was asked for.
  void Connect();

  // Simple bind. An empty password raises without asking the server, since
  // the server would take it as an anonymous bind and accept it. Raises
  // before Connect.
  void Bind(std::string_view dn, std::string_view password);

  // Searches the subtree below Base with Filter and calls OnEntry for every
  // entry, in the server's order. PageSize above 0 pages the search with the
  // paged-results control (not critical: a server without paging answers in
  // one piece); SizeLimit above 0 stops after that many entries without
  // error. Raises LdapError on a failed search and before Connect; an
  // exception of OnEntry passes through.
  void Search(const std::string& base, const std::string& filter, const std::vector<std::string>& attributes,
              int pageSize, const std::function<void(const LdapEntry&)>& onEntry, int sizeLimit = 0);

  // Shuts the connection's socket down, so that a call under way on another
  // thread returns at once and every later call fails, with Cause::Aborted.
  // It reaches a Connect under way from the moment its socket exists,
  // through the connect and StartTLS (for the defaults of ldap.conf, where
  // libldap connects, once the connect is done); before that Connect fails
  // at its next step. Safe from any thread while the connection exists;
  // never blocks.
  void Abort() noexcept;

 private:
  void ConnectToServer(const std::string& uri);
  void ConnectByDefaults();
  void StartTls();
  int ConnectTo(const ::addrinfo& address, bool& timedOut, std::string& reason);
  // Makes Socket the one Abort shuts down; false once aborted.
  bool Publish(int socket);
  void Unpublish();
  bool Aborted() const;
  void Close() noexcept;
  void RequireConnected(std::string_view what) const;
  void LoadAliases();
  [[noreturn]] void Fail(int code, std::string_view what) const;

  const LdapSettings FSettings;
  ::ldap* FLd = nullptr;
  mutable std::mutex FAbortLock;  // guards FSocket and FAborted
  // The connection's socket from its creation on; Connect closes it when an
  // address fails, libldap in the destructor once it holds it.
  int FSocket = -1;
  bool FAborted = false;
  bool FAliasesLoaded = false;
  // Lower-cased attribute name -> every lower-cased name of its type, from
  // the server's schema; empty when the schema cannot be read.
  std::map<std::string, std::vector<std::string>, std::less<>> FAliases;
};

}  // namespace ov::platform
