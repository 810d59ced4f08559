// Runs outside programs with an argument list (posix_spawn, no shell) and
// collects their output.
//
// Thread-safety: may be called from any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace utils {

struct ProcessResult {
  bool started = false;       // false: could not be started (error says why)
  int exit_status = -1;       // valid when exited
  int term_signal = 0;        // non-zero when ended by a signal
  bool timed_out = false;     // killed after the time limit
  std::string out;            // standard output
  std::string err;            // standard error
  std::string error;          // "" on exit status 0, else the platform's text:
                              // "exit status N", "signal: killed", a spawn error
  bool ok() const { return error.empty(); }
};

struct ProcessOptions {
  std::optional<std::chrono::milliseconds> timeout;  // none: wait forever
  bool discard_output = false;                       // send both outputs to /dev/null
  std::string working_dir;                           // "" = inherit
};

// argv[0] is looked up on PATH when it holds no "/".
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& opts = {});

// Small seam so that code driving service managers can be tested with a fake.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  virtual ProcessResult Run(const std::vector<std::string>& argv, const ProcessOptions& opts) = 0;
};
CommandRunner& RealCommandRunner();

}  // namespace utils
