/*
 * Opens an LDAP connection with libldap, optionally secures it with StartTLS, authenticates on it
 * and runs paged subtree searches, handing entries to a callback one at a time. Control runs from
 * Connect, which either opens its own socket and gives it to libldap or lets libldap pick the
 * default server, through Bind to Search; Close releases the handle. Another thread may call Abort
 * meanwhile: it shares FSocket and FAborted with the working thread under FAbortLock, and shutting
 * the socket down makes the blocked call return. The handle FLd itself has no lock, so the other
 * calls belong to one thread at a time. Failures surface as LdapError, whose cause tells an abort,
 * a time-out, a server's answer and a local problem apart.
 */
#include "platform/ovLdapClient.h"

#include <fcntl.h>
#include <ldap.h>
#include <ldap_schema.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openldap.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <system_error>

namespace ov::platform {

namespace {

std::string LowerAscii(std::string_view s) {
  std::string r(s);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes of UTF-8 text have where char is signed.
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

struct MessageFree {
  void operator()(LDAPMessage* m) const { ldap_msgfree(m); }
};
using MessagePtr = std::unique_ptr<LDAPMessage, MessageFree>;

// For the null-terminated arrays that ldap_parse_result returns: frees the array together with its
// controls, whereas ControlFree below frees a single control made for a request.
struct ControlsFree {
  void operator()(LDAPControl** c) const { ldap_controls_free(c); }
};
using ControlsPtr = std::unique_ptr<LDAPControl*, ControlsFree>;

struct ControlFree {
  void operator()(LDAPControl* c) const { ldap_control_free(c); }
};
using ControlPtr = std::unique_ptr<LDAPControl, ControlFree>;

struct MemFree {
  void operator()(char* p) const { ldap_memfree(p); }
};
using LdapText = std::unique_ptr<char, MemFree>;

// A cookie of the paged-results control, freed with libldap's allocator.
struct Cookie {
  // Empty at the start, which Search takes to mean that no page has been fetched yet.
  berval Value{0, nullptr};
  ~Cookie() { ber_memfree(Value.bv_val); }
  void Clear() {
    ber_memfree(Value.bv_val);
    Value = {0, nullptr};
  }
};

struct UrlFree {
  void operator()(LDAPURLDesc* u) const { ldap_free_urldesc(u); }
};
using UrlPtr = std::unique_ptr<LDAPURLDesc, UrlFree>;

struct AddressesFree {
  void operator()(addrinfo* a) const { ::freeaddrinfo(a); }
};
using AddressesPtr = std::unique_ptr<addrinfo, AddressesFree>;

timeval Seconds(int s) { return timeval{s, 0}; }

std::string ErrnoText(int error) { return std::error_code(error, std::generic_category()).message(); }

// The options every connection gets, before or after its connect.
void Configure(LDAP* ld, const LdapSettings& settings) {
  // Version 3 is a precondition for StartTLS and for the paged-results control. Referrals are
  // switched off so that libldap does not follow an answer to other servers by itself. A time-out
  // of 0 or less leaves the matching option unset.
  const int version = LDAP_VERSION3;
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  if (settings.ConnectTimeoutSeconds > 0) {
    const timeval t = Seconds(settings.ConnectTimeoutSeconds);
    ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &t);
  }
  if (settings.OperationTimeoutSeconds > 0) {
    const timeval t = Seconds(settings.OperationTimeoutSeconds);
    ldap_set_option(ld, LDAP_OPT_TIMEOUT, &t);
  }
}

// A connect that reached no server, and why.
LdapError Unreachable(const std::string& why, LdapError::Cause cause = LdapError::Cause::Local) {
  return LdapError("connect: " + std::string(ldap_err2string(LDAP_SERVER_DOWN)) + " (" + why + ")", cause);
}

LdapError ConnectTimeout(const LdapSettings& settings) {
  return Unreachable("no connection within " + std::to_string(settings.ConnectTimeoutSeconds) + " s",
                     LdapError::Cause::TimedOut);
}

LdapError AbortedError(std::string_view what) {
  return LdapError(std::string(what) + ": connection aborted", LdapError::Cause::Aborted);
}

// Holds back the SIGPIPE of a write to a socket that Abort shut down (or
// the server closed) for a scope on this thread, and takes it at the end:
// libldap writes with write(), and a host that does not ignore the signal
// would die of it. A thread that blocks SIGPIPE itself keeps its own.
class PipeSignalHeld {
 public:
  PipeSignalHeld() {
    sigemptyset(&FPipe);
    sigaddset(&FPipe, SIGPIPE);
    // FHeld is true only when this object did the blocking. If SIGPIPE was already blocked, the
    // destructor must neither take a pending signal nor change the mask, and this also lets scopes
    // nest, as when Connect calls Close.
    FHeld = ::pthread_sigmask(SIG_BLOCK, &FPipe, &FBefore) == 0 && !sigismember(&FBefore, SIGPIPE);
  }
  ~PipeSignalHeld() {
    if (!FHeld) return;
    // A zero time-out makes sigtimedwait poll rather than wait. Pending SIGPIPEs must be taken
    // before the old mask comes back, since unblocking with one still pending would deliver it at
    // once.
    const timespec now{0, 0};
    while (::sigtimedwait(&FPipe, nullptr, &now) == SIGPIPE) {
    }
    ::pthread_sigmask(SIG_SETMASK, &FBefore, nullptr);
  }
  // A copy would restore the signal mask a second time, so copying is ruled out.
  PipeSignalHeld(const PipeSignalHeld&) = delete;
  PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

