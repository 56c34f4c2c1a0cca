// Parameter parsing of a request on form bodies of 1 MiB, beside a plain loop
// that splits the same bytes at "&" and "=" and percent-decodes each name and
// value into a pair of byte strings (no UTF-16, no case, no trim, no record):
//  - TovNet::ParseUrlParams (the cipher unit's decoder) on bodies of every
//    shape: at the server's cap of 1,000 parameters, many short pairs, one
//    long escaped value, and "User=alice" followed by a million "&";
//  - the HTTP server's road for that last body: read, count the parameters,
//    answer 400 before any handler or decoder runs; beside the same bytes sent
//    as a plain (non-form) body that a handler answers with 200.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ovHttpServer.h"
#include "platform/ovPercentCoding.h"
#include "runtime/ovNet.h"

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// "User=alice" followed by "&" up to a MiB: about a million empty parameters.
std::string Ampersands() {
  std::string body = "User=alice";
  body.resize(kMiB, '&');
  return body;
}

// 1,000 parameters of about 1 KiB each, a third of it escapes.
std::string AtTheCap() {
  std::string value;
  while (value.size() < kMiB / 1000 - 16) value += "ab%41+";
  std::string body;
  for (int i = 0; i < 1000; ++i) body += (i ? "&p" : "p") + std::to_string(i) + "=" + value;
  return body;
}

// "User=alice" followed by "&x=%41" pairs up to a MiB (about 175,000).
std::string ShortPairs() {
  std::string body = "User=alice";
  while (body.size() + 6 <= kMiB) body += "&x=%41";
  return body;
}

// One value of a MiB full of escapes.
std::string OneLongValue() {
  std::string body = "User=";
  while (body.size() + 3 <= kMiB) body += "%41";
  return body;
}

// Raw: splits at "&" and "=" and percent-decodes both halves of each pair.
std::vector<std::pair<std::string, std::string>> PlainSplit(std::string_view s) {
  constexpr ov::platform::PercentDecoding kForm{.PlusIsBlank = true};
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(static_cast<std::size_t>(std::count(s.begin(), s.end(), '&')) + 1);
  std::size_t start = 0;
  for (;;) {
    std::size_t end = s.find('&', start);
    if (end == std::string_view::npos) end = s.size();
    const std::string_view pair = s.substr(start, end - start);
    const std::size_t eq = pair.find('=');
    out.emplace_back(ov::platform::PercentDecode(pair.substr(0, eq), kForm),
                     eq == std::string_view::npos ? std::string() : ov::platform::PercentDecode(pair.substr(eq + 1), kForm));
    if (end == s.size()) return out;
    start = end + 1;
  }
}

template <std::string (*Make)()>
void BM_ParseUrlParams(benchmark::State& state) {
  const std::string body = Make();
  for (auto _ : state) {
    TovEncoding encoding = ovENC_None;
    benchmark::DoNotOptimize(TovNet::ParseUrlParams(body, encoding));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

template <std::string (*Make)()>
void BM_PlainSplit(benchmark::State& state) {
  const std::string body = Make();
  for (auto _ : state) benchmark::DoNotOptimize(PlainSplit(body));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

BENCHMARK(BM_ParseUrlParams<AtTheCap>)->Name("ParseUrlParams/1MiB_1000_params")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSplit<AtTheCap>)->Name("PlainSplit/1MiB_1000_params")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseUrlParams<ShortPairs>)->Name("ParseUrlParams/1MiB_175k_short_pairs")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSplit<ShortPairs>)->Name("PlainSplit/1MiB_175k_short_pairs")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseUrlParams<OneLongValue>)->Name("ParseUrlParams/1MiB_one_value")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSplit<OneLongValue>)->Name("PlainSplit/1MiB_one_value")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseUrlParams<Ampersands>)->Name("ParseUrlParams/1MiB_ampersands")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSplit<Ampersands>)->Name("PlainSplit/1MiB_ampersands")->Unit(benchmark::kMillisecond);

// One request on a fresh loopback connection, read until the server closes;
// the status code, 0 when none came.
int Exchange(std::uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    for (std::size_t sent = 0; sent < request.size();) {
      const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return reply.size() > 12 ? std::stoi(reply.substr(9, 3)) : 0;
}

void ServerRoad(benchmark::State& state, const char* contentType, int expected) {
  ov::http::ServerOptions options;
  options.Bindings.push_back({"127.0.0.1", 0});
  options.DefaultPort = 0;
  options.ReactorThreads = 2;
  ov::http::Server server(options, [](const ov::http::Request&, ov::http::Reply& reply) { reply.Body = "ok"; });
  server.Start();
  const std::string body = Ampersands();
  const std::string request = std::string("POST /OVGETPERMOBJECTS HTTP/1.1\r\nHost: x\r\nContent-Type: ") +
                              contentType + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  for (auto _ : state)
    if (Exchange(server.Ports()[0], request) != expected) state.SkipWithError("unexpected status");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void BM_ServerRefusesAMillionParameters(benchmark::State& state) {
  ServerRoad(state, "application/x-www-form-urlencoded", 400);
}
BENCHMARK(BM_ServerRefusesAMillionParameters)->Name("Server/1MiB_ampersands_form_400")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ServerTakesThePlainBody(benchmark::State& state) { ServerRoad(state, "text/plain", 200); }
BENCHMARK(BM_ServerTakesThePlainBody)->Name("Server/1MiB_plain_body_200")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
