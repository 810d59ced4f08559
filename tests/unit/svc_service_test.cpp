// SvcService's rules on top of the platforms: install replaces, uninstall
// cleans up the extra SysV links, control messages, the run task.

#include "utils/svc_service.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/svc_fake_runner.h"
#include "support/test_env.h"
#include "utils/log.h"
#include "utils/svc_platform.h"

namespace {

using testenv::FakeCommandRunner;
using utils::SvcSystemKind;
using Argv = std::vector<std::string>;

// This is the list of accepted actions that install, uninstall and control failures write to the
// log just before the error text.
const std::string kValid = "[\"start\" \"stop\" \"restart\" \"install\" \"uninstall\"]";

// Only the SysV rc.d and rc2.d directories are made besides systemd's. The log goes to a file in
// its own temp directory so each test can read back exactly what was logged.
struct Host {
  testenv::TempDir dir;
  testenv::TempDir log_dir;
  FakeCommandRunner runner;
  explicit Host(FakeCommandRunner::Responder r = {}) : runner(std::move(r)) {
    for (const char* d : {"/etc/systemd/system", "/etc/init.d", "/etc/rc.d", "/etc/rc2.d"}) {
      std::filesystem::create_directories(dir.path() + d);
    }
    utils::LogToFile(log_dir / "svc.log");
  }
  // LogReset undoes this Host's LogToFile, since each test builds its own Host and log file.
  ~Host() { utils::LogReset(); }
  std::unique_ptr<utils::SvcService> Service(SvcSystemKind kind, std::function<void()> run = {},
                                             std::function<void()> stop = {}) {
    std::string error;
    auto s = utils::SvcService::NewSvcServiceFor(kind, {dir.path(), &runner, "/opt/app/velmora"},
                                                 "velmora", "Velmora Console", "console service",
                                                 {"-http-web-port=8080"}, run, stop, &error);
    EXPECT_TRUE(s) << error;
    return s;
  }
  std::string Log() {
    // The flush comes first so buffered lines reach the file before it is read.
    utils::LogFlush();
    return testenv::ReadFile(log_dir / "svc.log");
  }
  bool IsLink(const std::string& p) {
    return std::filesystem::is_symlink(std::filesystem::symlink_status(dir.path() + p));
  }
};

TEST(SvcService, ConfigurationRecord) {
  Host host;
  auto s = host.Service(SvcSystemKind::kSystemd);
  const auto& c = s->Config();
  EXPECT_EQ(c.name, "velmora");
  EXPECT_EQ(c.display_name, "Velmora Console");
  EXPECT_EQ(c.description, "console service");
  EXPECT_EQ(c.arguments, (Argv{"-http-web-port=8080"}));
  // For systemd, the service fills in these default dependencies, which show up as the Requires
  // and After lines of the unit.
  EXPECT_EQ(c.dependencies,
            (Argv{"Requires=network.target", "After=network-online.target syslog.target"}));
  EXPECT_EQ(c.options.at("SystemdScript"), utils::kSvcSystemdTemplate);
  EXPECT_EQ(c.options.at("SysvScript"), utils::kSvcSysVTemplate);
  EXPECT_EQ(s->PlatformName(), "linux-systemd");
  EXPECT_EQ(s->String(), "Velmora Console");
}

TEST(SvcService, AnEmptyNameIsRefused) {
  FakeCommandRunner runner;
  std::string error;
  auto s = utils::SvcService::NewSvcServiceFor(SvcSystemKind::kSystemd, {"", &runner, "/x"}, "", "",
                                               "", {}, {}, {}, &error);
  EXPECT_FALSE(s);
  EXPECT_FALSE(error.empty());
}

// Install first tears down the old unit (stop, disable, reload) and then installs the new one
// (enable, reload). The old file is overwritten and no error line is logged.
TEST(SvcService, InstallReplacesAnExistingInstallation) {
  Host host;
  testenv::WriteFile(host.dir / "etc/systemd/system/velmora.service", "old unit");
  auto s = host.Service(SvcSystemKind::kSystemd);
  EXPECT_EQ(s->Install(), "");
  std::string unit = testenv::ReadFile(host.dir / "etc/systemd/system/velmora.service");
  EXPECT_NE(unit.find("ExecStart=/opt/app/velmora \"-http-web-port=8080\"\n"), std::string::npos);
  EXPECT_EQ(host.runner.Commands(), (std::vector<Argv>{{"systemctl", "stop", "velmora.service"},
                                                       {"systemctl", "disable", "velmora.service"},
                                                       {"systemctl", "daemon-reload"},
                                                       {"systemctl", "enable", "velmora.service"},
                                                       {"systemctl", "daemon-reload"}}));
  EXPECT_EQ(host.Log().find("[E]"), std::string::npos);
}

TEST(SvcService, InstallFailureIsLoggedWithTheValidActions) {
  Host host([](const Argv& argv) {
    if (argv[1] == "enable") return FakeCommandRunner::Exited(1, "", "no bus");
    return FakeCommandRunner::Exited(0);
  });
  auto s = host.Service(SvcSystemKind::kSystemd);
  std::string err = s->Install();
  EXPECT_EQ(err,
            "Failed to install Velmora Console: \"systemctl enable velmora.service\" failed: "
            "exit status 1, no bus");
  // The returned error is "Failed to install <display name>: " followed by the platform error. The
  // log holds that error after the valid-actions list.
  EXPECT_NE(host.Log().find("[E]  [SvcService] Installation service error: " + kValid + "\n" + err),
            std::string::npos)
      << host.Log();
}

// On SysV the service also adds S90 and K02 links in /etc/rc.d, and it logs the platform name at
// info level.
TEST(SvcService, SysVInstallAddsTheRcDLinks) {
  Host host;
  auto s = host.Service(SvcSystemKind::kSysV);
  EXPECT_EQ(s->Install(), "");
  for (const char* link : {"/etc/rc.d/S90velmora", "/etc/rc.d/K02velmora"}) {
    EXPECT_EQ(std::filesystem::read_symlink(host.dir.path() + link), "/etc/init.d/velmora");
  }
  EXPECT_NE(host.Log().find("[I]  unix-systemv service\n"), std::string::npos) << host.Log();
}

// The rc.d links are removed even though the script is missing and the uninstall itself fails.
TEST(SvcService, SysVUninstallOfAMissingServiceStillRemovesTheRcDLinks) {
  Host host;
  for (const char* link : {"/etc/rc.d/S90velmora", "/etc/rc.d/K02velmora"}) {
    std::filesystem::create_symlink("/etc/init.d/velmora", host.dir.path() + link);
  }
  auto s = host.Service(SvcSystemKind::kSysV);
  std::string err = s->Uninstall();
  EXPECT_EQ(err,
            "Failed to uninstall Velmora Console: remove /etc/init.d/velmora: No such file or "
            "directory");
  std::string log = host.Log();
  EXPECT_NE(log.find("[SvcService] Uninstall Service Error: " + kValid + "\n" + err),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("unix-systemv service"), std::string::npos);
  EXPECT_FALSE(host.IsLink("/etc/rc.d/S90velmora"));
  EXPECT_FALSE(host.IsLink("/etc/rc.d/K02velmora"));
}

// On SysV the script is run directly with its output discarded. A nonzero exit comes back as a
// bare "exit status 1" with no prefix, and only the platform line is logged.
TEST(SvcService, SysVControlsRunTheScriptDirectly) {
  struct Case {
    std::string cmd;
    int rc;
    std::string error;
  } cases[] = {{"start", 0, ""}, {"stop", 0, ""}, {"bogus", 1, "exit status 1"}};
  for (const auto& c : cases) {
    Host host([&](const Argv&) { return FakeCommandRunner::Exited(c.rc, "Usage: ..."); });
    auto s = host.Service(SvcSystemKind::kSysV);
    EXPECT_EQ(s->Controls(c.cmd), c.error);
    auto calls = host.runner.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv, (Argv{"/etc/init.d/velmora", c.cmd}));
    EXPECT_TRUE(calls[0].opts.discard_output);
    // The one line logged.
    std::string log = host.Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("[I]  unix-systemv service\n"), std::string::npos) << log;
  }
}

