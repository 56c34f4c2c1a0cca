// The load program of soak.sh: registers a number of sessions on a running
// daemon, then runs a mixed load for a given time with a fixed number of
// connections at once (heartbeats, releases each followed by a new
// registration, authentications) and reports every interval the requests
// per second, the errors and the daemon's resident memory.
//
//   ovkelsrv_soak --port=N --pid=N --seconds=N --sessions=N --objects=N
//                 [--connections=16] [--interval=10] [--growth=5]
//   ovkelsrv_soak --free-port        prints a free loopback port
//
// Session i lives on the object /Soak/O<i % objects> as user alice from the
// host "soak-<i>". Exit code 0 when no request failed and the resident memory
// at the end is at most growth % above the one after the first interval of
// the mixed load (the warm-up); 1 otherwise, 2 on bad arguments.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/ovHttpTestClient.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Port and Pid start at 0 so that leaving either out fails the check in main; the other fields
// have usable defaults.
struct Options {
  int Port = 0;
  int Pid = 0;
  int Seconds = 30;
  int Sessions = 10000;
  int Objects = 1000;
  int Connections = 16;
  int Interval = 10;
  double Growth = 5.0;
};

struct Answer {
  int Status = 0;  // 0: no answer (connect failed, cut, time-out)
  std::string Body;
};

// One request on a connection of its own; the daemon closes it after the reply.
Answer Exchange(int port, const std::string& target) {
  // A worker thread calls this, and an exception leaving a std::thread's function would end the
  // whole program. It becomes status 0 instead, which WaitReady takes as "not yet" and the request
  // methods count as an error.
  try {
    ov::test::HttpResult r = ov::test::HttpGet(static_cast<std::uint16_t>(port), target);
    return {r.Status, std::move(r.Body)};
  } catch (const std::exception&) {
    return {};  // no connection
  }
}

// The text between the first opening and the first closing tag of that name, without real XML
// parsing. For "<Result>true</Result>" start is 0 and end is 12, so 12 - 0 - 6 - 2 = 4 characters
// are taken from position 8: "true". A missing element and an empty one both give an empty string.
std::string Element(const std::string& body, const std::string& name) {
  const auto start = body.find("<" + name + ">");
  const auto end = body.find("</" + name + ">");
  if (start == std::string::npos || end == std::string::npos || end < start) return {};
  return body.substr(start + name.size() + 2, end - start - name.size() - 2);
}

