// The demo service program placed inside a sandbox: this test executable
// copied under the demo's name into the sandbox's /run (a directory whose
// name holds a blank, so that every service file must cope with one).
#pragma once

#include <string>
#include <vector>

#include "support/sandbox.h"

namespace testenv {

class SandboxDemo {
 public:
  static constexpr const char* kDir = "/run/svc demo";

  explicit SandboxDemo(const Sandbox& sandbox) : sandbox_(sandbox) {}

  // Copies this executable in; false with *error on failure.
  bool Place(std::string* error);
  std::string Exe() const;
  // Runs the demo inside with these words; its output and status.
  utils::ProcessResult Run(const std::vector<std::string>& words) const;
  // The "status" verb's answer, e.g. "status=1 error=".
  std::string Status(const std::string& name) const;
  // The log of the demo running as service `name`.
  std::string Log(const std::string& name) const;
  // The command line of process `pid` inside, word by word.
  std::vector<std::string> CommandLine(const std::string& pid) const;

 private:
  const Sandbox& sandbox_;
};

}  // namespace testenv
