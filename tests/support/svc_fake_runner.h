// A CommandRunner that records every command and answers from a script of
// replies, for tests of code that drives service managers.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "utils/process_runner.h"

namespace testenv {

class FakeCommandRunner : public utils::CommandRunner {
 public:
  struct Call {
    std::vector<std::string> argv;
    utils::ProcessOptions opts;
  };
  // Decides the reply to one command; unset: exit status 0, no output.
  using Responder = std::function<utils::ProcessResult(const std::vector<std::string>&)>;

  explicit FakeCommandRunner(Responder responder = {}) : responder_(std::move(responder)) {}

  utils::ProcessResult Run(const std::vector<std::string>& argv,
                           const utils::ProcessOptions& opts) override {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back({argv, opts});
    if (responder_) return responder_(argv);
    return Exited(0);
  }

  std::vector<std::vector<std::string>> Commands() const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::vector<std::string>> out;
    for (const auto& c : calls_) out.push_back(c.argv);
    return out;
  }
  std::vector<Call> Calls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }

  // A reply of a program that ran and exited with `status`.
  static utils::ProcessResult Exited(int status, const std::string& out = "",
                                     const std::string& err = "") {
    utils::ProcessResult r;
    r.started = true;
    r.exit_status = status;
    r.out = out;
    r.err = err;
    if (status != 0) r.error = "exit status " + std::to_string(status);
    return r;
  }
  // A reply of a program that could not be started.
  static utils::ProcessResult NotStarted(const std::string& why) {
    utils::ProcessResult r;
    r.error = why;
    return r;
  }

 private:
  mutable std::mutex mu_;
  Responder responder_;
  std::vector<Call> calls_;
};

}  // namespace testenv