 private:
  sigset_t FPipe, FBefore;
  bool FHeld = false;
};

// Waits for a non-blocking connect to end: 0 when connected, else the
// error; ETIMEDOUT, with TimedOut set, after Seconds (0: no limit). An
// Abort's shutdown ends the wait at once.
int AwaitConnect(int socket, int seconds, bool& timedOut) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  pollfd p{socket, POLLOUT, 0};
  for (;;) {
    int wait = -1;
    if (seconds > 0) {
      // Rounded up to whole milliseconds: with 0.3 ms left, rounding down would give 0 and report
      // a time-out too early. The remainder is worked out afresh on each pass from the fixed
      // deadline, so interruptions by signals do not lengthen the wait.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        timedOut = true;
        return ETIMEDOUT;
      }
      wait = static_cast<int>(left);
    }
    const int ready = ::poll(&p, 1, wait);
    if (ready > 0) break;
    if (ready < 0 && errno != EINTR) return errno;
  }
  // poll also reports a socket as ready when its connect failed, so the outcome has to be read
  // from SO_ERROR; 0 there means no error.
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

// RFC 4514 escapes, with "\" and the character as domain controllers write them.
std::string EscapeDnValue(std::string_view v) {
  std::string r;
  r.reserve(v.size() + 4);
  for (std::size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    if (c == '\0') {
      r += "\\00";
      continue;
    }
    const bool special = c == ',' || c == '+' || c == '"' || c == '\\' || c == '<' || c == '>' || c == ';' ||
                         (i == 0 && (c == '#' || c == ' ')) || (i + 1 == v.size() && c == ' ');
    if (special) r += '\\';
    r += c;
  }
  return r;
}

}  // namespace

std::string LdapUri(const LdapSettings& settings) {
  if (settings.Server.empty()) return {};
  std::string uri = "ldap://";
  uri.append(settings.Server);
  if (settings.Port >= 1) uri.append(":").append(std::to_string(settings.Port));
  return uri.append("/");
}

