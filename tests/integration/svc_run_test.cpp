// The run operation of a real program under SvcService, started by hand:
// the run function runs, a termination signal stops it, and a failure inside
// the run function is logged without ending the process.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "support/svc_demo.h"
#include "support/test_env.h"
#include "utils/svc_platform.h"

namespace {

// This test program, copied under the demo's name into a scratch directory;
// its log is written beside it.
struct Demo {
  testenv::TempDir dir;
  std::string exe = dir / testenv::kSvcDemoName;
  Demo() { std::filesystem::copy_file(utils::SvcExecutablePath(), exe); }
  std::string Log() const { return testenv::ReadFile(dir / "svcdemo.log"); }
  bool LogHas(const std::string& text) const {
    return testenv::PollUntil([&] { return Log().find(text) != std::string::npos; });
  }
};

TEST(SvcRun, RunFunctionRunsAndATerminationSignalStopsTheService) {
  for (int sig : {SIGTERM, SIGINT}) {
    Demo demo;
    testenv::ChildProcess child({demo.exe, "run", "-svc-name=svcdemo"}, demo.dir.path());
    ASSERT_TRUE(demo.LogHas("demo run function called")) << demo.Log();
    // Started from this test, not by an init system.
    EXPECT_NE(demo.Log().find("[I]  [SvcService] Operation mode: debugging mode\n"),
              std::string::npos)
        << demo.Log();
    EXPECT_TRUE(child.Running());
    ASSERT_TRUE(child.Signal(sig));
    EXPECT_EQ(child.Wait(std::chrono::seconds(10)), 0) << demo.Log();
    std::string log = demo.Log();
    EXPECT_NE(log.find("[I]  demo stop function called\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[I]  [SvcService] stopping service...\n"), std::string::npos) << log;
  }
}

TEST(SvcRun, AFailureInTheRunFunctionIsLoggedAndTheProcessGoesOn) {
  Demo demo;
  testenv::ChildProcess child({demo.exe, "run", "-svc-panic=1"}, demo.dir.path());
  ASSERT_TRUE(demo.LogHas("[SvcService] panic serving ")) << demo.Log();
  std::string log = demo.Log();
  size_t at = log.find("[E]  [SvcService] panic serving demo failure\n");
  ASSERT_NE(at, std::string::npos) << log;
  // The stack trace names frames of this program.
  EXPECT_NE(log.find(testenv::kSvcDemoName, at), std::string::npos) << log;
  EXPECT_TRUE(child.Running());
  // The process still answers the service manager's stop request.
  ASSERT_TRUE(child.Signal(SIGTERM));
  EXPECT_EQ(child.Wait(std::chrono::seconds(10)), 0);
  log = demo.Log();
  EXPECT_NE(log.find("demo stop function called"), std::string::npos) << log;
  // The failed run task ended without waiting for the stop.
  EXPECT_EQ(log.find("stopping service..."), std::string::npos) << log;
}

}  // namespace

int main(int argc, char** argv) {
  if (testenv::IsSvcDemo()) return testenv::SvcDemoMain(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
