/*
 * Gives LDAP tests their directories: one described by OV_TEST_LDAP, a slapd started for a single
 * test, or a bare listener that leaves its clients waiting. The script hands over a test's own
 * slapd as text in the OV_TEST_LDAP form, so both real servers go through the same parser. A pause
 * only borrows the process id of such a slapd, so it must end before the server object does. The
 * listener leans on the kernel's accept queue and needs no thread.
 */
#include "support/ovLdapTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>

#include "support/ovProcessStats.h"
#include "support/ovTempFolder.h"

namespace ov::test {

namespace {

// Makes one shell word of any text: a quote inside closes the string, adds an escaped quote and
// opens it again, so it's becomes 'it'\''s'.
std::string Quoted(const std::string& s) {
  std::string r = "'";
  for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return r + "'";
}

std::string SlapdScript() { return std::string(OV_SOURCE_DIR) + "/scripts/slapd-test.sh"; }

// The keys of an OV_TEST_LDAP text.
LdapTestServer ParseLdapTestServer(const std::string& all) {
  std::map<std::string, std::string> keys;
  // Each item is split at its first '=', so a DN as value keeps its own: admin=cn=x gives the key
  // admin with cn=x. Items without '=' are skipped, and a repeated key keeps its last value. After
  // the last item start becomes size + 1, which ends the loop.
  for (std::size_t start = 0; start <= all.size();) {
    std::size_t end = all.find(';', start);
    if (end == std::string::npos) end = all.size();
    const std::string item = all.substr(start, end - start);
    const std::size_t eq = item.find('=');
    if (eq != std::string::npos) keys[item.substr(0, eq)] = item.substr(eq + 1);
    start = end + 1;
  }
  // An empty value counts as missing, so a half-filled text fails here with the key's name and not
  // later in a connect.
  auto need = [&](const char* key) {
    auto it = keys.find(key);
    if (it == keys.end() || it->second.empty()) throw std::runtime_error(std::string("OV_TEST_LDAP lacks ") + key);
    return it->second;
  };
  LdapTestServer s;
  s.Uri = need("uri");
  s.Host = need("host");
  s.Port = std::stoi(need("port"));
  s.User = need("user");
  s.Password = need("password");
  s.Admin = need("admin");
  s.AdminPassword = need("adminpassword");
  s.BulkBase = need("bulkbase");
  return s;
}

}  // namespace

LdapTestServer ReadLdapTestServer() {
  const char* text = std::getenv("OV_TEST_LDAP");
  if (text == nullptr || *text == '\0')
    throw std::runtime_error("OV_TEST_LDAP is not set: start a test slapd (scripts/slapd-test.sh)");
  return ParseLdapTestServer(text);
}

OwnLdapServer::OwnLdapServer(const std::string& tlsCertFile, const std::string& tlsKeyFile) {
  TempFolder folder;
  const std::string tls = tlsCertFile.empty() ? std::string() :
                          "SLAPD_TEST_TLS_CERT=" + Quoted(tlsCertFile) + " SLAPD_TEST_TLS_KEY=" + Quoted(tlsKeyFile) + " ";
  // The script is sourced, which makes its functions and variables available to the same bash; $1
  // is the script and $2 the temporary folder. The file "out" is written after a successful start,
  // with the server's folder on its first line and the OV_TEST_LDAP text after it.
  const std::string command =
      tls + "bash -c '. \"$1\" && { slapd_test_start && "
      "printf \"%s\\n%s\\n\" \"$SLAPD_TEST_DIR\" \"$OV_TEST_LDAP\" >\"$2/out\" || { slapd_test_stop; exit 1; }; }' _ " +
      Quoted(SlapdScript()) + " " + Quoted(folder.Path()) + " >" + Quoted(folder.File("log")) + " 2>&1";
  // Servers starting side by side may pick the same free port; the loser
  // tries again.
  // The loser may even have answered through the winner's server, and then
  // its own slapd ends without a process id: that start is tried again too.
  for (int attempt = 0; attempt < 5 && FPid <= 0; ++attempt) {
    // An "out" left by an earlier attempt would pass for the success of this one.
    std::filesystem::remove(folder.File("out"));
    std::system(command.c_str());
    if (!folder.Exists("out")) continue;
    const std::string out = folder.Read("out");
    const std::size_t eol = out.find('\n');
    if (eol == std::string::npos) continue;
    FFolder = out.substr(0, eol);
    std::string env = out.substr(eol + 1);
    while (!env.empty() && env.back() == '\n') env.pop_back();
    FServer = ParseLdapTestServer(env);
    FPid = static_cast<pid_t>(std::atoi(ReadFileBytes(FFolder + "/slapd.pid").c_str()));
    // Signal 0 delivers nothing and only asks whether the process exists.
    if (FPid <= 0 || ::kill(FPid, 0) != 0) {
      // Back to 0, so that the loop goes on, or the check after it throws once the attempts are
      // used up.
      FPid = 0;
      std::error_code ignored;
      std::filesystem::remove_all(FFolder, ignored);
    }
  }
  if (FPid <= 0) throw std::runtime_error("slapd of the test's own did not start: " + folder.Read("log"));
  // A test process that dies paused (a crash, a time-out's SIGKILL) runs no
  // destructor: a watchdog kills the server once the test process is gone.
  const std::string watchdog =
      "sh -c 'while kill -0 $0; do sleep 1; done; grep -qa \"$2\" /proc/$1/cmdline && kill -KILL $1; rm -rf \"$2\"' " +
      std::to_string(::getpid()) + " " + std::to_string(FPid) + " " + Quoted(FFolder) + " >/dev/null 2>&1 &";
  // In the watchdog $0 is the test process, $1 slapd and $2 its folder. The grep makes sure that
  // the process id still belongs to a command line naming that folder, since the id may have been
  // reused after a normal end. The closing & lets this call return at once.
  std::system(watchdog.c_str());
}

OwnLdapServer::~OwnLdapServer() {
  // Killed, not stopped: nothing of it is kept, and an orderly stop takes
  // slapd over a second.
  if (FPid <= 0) return;  // never kill(-1) or a process group
  ::kill(FPid, SIGKILL);
  // Gone once it is a zombie: its reaper is not ours and may take its time.
  const auto running = [&] {
    const char state = ProcessState(FPid);
    return state != '\0' && state != 'Z';
  };
  // Waits at most 500 times 10 ms, five seconds, so that the folder is removed after the server
  // has stopped using it.
  for (int i = 0; i < 500 && running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::error_code ignored;
  std::filesystem::remove_all(FFolder, ignored);
}

PausedLdapServer::PausedLdapServer(const OwnLdapServer& server) : FPid(server.Pid()) {
  if (FPid <= 0 || ::kill(FPid, SIGSTOP) != 0) throw std::runtime_error("cannot stop slapd " + std::to_string(FPid));
  // kill returns before the signal has taken effect on every thread, and a thread still running
  // could answer a request; hence the wait, up to 6000 times 10 ms.
  for (int i = 0; !AllThreadsStopped(FPid); ++i) {
    if (i == 6000) {
      // A constructor that throws gets no destructor call, so slapd would otherwise stay stopped.
      Resume();
      throw std::runtime_error("slapd " + std::to_string(FPid) + " did not stop within a minute of SIGSTOP");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void PausedLdapServer::Resume() {
  // The flag makes a second call do nothing.
  if (FPaused) ::kill(FPid, SIGCONT);
  FPaused = false;
}

void LdapAdd(const LdapTestServer& server, const std::string& ldif) {
  TempFolder folder;
  const std::string file = folder.Write("entries.ldif", ldif);
  const std::string log = folder.File("ldapadd.log");
  const std::string command = "ldapadd -x -H " + Quoted(server.Uri) + " -D " + Quoted(server.Admin) + " -w " +
                              Quoted(server.AdminPassword) + " -f " + Quoted(file) + " >" + Quoted(log) + " 2>&1";
  // Without -c ldapadd stops at the first entry refused; the entries before it stay in the
  // directory.
  if (std::system(command.c_str()) != 0) throw std::runtime_error("ldapadd failed: " + folder.Read("ldapadd.log"));
}

std::string DirectoryLdif(const std::string& ouDn, int users, int groups) {
  // Takes the text between a three-character prefix and the first comma: OU=Bulk,DC=test gives
  // Bulk. ouDn must therefore start with "OU=" in either case.
  const std::string ou = ouDn.substr(3, ouDn.find(',') - 3);
  std::string r = "dn: " + ouDn + "\nobjectClass: organizationalUnit\nou: " + ou + "\n\n";
  r.reserve(static_cast<std::size_t>(users) * 330 + static_cast<std::size_t>(groups) * 200);
  for (int i = 0; i < users; ++i) {
    const std::string n = std::to_string(i);
    r += "dn: CN=User" + n + "," + ouDn + "\nobjectClass: user\ncn: User" + n + "\nsn: User" + n +
         "\nobjectCategory: person\nsAMAccountName: user" + n + "\nuserPrincipalName: user" + n +
         "@bulk.test\nmail: user" + n + "@bulk.test\ndisplayName: User " + n +
         "\nprimaryGroupID: 10000\nuserPassword: {SSHA}d9UZ1ieSd2zt1SMXncybHZa5thbzXZS6\n\n";
  }
  for (int j = 0; j < groups; ++j) {
    // Group0 gets the token 10000, which is the primaryGroupID of each user above, so it is the
    // primary group of them all.
    r += "dn: CN=Group" + std::to_string(j) + "," + ouDn + "\nobjectClass: group\ncn: Group" + std::to_string(j) +
         "\nobjectCategory: group\nprimaryGroupToken: " + std::to_string(10000 + j) + "\n";
    // User i becomes a member of group i % groups: with 10 users and 3 groups, Group1 holds 1, 4
    // and 7. Groups beyond the number of users get no member line.
    for (int i = j; i < users; i += groups) r += "member: CN=User" + std::to_string(i) + "," + ouDn + "\n";
    r += "\n";
  }
  return r;
}

SilentLdapServer::SilentLdapServer(Kind kind) : FListener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // A backlog of 0 takes one connection: the filler's.
  const int backlog = kind == Kind::Full ? 0 : 128;
  // The port in the address is 0, so bind lets the kernel choose one and getsockname reads it
  // back.
  if (FListener.Fd < 0 || ::bind(FListener.Fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(FListener.Fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || ::listen(FListener.Fd, backlog) != 0)
    throw std::runtime_error("silent directory: no listener on the loopback");
  FPort = ntohs(a.sin_port);
  // Clients of the other kinds do connect, as the kernel completes the handshake for a queued
  // connection, but they get no reply.
  if (kind != Kind::Full) return;
  FFiller = Connect(Host(), static_cast<std::uint16_t>(FPort));
  // The filler must be seen in the queue before a test starts, or the test's own connection could
  // take its place.
  if (FFiller.Fd < 0 || !WaitForConnections(1, std::chrono::seconds(10)))
    throw std::runtime_error("silent directory: its queue does not fill");
}

int SilentLdapServer::Waiting() const {
  // For a listening socket the kernel reports its queue's length as "unacked".
  tcp_info info{};
  socklen_t len = sizeof info;
  // The -1 of a failure is below any count waited for, so WaitForConnections runs into its
  // time-out.
  if (::getsockopt(FListener.Fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return -1;
  return static_cast<int>(info.tcpi_unacked);
}

bool SilentLdapServer::WaitForConnections(int count, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Counts connections still queued; one taken by AnswerStartTls no longer belongs to them.
  while (Waiting() < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

namespace {

bool Readable(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  // poll also gives 1 for a hang-up or an error, which the following call on the socket then
  // reports.
  return ::poll(&p, 1, static_cast<int>(timeout.count())) == 1;
}

}  // namespace

// Accepts one client, agrees to its StartTLS and then leaves its TLS handshake unanswered. The
// timeout applies to each of the three waits separately.
bool SilentLdapServer::AnswerStartTls(std::chrono::milliseconds timeout) {
  if (!Readable(FListener.Fd, timeout)) return false;
  OpenSocket client(::accept4(FListener.Fd, nullptr, nullptr, SOCK_CLOEXEC));
  unsigned char request[512];
  const ssize_t got =
      client.Fd >= 0 && Readable(client.Fd, timeout) ? ::recv(client.Fd, request, sizeof request, 0) : -1;
  // SEQUENCE { INTEGER messageID, ... }: the answer carries the same id.
  const std::size_t at = got > 2 && request[0] == 0x30 ? 2 + (request[1] & 0x80 ? request[1] & 0x7f : 0) : 0;
  // at skips the tag and the length: 30 1d 02 01 01 has the id at 2, and a length byte of 0x84
  // moves it to 6. The received size is checked before the bytes at that offset are read.
  if (at == 0 || got < static_cast<ssize_t>(at + 3) || request[at] != 0x02 || request[at + 1] > 4 ||
      got < static_cast<ssize_t>(at + 2 + request[at + 1]))
    return false;
  const std::string id(reinterpret_cast<const char*>(request + at), 2 + request[at + 1]);
  // ExtendedResponse { resultCode success, matchedDN "", diagnosticMessage "" }
  const std::string result("\x78\x07\x0a\x01\x00\x04\x00\x04\x00", 9);
  // An id of at most 4 bytes makes 6 with its header, and 6 + 9 = 15 fits a one-byte length. For
  // the id 02 01 01 that length is 12.
  const std::string answer = std::string(1, '\x30') + static_cast<char>(id.size() + result.size()) + id + result;
  if (::send(client.Fd, answer.data(), answer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(answer.size()))
    return false;
  const bool hello = Readable(client.Fd, timeout);
  // Kept open, since closing it would end the client's wait.
  FAnswered.push_back(std::move(client));
  return hello;
}

void SilentLdapServer::Close() {
  // The assignment swaps, so the temporary takes the old descriptor and closes it at the end of
  // the statement.
  FListener = OpenSocket();
  FAnswered.clear();
}

}  // namespace ov::test
