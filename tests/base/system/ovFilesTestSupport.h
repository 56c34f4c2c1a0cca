// Shared by the file toolbox tests: a temporary folder per test, the time zone
// and file times set for a scope.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/text/ovStringList.h"
#include "base/text/ovText.h"
#include "platform/ovClock.h"

namespace ov::test {

class TovFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "ovfiles-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    FRoot = pattern + "/";
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::permissions(FRoot, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(FRoot, ec);
  }

  // The fixture's folder followed by Rel, as the toolbox takes paths.
  String P(const std::string& rel = "") const { return ov::Utf8ToString(FRoot + rel); }
  std::string Os(const std::string& rel) const { return FRoot + rel; }
  void Touch(const std::string& rel, const std::string& content = "x") const {
    std::ofstream(Os(rel), std::ios::binary) << content;
  }
  void Mkdir(const std::string& rel) const { std::filesystem::create_directories(Os(rel)); }
  bool IsDir(const std::string& rel) const {
    return std::filesystem::is_directory(std::filesystem::symlink_status(Os(rel)));
  }
  std::string Content(const std::string& rel) const {
    std::ifstream in(Os(rel), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::vector<String> Items(const TStrings& list) {
    std::vector<String> out;
    for (int i = 0; i < list.Count(); ++i) out.push_back(list.Get(i));
    return out;
  }

  std::string FRoot;
};

// Sets TZ for its lifetime and puts the previous zone back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = getenv("TZ")) FPrevious = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (FPrevious) {
      setenv("TZ", FPrevious->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> FPrevious;
};

inline ov::platform::WallTime Utc(int y, unsigned m, unsigned d, int h = 0, int n = 0, int s = 0, int ms = 0) {
  using namespace std::chrono;
  return sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(n) + seconds(s) + milliseconds(ms);
}

// The last-write (and last-access) time of Path, to the millisecond.
inline void SetWriteTime(const std::string& path, ov::platform::WallTime t) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(t.time_since_epoch()).count();
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  ts[0].tv_nsec = ts[1].tv_nsec = static_cast<long>((ms - static_cast<long long>(ts[0].tv_sec) * 1000) * 1000000);
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, 0), 0) << path;
}

inline std::chrono::milliseconds SinceEpoch(const struct timespec& ts) {
  return std::chrono::milliseconds(static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
}

inline std::chrono::milliseconds WriteTimeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return SinceEpoch(st.st_mtim);
}

inline std::chrono::milliseconds AccessTimeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return SinceEpoch(st.st_atim);
}

inline std::chrono::milliseconds Ms(ov::platform::WallTime t) {
  return std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch());
}

}  // namespace ov::test
