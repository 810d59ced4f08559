// Starts the real console program and checks what the command line, the
// start-up listing, the log file and the settings file do.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/console_process.h"
#include "support/test_env.h"

namespace {

using testenv::ChildProcess;
using testenv::ConsoleProcess;
using ::testing::HasSubstr;
using ::testing::Not;

// kHex32 has 32 hex digits and kSecret has 40, the lengths the settings checks below accept.
// kSecret+"ff" gives 42 and is refused.
const std::string kHex32 = "0123456789abcdef0123456789abcdef";
const std::string kSecret = "fedcba9876543210fedcba9876543210fedcba98";

// One run of the program in a fresh working directory, waiting for its end.
struct Invocation {
  testenv::TempDir dir;
  // This initializer uses dir, which works only because dir is declared first.
  std::string out_path = dir / "out.txt";
  int status = -1;

  void Run(const std::vector<std::string>& args,
           const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> argv = {ConsoleProcess::BinaryPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess child(argv, dir.path(), out_path, env);
    // Status stays -1 until Wait returns the exit status of the child, which it waits for for up
    // to 20 seconds.
    status = child.Wait(std::chrono::seconds(20));
  }
  std::string Output() const { return testenv::ReadFile(out_path); }
  std::string Log() const { return testenv::ReadFile(dir / "runtime/VelmoraWebUI.log"); }
};

// Splits on '\n' without keeping the separators. A trailing newline adds no empty last line, but
// "a\n\nb" yields "a", "", "b", and empty text yields nothing.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Blank ports end with status 1 before start-up, so no runtime folder appears. Parse errors end
// with status 2. Unsupported verbs end with 0 and write only to the log.
TEST(ConsoleCommandLine, EndsWithTheRightStatus) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    int status;
    std::string output;  // expected in standard output/error
    std::string log;     // expected in the log file ("" for none)
  };
  const std::vector<Case> cases = {
      {"blank web port",
       {"-http-web-port=   "},
       1,
       "\x1b[1;31m[E]\x1b[0m  侦听API服务器端口不能为空\n",
       ""},
      {"blank main port",
       {"-http-main-port=\t"},
       1,
       "\x1b[1;31m[E]\x1b[0m  主进程API服务器端口不能为空\n",
       ""},
      {"both blank: web port first",
       {"-http-web-port= ", "-http-main-port= "},
       1,
       "侦听API服务器端口不能为空\n",
       ""},
      {"undefined option", {"-bogus=1", "run"}, 2, "flag provided but not defined: -bogus", ""},
      {"abbreviated option", {"-http-web=1"}, 2, "Usage of ", ""},
      {"reload is not supported", {"reload", "-x=1"}, 0, "", "[E]  暂不支持重新加载\n"},
      {"update is not supported", {"update"}, 0, "", "[I]  暂不支持在线更新\n"},
  };
  // SCOPED_TRACE tags each failure with the case label, and a fresh Invocation isolates the cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Invocation run;
    run.Run(c.args);
    EXPECT_EQ(run.status, c.status) << run.Output();
    EXPECT_THAT(run.Output(), HasSubstr(c.output));
    // An empty expected log means the program must stop before creating its runtime folder.
    if (c.log.empty()) {
      EXPECT_FALSE(testenv::FileExists(run.dir / "runtime")) << "stopped before start-up";
    } else {
      EXPECT_THAT(run.Log(), HasSubstr(c.log));
      EXPECT_EQ(run.Output(), "") << "service mode logs to the file only";
    }
  }
}

// Without arguments the console runs with both default ports.
TEST(ConsoleCommandLine, NoArgumentsRunsOnTheDefaultPorts) {
  // Skips if the default port is already in use, since the child could not bind it and the poll
  // would be fooled.
  if (testenv::PortOpen(19779)) GTEST_SKIP() << "the default console port is in use";
  testenv::TempDir dir;
  ChildProcess child({ConsoleProcess::BinaryPath()}, dir.path(), dir / "out.txt");
  // The poll also ends if the child exits, and the check after it tells a crash apart from a
  // successful start.
  ASSERT_TRUE(testenv::PollUntil([&] { return testenv::PortOpen(19779) || !child.Running(); },
                                 std::chrono::seconds(20)));
  ASSERT_TRUE(child.Running()) << testenv::ReadFile(dir / "out.txt");
  // SIGTERM is the normal stop, and the child is expected to exit with 0.
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(std::chrono::seconds(10)), 0);
  std::string log = testenv::ReadFile(dir / "runtime/VelmoraWebUI.log");
  // Without arguments the main port defaults to 19778, and the run path is the working directory
  // with a trailing slash.
  EXPECT_THAT(log, HasSubstr("[I]  [emain] api listen : http://127.0.0.1:19778\n"));
  EXPECT_THAT(log, HasSubstr("[I]  [config]: app-run-path=" + dir.path() + "/\n"));
}

