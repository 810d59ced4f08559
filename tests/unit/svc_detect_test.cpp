// Detection of the init system and the interactive test.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/svc_fake_runner.h"
#include "utils/svc_platform.h"

namespace {

using testenv::FakeCommandRunner;
using utils::SvcSystemKind;

// The cases fix the priority of the checks. First comes systemd: "/run/systemd/system" exists or
// PID 1 is named "systemd", and this wins over any other marker. Next is Upstart: the udev bridge
// exists, or "/sbin/openrc" exists and initctl's version text mentions upstart. Then OpenRC, then
// SysV. "/run/systemd" without "system" doesn't count.
TEST(SvcDetect, InitSystemsAreTriedInOrder) {
  struct Case {
    std::set<std::string> paths;
    std::string pid1;
    std::string initctl_version;  // "" = initctl not installed
    SvcSystemKind kind;
  } cases[] = {
      {{"/run/systemd/system"}, "init", "", SvcSystemKind::kSystemd},
      {{}, "systemd", "", SvcSystemKind::kSystemd},
      {{"/run/systemd/system", "/sbin/upstart-udev-bridge", "/sbin/openrc"},
       "init",
       "",
       SvcSystemKind::kSystemd},
      {{"/sbin/upstart-udev-bridge", "/sbin/openrc-run"}, "init", "", SvcSystemKind::kUpstart},
      {{"/sbin/openrc"}, "init", "initctl (upstart 1.12.1)\n", SvcSystemKind::kUpstart},
      {{"/sbin/openrc-run"}, "init", "", SvcSystemKind::kOpenRC},
      {{"/sbin/openrc"}, "init", "", SvcSystemKind::kOpenRC},
      {{"/sbin/openrc"}, "init", "initctl 0.1 (some other tool)\n", SvcSystemKind::kOpenRC},
      {{}, "init", "", SvcSystemKind::kSysV},
      {{"/run/systemd"}, "sh", "", SvcSystemKind::kSysV},
  };
  for (const auto& c : cases) {
    // The fake answers every command the same way. It fails to start when no initctl version is
    // given, otherwise it exits 0 with that text. So when only "/sbin/openrc" exists, the text
    // alone decides between Upstart and OpenRC.
    FakeCommandRunner runner([&](const std::vector<std::string>&) {
      if (c.initctl_version.empty()) return FakeCommandRunner::NotStarted("exec: not found");
      return FakeCommandRunner::Exited(0, c.initctl_version);
    });
    utils::SvcHostProbe probe;
    probe.exists = [&](const std::string& p) { return c.paths.count(p) > 0; };
    probe.pid1_name = [&] { return c.pid1; };
    probe.runner = &runner;
    EXPECT_EQ(utils::DetectSvcSystem(probe), c.kind) << c.pid1 << " " << c.initctl_version;
  }
}

TEST(SvcDetect, PlatformNames) {
  EXPECT_STREQ(utils::SvcSystemName(SvcSystemKind::kSystemd), "linux-systemd");
  EXPECT_STREQ(utils::SvcSystemName(SvcSystemKind::kUpstart), "linux-upstart");
  EXPECT_STREQ(utils::SvcSystemName(SvcSystemKind::kOpenRC), "linux-openrc");
  EXPECT_STREQ(utils::SvcSystemName(SvcSystemKind::kSysV), "unix-systemv");
}

// The cases show the rules. A parent with PID 1, or a parent named systemd or init, means not
// interactive. So does any parent named systemd, even with another PID. PID 0 counts as
// interactive. A container or lxc path in the cgroup lines also makes the process interactive,
// even under PID 1.
TEST(SvcDetect, InteractiveTest) {
  const std::string host_cgroup = "0::/init.scope\n";
  const std::string docker_cgroup = "12:pids:/docker/0123abcd\n11:memory:/docker/0123abcd\n";
  const std::string lxc_seventh =
      "1:a:/\n2:b:/\n3:c:/\n4:d:/\n5:e:/\n6:f:/\n7:g:/lxc/box\n";  // beyond the first six
  struct Case {
    std::string cgroup;
    int ppid;
    std::string parent;
    bool interactive;
  } cases[] = {
      {host_cgroup, 1, "systemd", false},
      {host_cgroup, 1, "init", false},
      {host_cgroup, 4242, "systemd", false},
      {host_cgroup, 4242, "bash", true},
      {host_cgroup, 0, "", true},  // entered from outside a PID namespace
      {docker_cgroup, 1, "systemd", true},
      {"1:name=systemd:/lxc/box\n", 1, "init", true},
      {lxc_seventh, 1, "init", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utils::SvcInteractiveFrom(c.cgroup, c.ppid, c.parent), c.interactive)
        << c.cgroup << " ppid=" << c.ppid << " " << c.parent;
  }
}

// The path of the running test binary must come back absolute and must contain the binary's own
// name.
TEST(SvcDetect, ExecutablePathIsAbsolute) {
  std::string path = utils::SvcExecutablePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path[0], '/');
  EXPECT_NE(path.find("svc_detect_test"), std::string::npos) << path;
}

}  // namespace