// Actions must match exactly, so "Start" is rejected like "reload". An unknown action runs nothing
// and logs the valid actions before the error. A success logs nothing.
TEST(SvcService, ControlsOnSystemd) {
  struct Case {
    std::string cmd;
    Argv command;  // empty: none
    std::string error;
  } cases[] = {
      {"start", {"systemctl", "start", "velmora.service"}, ""},
      {"stop", {"systemctl", "stop", "velmora.service"}, ""},
      {"restart", {"systemctl", "restart", "velmora.service"}, ""},
      {"reload", {}, "Failed to reload Velmora Console: Unknown action reload"},
      {"Start", {}, "Failed to Start Velmora Console: Unknown action Start"},
  };
  for (const auto& c : cases) {
    Host host;
    auto s = host.Service(SvcSystemKind::kSystemd);
    EXPECT_EQ(s->Controls(c.cmd), c.error);
    auto cmds = host.runner.Commands();
    if (c.command.empty()) {
      EXPECT_TRUE(cmds.empty());
      EXPECT_NE(host.Log().find("[E]  Valid actions: " + kValid + "\n" + c.error),
                std::string::npos)
          << host.Log();
    } else {
      EXPECT_EQ(cmds, (std::vector<Argv>{c.command}));
      EXPECT_EQ(host.Log(), "");
    }
  }
}

