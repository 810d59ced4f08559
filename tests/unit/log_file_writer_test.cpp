/*
 * Tests FileLogWriter rotation. A rotated name puts "..NNN" before the extension. A file at its
 * line or size limit is renamed to the lowest free number before the next write. When every number
 * is taken, writing continues into the current file and a message goes to stderr. One test goes
 * through the global LogToFile, LogInfo and LogFlush path and calls LogReset afterwards.
 */
#include "utils/log_file_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/test_env.h"
#include "utils/log.h"

namespace utils {
namespace {

using ::testing::HasSubstr;

// Counts newline characters, so a final line without one is not counted.
int64_t lineCount(const std::string& path) {
  std::string text = testenv::ReadFile(path);
  return std::count(text.begin(), text.end(), '\n');
}

// Keeps only the permission bits. It returns 0 when stat fails, so a missing file fails any mode
// check.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// Reserves about 16 bytes per line, roughly one "old line N" entry.
std::string linesText(int64_t n) {
  std::string text;
  text.reserve(static_cast<size_t>(n) * 16);
  for (int64_t i = 0; i < n; ++i) text += "old line " + std::to_string(i) + "\n";
  return text;
}

// The number goes in three-digit, zero-padded form before the file's last extension. A dot in a
// directory name does not count as an extension, and a name with no extension gets ".log".
TEST(FileLogWriter, RotatedNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/r/runtime/VelmoraWebUI.log", "/r/runtime/VelmoraWebUI..007.log"},
      {"/r/run.time/app", "/r/run.time/app..007.log"},
      {"/r/app.txt", "/r/app..007.txt"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(FileLogWriter(path).RotatedName(7), want);
}

// The logger as the console uses it: a file already holding the limit of
// lines is moved away before the next entry.
TEST(FileLogWriter, FullFileRotatesBeforeTheNextEntry) {
  struct Case {
    const char* label;
    int64_t existing_lines;
    std::vector<int> taken;    // rotation numbers already used
    std::string want_rotated;  // "" for no rotation
  };
  // 99999 lines gives no rotation, while 100000 rotates, so the limit is 100000 lines. The rotated
  // file takes the lowest free number, filling a gap before going past the taken ones.
  const std::vector<Case> cases = {
      {"one line short of the limit", 99999, {}, ""},
      {"at the limit", 100000, {}, "VelmoraWebUI..001.log"},
      {"first numbers taken", 100000, {1, 2}, "VelmoraWebUI..003.log"},
      {"gap in the numbers", 100000, {1, 3}, "VelmoraWebUI..002.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testenv::TempDir dir;
    std::string path = dir / "VelmoraWebUI.log";
    std::string old_text = linesText(c.existing_lines);
    testenv::WriteFile(path, old_text);
    for (int n : c.taken) testenv::WriteFile(FileLogWriter(path).RotatedName(n), "taken\n");

    LogToFile(path);
    LogInfo("the next entry");
    LogFlush();

    std::string text = testenv::ReadFile(path);
    if (c.want_rotated.empty()) {
      EXPECT_EQ(lineCount(path), c.existing_lines + 1);
      EXPECT_FALSE(testenv::FileExists(dir / "VelmoraWebUI..001.log"));
      continue;
    }
    std::string rotated = dir / c.want_rotated;
    EXPECT_EQ(testenv::ReadFile(rotated), old_text);
    // The rotated file is made read-only (0440), and the new file is created as 0660.
    EXPECT_EQ(modeOf(rotated), 0440u);
    EXPECT_EQ(lineCount(path), 1);
    EXPECT_THAT(text, HasSubstr("[I]  the next entry\n"));
    EXPECT_EQ(modeOf(path), 0660u);
    for (int n : c.taken) {
      // Files already using taken numbers must be left untouched.
      EXPECT_EQ(testenv::ReadFile(FileLogWriter(path).RotatedName(n)), "taken\n");
    }
  }
  LogReset();
}

// Open must count what the file already holds: 1 line and 6 bytes. The size check runs before each
// write. 6 + 5 = 11 reaches 10, so the file rotates before "efgh". The counts then cover only the
// new file: 1 line and 5 bytes.
TEST(FileLogWriter, RotatesBySizeAndCountsFromTheOpenedFile) {
  testenv::TempDir dir;
  std::string path = dir / "w.log";
  testenv::WriteFile(path, "12345\n");
  FileLogWriter writer(path, /*max_lines=*/100, /*max_size=*/10);
  ASSERT_EQ(writer.Open(), "");
  EXPECT_EQ(writer.lines(), 1);
  EXPECT_EQ(writer.size(), 6);
  EXPECT_EQ(writer.WriteMsg("abcd\n"), "");  // 6 < 10: no rotation yet
  EXPECT_EQ(writer.WriteMsg("efgh\n"), "");  // 11 >= 10: rotates first
  EXPECT_EQ(testenv::ReadFile(dir / "w..001.log"), "12345\nabcd\n");
  EXPECT_EQ(testenv::ReadFile(path), "efgh\n");
  EXPECT_EQ(writer.lines(), 1);
  EXPECT_EQ(writer.size(), 5);
}

// Every number from 1 to kMaxFiles is taken, so the rotation at 2 lines has nowhere to go.
// WriteMsg still returns "" and appends to the current file, prints the message to stderr, and
// creates no file past the range.
TEST(FileLogWriter, AllNumbersTakenKeepsWritingIntoTheCurrentFile) {
  testenv::TempDir dir;
  std::string path = dir / "VelmoraWebUI.log";
  testenv::WriteFile(path, "a\nb\n");
  FileLogWriter writer(path, /*max_lines=*/2);
  for (int n = 1; n <= FileLogWriter::kMaxFiles; ++n) {
    testenv::WriteFile(writer.RotatedName(n), "");
  }
  ASSERT_EQ(writer.Open(), "");

  ::testing::internal::CaptureStderr();
  std::string result = writer.WriteMsg("c\n");
  std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(result, "");
  EXPECT_EQ(err, "FileLogWriter(\"" + path + "\"): Rotate: Cannot find free log number to rename " +
                     path + "\n");
  EXPECT_EQ(testenv::ReadFile(path), "a\nb\nc\n");
  EXPECT_FALSE(testenv::FileExists(writer.RotatedName(1000)));
}

}  // namespace
}  // namespace utils
