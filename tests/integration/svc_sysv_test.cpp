// SvcService against real SysV init scripts, in a private mount and PID
// namespace whose /etc/init.d, /etc/rc?.d, /etc/rc.d, /run and /var/log start
// empty: the script it writes and its behaviour, the links, the verbs and
// every status.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/sandbox.h"
#include "support/svc_demo.h"
#include "support/svc_sandbox_demo.h"
#include "support/test_env.h"

namespace {

using testenv::SandboxDemo;

// The five verbs the service program accepts, in the form its uninstall error message prints them;
// the missing-service test expects this text right after "Uninstall Service Error: ".
const std::string kValid = "[\"start\" \"stop\" \"restart\" \"install\" \"uninstall\"]";

// A verb invocation's log (standard output in that mode) without the colour
// sequences around the level tags.
std::string plain(const std::string& out) {
  std::string text;
  for (size_t i = 0; i < out.size(); ++i) {
    // An escape starts a colour sequence; everything up to and including the next 'm' is dropped,
    // so "\x1b[32m[I]\x1b[0m" becomes "[I]". An escape with no later 'm' is kept as an ordinary
    // character.
    if (out[i] == '\x1b') {
      size_t m = out.find('m', i);
      if (m != std::string::npos) {
        i = m;
        continue;
      }
    }
    text += out[i];
  }
  return text;
}

// The lines of a verb invocation's log.
std::vector<std::string> lines(const std::string& raw) {
  std::string out = plain(raw);
  std::vector<std::string> result;
  // Splits on '\n' after the colours are removed; a final newline adds no empty entry, so
  // "a\n\nb\n" gives "a", "", "b", and empty input gives no lines.
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    result.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

class SvcSysV : public testing::Test {
 protected:
  // Every test starts from a sandbox that has /etc/rc.d; a test that needs the other layout calls
  // Boot again.
  void SetUp() override { Boot(true); }

  void Boot(bool with_rc_d) {
    // GTEST_SKIP only returns from Boot; called from SetUp, it marks the test skipped before its
    // body runs.
    std::string reason = testenv::SandboxUnavailableReason();
    if (!reason.empty()) GTEST_SKIP() << reason;
    // demo_ was built on the current sandbox, so it is released before that sandbox is replaced.
    demo_.reset();
    sandbox_ = std::make_unique<testenv::SysVSandbox>(with_rc_d);
    ASSERT_TRUE(sandbox_->ok()) << sandbox_->error();
    demo_ = std::make_unique<SandboxDemo>(*sandbox_);
    std::string error;
    // Place must succeed before any verb runs; its failure text comes back through error.
    ASSERT_TRUE(demo_->Place(&error)) << error;
  }

  const testenv::SysVSandbox& sb() { return *sandbox_; }
  // Reads the pid file the script keeps under /run inside the sandbox and drops trailing newlines
  // so the value can go straight to ps.
  std::string Pid(const std::string& name) {
    std::string pid = testenv::ReadFile(sb().HostPath("/run/" + name + ".pid"));
    while (!pid.empty() && pid.back() == '\n') pid.pop_back();
    return pid;
  }
  // A process inside that exists and has not ended (zombies do not count).
  bool Alive(const std::string& pid) {
    if (pid.empty()) return false;
    // ps -o stat= prints only the state letters with no header, and ps exits non-zero when no
    // process has that id, so a failed run means the process is gone.
    auto r = sb().Run({"ps", "-o", "stat=", "-p", pid});
    return r.ok() && !r.out.starts_with("Z");
  }
  std::string LinkTarget(const std::string& inside) {
    // With an error_code, read_symlink returns an empty path on failure, so "" means the entry is
    // missing or not a symlink; the tests use that to check that links were removed.
    std::error_code ec;
    return std::filesystem::read_symlink(sb().HostPath(inside), ec).string();
  }

  std::unique_ptr<testenv::SysVSandbox> sandbox_;
  std::unique_ptr<SandboxDemo> demo_;
};

// Installing over an existing install must rewrite the script rather than fail: no [E] line, only
// the round=2 arguments, and every link still in place.
TEST_F(SvcSysV, InstallTwiceLeavesOneScriptWithTheSecondArgumentsAndAllLinks) {
  ASSERT_TRUE(demo_->Run({"install", "-svc-name=twice", "-round=1"}).ok());
  auto second = demo_->Run({"install", "-svc-name=twice", "-round=2"});
  ASSERT_TRUE(second.ok()) << second.error;
  EXPECT_EQ(second.out.find("[E]"), std::string::npos) << second.out;
  EXPECT_NE(plain(second.out).find("[I]  unix-systemv service\n"), std::string::npos) << second.out;

  std::string script = sb().ReadFile("/etc/init.d/twice");
  // Each argument is wrapped in single quotes on the cmd= line of the script.
  EXPECT_NE(script.find("cmd=\"'" + demo_->Exe() + "' '-svc-name=twice' '-round=2'\"\n"),
            std::string::npos)
      << script;
  EXPECT_EQ(script.find("-round=1"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(sb().HostPath("/etc/init.d/twice").c_str(), &st), 0);
  // Masks off the file type bits so only permission bits, including setuid, setgid and sticky, are
  // compared.
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  // Start links use priority 50 in run levels 2 to 5 and kill links priority 02 in 0, 1 and 6; the
  // flat /etc/rc.d directory gets S90 and K02.
  for (int level : {2, 3, 4, 5}) {
    EXPECT_EQ(LinkTarget("/etc/rc" + std::to_string(level) + ".d/S50twice"), "/etc/init.d/twice");
  }
  for (int level : {0, 1, 6}) {
    EXPECT_EQ(LinkTarget("/etc/rc" + std::to_string(level) + ".d/K02twice"), "/etc/init.d/twice");
  }
  EXPECT_EQ(LinkTarget("/etc/rc.d/S90twice"), "/etc/init.d/twice");
  EXPECT_EQ(LinkTarget("/etc/rc.d/K02twice"), "/etc/init.d/twice");
  // Installing does not start it.
  EXPECT_EQ(demo_->Status("twice"), "status=2 error=");
}

// Status codes as seen across this test: 1 while running, 2 when installed but stopped, 0 with an
// "unrecognized service" error once the script is gone.
TEST_F(SvcSysV, VerbsRunTheScriptDirectlyAndStatusFollows) {
  ASSERT_TRUE(demo_->Run({"install", "-svc-name=ctl"}).ok());

  auto start = demo_->Run({"start", "-svc-name=ctl"});
  ASSERT_TRUE(start.ok()) << start.error;
  auto logged = lines(start.out);
  // Starting logs exactly one line, the init system detection, and nothing else.
  ASSERT_EQ(logged.size(), 1u) << start.out;
  EXPECT_TRUE(logged[0].ends_with("[I]  unix-systemv service")) << logged[0];

  std::string pid = Pid("ctl");
  ASSERT_TRUE(Alive(pid));
  EXPECT_EQ(demo_->Status("ctl"), "status=1 error=");
  // The service's own log fills in asynchronously, so the test polls for the run function's
  // message rather than reading it once.
  ASSERT_TRUE(testenv::PollUntil(
      [&] { return demo_->Log("ctl").find("demo run function called") != std::string::npos; }));
  EXPECT_TRUE(testenv::FileExists(sb().HostPath("/var/log/ctl.log")));
  EXPECT_TRUE(testenv::FileExists(sb().HostPath("/var/log/ctl.err")));

  ASSERT_TRUE(demo_->Run({"restart", "-svc-name=ctl"}).ok());
  std::string new_pid = Pid("ctl");
  // A restart must replace the process, so the pid file now names a different, live process.
  EXPECT_NE(new_pid, pid);
  EXPECT_TRUE(Alive(new_pid));
  EXPECT_NE(demo_->Log("ctl").find("demo stop function called"), std::string::npos);

  ASSERT_TRUE(demo_->Run({"stop", "-svc-name=ctl"}).ok());
  EXPECT_FALSE(Alive(new_pid));
  EXPECT_EQ(demo_->Status("ctl"), "status=2 error=");

  ASSERT_TRUE(demo_->Run({"uninstall", "-svc-name=ctl"}).ok());
  std::string status = demo_->Status("ctl");
  EXPECT_TRUE(status.starts_with("status=0 error=")) << status;
  EXPECT_NE(status.find("unrecognized service"), std::string::npos) << status;
}

// The rc.d links are created by hand with no script in /etc/init.d, so uninstall reports an error
// yet must still remove the links and exit successfully.
TEST_F(SvcSysV, UninstallOfAMissingServiceLogsTheErrorAndRemovesTheRcDLinks) {
  for (const char* link : {"/etc/rc.d/S90gone", "/etc/rc.d/K02gone"}) {
    std::filesystem::create_symlink("/etc/init.d/gone", sb().HostPath(link));
  }
  auto r = demo_->Run({"uninstall", "-svc-name=gone"});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_NE(plain(r.out).find("[E]  [SvcService] Uninstall Service Error: " + kValid +
                              "\nFailed to uninstall Velmora Demo Service: "),
            std::string::npos)
      << r.out;
  EXPECT_NE(plain(r.out).find("[I]  unix-systemv service\n"), std::string::npos) << r.out;
  EXPECT_EQ(LinkTarget("/etc/rc.d/S90gone"), "");
  EXPECT_EQ(LinkTarget("/etc/rc.d/K02gone"), "");
}

// Each entry would be altered or executed by a shell that saw it unquoted: quotes, variable and
// command substitution, a command separator, a run of blanks, a backslash, an apostrophe and an
// empty argument.
TEST_F(SvcSysV, ArgumentsReachTheServiceUnchanged) {
  const std::vector<std::string> args = {"-svc-name=argv",
                                         "say \"hi\"",
                                         "$HOME",
                                         "${HOME}",
                                         "100%",
                                         "`touch /run/injected`",
                                         "$(touch /run/injected)",
                                         "two  blanks",
                                         "back\\slash",
                                         "it's",
                                         "; touch /run/injected",
                                         ""};
  std::vector<std::string> install = {"install"};
  install.insert(install.end(), args.begin(), args.end());
  ASSERT_TRUE(demo_->Run(install).ok());
  ASSERT_TRUE(demo_->Run({"start", "-svc-name=argv"}).ok());
  std::string pid = Pid("argv");
  ASSERT_TRUE(Alive(pid));
  // The started process must see the executable followed by exactly these strings, and
  // /run/injected must not exist, showing that no substitution ran.
  std::vector<std::string> expected = {demo_->Exe()};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(demo_->CommandLine(pid), expected);
  EXPECT_FALSE(testenv::FileExists(sb().HostPath("/run/injected")));
}

// Drives /etc/init.d/word directly, as an init system would, checking exit status and exact output
// for each word in order; state carries from one step to the next.
TEST_F(SvcSysV, TheInitScriptAnswersEveryWord) {
  ASSERT_TRUE(demo_->Run({"install", "-svc-name=word"}).ok());
  // Settings in /etc/sysconfig/<name> are read by the script.
  std::string error;
  // Redirects the pid file, so later checks read word-custom.pid and expect the default
  // /run/word.pid never to appear.
  ASSERT_TRUE(sb().WriteIn("/etc/sysconfig/word", "pid_file=/run/word-custom.pid\n", 0644, &error))
      << error;
  auto script = [&](const std::string& word) { return sb().Run({"/etc/init.d/word", word}); };
  // Stopping a stopped service succeeds, a second start reports it is already running, and an
  // unknown word prints usage and returns 1.
  struct Step {
    std::string word;
    int rc;
    std::string out;
  } steps[] = {
      {"status", 1, "Stopped\n"},
      {"stop", 0, "Not running\n"},
      {"start", 0, "Starting word\n"},
      {"start", 0, "Already started\n"},
      {"status", 0, "Running\n"},
      {"bogus", 1, "Usage: /etc/init.d/word {start|stop|restart|status}\n"},
  };
  for (const auto& s : steps) {
    auto r = script(s.word);
    EXPECT_EQ(r.exit_status, s.rc) << s.word << ": " << r.out;
    EXPECT_EQ(r.out, s.out) << s.word;
  }
  // Written by the start step above; pop_back drops its trailing newline.
  std::string pid = testenv::ReadFile(sb().HostPath("/run/word-custom.pid"));
  ASSERT_FALSE(pid.empty());
  pid.pop_back();
  EXPECT_FALSE(testenv::FileExists(sb().HostPath("/run/word.pid")));

  auto restart = script("restart");
  EXPECT_EQ(restart.exit_status, 0) << restart.out;
  // restart stops first, printing dots while it waits, then starts again; the process recorded
  // before must be gone.
  EXPECT_TRUE(restart.out.starts_with("Stopping word..")) << restart.out;
  EXPECT_TRUE(restart.out.ends_with("\nStopped\nStarting word\n")) << restart.out;
  EXPECT_FALSE(Alive(pid));

  auto stop = script("stop");
  EXPECT_EQ(stop.exit_status, 0);
  EXPECT_TRUE(stop.out.ends_with("\nStopped\n")) << stop.out;
  // stop also removes the custom pid file.
  EXPECT_FALSE(testenv::FileExists(sb().HostPath("/run/word-custom.pid")));
}

// Boot(false) rebuilds the sandbox without /etc/rc.d; install must still write the script and the
// rc?.d links and log no error.
TEST_F(SvcSysV, InstallWithoutRcDStillInstalls) {
  Boot(false);
  ASSERT_FALSE(testenv::FileExists(sb().HostPath("/etc/rc.d")));
  auto r = demo_->Run({"install", "-svc-name=plain"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.out.find("[E]"), std::string::npos) << r.out;
  EXPECT_TRUE(sb().Exists("/etc/init.d/plain"));
  EXPECT_EQ(LinkTarget("/etc/rc2.d/S50plain"), "/etc/init.d/plain");
  EXPECT_EQ(demo_->Status("plain"), "status=2 error=");
}

}  // namespace

int main(int argc, char** argv) {
  // When testenv::IsSvcDemo() is true this process acts as the demo service instead of a test
  // runner, so gtest is initialised only otherwise.
  if (testenv::IsSvcDemo()) return testenv::SvcDemoMain(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
