// Shared by the file toolbox tests: a temporary folder per test and file
// times; the time zone (ScopedTimeZone) and UTC dates (Utc) come with it from
// support/.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/text/ovStringList.h"
#include "base/text/ovText.h"
#include "platform/ovClock.h"
#include "support/ovScopedEnv.h"
#include "support/ovTempFolder.h"
#include "support/ovTestTime.h"

namespace ov::test {

class TovFilesTest : public ::testing::Test {
 protected:
  // The fixture's folder followed by Rel, as the toolbox takes paths.
  String P(const std::string& rel = "") const { return ov::Utf8ToString(Os(rel)); }
  std::string Os(const std::string& rel) const { return FFolder.File(rel); }
  void Touch(const std::string& rel, const std::string& content = "x") const { FFolder.Write(rel, content); }
  void Mkdir(const std::string& rel) const { std::filesystem::create_directories(Os(rel)); }
  bool IsDir(const std::string& rel) const {
    return std::filesystem::is_directory(std::filesystem::symlink_status(Os(rel)));
  }
  std::string Content(const std::string& rel) const { return FFolder.Read(rel); }
  static std::vector<String> Items(const TStrings& list) {
    std::vector<String> out;
    for (int i = 0; i < list.Count(); ++i) out.push_back(list.Get(i));
    return out;
  }

  TempFolder FFolder;
};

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
