#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/text/ovStrings.h"
#include "textanalysis/ovStopwordCache.h"

namespace {

TEST(TovStopwordCache, SetGetRemove) {
  TovStopwordCache cache;
  EXPECT_EQ(cache.GetListForLanguage(u"en"), nullptr);
  EXPECT_FALSE(cache.IsInCache(u"en"));

  EXPECT_TRUE(cache.SetListForLanguage(u"the\r\nand\n\ror\r\n", u"en"));
  const auto list = cache.GetListForLanguage(u"EN");  // ids ignore case
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->Count(), 4);  // the empty line counts, the final break adds nothing
  EXPECT_EQ((*list)[0], u"the");
  EXPECT_EQ((*list)[2], u"");
  EXPECT_EQ((*list)[3], u"or");
  EXPECT_FALSE(cache.IsInCache(u" en"));  // but are not trimmed

  // An existing list is never replaced, and an empty text is refused.
  EXPECT_FALSE(cache.SetListForLanguage(u"other", u"en"));
  EXPECT_EQ(cache.GetListForLanguage(u"en")->Count(), 4);
  EXPECT_FALSE(cache.SetListForLanguage(u" \r\n ", u"fr"));
  EXPECT_FALSE(cache.IsInCache(u"fr"));

  EXPECT_TRUE(cache.RemoveListForLanguage(u"en"));
  EXPECT_FALSE(cache.IsInCache(u"en"));
  EXPECT_TRUE(cache.RemoveListForLanguage(u"en"));  // true also when there was none
  // A reader's snapshot outlives the removal.
  EXPECT_EQ(list->Count(), 4);
  EXPECT_TRUE(cache.SetListForLanguage(u"other", u"en"));
  EXPECT_EQ((*cache.GetListForLanguage(u"en"))[0], u"other");
}

TEST(TovStopwordCache, OneInstancePerProcess) {
  EXPECT_EQ(&TovStopwordCache::GetInstance(), &TovStopwordCache::GetInstance());
}

// Readers keep using the cache while one thread drops and sets the list over
// and over: every reader sees the whole list or none, never a freed one.
TEST(TovStopwordCache, ReadersWhileOneReloads) {
  TovStopwordCache& cache = TovStopwordCache::GetInstance();
  const String id = u"concurrency-test";
  cache.RemoveListForLanguage(id);
  ASSERT_TRUE(cache.SetListForLanguage(u"stop\r\nhalt", id));

  std::atomic<bool> done{false};
  std::atomic<int> withList{0}, withoutList{0}, wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        const String result = TovStrings::DeleteStopWords(u"a stop b halt c", id, u"", false, false, true);
        if (result == u"a b c")
          ++withList;
        else if (result == u"a stop b halt c")
          ++withoutList;
        else
          ++wrong;
        if (const auto list = cache.GetListForLanguage(id))
          if (list->Count() != 2 || (*list)[0] != u"stop" || (*list)[1] != u"halt") ++wrong;
      }
    });
  std::thread writer([&] {
    while (!done) {
      cache.RemoveListForLanguage(id);
      std::this_thread::yield();
      cache.SetListForLanguage(u"stop\r\nhalt", id);
    }
  });
  for (auto& r : readers) r.join();
  done = true;
  writer.join();
  cache.RemoveListForLanguage(id);

  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(withList + withoutList, 4 * 2000);
}

}  // namespace