// Replaces the characters that have a meaning in a filter by a backslash and two hex digits:
// "a*(b)" becomes "a\2a\28b\29". It is meant for a single value before it goes into a filter, not
// for a whole filter, whose own brackets it would escape; Search sends its filter as given.
std::string EscapeFilterValue(std::string_view value) {
  std::string r;
  r.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '*':
        r += "\\2a";
        break;
      case '(':
        r += "\\28";
        break;
      case ')':
        r += "\\29";
        break;
      case '\\':
        r += "\\5c";
        break;
      case '\0':
        r += "\\00";
        break;
      default:
        r += c;
    }
  }
  return r;
}

// Brings a DN into one spelling by parsing it and writing it anew: attribute types in upper case,
// no optional spaces around separators, and values decoded and escaped again by EscapeDnValue.
// "cn=Doe\2C John, dc=example" becomes "CN=Doe\, John,DC=example". The case of values is kept, so
// two results that differ only there still compare as different. Text that does not parse is
// returned unchanged.
std::string NormalizeDn(std::string_view dn) {
  const std::string text(dn);
  LDAPDN parsed = nullptr;
  if (ldap_str2dn(text.c_str(), &parsed, LDAP_DN_FORMAT_LDAPV3) != LDAP_SUCCESS) return text;
  std::string r;
  bool ok = true;
  for (int i = 0; parsed && parsed[i] && ok; ++i) {
    if (i > 0) r += ',';
    for (int j = 0; parsed[i][j]; ++j) {
      const LDAPAVA* ava = parsed[i][j];
      // A value in binary form cannot be written back as plain text, so the whole DN is given up
      // and the input returned; a half-converted DN would match neither spelling.
      if (ava->la_flags & LDAP_AVA_BINARY) {
        ok = false;
        break;
      }
      // Several attribute-value pairs in one RDN are joined by "+", while the comma above
      // separates RDNs.
      if (j > 0) r += '+';
      for (ber_len_t k = 0; k < ava->la_attr.bv_len; ++k)
        r += static_cast<char>(std::toupper(static_cast<unsigned char>(ava->la_attr.bv_val[k])));
      r += '=';
      r += EscapeDnValue(std::string_view(ava->la_value.bv_val, ava->la_value.bv_len));
    }
  }
  ldap_dnfree(parsed);
  return ok ? r : text;
}

// Looks the name up in lower case, the form in which Search stores its keys, and returns the first
// value. An empty result can mean a missing attribute or an empty value. The DN stands in for
// "distinguishedName" when the entry carries no such attribute, so callers can ask for it like the
// others.
std::string LdapEntry::Value(std::string_view name) const {
  const std::string key = LowerAscii(name);
  auto it = Values.find(key);
  if (it != Values.end() && !it->second.empty()) return it->second.front();
  if (key == "distinguishedname") return Dn;
  return {};
}

LdapConnection::LdapConnection(const LdapSettings& settings) : FSettings(settings) {}

LdapConnection::~LdapConnection() { Close(); }

// Takes the socket away from Abort before libldap closes it; in the other order Abort could shut
// down an unrelated file that had been given the same number. A second call finds FLd null and
// does nothing. FAborted is left as it is, so an aborted connection stays aborted. The signal
// guard covers the unbind message written to a socket that may be shut down.
void LdapConnection::Close() noexcept {
  const PipeSignalHeld held;
  {
    const std::lock_guard lock(FAbortLock);
    FSocket = -1;
  }
  if (FLd) ldap_unbind_ext_s(FLd, nullptr, nullptr);
  FLd = nullptr;
}