// Reads the VmRSS line of Linux's /proc status file; atol skips the blanks after the colon and
// stops before the unit. -1 means that the process or the line was not there.
long ResidentKiB(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// An empty Token marks a session that is not registered at the moment.
struct Session {
  std::string Object, Host, Token;
};

// Call WaitReady, RegisterAll and Run in this order. Sessions need no lock because thread t alone
// touches those whose index leaves the remainder t when divided by Connections, in both phases.
// RunThreads joins its threads, so the tokens stored while registering are visible to the threads
// of the mixed load.
class Soak {
 public:
  explicit Soak(const Options& o) : O(o) {
    // The vector keeps this size from here on, so the references that threads hold into it stay
    // valid.
    FSessions.resize(static_cast<std::size_t>(o.Sessions));
    for (int i = 0; i < o.Sessions; ++i) {
      FSessions[static_cast<std::size_t>(i)].Object = "/Soak/O" + std::to_string(i % o.Objects);
      FSessions[static_cast<std::size_t>(i)].Host = "soak-" + std::to_string(i);
    }
  }

  // Up to 400 tries with pauses of 50 ms: at least 20 seconds before giving up, plus the time the
  // requests themselves take.
  bool WaitReady() {
    for (int i = 0; i < 400; ++i) {
      if (Exchange(O.Port, "/").Status == 200) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Registers every session, the connections sharing the work.
  void RegisterAll() {
    const auto started = Clock::now();
    RunThreads([this](int t) {
      // With 16 connections thread 3 takes the sessions 3, 19, 35 and so on. Run must pick by the
      // same stride, or two threads would share a session.
      for (std::size_t i = static_cast<std::size_t>(t); i < FSessions.size(); i += static_cast<std::size_t>(O.Connections))
        Register(FSessions[i]);
    });
    const double s = std::chrono::duration<double>(Clock::now() - started).count();
    std::printf("registered %d sessions in %.1f s (%.0f per second), %llu errors, daemon resident %ld KiB\n",
                O.Sessions, s, O.Sessions / s, static_cast<unsigned long long>(FErrors.load()), ResidentKiB(O.Pid));
    std::fflush(stdout);
    // The reports count the mixed load only; errors stay counted.
    FRequests = 0;
    FRegistrations = 0;
  }

  // The mixed load; true when it passed.
  bool Run() {
    const auto started = Clock::now();
    const auto end = started + std::chrono::seconds(O.Seconds);
    std::atomic<bool> stop{false};
    // The reporter is also the clock of the run: the workers go on until it sets stop after its
    // last report.
    std::thread reporter([&] {
      std::uint64_t lastRequests = 0;
      auto last = started;
      for (int n = 1;; ++n) {
        // Counted from the start, so that late wake-ups do not add up, and cut at the end: 30
        // seconds with an interval of 20 report at 20 and at 30.
        const auto at = std::min(end, started + std::chrono::seconds(O.Interval) * n);
        while (Clock::now() < at) std::this_thread::sleep_for(50ms);
        const std::uint64_t requests = FRequests.load();
        // The measured time, not the nominal interval: the sleep above can overshoot, and the last
        // interval may be shorter.
        const double span = std::chrono::duration<double>(Clock::now() - last).count();
        const long rss = ResidentKiB(O.Pid);
        FResident.push_back(rss);
        std::printf("t=%4.0fs requests/s=%7.0f errors=%llu rss=%ld KiB (heartbeats %llu, registrations %llu, "
                    "releases %llu, authentications %llu)\n",
                    std::chrono::duration<double>(Clock::now() - started).count(), (requests - lastRequests) / span,
                    static_cast<unsigned long long>(FErrors.load()), rss, static_cast<unsigned long long>(FBeats.load()),
                    static_cast<unsigned long long>(FRegistrations.load()),
                    static_cast<unsigned long long>(FReleases.load()), static_cast<unsigned long long>(FAuths.load()));
        std::fflush(stdout);
        lastRequests = requests;
        last = Clock::now();
        if (at >= end) break;
      }
      stop = true;
    });
    RunThreads([&](int t) {
      // A fixed seed per thread repeats each thread's sequence of draws from run to run; how the
      // threads interleave still varies.
      std::mt19937 random(static_cast<unsigned>(t) * 7919u + 1u);
      // How many sessions this thread owns, rounded up. Ten sessions on 4 connections give 3, 3, 2
      // and 2: thread 1 has (10 + 4 - 1 - 1) / 4 = 3, the sessions 1, 5 and 9.
      const std::size_t count = (FSessions.size() + static_cast<std::size_t>(O.Connections) - 1 - static_cast<std::size_t>(t)) /
                                static_cast<std::size_t>(O.Connections);
      // With more connections than sessions some threads own none; count - 1 would then wrap round
      // to a huge upper bound below.
      if (count == 0) return;
      std::uniform_int_distribution<std::size_t> pick(0, count - 1);
      std::uniform_int_distribution<int> kind(0, 99);
      while (!stop.load()) {
        Session& s = FSessions[static_cast<std::size_t>(t) + pick(random) * static_cast<std::size_t>(O.Connections)];
        const int k = kind(random);
        // Of 100 equally likely draws 70 are heartbeats, 20 a release with a new registration and
        // 10 authentications.
        if (k < 70) {
          Heartbeat(s);
        } else if (k < 90) {
          // The session is gone only between these two requests of its owner.
          Release(s);
          Register(s);
        } else {
          Authenticate();
        }
      }
    });
    // After this join FResident can be read without a lock. The errors include those of
    // RegisterAll, so a failed registration fails the run too.
    reporter.join();
    const std::uint64_t errors = FErrors.load();
    bool passed = errors == 0;
    std::printf("total: %llu requests in %d s, %llu errors\n", static_cast<unsigned long long>(FRequests.load()),
                O.Seconds, static_cast<unsigned long long>(errors));
    // The first sample is the baseline: 50000 KiB growing to 52000 is +4.0 %, within the default
    // limit of 5. Without two samples, or with an unreadable first one, only the errors decide.
    if (FResident.size() >= 2 && FResident.front() > 0) {
      const double growth = 100.0 * (FResident.back() - FResident.front()) / FResident.front();
      std::printf("resident memory after warm-up %ld KiB, at the end %ld KiB (%+.1f %%, limit %.1f %%)\n",
                  FResident.front(), FResident.back(), growth, O.Growth);
      if (growth > O.Growth) passed = false;
    } else {
      std::printf("run too short to compare memory after warm-up\n");
    }
    std::printf("%s\n", passed ? "PASSED" : "FAILED");
    return passed;
  }

 private:
  // Starts one thread per connection, each with its own copy of work and its number, and returns
  // when the last has ended. Locals that work captures by reference therefore outlive the threads.
  template <typename Work>
  void RunThreads(Work work) {
    std::vector<std::thread> threads;
    for (int t = 0; t < O.Connections; ++t) threads.emplace_back(work, t);
    for (auto& thread : threads) thread.join();
  }

  void Error(const std::string& what, const Answer& a) {
    // fetch_add returns the count before this error, so the first ten are printed and later ones
    // only counted. The lock keeps each line and its flush together.
    if (FErrors.fetch_add(1) < 10) {
      std::lock_guard lock(FPrintLock);
      std::printf("error: %s: status %d: %.300s\n", what.c_str(), a.Status, a.Body.c_str());
      std::fflush(stdout);
    }
  }

  bool ResultTrue(const std::string& what, const std::string& target) {
    ++FRequests;
    const Answer a = Exchange(O.Port, target);
    if (a.Status == 200 && Element(a.Body, "Result") == "true") return true;
    Error(what, a);
    return false;
  }

  void Register(Session& s) {
    ++FRegistrations;
    ++FRequests;
    const Answer a = Exchange(O.Port, "/OVREGISTERSESSION?Object=" + s.Object + "&User=alice&Host=" + s.Host);
    // A reply without a token of exactly 32 characters counts as a failed registration. The token
    // is then cleared, so heartbeats skip this session until a later draw registers it again.
    if (a.Status == 200 && Element(a.Body, "Result") == "true" && Element(a.Body, "Token").size() == 32) {
      s.Token = Element(a.Body, "Token");
      return;
    }
    s.Token.clear();
    Error("registration of " + s.Host, a);
  }
  void Release(Session& s) {
    // Counts calls, while FRequests counts what is sent: without a token nothing goes out. A
    // release that fails drops the token as well, and the registration that follows in Run fetches
    // a new one.
    ++FReleases;
    if (s.Token.empty()) return;
    ResultTrue("release of " + s.Host, "/OVRELEASESESSION?Object=" + s.Object + "&User=alice&Token=" + s.Token);
    s.Token.clear();
  }
  void Heartbeat(Session& s) {
    ++FBeats;
    if (!s.Token.empty()) ResultTrue("heartbeat of " + s.Host, "/OVSESSIONHEARTBEAT?Token=" + s.Token);
  }
  void Authenticate() {
    ++FAuths;
    ++FRequests;
    const Answer a = Exchange(O.Port, "/OVAUTHENTICATE?User=alice&Password=alice-secret");
    // This reply is the bare word "True", not a Result element, so ResultTrue cannot judge it.
    if (a.Status != 200 || a.Body != "True") Error("authentication", a);
  }

  const Options O;
  std::vector<Session> FSessions;
  // Atomic because the workers add to them while the reporter reads them.
  std::atomic<std::uint64_t> FRequests{0}, FErrors{0}, FBeats{0}, FRegistrations{0}, FReleases{0}, FAuths{0};
  std::vector<long> FResident;  // after each interval; the reporter's only
  std::mutex FPrintLock;
};

}  // namespace

constexpr char kUsage[] =
    "usage: ovkelsrv_soak --port=N --pid=N --seconds=N --sessions=N --objects=N\n"
    "                     [--connections=16] [--interval=10] [--growth=5]\n"
    "       ovkelsrv_soak --free-port   prints a free loopback port\n";

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--free-port") {
      try {
        std::printf("%d\n", ov::test::FreeLoopbackPort());
        return 0;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
      }
    }
    const auto eq = arg.find('=');
    // An argument without "=" is a name with an empty value, which atoi turns into 0.
    const std::string name = arg.substr(0, eq), value = eq == std::string::npos ? "" : arg.substr(eq + 1);
    if (name == "--port") o.Port = std::atoi(value.c_str());
    else if (name == "--pid") o.Pid = std::atoi(value.c_str());
    else if (name == "--seconds") o.Seconds = std::atoi(value.c_str());
    else if (name == "--sessions") o.Sessions = std::atoi(value.c_str());
    else if (name == "--objects") o.Objects = std::atoi(value.c_str());
    else if (name == "--connections") o.Connections = std::atoi(value.c_str());
    else if (name == "--interval") o.Interval = std::atoi(value.c_str());
    else if (name == "--growth") o.Growth = std::atof(value.c_str());
    else {
      std::fprintf(stderr, "unknown argument %s\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  // Catches missing, non-numeric and negative values alike, before Soak divides by Objects and
  // Connections. Growth is not checked: 0 allows no growth at all.
  if (o.Port <= 0 || o.Pid <= 0 || o.Seconds <= 0 || o.Sessions <= 0 || o.Objects <= 0 || o.Connections <= 0 ||
      o.Interval <= 0) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  Soak soak(o);
  if (!soak.WaitReady()) {
    std::fprintf(stderr, "the daemon does not answer on port %d\n", o.Port);
    return 1;
  }
  soak.RegisterAll();
  return soak.Run() ? 0 : 1;
}
