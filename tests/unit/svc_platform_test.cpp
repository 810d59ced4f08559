// The service files each init system gets and the commands issued to it,
// checked in a scratch root with a fake command runner.

#include "utils/svc_platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/svc_fake_runner.h"
#include "support/test_env.h"
#include "utils/svc_service.h"

namespace {

using testenv::FakeCommandRunner;
using utils::SvcSystemKind;
using Argv = std::vector<std::string>;

// The space in the path and the quotes, dollar sign and percent in the arguments exercise each
// format's escaping. systemd writes \x20, doubles $ and %, and backslashes the quotes. SysV and
// OpenRC single-quote each word and backslash the $. Upstart single-quotes with no escaping.
const std::string kExe = "/opt/demo app/velmora";
const std::vector<std::string> kArgs = {"-http-web-port=8080", "say \"hi\"", "$HOME 100%"};

// A scratch root with the directories the init systems write to.
struct Host {
  testenv::TempDir dir;
  FakeCommandRunner runner;
  // With the default responder, the tests expect every recorded command to succeed. The init
  // directories are created ahead of time so the platforms write into existing paths under the
  // scratch root.
  explicit Host(FakeCommandRunner::Responder r = {}) : runner(std::move(r)) {
    for (const char* d :
         {"/etc/systemd/system", "/etc/init.d", "/etc/init", "/etc/rc.d", "/etc/rc0.d",
          "/etc/rc1.d", "/etc/rc2.d", "/etc/rc3.d", "/etc/rc4.d", "/etc/rc5.d", "/etc/rc6.d"}) {
      std::filesystem::create_directories(dir.path() + d);
    }
  }
  // Every file path a platform touches is prefixed with this root, as the "Init already exists"
  // messages show. The runner records commands instead of running them.
  utils::SvcPlatformEnv Env() { return {dir.path(), &runner, kExe}; }
  // This builds an SvcService first, only to take its Config (dependencies and script templates),
  // then creates the bare platform of the same kind from it. That way the platform is tested
  // without the service's replace-on-install rules.
  std::unique_ptr<utils::SvcPlatform> Platform(SvcSystemKind kind,
                                               std::vector<std::string> args = kArgs) {
    std::string error;
    auto svc = utils::SvcService::NewSvcServiceFor(kind, Env(), "velmora", "Velmora Console",
                                                   "console service", args, {}, {}, &error);
    EXPECT_TRUE(svc) << error;
    return utils::NewSvcPlatform(kind, svc->Config(), Env(), &error);
  }
  std::string Read(const std::string& p) { return testenv::ReadFile(dir.path() + p); }
  // The mask keeps the permission bits plus setuid, setgid and sticky, and drops the file-type
  // bits. A failed stat leaves st zeroed, so a missing file gives 0.
  unsigned Mode(const std::string& p) {
    struct stat st {};
    stat((dir.path() + p).c_str(), &st);
    return st.st_mode & 07777;
  }
  // The error_code overload returns an empty path instead of throwing, so "" means the path is
  // missing or is not a symlink. The uninstall tests rely on this.
  std::string LinkTarget(const std::string& p) {
    std::error_code ec;
    return std::filesystem::read_symlink(dir.path() + p, ec).string();
  }
};

// The unit is written with mode 0644 before anything runs. Then systemctl enables it and reloads
// the daemon, in that order.
TEST(SvcSystemd, InstallWritesTheUnitThenEnablesAndReloads) {
  Host host;
  auto p = host.Platform(SvcSystemKind::kSystemd);
  ASSERT_EQ(p->Install(), "");
  EXPECT_EQ(host.Read("/etc/systemd/system/velmora.service"),
            "[Unit]\n"
            "Description=console service\n"
            "ConditionFileIsExecutable=/opt/demo app/velmora\n"
            "Requires=network.target\n"
            "After=network-online.target syslog.target\n"
            "\n"
            "[Service]\n"
            "LimitNOFILE=65536\n"
            "StartLimitInterval=5\n"
            "StartLimitBurst=10\n"
            "ExecStart=/opt/demo\\x20app/velmora \"-http-web-port=8080\" \"say \\\"hi\\\"\" "
            "\"$$HOME 100%%\"\n"
            "Restart=always\n"
            "RestartSec=120\n"
            "\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n");
  EXPECT_EQ(host.Mode("/etc/systemd/system/velmora.service"), 0644u);
  EXPECT_EQ(host.runner.Commands(), (std::vector<Argv>{{"systemctl", "enable", "velmora.service"},
                                                       {"systemctl", "daemon-reload"}}));
}

// The bare platform refuses to overwrite: it leaves the old content and runs no command.
// SvcService's Install is the layer that replaces.
TEST(SvcSystemd, InstallOverAnExistingUnitFailsAndKeepsIt) {
  Host host;
  testenv::WriteFile(host.dir / "etc/systemd/system/velmora.service", "old");
  auto p = host.Platform(SvcSystemKind::kSystemd);
  EXPECT_EQ(p->Install(),
            "Init already exists: " + host.dir.path() + "/etc/systemd/system/velmora.service");
  EXPECT_EQ(host.Read("/etc/systemd/system/velmora.service"), "old");
  EXPECT_TRUE(host.runner.Commands().empty());
}

TEST(SvcSystemd, ControlCommandsAndUninstall) {
  Host host;
  auto p = host.Platform(SvcSystemKind::kSystemd);
  ASSERT_EQ(p->Install(), "");
  EXPECT_EQ(p->Start(), "");
  EXPECT_EQ(p->Stop(), "");
  EXPECT_EQ(p->Restart(), "");
  EXPECT_EQ(p->Uninstall(), "");
  EXPECT_FALSE(testenv::FileExists(host.dir / "etc/systemd/system/velmora.service"));
  auto cmds = host.runner.Commands();
  ASSERT_EQ(cmds.size(), 7u);
  // The first two recorded commands are Install's enable and daemon-reload, so the slice starts
  // after them.
  EXPECT_EQ(std::vector<Argv>(cmds.begin() + 2, cmds.end()),
            (std::vector<Argv>{{"systemctl", "start", "velmora.service"},
                               {"systemctl", "stop", "velmora.service"},
                               {"systemctl", "restart", "velmora.service"},
                               {"systemctl", "disable", "velmora.service"},
                               {"systemctl", "daemon-reload"}}));
}

TEST(SvcSystemd, AFailingCommandIsReportedWithItsOutput) {
  Host host([](const Argv& argv) {
    if (argv[1] == "enable") return FakeCommandRunner::Exited(1, "", "Failed to enable unit\n");
    return FakeCommandRunner::Exited(0);
  });
  auto p = host.Platform(SvcSystemKind::kSystemd);
  // The message quotes the argv joined by spaces, adds the exit status, then adds stderr with its
  // trailing newline trimmed.
  EXPECT_EQ(p->Install(),
            "\"systemctl enable velmora.service\" failed: exit status 1, Failed to enable unit");
}

// is-active output decides first. "active" and "activating" mean running whatever the exit code.
// "inactive" leads to a list-unit-files check: the unit listed means stopped, otherwise not
// installed. "failed" gives a failed-state error. "unknown" and "deactivating" mean not installed.
TEST(SvcSystemd, StatusRules) {
  struct Case {
    std::string is_active;
    int is_active_rc;
    std::string list;  // list-unit-files output
    utils::SvcStatus status;
    std::string error;
  } cases[] = {
      {"active\n", 0, "", utils::kSvcRunning, ""},
      {"activating\n", 3, "", utils::kSvcRunning, ""},
      {"inactive\n", 3,
       "UNIT FILE        STATE   PRESET\nvelmora.service enabled enabled\n\n1 unit files listed.\n",
       utils::kSvcStopped, ""},
      {"inactive\n", 3, "UNIT FILE STATE PRESET\n\n0 unit files listed.\n", utils::kSvcUnknown,
       utils::kSvcNotInstalled},
      {"failed\n", 3, "", utils::kSvcUnknown, "service in failed state"},
      {"unknown\n", 3, "", utils::kSvcUnknown, utils::kSvcNotInstalled},
      {"deactivating\n", 3, "", utils::kSvcUnknown, utils::kSvcNotInstalled},
  };
  for (const auto& c : cases) {
    Host host([&](const Argv& argv) {
      if (argv[1] == "is-active") return FakeCommandRunner::Exited(c.is_active_rc, c.is_active);
      // This exits 0 only when the listing names the unit, and 1 otherwise, so the exit code
      // agrees with the listing.
      return FakeCommandRunner::Exited(c.list.find("velmora") != std::string::npos ? 0 : 1, c.list);
    });
    auto p = host.Platform(SvcSystemKind::kSystemd);
    std::string error;
    EXPECT_EQ(p->Status(&error), c.status) << c.is_active << c.list;
    EXPECT_EQ(error, c.error) << c.is_active << c.list;
    auto cmds = host.runner.Commands();
    ASSERT_FALSE(cmds.empty());
    EXPECT_EQ(cmds[0], (Argv{"systemctl", "is-active", "velmora.service"}));
    // Only an "inactive" answer leads to a second command, and the size check proves exactly one
    // more was run.
    if (c.is_active.starts_with("inactive")) {
      ASSERT_EQ(cmds.size(), 2u);
      EXPECT_EQ(cmds[1],
                (Argv{"systemctl", "list-unit-files", "-t", "service", "velmora.service"}));
    }
  }
}

TEST(SvcSystemd, StatusWhenSystemctlCannotRun) {
  Host host([](const Argv&) { return FakeCommandRunner::NotStarted("exec: no such file"); });
  auto p = host.Platform(SvcSystemKind::kSystemd);
  std::string error;
  EXPECT_EQ(p->Status(&error), utils::kSvcUnknown);
  // When systemctl can't be started at all, the status is unknown and the error carries the exec
  // failure text.
  EXPECT_NE(error.find("exec: no such file"), std::string::npos) << error;
}

// The script is written with mode 0755. S50 links go into run levels 2 to 5 and K02 links into 0,
// 1 and 6, all pointing at the in-system path without the scratch root. No command runs. A second
// Install fails because the script already exists.
TEST(SvcSysV, InstallWritesTheScriptAndRunLevelLinks) {
  Host host;
  auto p = host.Platform(SvcSystemKind::kSysV);
  ASSERT_EQ(p->Install(), "");
  std::string script = host.Read("/etc/init.d/velmora");
  EXPECT_EQ(host.Mode("/etc/init.d/velmora"), 0755u);
  for (const std::string line :
       {"#!/bin/sh\n", "# chkconfig: - 99 01\n", "# description: console service\n",
        "# processname: /opt/demo app/velmora\n", "# Provides:          /opt/demo app/velmora\n",
        "# Default-Start:     2 3 4 5\n", "# Default-Stop:      0 1 6\n",
        "# Short-Description: Velmora Console\n", "# Description:       console service\n",
        "cmd=\"'/opt/demo app/velmora' '-http-web-port=8080' 'say \\\"hi\\\"' '\\$HOME 100%'\"\n",
        "pid_file=\"/var/run/$name.pid\"\n", "stdout_log=\"/var/log/$name.log\"\n",
        "stderr_log=\"/var/log/$name.err\"\n",
        "eval \"exec $cmd\" >> \"$stdout_log\" 2>> \"$stderr_log\" &\n"}) {
    EXPECT_NE(script.find(line), std::string::npos) << line;
  }
  for (int level : {2, 3, 4, 5}) {
    EXPECT_EQ(host.LinkTarget("/etc/rc" + std::to_string(level) + ".d/S50velmora"),
              "/etc/init.d/velmora");
  }
  for (int level : {0, 1, 6}) {
    EXPECT_EQ(host.LinkTarget("/etc/rc" + std::to_string(level) + ".d/K02velmora"),
              "/etc/init.d/velmora");
  }
  EXPECT_TRUE(host.runner.Commands().empty());
  EXPECT_EQ(p->Install(), "Init already exists: " + host.dir.path() + "/etc/init.d/velmora");
}

// Only links that point at this service's script are removed. A second Uninstall fails with the
// remove error, whose path has no scratch-root prefix.
TEST(SvcSysV, UninstallRemovesTheScriptAndOnlyItsOwnLinks) {
  Host host;
  auto p = host.Platform(SvcSystemKind::kSysV);
  ASSERT_EQ(p->Install(), "");
  // A link of the same name that points elsewhere is not ours.
  std::filesystem::remove(host.dir / "etc/rc3.d/S50velmora");
  std::filesystem::create_symlink("/etc/init.d/other", host.dir / "etc/rc3.d/S50velmora");
  EXPECT_EQ(p->Uninstall(), "");
  EXPECT_FALSE(testenv::FileExists(host.dir / "etc/init.d/velmora"));
  EXPECT_EQ(host.LinkTarget("/etc/rc2.d/S50velmora"), "");
  EXPECT_EQ(host.LinkTarget("/etc/rc6.d/K02velmora"), "");
  EXPECT_EQ(host.LinkTarget("/etc/rc3.d/S50velmora"), "/etc/init.d/other");
  EXPECT_EQ(p->Uninstall(), "remove /etc/init.d/velmora: No such file or directory");
}

TEST(SvcSysV, ControlCommandsGoThroughService) {
  Host host;
  auto p = host.Platform(SvcSystemKind::kSysV);
  EXPECT_EQ(p->Start(), "");
  EXPECT_EQ(p->Stop(), "");
  EXPECT_EQ(p->Restart(), "");
  // SysV has no restart here: Restart sends stop and then start, so three calls record four
  // commands.
  EXPECT_EQ(host.runner.Commands(), (std::vector<Argv>{{"service", "velmora", "start"},
                                                       {"service", "velmora", "stop"},
                                                       {"service", "velmora", "stop"},
                                                       {"service", "velmora", "start"}}));
}

// A nonzero exit is not an error when the output says "Stopped". Other text with exit 0 means not
// installed. Other text with a nonzero exit, or a command that can't start, becomes an error
// quoting the command.
TEST(SvcSysV, StatusRules) {
  struct Case {
    utils::ProcessResult reply;
    utils::SvcStatus status;
    std::string error;
  } cases[] = {
      {FakeCommandRunner::Exited(0, "Running\n"), utils::kSvcRunning, ""},
      // The script says "Stopped" with exit status 1.
      {FakeCommandRunner::Exited(1, "Stopped\n"), utils::kSvcStopped, ""},
      {FakeCommandRunner::Exited(0, "something else\n"), utils::kSvcUnknown,
       utils::kSvcNotInstalled},
      {FakeCommandRunner::Exited(1, "velmora: unrecognized service\n"), utils::kSvcUnknown,
       "\"service velmora status\" failed: exit status 1, velmora: unrecognized service"},
      {FakeCommandRunner::NotStarted("exec: no such file"), utils::kSvcUnknown,
       "\"service velmora status\" failed: exec: no such file"},
  };
  for (const auto& c : cases) {
    Host host([&](const Argv&) { return c.reply; });
    auto p = host.Platform(SvcSystemKind::kSysV);
    std::string error;
    EXPECT_EQ(p->Status(&error), c.status) << c.reply.out;
    EXPECT_EQ(error, c.error) << c.reply.out;
    EXPECT_EQ(host.runner.Commands(), (std::vector<Argv>{{"service", "velmora", "status"}}));
  }
}

TEST(SvcOpenRC, InstallWritesAnOpenRCScriptAndAddsItToTheDefaultLevel) {
  Host host;
  auto p = host.Platform(SvcSystemKind::kOpenRC);
  ASSERT_EQ(p->Install(), "");
  EXPECT_EQ(host.Read("/etc/init.d/velmora"),
            "#!/sbin/openrc-run\n"
            "\n"
            "name='Velmora Console'\n"
            "description='console service'\n"
            "command='/opt/demo app/velmora'\n"
            "command_args=\"'-http-web-port=8080' 'say \\\"hi\\\"' '\\$HOME 100%'\"\n"
            "command_background=true\n"
            "pidfile=\"/run/${RC_SVCNAME}.pid\"\n"
            "output_log=\"/var/log/${RC_SVCNAME}.log\"\n"
            "error_log=\"/var/log/${RC_SVCNAME}.err\"\n"
            "\n"
            "depend() {\n"
            "    need net\n"
            "    after net\n"
            "    use logger\n"
            "}\n");
  EXPECT_EQ(host.Mode("/etc/init.d/velmora"), 0755u);
  EXPECT_EQ(p->Start(), "");
  EXPECT_EQ(p->Stop(), "");
  EXPECT_EQ(p->Restart(), "");
  EXPECT_EQ(p->Uninstall(), "");
  EXPECT_FALSE(testenv::FileExists(host.dir / "etc/init.d/velmora"));
  // Install and Uninstall add and remove the service from the default run level. Restart is a
  // single rc-service call, unlike SysV.
  EXPECT_EQ(host.runner.Commands(),
            (std::vector<Argv>{{"rc-update", "add", "velmora", "default"},
                               {"rc-service", "velmora", "start"},
                               {"rc-service", "velmora", "stop"},
                               {"rc-service", "velmora", "restart"},
                               {"rc-update", "del", "velmora", "default"}}));
}

// The exit code and the status line go together: 0 started, 3 stopped, 32 crashed (a failed-state
// error). A "does not exist" on stderr means not installed.
TEST(SvcOpenRC, StatusRules) {
  struct Case {
    utils::ProcessResult reply;
    utils::SvcStatus status;
    std::string error;
  } cases[] = {
      {FakeCommandRunner::Exited(0, " * status: started\n"), utils::kSvcRunning, ""},
      {FakeCommandRunner::Exited(3, " * status: stopped\n"), utils::kSvcStopped, ""},
      {FakeCommandRunner::Exited(32, " * status: crashed\n"), utils::kSvcUnknown,
       "service in failed state"},
      {FakeCommandRunner::Exited(1, "", " * rc-service: service `velmora' does not exist\n"),
       utils::kSvcUnknown, utils::kSvcNotInstalled},
  };
  for (const auto& c : cases) {
    Host host([&](const Argv&) { return c.reply; });
    auto p = host.Platform(SvcSystemKind::kOpenRC);
    std::string error;
    EXPECT_EQ(p->Status(&error), c.status) << c.reply.out << c.reply.err;
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(host.runner.Commands(), (std::vector<Argv>{{"rc-service", "velmora", "status"}}));
  }
}

// The job is written with mode 0644. Its exec line single-quotes each word with no backslashes,
// because Upstart doesn't wrap it in double quotes. Install and Uninstall both run
// reload-configuration.
TEST(SvcUpstart, InstallWritesAJobAndControlsGoThroughInitctl) {
  Host host;
  auto p = host.Platform(SvcSystemKind::kUpstart);
  ASSERT_EQ(p->Install(), "");
  std::string job = host.Read("/etc/init/velmora.conf");
  EXPECT_EQ(host.Mode("/etc/init/velmora.conf"), 0644u);
  for (const std::string line :
       {"description \"Velmora Console\"\n", "start on filesystem or runlevel [2345]\n",
        "stop on runlevel [!2345]\n", "respawn\n",
        "exec '/opt/demo app/velmora' '-http-web-port=8080' 'say \"hi\"' '$HOME 100%'\n"}) {
    EXPECT_NE(job.find(line), std::string::npos) << line << job;
  }
  EXPECT_EQ(p->Start(), "");
  EXPECT_EQ(p->Stop(), "");
  EXPECT_EQ(p->Restart(), "");
  EXPECT_EQ(p->Uninstall(), "");
  EXPECT_FALSE(testenv::FileExists(host.dir / "etc/init/velmora.conf"));
  EXPECT_EQ(host.runner.Commands(), (std::vector<Argv>{{"initctl", "reload-configuration"},
                                                       {"initctl", "start", "velmora"},
                                                       {"initctl", "stop", "velmora"},
                                                       {"initctl", "restart", "velmora"},
                                                       {"initctl", "reload-configuration"}}));
}

// "start/running" means running and "stop/waiting" means stopped. An "Unknown job" on stderr with
// exit 1 means not installed.
TEST(SvcUpstart, StatusRules) {
  struct Case {
    utils::ProcessResult reply;
    utils::SvcStatus status;
    std::string error;
  } cases[] = {
      {FakeCommandRunner::Exited(0, "velmora start/running, process 812\n"), utils::kSvcRunning,
       ""},
      {FakeCommandRunner::Exited(0, "velmora stop/waiting\n"), utils::kSvcStopped, ""},
      {FakeCommandRunner::Exited(1, "", "initctl: Unknown job: velmora\n"), utils::kSvcUnknown,
       utils::kSvcNotInstalled},
  };
  for (const auto& c : cases) {
    Host host([&](const Argv&) { return c.reply; });
    auto p = host.Platform(SvcSystemKind::kUpstart);
    std::string error;
    EXPECT_EQ(p->Status(&error), c.status) << c.reply.out;
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(host.runner.Commands(), (std::vector<Argv>{{"initctl", "status", "velmora"}}));
  }
}

}  // namespace