// Only the first argument selects a verb: after an option, "reload" is just
// a word and the console runs.
TEST(ConsoleCommandLine, VerbAfterAnOptionRuns) {
  testenv::TempDir dir;
  // Two free ports, so the run does not depend on the defaults being available.
  int web_port = testenv::FreePort();
  int main_port = testenv::FreePort();
  ChildProcess child({ConsoleProcess::BinaryPath(), "-http-web-port=" + std::to_string(web_port),
                      "-http-main-port=" + std::to_string(main_port), "reload"},
                     dir.path(), dir / "out.txt");
  ASSERT_TRUE(testenv::PollUntil([&] { return testenv::PortOpen(web_port) || !child.Running(); },
                                 std::chrono::seconds(20)));
  ASSERT_TRUE(child.Running()) << testenv::ReadFile(dir / "out.txt");
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(std::chrono::seconds(10)), 0);
  std::string log = testenv::ReadFile(dir / "runtime/VelmoraWebUI.log");
  EXPECT_THAT(log, HasSubstr("[I]  服务已停止\n"));
  EXPECT_THAT(log, Not(HasSubstr("暂不支持重新加载")));
}

// Development mode: coloured lines with the caller's position on standard
// output, and no log file.
TEST(ConsoleCommandLine, DevelopmentModeLogsToTheConsole) {
  Invocation run;
  // A run with the development variable set. "reload" as the first argument is still refused, but
  // the message goes to standard output.
  run.Run({"reload"}, {{"VELMORA_DEV", "1"}});
  EXPECT_EQ(run.status, 0);
  std::string out = run.Output();
  // Development lines carry a time with milliseconds, a coloured level and a [file:line] tag.
  EXPECT_TRUE(
      std::regex_search(out, std::regex("\\d\\d:\\d\\d\\.\\d{3} \x1b\\[1;31m\\[E\\]\x1b\\[0m "
                                        "\\[main\\.cpp:\\d+\\]  暂不支持重新加载\n")))
      << out;
  EXPECT_THAT(out, HasSubstr("\x1b[1;34m[I]\x1b[0m [app_init.cpp:"));
  EXPECT_FALSE(testenv::FileExists(run.dir / "runtime/VelmoraWebUI.log"));
}

TEST(ConsoleCommandLine, BlankPortMessageIsOneTimeStampedLine) {
  Invocation run;
  run.Run({"-http-web-port=  "});
  ASSERT_EQ(run.status, 1);
  // regex_match must cover the whole output, so exactly one stamped line passes.
  EXPECT_TRUE(std::regex_match(run.Output(),
                               std::regex("\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} "
                                          "\x1b\\[1;31m\\[E\\]\x1b\\[0m  [^\n]+\n")))
      << run.Output();
}

