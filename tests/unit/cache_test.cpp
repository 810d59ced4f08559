/*
 * Tests the file cache by reading, writing and stat-ing its files directly. Each key is stored as
 * <dir>/<key>.dat, holding a ten-character expiry header, a newline and the raw value. The tests
 * check the format, expiry, permissions and error texts. Failure cases shrink the file-size limit
 * or point at a missing directory. A threaded case checks that concurrent Set and Get calls only
 * see whole records.
 */
#include "utils/cache/cache.h"

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "support/test_env.h"

namespace cache {
namespace {

using ::testing::StartsWith;

// Lists a directory's names without "." and "..", to prove no temporary file is left behind. A
// directory that cannot be opened yields an empty list.
std::vector<std::string> dirEntries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

TEST(CacheFill, PadsToTenCharacters) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "0000000000"},          {7, "0000000007"},
      {1714555800, "1714555800"}, {12345678901, "12345678901"},
      {-5, "00000000-5"},
  };
  // Zero padding goes on the left of the whole text, sign included, so -5 becomes "00000000-5".
  // Numbers wider than ten digits are not cut.
  for (const auto& [n, want] : cases) EXPECT_EQ(cache_fill(n), want) << n;
}

TEST(CacheGetPath, NormalisesSeparatorsAndTrailingSlashes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/opt/app/runtime", "/opt/app/runtime/"},
      {"/opt/app/runtime/", "/opt/app/runtime/"},
      {"/opt/app/runtime///", "/opt/app/runtime/"},
      {"\\opt\\app\\runtime\\", "/opt/app/runtime/"},
      {"", "/"},
  };
  // Backslashes become slashes, and any run of trailing slashes collapses to one. An empty path
  // becomes "/".
  for (const auto& [data_path, want] : cases)
    EXPECT_EQ(Cache(data_path).GetPath(), want) << data_path;
}

TEST(Cache, StoresAnyBytesExactly) {
  testenv::TempDir dir;
  Cache cache(dir.path());
  // The values cover an empty string, an embedded NUL, CR and LF, a 100000-byte value and JSON
  // text. `got` starts as "stale", so a Get that leaves it untouched is caught.
  const std::vector<std::string> values = {"abc", "", std::string("line\nfeed\0zero\r\n", 16),
                                           std::string(100000, 'x'), "{\"appid\":\"1\"}"};
  for (const auto& v : values) {
    ASSERT_EQ(cache.Set("oauth_vkey", v, 0), "");
    std::string record = testenv::ReadFile(dir / "oauth_vkey.dat");
    EXPECT_EQ(record, "0000000000\n" + v) << "record is the header and the value, nothing else";
    std::string got = "stale";
    EXPECT_EQ(cache.Get("oauth_vkey", &got), "");
    EXPECT_EQ(got, v);
  }
}

TEST(Cache, ShortValueOverLongLeavesExactSize) {
  testenv::TempDir dir;
  Cache cache(dir.path());
  ASSERT_EQ(cache.Set("k", std::string(5000, 'L'), 0), "");
  ASSERT_EQ(cache.Set("k", "s", 0), "");
  struct stat st {};
  ASSERT_EQ(stat((dir / "k.dat").c_str(), &st), 0);
  // 12 bytes is the ten-digit header, the newline and the one-byte value, so nothing of the
  // 5000-byte record survives the rewrite.
  EXPECT_EQ(st.st_size, 12);
}

TEST(Cache, Expiry) {
  testenv::TempDir dir;
  Cache cache(dir.path());
  int64_t now = time(nullptr);
  struct Case {
    const char* label;
    int64_t validity;
    bool readable;
  };
  // A validity equal to now already counts as expired. An expired Get returns no error and an
  // empty value, and the record stays on disk.
  const std::vector<Case> cases = {
      {"never expires", 0, true},
      {"a minute ahead", now + 60, true},
      {"in the past", now - 60, false},
      {"this very second counts as expired", now, false},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(cache.Set("e", "value", c.validity), "") << c.label;
    std::string got = "stale";
    EXPECT_EQ(cache.Get("e", &got), "") << c.label;
    EXPECT_EQ(got, c.readable ? "value" : "") << c.label;
    EXPECT_TRUE(testenv::FileExists(dir / "e.dat")) << c.label << ": file stays on disk";
  }
}

TEST(Cache, HandWrittenRecords) {
  struct Case {
    const char* label;
    std::string content;
    std::string want_error;
    std::string want_value;
  };
  // The expectations record how Get reads a header. Under eleven bytes is a format error, and byte
  // ten is skipped whatever it holds. A non-numeric or negative expiry still yields the value,
  // while "+000000001", second 1, is treated as past.
  const std::vector<Case> cases = {
      {"empty file", "", "content format error", ""},
      {"ten bytes", "0000000000", "content format error", ""},
      {"just the header", "0000000000\n", "", ""},
      {"expiry not a number", "abcdefghij\nvalue", "", "value"},
      {"byte ten is not examined", "0000000000Xvalue", "", "value"},
      {"signed expiry in the past", "-000000001\nvalue", "", "value"},
      {"plus sign", "+000000001\nvalue", "", ""},
  };
  for (const auto& c : cases) {
    testenv::TempDir dir;
    testenv::WriteFile(dir / "r.dat", c.content);
    Cache cache(dir.path());
    std::string got = "stale";
    EXPECT_EQ(cache.Get("r", &got), c.want_error) << c.label;
    EXPECT_EQ(got, c.want_value) << c.label;
  }
}

