/*
 * Tests the logging layer, from pure formatting up to the three output modes. FormatLogText,
 * GoQuote, BuildLogLine and LogTimeStamp are checked directly as text functions. The LogOutputTest
 * cases drive the public calls instead: the start-up console form, the development console form
 * set by LogToConsole, and the file form set by LogToFile. Logger mode is global state, so the
 * fixture calls LogReset after every test. File tests call LogFlush before reading the file, so
 * entries still in the queue reach disk first.
 */
#include "utils/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "support/test_env.h"
#include "utils/log_format.h"

namespace utils {
namespace {

using ::testing::HasSubstr;

// One table row: a label printed on failure, the message, the values handed to the formatter, and
// the exact text expected.
struct FormatCase {
  const char* label;
  std::string message;
  std::vector<LogArg> args;
  std::string want;
};

TEST(FormatLogText, AppendsOrFormatsAsTheMessageAsks) {
  // Rows cover two behaviours. A message with no verbs gets each value appended after a blank, and
  // a literal %% still collapses to %. A message with verbs is formatted Go-style, so a missing
  // value prints %!s(MISSING) and a spare one prints %!(EXTRA two). For example, "[%5s|%-4s|%03d]"
  // right-pads "ab" to five columns, left-aligns "c" in four, and zero-fills 7 to "007".
  const std::vector<FormatCase> cases = {
      {"no values", "plain %s text", {}, "plain %s text"},
      {"no percent appends after a blank",
       "current Request Path",
       {"/home"},
       "current Request Path /home"},
      {"trailing blank gives two blanks",
       "[cache] ",
       {"/opt/app/runtime/"},
       "[cache]  /opt/app/runtime/"},
      {"several appended values", "pair", {"a", 7, true}, "pair a 7 true"},
      {"double percent appends and unescapes", "100%% done", {"x"}, "100% done x"},
      {"format with %s", "[config]: %s=%s", {"k", "v"}, "[config]: k=v"},
      {"format with %v and %d", "%v has %d items", {"list", 3}, "list has 3 items"},
      {"%d of a non-number", "n=%d", {"abc"}, "n=%!d(string=abc)"},
      {"%q quotes Go-style", "name %q", {"a\"b\\c\n"}, "name \"a\\\"b\\\\c\\n\""},
      {"%q of a list", "%q", {std::vector<std::string>{"a", "b"}}, "[\"a\" \"b\"]"},
      {"%v of a list", "%v", {std::vector<std::string>{"a", "b"}}, "[a b]"},
      {"appended list",
       "actions",
       {std::vector<std::string>{"start", "stop"}},
       "actions [start stop]"},
      {"missing value", "%s and %s", {"one"}, "one and %!s(MISSING)"},
      {"extra value", "%s", {"one", "two"}, "one%!(EXTRA two)"},
      {"width and alignment", "[%5s|%-4s|%03d]", {"ab", "c", 7}, "[   ab|c   |007]"},
      {"floating value in shortest form", "ratio", {1.5}, "ratio 1.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatLogText(c.message, c.args), c.want) << c.label;
}

TEST(GoQuote, EscapesLikeGo) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"tab\there", "\"tab\\there\""},
      {"bell\a bs\b ff\f vt\v cr\r", "\"bell\\a bs\\b ff\\f vt\\v cr\\r\""},
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"esc\x1b del\x7f", "\"esc\\x1b del\\x7f\""},
      {"中文 stays", "\"中文 stays\""},
      {"\xff bad", "\"\\xff bad\""},
      {"\xc2\x85 C1", "\"\\u0085 C1\""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(GoQuote(in), want) << in;
}

TEST(LogLine, FileAndColouredForms) {
  struct Case {
    const char* label;
    LogLineParts parts;
    std::string want;
  };
  // Expected layout: timestamp, the bracketed level, then the bracketed position (only in the
  // coloured form and only when it is non-empty), two blanks, the message and a line feed. The
  // colour codes are 31 for error, 33 for warning and 34 for info, each reset after the tag.
  const std::vector<Case> cases = {
      {"file info",
       {LogLevel::kInfo, "2024/05/01 09:30:00.125", false, "", "服务已停止"},
       "2024/05/01 09:30:00.125 [I]  服务已停止\n"},
      {"file error",
       {LogLevel::kError, "2024/05/01 09:30:00.125", false, "", "x"},
       "2024/05/01 09:30:00.125 [E]  x\n"},
      {"file warning",
       {LogLevel::kWarning, "2024/05/01 09:30:00.125", false, "", "x"},
       "2024/05/01 09:30:00.125 [W]  x\n"},
      {"coloured error without position",
       {LogLevel::kError, "2024/05/01 09:30:00.125", true, "", "x"},
       "2024/05/01 09:30:00.125 \x1b[1;31m[E]\x1b[0m  x\n"},
      {"coloured warning with position",
       {LogLevel::kWarning, "2024/05/01 09:30:00.125", true, "main.cpp:42", "x"},
       "2024/05/01 09:30:00.125 \x1b[1;33m[W]\x1b[0m [main.cpp:42]  x\n"},
      {"coloured info",
       {LogLevel::kInfo, "2024/05/01 09:30:00.125", true, "a.cpp:1", "x"},
       "2024/05/01 09:30:00.125 \x1b[1;34m[I]\x1b[0m [a.cpp:1]  x\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(BuildLogLine(c.parts), c.want) << c.label;
}

TEST(LogLine, TimeStampIsLocalTimeWithMilliseconds) {
  // tm_mon is zero-based, so 4 is May. tm_isdst -1 lets mktime choose daylight saving, so the
  // round trip gives back the same local wall time.
  tm local{};
  local.tm_year = 2024 - 1900;
  local.tm_mon = 4;
  local.tm_mday = 1;
  local.tm_hour = 9;
  local.tm_min = 30;
  local.tm_sec = 5;
  local.tm_isdst = -1;
  // With 125'999'999 ns the expected text shows .125, so milliseconds are truncated rather than
  // rounded.
  timespec when{mktime(&local), 125'999'999};
  EXPECT_EQ(LogTimeStamp(when), "2024/05/01 09:30:05.125");
}

// The three outputs, driven through the public calls.
class LogOutputTest : public ::testing::Test {
 protected:
  void TearDown() override { LogReset(); }
};

TEST_F(LogOutputTest, StartupAndDevelopmentConsoleForms) {
  // Returns the logger to the start-up form: coloured, with no position.
  LogReset();
  ::testing::internal::CaptureStdout();
  LogError("侦听API服务器端口不能为空");
  std::string startup = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(std::regex_match(
      startup, std::regex("\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} "
                          "\x1b\\[1;31m\\[E\\]\x1b\\[0m  侦听API服务器端口不能为空\n")))
      << startup;

  LogToConsole();
  ::testing::internal::CaptureStdout();
  // Captures the line number of the LogInfo call that follows, since the development form prints
  // the caller's file and line.
  int line = __LINE__ + 1;
  LogInfo("current Request Path", "/home");
  std::string dev = ::testing::internal::GetCapturedStdout();
  std::string want_tail = "\x1b[1;34m[I]\x1b[0m [log_test.cpp:" + std::to_string(line) +
                          "]  current Request Path /home\n";
  ASSERT_GE(dev.size(), want_tail.size());
  // The 24 skipped characters are the 23-character timestamp plus its blank. The ASSERT above
  // guarantees the output is long enough for substr.
  EXPECT_EQ(dev.substr(24), want_tail);
}

TEST_F(LogOutputTest, FileFormKeepsOrderAndPermissions) {
  testenv::TempDir dir;
  std::string path = dir / "VelmoraWebUI.log";
  // A 077 umask would clear the group bits of a plainly created file, so the 0660 check below
  // shows the logger sets the mode regardless of the umask. The old mask is restored at once.
  mode_t old_mask = umask(077);
  LogToFile(path);
  umask(old_mask);
  ::testing::internal::CaptureStdout();
  for (int i = 0; i < 2500; ++i) LogInfo("entry %d", i);  // more than the queue holds
  LogWarn("last");
  LogFlush();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "") << "service mode writes nothing on standard output";

  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);

  std::string text = testenv::ReadFile(path);
  std::regex line_re("\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[([IWE])\\]  (.*)");
  std::vector<std::string> lines;
  size_t start = 0;
  // Splits on line feeds and fails if the final entry lacks one.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "every entry ends in a line feed";
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // 2500 info entries plus the closing warning, all of them in the order they were logged.
  ASSERT_EQ(lines.size(), 2501u);
  for (int i = 0; i < 2500; ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, line_re)) << lines[i];
    EXPECT_EQ(m[1], "I");
    EXPECT_EQ(m[2], "entry " + std::to_string(i));
  }
  EXPECT_THAT(lines.back(), HasSubstr(" [W]  last"));
}