// A run with run parameters: the listing, the log's line form, the hidden
// secrets, and the stop.
TEST(ConsoleRun, StartUpListingAndStop) {
  ConsoleProcess::Options options;
  options.settings = {{"accesskey_id", kHex32}, {"accesskey_secret", kSecret}};
  // "-k=a=b" is logged as k=a, "--x=1" as -x=1, and tunnel_password is masked.
  options.extra_args = {"-app-run-path=/srv/x", "-k=a=b", "-tunnel_password=hunter2", "--x=1"};
  ConsoleProcess console(options);
  std::string error;
  ASSERT_TRUE(console.Start(&error)) << error;
  // Waits for the main listen line so that the listing is complete before the log is read.
  ASSERT_TRUE(console.WaitForLog(
      "[emain] api listen : http://127.0.0.1:" + std::to_string(console.main_port()) + "\n"));

  std::string log = console.LogText();
  const std::string run_dir = console.run_dir();
  for (const std::string& want : std::vector<std::string>{
           "[I]  +" + std::string(70, '-') + "\n",
           "[I]  | Velmora",
           "[I]  [config]: app-run-path=/srv/x\n",
           "[I]  [config]: app-runtime-path=" + run_dir + "/runtime\n",
           "[I]  [config]: app-log-path=" + run_dir + "/runtime/VelmoraWebUI.log\n",
           "[I]  [config]: app-edition-version=1.0\n",
           "[I]  [config]: app-edition-buildno=0.17\n",
           "[I]  [config]: app-run-filename=" + ConsoleProcess::BinaryPath() + "\n",
           "[I]  [config]: http-web-port=" + std::to_string(console.web_port()) + "\n",
           "[I]  [config]: config=" + console.settings_path() + "\n",
           "[I]  [config]: k=a\n",
           "[I]  [config]: -x=1\n",
           "[I]  [config]: tunnel_password=***\n",
           "[I]  [cache]  " + run_dir + "/runtime/\n",
       }) {
    EXPECT_THAT(log, HasSubstr(want));
  }
  EXPECT_THAT(log, Not(HasSubstr("hunter2")));
  EXPECT_THAT(log, Not(HasSubstr(kSecret)));

  // The runtime folder is expected with mode 0755 and the log file with 0660, with only permission
  // bits compared.
  struct stat st {};
  ASSERT_EQ(stat((run_dir + "/runtime").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(stat(console.LogPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);

  EXPECT_EQ(console.Stop(), 0);
  log = console.LogText();
  EXPECT_THAT(log, HasSubstr("[I]  服务已停止\n"));
  // Every stamped line needs a date, a time with milliseconds, and one of the levels I, W or E
  // followed by two spaces.
  std::regex line_re("\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[[IWE]\\]  .*");
  for (const auto& line : splitLines(log)) {
    // Multi-line entries (a panic's stack) continue without a stamp.
    if (line.empty() || !isdigit(static_cast<unsigned char>(line[0]))) continue;
    EXPECT_TRUE(std::regex_match(line, line_re)) << line;
  }
  EXPECT_EQ(console.OutputText(), "") << "nothing on standard output in service mode";
}

// For each bad setting, start-up fails and Stop reports exit 1. The same single line appears on
// the output and in the log with [E]. The secret never appears, even when it is the bad value.
TEST(ConsoleRun, MalformedSettingsStopStartUp) {
  struct Case {
    std::string key, value, want;
  };
  const std::vector<Case> cases = {
      {"site_api_url", "http://127.0.0.1:1/api",
       "site_api_url must be an http:// or https:// address ending in \"/\""},
      {"accesskey_id", "abc", "accesskey_id must be 32 hexadecimal digits or empty"},
      {"accesskey_secret", kSecret + "ff",
       "accesskey_secret must be 40 hexadecimal digits or empty"},
      {"oauth_client_id", "1234", "oauth_client_id must be 18 decimal digits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    ConsoleProcess::Options options;
    options.settings = {{c.key, c.value}};
    ConsoleProcess console(options);
    std::string error;
    EXPECT_FALSE(console.Start(&error));
    // Stop is still called after the failed Start to collect the exit status.
    EXPECT_EQ(console.Stop(), 1);
    std::string line = "settings file " + console.settings_path() + ": " + c.want + "\n";
    EXPECT_EQ(console.OutputText(), line);
    EXPECT_THAT(console.LogText(), HasSubstr("[E]  " + line));
    EXPECT_THAT(console.LogText(), Not(HasSubstr(kSecret)));
  }
}

// An unknown key only produces a warning: the console starts, and it stops with status 0.
TEST(ConsoleRun, UnknownSettingIsAWarning) {
  ConsoleProcess::Options options;
  options.settings = {{"colour", "blue"}};
  ConsoleProcess console(options);
  std::string error;
  ASSERT_TRUE(console.Start(&error)) << error;
  EXPECT_TRUE(console.WaitForLog("[W]  settings file " + console.settings_path() +
                                 ": unknown key colour\n"));
  EXPECT_EQ(console.Stop(), 0);
}

}  // namespace
