/*
 * Tests the path helpers. CurrentPathFor turns a program word into its directory by absolute path,
 * by relative path or by PATH search, and falls back to the parent of the working directory. The
 * file also checks GetCWD, the IsDevelopmentExecutable rule and libs::RunPathFor. inDirectory
 * switches the working directory around a body, so relative words resolve against a known place.
 */
#include "utils/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "libs/run_path.h"
#include "support/test_env.h"

namespace utils {
namespace {

// Runs the body with dir as the working directory.
template <typename F>
void inDirectory(const std::string& dir, F body) {
  char old[4096];
  // ASSERT in this void helper returns from the helper only. If chdir fails, the body never runs.
  // An ASSERT failing inside the body lambda exits just the lambda, so the working directory is
  // still restored.
  ASSERT_NE(getcwd(old, sizeof(old)), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  body();
  ASSERT_EQ(chdir(old), 0);
}

TEST(CurrentPathFor, FindsTheExecutableDirectory) {
  testenv::TempDir dir;
  std::string bin = dir / "bin";
  mkdir(bin.c_str(), 0755);
  testenv::WriteFile(bin + "/prog", "#!/bin/sh\n");
  chmod((bin + "/prog").c_str(), 0755);
  testenv::WriteFile(bin + "/plain", "not executable");
  std::string sub = dir / "work";
  mkdir(sub.c_str(), 0755);

  struct Case {
    const char* label;
    std::string word;
    std::string want;
  };
  // The working directory is dir/work, so "../bin/prog" reaches dir/bin. A word that is not an
  // executable file, is missing or is empty yields dir, the parent of the working directory.
  const std::vector<Case> cases = {
      {"absolute path", bin + "/prog", bin},
      {"relative path", "../bin/prog", bin},
      {"relative with dots", "./../bin/./prog", bin},
      {"not executable: parent of the working directory", bin + "/plain", dir.path()},
      {"missing: parent of the working directory", "./nothing-here", dir.path()},
      {"empty word", "", dir.path()},
  };
  inDirectory(sub, [&] {
    for (const auto& c : cases) EXPECT_EQ(CurrentPathFor(c.word), c.want) << c.label;
  });
}

TEST(CurrentPathFor, SearchesThePathForABareName) {
  testenv::TempDir dir;
  testenv::WriteFile(dir / "velmora-probe", "#!/bin/sh\n");
  chmod((dir / "velmora-probe").c_str(), 0755);
  std::string old_path = getenv("PATH") ? getenv("PATH") : "";
  // The first PATH entry does not exist and must be skipped. PATH is restored before the
  // assertion, so a failure cannot leave it changed.
  setenv("PATH", ("/nonexistent:" + dir.path()).c_str(), 1);
  std::string got = CurrentPathFor("velmora-probe");
  setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(got, dir.path());
}

TEST(GetCWD, IsTheWorkingDirectory) {
  testenv::TempDir dir;
  inDirectory(dir.path(), [&] { EXPECT_EQ(GetCWD(), dir.path()); });
}

TEST(IsDevelopmentExecutable, Rule) {
  struct Case {
    std::string exe;
    const char* env;
    bool want;
  };
  // True when the path starts with /tmp/go-build (with any suffix) or the variable is "1". A null
  // env means unset. "0" and "" count as false, and go-build under another root does not count.
  const std::vector<Case> cases = {
      {"/tmp/go-build123/b001/exe/velmora-webui", nullptr, true},
      {"/tmp/go-build/velmora-webui", nullptr, true},
      {"/tmp/build/bin/velmora-webui", nullptr, false},
      {"/opt/tmp/go-build1/velmora-webui", nullptr, false},
      {"/opt/app/velmora-webui", "1", true},
      {"/opt/app/velmora-webui", "0", false},
      {"/opt/app/velmora-webui", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsDevelopmentExecutable(c.exe, c.env), c.want)
        << c.exe << " " << (c.env ? c.env : "-");
  }
}

TEST(RunPath, TerminalUsesWorkingDirectoryServiceUsesExecutableDirectory) {
  // The flag picks the working directory or the executable directory. The result always gets a
  // trailing slash, and backslashes become forward slashes.
  EXPECT_EQ(libs::RunPathFor(true, "/home/u/app", "/opt/app"), "/home/u/app/");
  EXPECT_EQ(libs::RunPathFor(false, "/home/u/app", "/opt/app"), "/opt/app/");
  EXPECT_EQ(libs::RunPathFor(false, "", "C:\\opt\\app"), "C:/opt/app/");
}

}  // namespace
}  // namespace utils
