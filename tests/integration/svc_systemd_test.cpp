// SvcService against a real systemd booted as process 1 of throwaway
// namespaces: the unit it writes, install/uninstall, the control verbs,
// every status, and the command line the started service receives.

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

// One systemd sandbox is shared by every test of the suite. Each test places a fresh demo program
// in it. Tests uninstall their units at the end, so later tests start from a clean unit directory.
class SvcSystemd : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // When no sandbox can run, sandbox_ stays null. SetUp then skips before dereferencing it, and
    // deleting null in TearDownTestSuite does nothing.
    if (!testenv::SandboxUnavailableReason().empty()) return;
    sandbox_ = new testenv::SystemdSandbox();
  }
  static void TearDownTestSuite() {
    delete sandbox_;
    sandbox_ = nullptr;
  }
  void SetUp() override {
    std::string reason = testenv::SandboxUnavailableReason();
    if (!reason.empty()) GTEST_SKIP() << reason;
    ASSERT_TRUE(sandbox_->ok()) << sandbox_->error();
    demo_ = std::make_unique<SandboxDemo>(*sandbox_);
    std::string error;
    ASSERT_TRUE(demo_->Place(&error)) << error;
  }

  const testenv::SystemdSandbox& sb() { return *sandbox_; }
  std::string IsActive(const std::string& name) {
    // Trailing line feeds are trimmed, so "active\n" gives "active". The output is used whatever
    // the exit code, since is-active exits non-zero for states other than active.
    std::string out = sb().Systemctl({"is-active", name + ".service"}).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::string MainPid(const std::string& name) {
    std::string out = sb().Systemctl({"show", "-p", "MainPID", "--value", name + ".service"}).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  bool PollActive(const std::string& name, const std::string& state) {
    return testenv::PollUntil([&] { return IsActive(name) == state; });
  }
  static std::string UnitPath(const std::string& name) {
    // This is the path inside the sandbox. HostPath() maps it to the host for stat and directory
    // scans.
    return "/etc/systemd/system/" + name + ".service";
  }

  static testenv::SystemdSandbox* sandbox_;
  std::unique_ptr<SandboxDemo> demo_;
};

testenv::SystemdSandbox* SvcSystemd::sandbox_ = nullptr;

// The unit the rules call for, for the demo's executable and arguments.
std::string expectedUnit(const std::vector<std::string>& quoted_args) {
  // ExecStart escapes the space in the directory as \x20, while ConditionFileIsExecutable keeps it
  // literal. The expected unit fixes both forms. Arguments are appended as passed, already quoted:
  // {"\"-round=2\""} gives "ExecStart=/run/svc\x20demo/<name> \"-round=2\"".
  std::string exec = "/run/svc\\x20demo/" + std::string(testenv::kSvcDemoName);
  for (const auto& a : quoted_args) exec += " " + a;
  return "[Unit]\n"
         "Description=demo service for tests\n"
         "ConditionFileIsExecutable=/run/svc demo/" +
         std::string(testenv::kSvcDemoName) +
         "\n"
         "Requires=network.target\n"
         "After=network-online.target syslog.target\n"
         "\n"
         "[Service]\n"
         "LimitNOFILE=65536\n"
         "StartLimitInterval=5\n"
         "StartLimitBurst=10\n"
         "ExecStart=" +
         exec +
         "\n"
         "Restart=always\n"
         "RestartSec=120\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

TEST_F(SvcSystemd, InstallTwiceLeavesOneEnabledUnitWithTheSecondArgumentsNotStarted) {
  // The second install replaces the unit and does not add a second file. Its arguments are quoted,
  // with inner quotes backslash-escaped. The service stays enabled and is not started.
  auto first = demo_->Run({"install", "-svc-name=twice", "-round=1"});
  ASSERT_TRUE(first.ok()) << first.error << first.out;
  auto second = demo_->Run({"install", "-svc-name=twice", "-round=2", "say \"hi\""});
  ASSERT_TRUE(second.ok()) << second.error << second.out;
  EXPECT_EQ(second.out.find("[E]"), std::string::npos) << second.out;

  EXPECT_EQ(sb().ReadFile(UnitPath("twice")),
            expectedUnit({"\"-svc-name=twice\"", "\"-round=2\"", "\"say \\\"hi\\\"\""}));
  struct stat st {};
  ASSERT_EQ(stat(sb().HostPath(UnitPath("twice")).c_str(), &st), 0);
  // 07777 also covers the setuid, setgid and sticky bits, so none of them may be set.
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  std::vector<std::string> units;
  for (const auto& e : std::filesystem::directory_iterator(sb().HostPath("/etc/systemd/system"))) {
    if (e.path().filename().string().starts_with("twice")) units.push_back(e.path().filename());
  }
  EXPECT_EQ(units, std::vector<std::string>{"twice.service"});
  EXPECT_TRUE(sb().Systemctl({"is-enabled", "twice.service"}).ok());
  EXPECT_EQ(IsActive("twice"), "inactive");
  // In these tests, status=2 means installed but not running, 1 means running, and 0 means not
  // installed or failed, with the error text after it.
  EXPECT_EQ(demo_->Status("twice"), "status=2 error=");

  // systemd's own checker accepts the unit, condition path and all.
  auto verify = sb().Run({"systemd-analyze", "verify", UnitPath("twice")});
  EXPECT_TRUE(verify.ok()) << verify.error << verify.out << verify.err;

  ASSERT_TRUE(demo_->Run({"uninstall", "-svc-name=twice"}).ok());
}

TEST_F(SvcSystemd, ControlVerbsAndStatusFollowTheService) {
  ASSERT_TRUE(demo_->Run({"install", "-svc-name=ctl"}).ok());
  EXPECT_EQ(demo_->Status("ctl"), "status=2 error=");

  auto start = demo_->Run({"start", "-svc-name=ctl"});
  EXPECT_TRUE(start.ok()) << start.error;
  // start prints nothing on success.
  EXPECT_EQ(start.out, "");
  ASSERT_TRUE(PollActive("ctl", "active"));
  EXPECT_EQ(demo_->Status("ctl"), "status=1 error=");
  ASSERT_TRUE(testenv::PollUntil(
      [&] { return demo_->Log("ctl").find("demo run function called") != std::string::npos; }));
  // Started by systemd: not interactive.
  EXPECT_NE(demo_->Log("ctl").find("[SvcService] Operation mode: System service"),
            std::string::npos)
      << demo_->Log("ctl");

  std::string pid = MainPid("ctl");
  ASSERT_TRUE(demo_->Run({"restart", "-svc-name=ctl"}).ok());
  ASSERT_TRUE(PollActive("ctl", "active"));
  // restart must replace the main process, so its PID changes.
  EXPECT_NE(MainPid("ctl"), pid);
  // The old process was stopped the service manager's way.
  EXPECT_TRUE(testenv::PollUntil(
      [&] { return demo_->Log("ctl").find("demo stop function called") != std::string::npos; }));

  ASSERT_TRUE(demo_->Run({"stop", "-svc-name=ctl"}).ok());
  EXPECT_EQ(IsActive("ctl"), "inactive");
  EXPECT_EQ(demo_->Status("ctl"), "status=2 error=");

  auto uninstall = demo_->Run({"uninstall", "-svc-name=ctl"});
  EXPECT_TRUE(uninstall.ok());
  EXPECT_EQ(uninstall.out.find("[E]"), std::string::npos) << uninstall.out;
  EXPECT_FALSE(sb().Exists(UnitPath("ctl")));
  EXPECT_EQ(demo_->Status("ctl"), "status=0 error=the service is not installed");

  // Uninstalling again fails and says so.
  auto again = demo_->Run({"uninstall", "-svc-name=ctl"});
  // Uninstalling a unit that is already gone must fail and log both the error and the list of
  // verbs.
  EXPECT_NE(
      again.out.find("[SvcService] Uninstall Service Error: [\"start\" \"stop\" \"restart\" "
                     "\"install\" \"uninstall\"]\nFailed to uninstall Velmora Demo Service: "),
      std::string::npos)
      << again.out;
}

TEST_F(SvcSystemd, StatusOfAFailedService) {
  // -svc-exit=3 makes the demo exit on its own. The drop-in turns off restarts, and daemon-reload
  // makes systemd read it before the start.
  ASSERT_TRUE(demo_->Run({"install", "-svc-name=broken", "-svc-exit=3"}).ok());
  // Without the restart the failed state stays put.
  std::string error;
  ASSERT_TRUE(sb().WriteIn("/etc/systemd/system/broken.service.d/no-restart.conf",
                           "[Service]\nRestart=no\n", 0644, &error))
      << error;
  ASSERT_TRUE(sb().Systemctl({"daemon-reload"}).ok());
  ASSERT_TRUE(demo_->Run({"start", "-svc-name=broken"}).ok());
  ASSERT_TRUE(PollActive("broken", "failed")) << IsActive("broken");
  EXPECT_EQ(demo_->Status("broken"), "status=0 error=service in failed state");
  ASSERT_TRUE(demo_->Run({"uninstall", "-svc-name=broken"}).ok());
}

TEST_F(SvcSystemd, ArgumentsReachTheServiceUnchanged) {
  // The arguments include shell and systemd specials: quotes, $ and ${} expansions, % specifiers,
  // backticks, $(), double blanks, a backslash, an apostrophe and an empty string. The running
  // process's command line must equal the executable followed by these, byte for byte.
  const std::vector<std::string> args = {
      "-svc-name=argv", "say \"hi\"",  "$HOME",       "${HOME}", "100%",        "%n", "`id`",
      "$(id)",          "two  blanks", "back\\slash", "it's",    "-vkey=k1 k2", ""};
  std::vector<std::string> install = {"install"};
  install.insert(install.end(), args.begin(), args.end());
  auto r = demo_->Run(install);
  ASSERT_TRUE(r.ok()) << r.error << r.out;
  auto verify = sb().Run({"systemd-analyze", "verify", UnitPath("argv")});
  EXPECT_TRUE(verify.ok()) << verify.out << verify.err;
  ASSERT_TRUE(demo_->Run({"start", "-svc-name=argv"}).ok());
  ASSERT_TRUE(PollActive("argv", "active")) << sb().ReadFile(UnitPath("argv"));

  std::vector<std::string> expected = {demo_->Exe()};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(demo_->CommandLine(MainPid("argv")), expected);
  ASSERT_TRUE(demo_->Run({"uninstall", "-svc-name=argv"}).ok());
}

TEST_F(SvcSystemd, AFailureInTheRunFunctionLeavesTheServiceRunning) {
  // A failure inside the run function leaves the unit active with a live process. stop still
  // reaches the demo's stop function.
  ASSERT_TRUE(demo_->Run({"install", "-svc-name=panic", "-svc-panic=1"}).ok());
  ASSERT_TRUE(demo_->Run({"start", "-svc-name=panic"}).ok());
  ASSERT_TRUE(testenv::PollUntil([&] {
    return demo_->Log("panic").find("[SvcService] panic serving demo failure") != std::string::npos;
  })) << demo_->Log("panic");
  std::string pid = MainPid("panic");
  EXPECT_EQ(IsActive("panic"), "active");
  EXPECT_EQ(demo_->Status("panic"), "status=1 error=");
  EXPECT_FALSE(demo_->CommandLine(pid).empty());
  ASSERT_TRUE(demo_->Run({"stop", "-svc-name=panic"}).ok());
  EXPECT_NE(demo_->Log("panic").find("demo stop function called"), std::string::npos);
  ASSERT_TRUE(demo_->Run({"uninstall", "-svc-name=panic"}).ok());
}

// The real console, installed with its port options: enabled but not
// started by install, answering on its port once started.
TEST_F(SvcSystemd, TheInstalledConsoleAnswersOnItsPort) {
  std::string console = std::string(VELMORA_BIN_DIR) + "/velmora-webui";
  ASSERT_TRUE(testenv::FileExists(console)) << "build the console first: " << console;
  std::string error;
  // The built console is copied into the sandbox. env -C runs each verb from /run/console, the
  // executable's own directory.
  ASSERT_TRUE(sb().CopyIn(console, "/run/console/velmora-webui", &error)) << error;
  int port = testenv::FreePort();
  int main_port = testenv::FreePort();
  auto verb = [&](const std::string& v, std::vector<std::string> more = {}) {
    std::vector<std::string> argv = {"env", "-C", "/run/console", "/run/console/velmora-webui", v};
    argv.insert(argv.end(), more.begin(), more.end());
    return sb().Run(argv);
  };

  auto install = verb("install", {"-http-web-port=" + std::to_string(port),
                                  "-http-main-port=" + std::to_string(main_port)});
  ASSERT_EQ(install.exit_status, 0) << install.error << install.out << install.err;
  // install enables the unit without starting it, so the port is still closed.
  EXPECT_TRUE(sb().Systemctl({"is-enabled", "VelmoraWebUI.service"}).ok());
  EXPECT_EQ(IsActive("VelmoraWebUI"), "inactive");
  EXPECT_FALSE(testenv::PortOpen(port));

  ASSERT_EQ(verb("start").exit_status, 0);
  // Up to 30 seconds are allowed for the console to open its port. On failure the unit state and
  // the console's log are printed.
  EXPECT_TRUE(testenv::PollUntil([&] { return testenv::PortOpen(port); }, std::chrono::seconds(30)))
      << IsActive("VelmoraWebUI") << "\n"
      << testenv::ReadFile(sb().HostPath("/run/console/runtime/VelmoraWebUI.log"));
  EXPECT_EQ(IsActive("VelmoraWebUI"), "active");
  // Run as a service: the run path is the executable's directory.
  EXPECT_NE(testenv::ReadFile(sb().HostPath("/run/console/runtime/VelmoraWebUI.log"))
                .find("[SvcService] Operation mode: System service"),
            std::string::npos);

  // stop must close the port again, and uninstall must remove the unit file.
  ASSERT_EQ(verb("stop").exit_status, 0);
  EXPECT_TRUE(testenv::PollUntil([&] { return !testenv::PortOpen(port); }));
  ASSERT_EQ(verb("uninstall").exit_status, 0);
  EXPECT_FALSE(sb().Exists(UnitPath("VelmoraWebUI")));
}

}  // namespace

int main(int argc, char** argv) {
  // The same binary serves as the demo program when IsSvcDemo() says so. This check comes before
  // InitGoogleTest, so gtest never parses the demo's arguments.
  if (testenv::IsSvcDemo()) return testenv::SvcDemoMain(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