void LdapConnection::Connect() {
  // Thrown outside the try block below, so that a mistaken second Connect does not close the
  // connection that is already open.
  if (FLd) throw LdapError("connect: already connected", LdapError::Cause::Local);
  const PipeSignalHeld held;
  // libldap sets up its global options on first use without a lock; two
  // threads opening their first connections at once would race in there.
  static std::once_flag globalsReady;
  std::call_once(globalsReady, [] {
    int level = 0;
    // Reading a global option is enough to make libldap initialise itself; the level read is not
    // used.
    ldap_get_option(nullptr, LDAP_OPT_DEBUG_LEVEL, &level);
  });
  try {
    const std::string uri = LdapUri(FSettings);
    if (uri.empty()) {
      ConnectByDefaults();
    } else {
      ConnectToServer(uri);
    }
    // Runs before Connect returns, so a later Bind sends its password over TLS when StartTls is
    // set. A failure here fails the whole Connect instead of leaving an unencrypted connection
    // open.
    if (FSettings.StartTls) StartTls();
  } catch (...) {
    // Whichever step failed, the handle and the published socket are given up here, so the steps
    // may throw with FLd set and a failed object can be connected again unless it was aborted.
    Close();
    throw;
  }
}

void LdapConnection::StartTls() {
  // libldap bounds the TLS handshake by the connect time-out only in its
  // asynchronous mode, on a socket that does not block; else a server that
  // answers StartTLS and then stays silent holds it spinning on the socket.
  int socket = -1;
  // Without a connect time-out, or when libldap gives no descriptor, flags stays at -1 and the
  // handshake runs with the socket as it is.
  const bool bounded = FSettings.ConnectTimeoutSeconds > 0 &&
                       ldap_get_option(FLd, LDAP_OPT_DESC, &socket) == LDAP_OPT_SUCCESS && socket >= 0;
  const int flags = bounded ? ::fcntl(socket, F_GETFL) : -1;
  if (flags >= 0) {
    ldap_set_option(FLd, LDAP_OPT_CONNECT_ASYNC, LDAP_OPT_ON);
    ::fcntl(socket, F_SETFL, flags | O_NONBLOCK);
  }
  const int rc = ldap_start_tls_s(FLd, nullptr, nullptr);
  // Undone on success and failure alike, because the later calls rely on a blocking socket.
  if (flags >= 0) {
    ::fcntl(socket, F_SETFL, flags);
    ldap_set_option(FLd, LDAP_OPT_CONNECT_ASYNC, LDAP_OPT_OFF);
  }
  if (rc != LDAP_SUCCESS) Fail(rc, "StartTLS");
}

// Resolves the host and tries its addresses in the order given until one connects, then hands that
// socket to libldap. The connect time-out applies to each address, not to the whole: three silent
// addresses at 5 s can take 15 s, and name resolution comes on top.
void LdapConnection::ConnectToServer(const std::string& uri) {
  LDAPURLDesc* parsed = nullptr;
  if (ldap_url_parse(uri.c_str(), &parsed) != LDAP_URL_SUCCESS || !parsed)
    throw LdapError("cannot open " + uri + " (not a server address)", LdapError::Cause::Local);
  const UrlPtr url(parsed);
  if (Aborted()) throw AbortedError("connect");
  // Our own socket, not libldap's connect, so that Abort reaches the connect
  // too: libldap would show its socket only once connected.
  const std::string host = url->lud_host && *url->lud_host ? url->lud_host : "localhost";
  const std::string port = std::to_string(url->lud_port > 0 ? url->lud_port : LDAP_PORT);
  addrinfo hints{};
  // Both IPv4 and IPv6 addresses are wanted; naming the socket type keeps the same address from
  // being listed once per type.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int gai = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (gai != 0) throw Unreachable(::gai_strerror(gai));
  const AddressesPtr addresses(found);
  bool timedOut = false;
  std::string reason = "no address";
  for (const addrinfo* a = found; a; a = a->ai_next) {
    const int socket = ConnectTo(*a, timedOut, reason);
    if (socket < 0) continue;
    // On success the socket belongs to the handle and ldap_unbind_ext_s closes it. On failure it
    // is still ours, so it is withdrawn from Abort and closed here.
    const int rc = ldap_init_fd(socket, LDAP_PROTO_TCP, uri.c_str(), &FLd);
    if (rc != LDAP_SUCCESS || !FLd) {
      Unpublish();
      ::close(socket);
      FLd = nullptr;
      throw LdapError("cannot open " + uri + " (" + ldap_err2string(rc) + ")", LdapError::Cause::Local);
    }
    Configure(FLd, FSettings);
    return;
  }
  // One address that timed out is enough to report a time-out, even if others were refused;
  // otherwise the reason of the last address tried is given.
  if (timedOut) throw ConnectTimeout(FSettings);
  throw Unreachable(reason);
}