// Start runs the run function on another task, hence the polling. Stop calls the stop function
// before returning, so stops is already 1. The logged operation mode follows SvcInteractive.
TEST(SvcService, StartRunsTheRunFunctionAndStopReleasesIt) {
  Host host;
  std::atomic<int> runs{0}, stops{0};
  auto s = host.Service(
      SvcSystemKind::kSystemd, [&] { ++runs; }, [&] { ++stops; });
  EXPECT_EQ(s->Start(), "");
  EXPECT_TRUE(testenv::PollUntil([&] { return runs == 1; }));
  EXPECT_EQ(s->Stop(), "");
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(testenv::PollUntil(
      [&] { return host.Log().find("[SvcService] stopping service...") != std::string::npos; }));
  std::string log = host.Log();
  // This test runs from a terminal or a test runner, not from an init system.
  bool interactive = utils::SvcInteractive();
  EXPECT_NE(log.find(interactive ? "[SvcService] Operation mode: debugging mode"
                                 : "[SvcService] Operation mode: System service"),
            std::string::npos)
      << log;
}

TEST(SvcService, AFailureInTheRunFunctionIsLoggedAndTheTaskEnds) {
  struct Case {
    std::function<void()> run;
    std::string value;
  } cases[] = {
      {[] { throw std::runtime_error("boom 100%"); }, "boom 100%"},
      {[] { throw 42; }, "unknown exception"},
  };
  for (const auto& c : cases) {
    Host host;
    auto s = host.Service(SvcSystemKind::kSystemd, c.run);
    s->Start();
    ASSERT_TRUE(testenv::PollUntil([&] {
      return host.Log().find("[SvcService] panic serving ") != std::string::npos;
    })) << host.Log();
    std::string log = host.Log();
    // A std::exception gives its what() text. Anything else gives "unknown exception", and a % in
    // the text must come through unchanged.
    size_t at = log.find("[E]  [SvcService] panic serving " + c.value + "\n");
    ASSERT_NE(at, std::string::npos) << log;
    // A stack trace follows: at least one frame line.
    EXPECT_GT(log.size(),
              at + std::string("[E]  [SvcService] panic serving \n").size() + c.value.size() + 1);
    s->Stop();
    utils::LogFlush();
    // The task has already ended after the exception, so Stop never logs "stopping service...".
    EXPECT_EQ(host.Log().find("stopping service..."), std::string::npos) << host.Log();
  }
}

TEST(SvcService, RunReturnsAfterATerminationSignal) {
  for (int sig : {SIGTERM, SIGINT}) {
    Host host;
    std::atomic<bool> ran{false};
    std::atomic<int> stops{0};
    auto s = host.Service(
        SvcSystemKind::kSystemd, [&] { ran = true; }, [&] { ++stops; });
    // The signal is sent only after the run function has started, so Run is already waiting for
    // it.
    std::thread sender([&] {
      testenv::PollUntil([&] { return ran.load(); });
      kill(getpid(), sig);
    });
    // Run returns an empty string once SIGTERM or SIGINT arrives. By then the stop function has
    // run once and the stop is logged.
    EXPECT_EQ(s->Run(), "");
    sender.join();
    EXPECT_EQ(stops, 1);
    EXPECT_NE(host.Log().find("[SvcService] stopping service..."), std::string::npos);
  }
}

}  // namespace
