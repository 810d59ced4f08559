/*
 * Drives the demo service program inside a sandbox. Place must copy the running test executable to
 * Exe() first. Run, Status and Log then start that copy or read its files, and CommandLine reads a
 * sandboxed process's arguments.
 */
#include "support/svc_sandbox_demo.h"

#include "support/svc_demo.h"
#include "support/test_env.h"
#include "utils/svc_platform.h"

namespace testenv {

bool SandboxDemo::Place(std::string* error) {
  return sandbox_.CopyIn(utils::SvcExecutablePath(), Exe(), error);
}

std::string SandboxDemo::Exe() const {
  return std::string(kDir) + "/" + kSvcDemoName;
}

utils::ProcessResult SandboxDemo::Run(const std::vector<std::string>& words) const {
  // A fixed working directory inside the sandbox's private /run.
  std::vector<std::string> argv = {"env", "-C", kDir, Exe()};
  argv.insert(argv.end(), words.begin(), words.end());
  return sandbox_.Run(argv);
}

std::string SandboxDemo::Status(const std::string& name) const {
  std::string out = Run({"status", "-svc-name=" + name}).out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string SandboxDemo::Log(const std::string& name) const {
  return ReadFile(sandbox_.HostPath(std::string(kDir) + "/" + name + ".log"));
}

std::vector<std::string> SandboxDemo::CommandLine(const std::string& pid) const {
  std::string raw = sandbox_.ReadFile("/proc/" + pid + "/cmdline");
  std::vector<std::string> words;
  size_t start = 0;
  // Splits on NUL: "a\0b\0" gives {"a","b"}. The loop ends at the final NUL, so no empty last word
  // appears, while an empty argument in the middle stays as "".
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    words.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

}  // namespace testenv