// Returns a connected, blocking socket that stays published for Abort, or -1 with the reason so
// that the caller can try the next address. An abort is thrown instead, since trying further
// addresses would be pointless.
int LdapConnection::ConnectTo(const addrinfo& address, bool& timedOut, std::string& reason) {
  const int socket = ::socket(address.ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (socket < 0) {
    reason = ErrnoText(errno);
    return -1;
  }
  // Published before the connect starts, so that Abort can end the wait in AwaitConnect.
  if (!Publish(socket)) {
    ::close(socket);
    throw AbortedError("connect");
  }
  const int on = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // errno is saved at once, as later calls may change it. On a non-blocking socket EINPROGRESS is
  // the normal start of a connect, not a failure.
  int error = ::connect(socket, address.ai_addr, address.ai_addrlen) == 0 ? 0 : errno;
  // An Abort before the connect began found nothing to shut down yet.
  if (error == EINPROGRESS && !Aborted()) error = AwaitConnect(socket, FSettings.ConnectTimeoutSeconds, timedOut);
  // libldap reads and writes blocking, waiting in poll first.
  const int flags = error == 0 ? ::fcntl(socket, F_GETFL) : -1;
  if (error == 0 && (flags < 0 || ::fcntl(socket, F_SETFL, flags & ~O_NONBLOCK) != 0)) error = errno;
  // Abort may have struck after the connect succeeded, so success alone does not suffice.
  if (error == 0 && !Aborted()) return socket;
  // Withdrawn first and closed second, for the same reason as in Close: once closed, the number
  // may belong to another file.
  Unpublish();
  ::close(socket);
  if (Aborted()) throw AbortedError("connect");
  reason = ErrnoText(error);
  return -1;
}

// With a null URI libldap takes the server from its own configuration. libldap makes the socket
// here, so Abort has nothing to shut down until ldap_connect returns; an abort during that time is
// noticed by Publish afterwards.
void LdapConnection::ConnectByDefaults() {
  int rc = ldap_initialize(&FLd, nullptr);
  if (rc != LDAP_SUCCESS || !FLd) {
    FLd = nullptr;
    throw LdapError("cannot open the default directory (" + std::string(ldap_err2string(rc)) + ")",
                    LdapError::Cause::Local);
  }
  // Has to come before ldap_connect, which is bounded by the network time-out set here.
  Configure(FLd, FSettings);
  const auto started = std::chrono::steady_clock::now();
  rc = ldap_connect(FLd);
  if (rc != LDAP_SUCCESS) {
    // libldap tells a connect that timed out from a refused one only by
    // errno, which later calls overwrite: the time it took tells.
    const int limit = FSettings.ConnectTimeoutSeconds;
    // The 100 ms of slack allow for a wait that ends slightly early: with a limit of 5 s, a
    // failure after 4.9 s or more counts as a time-out, and a refusal after 20 ms goes to Fail.
    if (limit > 0 && std::chrono::steady_clock::now() - started >=
                         std::chrono::seconds(limit) - std::chrono::milliseconds(100))
      throw ConnectTimeout(FSettings);
    Fail(rc, "connect");
  }
  int socket = -1;
  if (ldap_get_option(FLd, LDAP_OPT_DESC, &socket) == LDAP_OPT_SUCCESS && !Publish(socket))
    throw AbortedError("connect");
}

// Checks FAborted and stores the socket under one lock, which leaves no gap: an Abort either comes
// first and makes this return false, or comes later and finds the socket. On false the socket is
// still the caller's to dispose of.
bool LdapConnection::Publish(int socket) {
  const std::lock_guard lock(FAbortLock);
  if (FAborted) return false;
  FSocket = socket;
  return true;
}

void LdapConnection::Unpublish() {
  const std::lock_guard lock(FAbortLock);
  FSocket = -1;
}

bool LdapConnection::Aborted() const {
  const std::lock_guard lock(FAbortLock);
  return FAborted;
}

void LdapConnection::Abort() noexcept {
  const std::lock_guard lock(FAbortLock);
  FAborted = true;
  // Shut down, not closed: the descriptor stays its owner's, who closes it
  // after taking it from here, so no other file can take its number first.
  if (FSocket >= 0) ::shutdown(FSocket, SHUT_RDWR);
}

// The abort is tested first, so a caller learns of it even when the handle is already gone.
void LdapConnection::RequireConnected(std::string_view what) const {
  if (Aborted()) throw AbortedError(what);
  if (!FLd) throw LdapError(std::string(what) + ": not connected", LdapError::Cause::Local);
}

// Does not return. The abort is tested first because a shut-down socket otherwise shows up as an
// ordinary lost connection. The diagnostic text belongs to the last operation on the handle, so no
// other libldap call on it should come between the failure and this one. LDAP_TIMEOUT is itself
// negative and must be tested before the general case: -5 gives TimedOut, LDAP_SERVER_DOWN (-1)
// gives Local, and LDAP_INVALID_CREDENTIALS (49) gives Answer.
void LdapConnection::Fail(int code, std::string_view what) const {
  if (Aborted()) throw AbortedError(what);
  std::string text = std::string(what) + ": " + ldap_err2string(code);
  char* diagnostic = nullptr;
  if (ldap_get_option(FLd, LDAP_OPT_DIAGNOSTIC_MESSAGE, &diagnostic) == LDAP_SUCCESS && diagnostic) {
    const LdapText owned(diagnostic);
    if (*diagnostic) text.append(" (").append(diagnostic).append(")");
  }
  // Result codes above 0 come from the server; those below from the client.
  const LdapError::Cause cause = code == LDAP_TIMEOUT ? LdapError::Cause::TimedOut
                                 : code < 0           ? LdapError::Cause::Local
                                                      : LdapError::Cause::Answer;
  throw LdapError(text, cause);
}

void LdapConnection::Bind(std::string_view dn, std::string_view password) {
  RequireConnected("bind");
  const PipeSignalHeld held;
  // A simple bind with a name but no password is an unauthenticated bind in LDAP, which a server
  // may answer with success; a login check built on Bind would then accept an empty password.
  if (password.empty()) throw LdapError("bind: empty password", LdapError::Cause::Local);
  const std::string who(dn);
  // A copy, because berval wants a pointer to non-const characters.
  std::string secret(password);
  berval credentials{secret.size(), secret.data()};
  const int rc = ldap_sasl_bind_s(FLd, who.c_str(), LDAP_SASL_SIMPLE, &credentials, nullptr, nullptr, nullptr);
  if (rc != LDAP_SUCCESS) Fail(rc, "bind");
}

void LdapConnection::LoadAliases() {
  // Set before the work, so that a failed attempt is not repeated by each later search.
  FAliasesLoaded = true;
  // The schema only names aliases; a server that hides it still answers by
  // the names asked for, so any failure here just leaves the map empty.
  {
    std::string subschema;
    char* rootAttrs[] = {const_cast<char*>("subschemaSubentry"), nullptr};
    LDAPMessage* raw = nullptr;
    // Schema reading is bounded even when the settings give no operation time-out; 60 s applies
    // then.
    timeval t = Seconds(FSettings.OperationTimeoutSeconds > 0 ? FSettings.OperationTimeoutSeconds : 60);
    const int rc =
        ldap_search_ext_s(FLd, "", LDAP_SCOPE_BASE, "(objectClass=*)", rootAttrs, 0, nullptr, nullptr, &t, 1, &raw);
    MessagePtr root(raw);
    // A server that does not answer this will not answer the search either:
    // not waited for twice.
    if (rc == LDAP_TIMEOUT || rc == LDAP_SERVER_DOWN) Fail(rc, "search");
    // The root entry, read with an empty base, names the entry that holds the schema. Both
    // attributes asked for here are operational, so a server sends them only when they are
    // requested by name.
    if (LDAPMessage* e = root ? ldap_first_entry(FLd, root.get()) : nullptr) {
      if (berval** v = ldap_get_values_len(FLd, e, "subschemaSubentry")) {
        if (v[0]) subschema.assign(v[0]->bv_val, v[0]->bv_len);
        ldap_value_free_len(v);
      }
    }
    if (subschema.empty()) return;
    char* typeAttrs[] = {const_cast<char*>("attributeTypes"), nullptr};
    raw = nullptr;
    // The result code is not looked at: without an entry the map simply stays empty.
    ldap_search_ext_s(FLd, subschema.c_str(), LDAP_SCOPE_BASE, "(objectClass=subschema)", typeAttrs, 0, nullptr,
                      nullptr, &t, 1, &raw);
    MessagePtr schema(raw);
    LDAPMessage* e = schema ? ldap_first_entry(FLd, schema.get()) : nullptr;
    if (!e) return;
    berval** v = ldap_get_values_len(FLd, e, "attributeTypes");
    if (!v) return;
    for (int i = 0; v[i]; ++i) {
      const std::string text(v[i]->bv_val, v[i]->bv_len);
      int code = 0;
      const char* error = nullptr;
      LDAPAttributeType* type = ldap_str2attributetype(text.c_str(), &code, &error, LDAP_SCHEMA_ALLOW_ALL);
      if (!type) continue;
      std::vector<std::string> names;
      for (int n = 0; type->at_names && type->at_names[n]; ++n) names.push_back(LowerAscii(type->at_names[n]));
      // Each name of a type leads to the full list, itself included. A type named 'cn' and
      // 'commonName' gives the keys "cn" and "commonname", both with both names. Types with a
      // single name need no entry, as Search then uses the received name.
      if (names.size() > 1)
        for (const std::string& n : names) FAliases[n] = names;
      ldap_attributetype_free(type);
    }
    ldap_value_free_len(v);
  }
}

// Fetches page after page and calls onEntry for the entries as they are unpacked. A failure on a
// later page throws after earlier entries were delivered, so a caller must not take what it has
// received as complete until Search returns. A pageSize of 0 sends one request without paging; a
// sizeLimit of 0 sets no limit.
void LdapConnection::Search(const std::string& base, const std::string& filter,
                            const std::vector<std::string>& attributes, int pageSize,
                            const std::function<void(const LdapEntry&)>& onEntry, int sizeLimit) {
  RequireConnected("search");
  const PipeSignalHeld held;
  // The schema is read once per connection, and only for searches that ask
  // for attributes: a login asks for none but the entry's name.
  const bool wantsValues = std::any_of(attributes.begin(), attributes.end(),
                                       [](const std::string& a) { return LowerAscii(a) != "distinguishedname"; });
  if (!FAliasesLoaded && wantsValues) LoadAliases();
  // The pointers refer to the caller's strings, and libldap expects the list to end with a null.
  std::vector<char*> attrs;
  for (const std::string& a : attributes) attrs.push_back(const_cast<char*>(a.c_str()));
  attrs.push_back(nullptr);
  Cookie cookie;
  int delivered = 0;
  for (;;) {
    ControlPtr page;
    if (pageSize > 0) {
      LDAPControl* c = nullptr;
      // The first request carries no cookie, later ones the cookie of the page before. Criticality
      // 0 lets a server without paging ignore the control instead of refusing the search.
      const int rc = ldap_create_page_control(FLd, static_cast<ber_int_t>(pageSize),
                                              cookie.Value.bv_len ? &cookie.Value : nullptr, 0, &c);
      if (rc != LDAP_SUCCESS) Fail(rc, "search");
      page.reset(c);
    }
    LDAPControl* serverControls[] = {page.get(), nullptr};
    timeval t = Seconds(FSettings.OperationTimeoutSeconds);
    LDAPMessage* raw = nullptr;
    // What is still wanted: with a sizeLimit of 250 and pages of 100, the requests carry 250, 150
    // and 50. It cannot drop to 0, which would mean unlimited, because the loop returns once
    // sizeLimit is reached.
    const int limit = sizeLimit > 0 ? sizeLimit - delivered : 0;
    const int rc = ldap_search_ext_s(FLd, base.c_str(), LDAP_SCOPE_SUBTREE, filter.c_str(), attrs.data(), 0,
                                     page ? serverControls : nullptr, nullptr,
                                     FSettings.OperationTimeoutSeconds > 0 ? &t : nullptr, limit, &raw);
    MessagePtr result(raw);
    // Reaching the limit the caller set is a normal end, and the entries that came with it are
    // still delivered. Without such a limit the server has cut the result short by its own rule,
    // and that is an error.
    const bool limitReached = rc == LDAP_SIZELIMIT_EXCEEDED && sizeLimit > 0;
    if (rc != LDAP_SUCCESS && !limitReached) Fail(rc, "search");
    for (LDAPMessage* e = ldap_first_entry(FLd, result.get()); e; e = ldap_next_entry(FLd, e)) {
      LdapEntry entry;
      if (char* dn = ldap_get_dn(FLd, e)) {
        const LdapText owned(dn);
        entry.RawDn = dn;
        entry.Dn = NormalizeDn(dn);
      }
      BerElement* ber = nullptr;
      for (char* a = ldap_first_attribute(FLd, e, &ber); a; a = ldap_next_attribute(FLd, e, ber)) {
        const LdapText name(a);
        std::vector<std::string> values;
        if (berval** v = ldap_get_values_len(FLd, e, a)) {
          for (int i = 0; v[i]; ++i) values.emplace_back(v[i]->bv_val, v[i]->bv_len);
          ldap_value_free_len(v);
        }
        const std::string key = LowerAscii(a);
        auto alias = FAliases.find(key);
        // Values are stored under every name of the attribute, so a caller who asked for
        // "commonName" finds them even if the server answered with "cn".
        if (alias != FAliases.end()) {
          for (const std::string& n : alias->second) entry.Values[n] = values;
        } else {
          entry.Values[key] = std::move(values);
        }
      }
      // The 0 keeps the buffer, which belongs to the message that result still holds.
      if (ber) ber_free(ber, 0);
      onEntry(entry);
      ++delivered;
    }
    if (limitReached || (sizeLimit > 0 && delivered >= sizeLimit) || !page) return;
    LDAPControl** returned = nullptr;
    // The last argument, 0, leaves the message to result, which would otherwise free it a second
    // time.
    const int prc = ldap_parse_result(FLd, result.get(), nullptr, nullptr, nullptr, nullptr, &returned, 0);
    const ControlsPtr controls(returned);
    if (prc != LDAP_SUCCESS) Fail(prc, "search");
    LDAPControl* response = ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, returned, nullptr);
    // The old cookie has been sent and must be freed before the next one overwrites its pointer.
    cookie.Clear();
    if (!response) return;  // the server does not page and sent everything
    ber_int_t estimate = 0;
    const int crc = ldap_parse_pageresponse_control(FLd, response, &estimate, &cookie.Value);
    if (crc != LDAP_SUCCESS) Fail(crc, "search");
    // An empty cookie marks the last page.
    if (cookie.Value.bv_len == 0) return;
  }
}

}  // namespace ov::platform
