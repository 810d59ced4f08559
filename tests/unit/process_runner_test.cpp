/*
 * Tests RunProcess, which runs an argv and returns captured standard output and error, a started
 * flag, a Go-style error text, the exit status, the terminating signal and a timed_out flag. ok()
 * holds exactly when the error text is empty. ProcessOptions adds a time limit, a working
 * directory and discarding of output. Further cases check full pipes on both streams, an orphan
 * that keeps the output open, concurrent calls and RealCommandRunner.
 */
#include "utils/process_runner.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/test_env.h"

namespace {

using utils::ProcessOptions;
using utils::RunProcess;

TEST(RunProcessTest, OutcomesAndErrorTexts) {
  struct Case {
    std::vector<std::string> argv;
    bool started;
    std::string out;
    std::string err;
    std::string error;
    int exit_status;
    int term_signal;
  };
  // A non-zero exit gives "exit status N". Death by signal gives exit_status -1 plus the signal
  // number and name. A start failure also gives -1. A bare name is searched in PATH ("executable
  // file not found"), while a path containing a slash fails at fork/exec.
  const Case cases[] = {
      {{"sh", "-c", "printf 'a\\nb\\n'"}, true, "a\nb\n", "", "", 0, 0},
      {{"sh", "-c", "printf out; printf err >&2; exit 3"},
       true,
       "out",
       "err",
       "exit status 3",
       3,
       0},
      {{"sh", "-c", "kill -TERM $$"}, true, "", "", "signal: terminated", -1, 15},
      {{"sh", "-c", "kill -KILL $$"}, true, "", "", "signal: killed", -1, 9},
      {{"sh", "-c", "cat"}, true, "", "", "", 0, 0},  // standard input is empty
      {{"velmora-no-such-program"},
       false,
       "",
       "",
       "exec: \"velmora-no-such-program\": executable file not found in $PATH",
       -1,
       0},
      {{"/nonexistent/prog"},
       false,
       "",
       "",
       "fork/exec /nonexistent/prog: no such file or directory",
       -1,
       0},
  };
  for (const auto& c : cases) {
    auto r = RunProcess(c.argv);
    // Labels every expectation in this round with the last argv word.
    SCOPED_TRACE(c.argv.back());
    EXPECT_EQ(r.started, c.started);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.ok(), c.error.empty());
    EXPECT_EQ(r.exit_status, c.exit_status);
    EXPECT_EQ(r.term_signal, c.term_signal);
    EXPECT_FALSE(r.timed_out);
  }
}

TEST(RunProcessTest, LargeOutputOnBothStreamsDoesNotBlock) {
  // Each stream carries far more than a pipe buffer, interleaved.
  auto r = RunProcess(
      {"sh", "-c",
       "i=0; while [ $i -lt 2000 ]; do "
       "echo 0123456789012345678901234567890123456789012345678901234567890123456789;"
       " echo 9876543210987654321098765432109876543210987654321098765432109876543210 >&2;"
       " i=$((i+1)); done"});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.out.size(), 2000u * 71);
  EXPECT_EQ(r.err.size(), 2000u * 71);
}

TEST(RunProcessTest, TimeLimitKillsTheProgram) {
  ProcessOptions opts;
  opts.timeout = std::chrono::milliseconds(200);
  // exec replaces the shell with sleep, so the kill lands on the sleeping program. Output written
  // before the limit ("started") is kept.
  auto r = RunProcess({"sh", "-c", "echo started; exec sleep 60"}, opts);
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.error, "signal: killed");
  EXPECT_EQ(r.term_signal, 9);
  EXPECT_EQ(r.out, "started\n");

  // Discarding output does not change how the time limit is applied or reported.
  opts.discard_output = true;
  r = RunProcess({"sleep", "60"}, opts);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.error, "signal: killed");
}

TEST(RunProcessTest, TimeLimitNotReachedLeavesResultAlone) {
  ProcessOptions opts;
  opts.timeout = std::chrono::seconds(30);
  auto r = RunProcess({"sh", "-c", "echo hi"}, opts);
  EXPECT_TRUE(r.ok());
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, "hi\n");
}

TEST(RunProcessTest, WorkingDirectoryAndDiscardedOutput) {
  testenv::TempDir dir;
  ProcessOptions opts;
  opts.working_dir = dir.path();
  // pwd -P prints the physical path, so it is compared with realpath of the temp dir, which may
  // sit behind a symlink.
  auto r = RunProcess({"sh", "-c", "pwd -P; echo x > marker"}, opts);
  ASSERT_TRUE(r.ok()) << r.error;
  char resolved[PATH_MAX];
  ASSERT_NE(realpath(dir.path().c_str(), resolved), nullptr);
  EXPECT_EQ(r.out, std::string(resolved) + "\n");
  EXPECT_TRUE(testenv::FileExists(dir / "marker"));

  // A missing working directory stops the start and gives a chdir error text.
  opts.working_dir = dir / "missing";
  r = RunProcess({"true"}, opts);
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.error, "chdir " + dir / "missing" + ": no such file or directory");

  ProcessOptions quiet;
  quiet.discard_output = true;
  // With output discarded, both captures stay empty but the exit status is still reported.
  r = RunProcess({"sh", "-c", "echo out; echo err >&2; exit 4"}, quiet);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.error, "exit status 4");
}

TEST(RunProcessTest, BackgroundChildHoldingOutputDoesNotHangTheCall) {
  // The program ends at once but leaves a child that keeps its output open
  // until it is killed below; a runner waiting for the end of output would
  // never return.
  auto r = RunProcess({"sh", "-c", "sleep 600 & echo $!"});
  ASSERT_TRUE(r.ok()) << r.error;
  // echo $! printed the background sleep's pid. It is killed here so no process outlives the test.
  pid_t orphan = static_cast<pid_t>(std::stol(r.out));
  ASSERT_GT(orphan, 0);
  EXPECT_EQ(kill(orphan, SIGKILL), 0);
}

TEST(RunProcessTest, ConcurrentCallsKeepTheirOwnOutput) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 10;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &mismatches] {
      for (int i = 0; i < kRounds; ++i) {
        std::string word = std::to_string(t) + "-" + std::to_string(i);
        // The word is passed as $0, so each call's output can be told apart. 8 threads by 10
        // rounds must each get back only their own word on both streams.
        auto r = RunProcess({"sh", "-c", "echo \"$0\"; echo \"$0\" >&2", word});
        if (!r.ok() || r.out != word + "\n" || r.err != word + "\n") ++mismatches;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(RunProcessTest, RealCommandRunnerRunsTheProgram) {
  // Runs through the runner object with default options.
  auto r = utils::RealCommandRunner().Run({"sh", "-c", "echo via-runner"}, {});
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.out, "via-runner\n");
}

}  // namespace