TEST(Cache, MissingKeyAndDelete) {
  testenv::TempDir dir;
  Cache cache(dir.path() + "//");
  std::string got;
  // The Get error is a fixed prefix followed by the full path of the missing record; the doubled
  // trailing slash passed in is gone from it.
  EXPECT_EQ(cache.Get("never", &got), "文件不存在:" + dir.path() + "/never.dat");
  EXPECT_THAT(cache.Delete("never"), StartsWith("remove " + dir.path() + "/never.dat: "));

  ASSERT_EQ(cache.Set("k", "v", 0), "");
  EXPECT_EQ(cache.Delete("k"), "");
  EXPECT_FALSE(testenv::FileExists(dir / "k.dat"));
  EXPECT_EQ(cache.Get("k", &got), "文件不存在:" + dir.path() + "/k.dat");
}

TEST(Cache, RecordIsOwnerOnlyWhateverTheMask) {
  // Every umask, from no bits to all bits, must still give mode 0600, so the record's mode does
  // not follow the process mask.
  for (mode_t mask : {0000, 0022, 0077, 0777}) {
    testenv::TempDir dir;
    Cache cache(dir.path());
    mode_t old = umask(mask);
    std::string error = cache.Set("k", "v", 0);
    umask(old);
    ASSERT_EQ(error, "") << mask;
    struct stat st {};
    ASSERT_EQ(stat((dir / "k.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "mask " << mask;
  }
}

TEST(Cache, SetIntoMissingDirectoryFails) {
  testenv::TempDir dir;
  Cache cache(dir / "absent");
  std::string error = cache.Set("k", "v", 0);
  // The error names the operation and the record path, here open of <dir>/absent/k.dat.
  EXPECT_THAT(error, StartsWith("open " + dir.path() + "/absent/k.dat: "));
}

TEST(Cache, ExpiryThatDoesNotFitIsRefused) {
  testenv::TempDir dir;
  Cache cache(dir.path());
  ASSERT_EQ(cache.Set("k", "old", 0), "");
  // -1 and 10000000000 (eleven digits) are both refused, and the earlier "old" record must still
  // read back afterwards.
  for (int64_t validity : {int64_t{-1}, int64_t{10000000000}}) {
    EXPECT_NE(cache.Set("k", "new", validity), "") << validity;
  }
  std::string got;
  EXPECT_EQ(cache.Get("k", &got), "");
  EXPECT_EQ(got, "old");
}

// A Set that cannot finish leaves the old record whole and no stray file.
// The write is made to fail by a small file-size limit for this process.
TEST(Cache, FailedSetKeepsTheOldRecord) {
  testenv::TempDir dir;
  Cache cache(dir.path());
  ASSERT_EQ(cache.Set("oauth_vkey", "the old record", 0), "");

  rlimit old_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  small.rlim_cur = 64;
  // With SIGXFSZ ignored, a write past the 64-byte limit fails with an error instead of ending the
  // test process.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error = cache.Set("oauth_vkey", std::string(4096, 'n'), 0);
  // The limit is restored before the handler, so no write can raise the signal once its default
  // action is back.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);

  // The error names a "<key>.dat.tmp-" file, so the new value is written to a temporary file. The
  // listing below then shows that file is gone and the old record still reads back.
  EXPECT_THAT(error, StartsWith("write " + dir.path() + "/oauth_vkey.dat.tmp-"));
  std::string got;
  EXPECT_EQ(cache.Get("oauth_vkey", &got), "");
  EXPECT_EQ(got, "the old record");
  EXPECT_EQ(dirEntries(dir.path()), std::vector<std::string>{"oauth_vkey.dat"});
}

TEST(Cache, ConcurrentWritersNeverMixRecords) {
  testenv::TempDir dir;
  Cache cache(dir.path());
  std::vector<std::thread> threads;
  std::atomic<int> bad_reads{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Thread t writes 2000+t copies of the letter 'a'+t, so a record's length tells which letter
      // it must consist of. A mix of two writers breaks that match.
      std::string mine(2000 + t, static_cast<char>('a' + t));
      for (int i = 0; i < 25; ++i) {
        if (!cache.Set("shared", mine, 0).empty()) ++bad_reads;
        std::string got;
        if (!cache.Get("shared", &got).empty()) ++bad_reads;
        bool whole = got.size() >= 2000 && got.size() <= 2003 &&
                     got == std::string(got.size(), got[0]) &&
                     got.size() == 2000u + static_cast<size_t>(got[0] - 'a');
        if (!whole) ++bad_reads;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad_reads.load(), 0);
  // After all writers finish, only shared.dat remains, with no temporary files left over.
  EXPECT_EQ(dirEntries(dir.path()).size(), 1u);
}

}  // namespace
}  // namespace cache