TEST_F(LogOutputTest, ManyThreadsLoseNoEntry) {
  testenv::TempDir dir;
  std::string path = dir / "VelmoraWebUI.log";
  LogToFile(path);
  std::vector<std::thread> threads;
  // Four threads write 600 entries each. The line-feed count of 2400 catches lost or doubled
  // entries, and each thread's last entry must be present.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 600; ++i) LogInfo("thread %d entry %d", t, i);
    });
  }
  for (auto& th : threads) th.join();
  LogFlush();
  std::string text = testenv::ReadFile(path);
  for (int t = 0; t < 4; ++t) {
    EXPECT_THAT(text, HasSubstr("thread " + std::to_string(t) + " entry 599\n"));
  }
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2400);
}

TEST_F(LogOutputTest, UnwritableFileIsReportedOnStandardError) {
  testenv::TempDir dir;
  // The parent directory does not exist, so opening fails. The failure is expected on standard
  // error twice: once at open and once at the write.
  std::string path = dir / "missing-dir/VelmoraWebUI.log";
  ::testing::internal::CaptureStderr();
  LogToFile(path);
  LogInfo("lost");
  LogFlush();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("FileLogWriter(\"" + path + "\"): open " + path));
  EXPECT_THAT(err, HasSubstr("unable to WriteMsg to adapter:file,error:"));
}

}  // namespace
}  // namespace utils
