// Sixteen threads register, beat and release sessions on fifty objects while
// the model is reloaded; memory and tree must agree afterwards, and no session
// may be lost or doubled.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "service/ovServiceFixture.h"
#include "service/ovSessionManager.h"

namespace {

using ov::test::ServiceTest;
using TokensByObject = std::map<String, std::multiset<String>>;  // object key -> tokens

// An alias of the shared fixture, so that the stress test runs once per engine under its own suite
// name.
template <typename Tag>
using SessionConcurrency = ServiceTest<Tag>;
TYPED_TEST_SUITE(SessionConcurrency, ov::test::BothEngines, ov::test::EngineNames);

// Two digits for numbers below 100, such as /C07 and /C42, so that each object has a key of its
// own.
String ConcurrencyKey(int i) { return u"/C" + ov::IntToStr(i / 10) + ov::IntToStr(i % 10); }

// Objects without an active session get no entry at all, as in InTree; an empty set here would
// make the two maps differ. The multiset keeps a doubled token visible.
TokensByObject InMemory(TovDaemonState& state) {
  TokensByObject result;
  TovReadLock lock(state.Model.DataLock);
  for (const TovPermissionObject& object : state.Model.PermissionObjects) {
    if (!object.Active) continue;
    for (const TovSession& s : object.Sessions)
      if (s.Active) result[object.Key].insert(s.Token);
  }
  return result;
}

// The keys are rebuilt from their numbers rather than taken from the model, so the result depends
// on the tree alone.
TokensByObject InTree(TovConfigManager& cm, int objects) {
  TokensByObject result;
  for (int i = 0; i < objects; ++i) {
    const String key = ConcurrencyKey(i);
    const String tokens =
        cm.GetConfigValue(u"/orven/Permissions/Objects" + key, u"SessionToken", Variant(u""), false).AsString();
    for (const String& token : ov::SplitLines(tokens)) result[key].insert(token);
  }
  return result;
}

TYPED_TEST(SessionConcurrency, SixteenThreadsOnFiftyObjectsDuringReloads) {
  constexpr int kObjects = 50, kThreads = 16, kRounds = 40;
  this->Role(u"/Users");
  for (int i = 0; i < kObjects; ++i) this->Object(ConcurrencyKey(i), u"/Users");
  this->User(u"worker", u"/Users");
  this->LoadAll();
  TovDaemonState& state = *this->State;

  std::atomic<int> running{kThreads};
  std::atomic<int> failures{0};
  // One element per thread, sized before the threads start. Each thread writes only its own
  // element, so no lock is needed, and the main thread reads them after the joins.
  std::vector<TokensByObject> expected(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // The fixed seed gives a thread the same random numbers in every run; how the threads
      // interleave still varies.
      std::mt19937 random(static_cast<unsigned>(t));
      std::vector<std::pair<String, String>> held;  // object, token
      for (int round = 0; round < kRounds; ++round) {
        String message;
        const String key = ConcurrencyKey(static_cast<int>(random() % kObjects));
        // A peer of its own per registration, so no slot is taken over.
        const String peer = u"10." + ov::IntToStr(t) + u"." + ov::IntToStr(round) + u".1";
        String token;
        if (RegisterSession(state, key, u"worker", peer, peer, token, message)) held.emplace_back(key, token);
        else ++failures;
        if (!held.empty()) {
          const auto& [k, tok] = held[random() % held.size()];
          // The token is held, so a heartbeat must succeed even in the middle of a reload. A
          // session that vanished for a moment would count as a failure.
          if (!UpdateSession(state, tok, message)) ++failures;
          (void)k;
        }
        // With more than three sessions held before a release, the thread always ends with some
        // left to compare.
        if (held.size() > 3 && random() % 2 == 0) {
          const std::size_t i = random() % held.size();
          // Dropped from held only when the release succeeded, so held stays the exact list of
          // what the daemon should still have.
          if (ReleaseSession(state, held[i].first, u"worker", held[i].second, message)) held.erase(held.begin() + i);
          else ++failures;
        }
      }
      for (const auto& [key, token] : held) expected[t][key].insert(token);
      // Counted down after the thread stored its result, and this is what ends the reload loop
      // below.
      --running;
    });
  }
  int reloads = 0;
  while (running > 0) {
    EXPECT_TRUE(LoadPermissionObjects(state));
    EXPECT_TRUE(LoadRoles(state));
    EXPECT_TRUE(LoadUsers(state));
    ++reloads;
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(reloads, 0);

  TokensByObject all;
  for (const TokensByObject& part : expected)
    for (const auto& [key, tokens] : part) all[key].insert(tokens.begin(), tokens.end());
  // Memory and tree are each compared with what the threads were told, so an error common to both
  // shows as well.
  EXPECT_EQ(InMemory(state), all);
  EXPECT_EQ(InTree(*this->Cm, kObjects), all);
  // A last reload and a restart change nothing.
  ASSERT_TRUE(LoadPermissionObjects(state));
  EXPECT_EQ(InMemory(state), all);
  this->Start();
  this->LoadAll();
  // Goes through this->State and not the reference state, which was taken before Start.
  EXPECT_EQ(InMemory(*this->State), all);
}

}  // namespace
