// Which init system runs this host, whether this process was started from a
// terminal, and the factory for platform objects.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "utils/svc_platform.h"

namespace utils {

namespace {

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, because
// nothing is inserted into the stream.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Keeps the text before the first newline, so "systemd\n" becomes "systemd"; with no newline, find
// returns npos and substr keeps the whole text.
std::string firstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

bool fileExists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

// Upstart is recognised by its bridge binary, or else by "upstart" in the output of "initctl
// --version" run with a five-second limit. The exit status is not checked. Without a runner, only
// the file test counts.
bool isUpstart(const SvcHostProbe& probe) {
  if (probe.exists("/sbin/upstart-udev-bridge")) return true;
  if (!probe.runner) return false;
  ProcessOptions opts;
  opts.timeout = std::chrono::seconds(5);
  ProcessResult res = probe.runner->Run({"initctl", "--version"}, opts);
  return res.started && res.out.find("upstart") != std::string::npos;
}

}  // namespace

// SysV leaves the switch, so it and any value outside the enum map to the SysV name.
const char* SvcSystemName(SvcSystemKind kind) {
  switch (kind) {
    case SvcSystemKind::kSystemd:
      return kSvcSystemdName;
    case SvcSystemKind::kUpstart:
      return kSvcUpstartName;
    case SvcSystemKind::kOpenRC:
      return kSvcOpenRCName;
    case SvcSystemKind::kSysV:
      break;
  }
  return kSvcSysVName;
}

// Wires the probe to the host: access(F_OK) answers the path tests, the first line of /proc/1/comm
// is the name of process 1, and commands go to the process-wide runner.
SvcHostProbe RealHostProbe() {
  SvcHostProbe probe;
  probe.exists = fileExists;
  probe.pid1_name = [] { return firstLine(readText("/proc/1/comm")); };
  probe.runner = &RealCommandRunner();
  return probe;
}

// The checks run in a fixed order and the first match wins. A host with both /run/systemd/system
// and /sbin/openrc counts as systemd. isUpstart may start a command, so it runs only once systemd
// is ruled out.
SvcSystemKind DetectSvcSystem(const SvcHostProbe& probe) {
  if (probe.exists("/run/systemd/system") || probe.pid1_name() == "systemd") {
    return SvcSystemKind::kSystemd;
  }
  if (isUpstart(probe)) return SvcSystemKind::kUpstart;
  if (probe.exists("/sbin/openrc-run") || probe.exists("/sbin/openrc"))
    return SvcSystemKind::kOpenRC;
  return SvcSystemKind::kSysV;
}

// The function-local static is initialised once, even under concurrent first calls, and later
// calls return the cached kind.
SvcSystemKind DetectSvcSystem() {
  // The init system does not change while the process runs.
  static const SvcSystemKind kind = DetectSvcSystem(RealHostProbe());
  return kind;
}

// Only the first six cgroup lines are scanned. "1:name=systemd:/docker/abc" makes the result true.
// Without such a line, a parent with pid 1 or named "systemd" makes it false, and a parent with
// pid 1234 named "bash" makes it true.
bool SvcInteractiveFrom(const std::string& cgroup, int parent_pid, const std::string& parent_name) {
  std::istringstream lines(cgroup);
  std::string line;
  for (int i = 0; i < 6 && std::getline(lines, line); ++i) {
    if (line.find("docker") != std::string::npos || line.find("lxc") != std::string::npos) {
      return true;
    }
  }
  return !(parent_pid == 1 || parent_name == "systemd");
}

bool SvcInteractive() {
  int ppid = static_cast<int>(getppid());
  // If the parent's comm cannot be read, the name is empty and only the pid decides.
  std::string parent_name = firstLine(readText("/proc/" + std::to_string(ppid) + "/comm"));
  return SvcInteractiveFrom(readText("/proc/1/cgroup"), ppid, parent_name);
}

// Detection is called only so that its result gets cached; the function returns true in every
// case.
bool SvcHasServiceSystem() {
  // SysV init is the fallback that always applies on Linux.
  DetectSvcSystem();
  return true;
}

std::string SvcExecutablePath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  // An unreadable link gives an empty path.
  if (ec) return "";
  return path.string();
}

SvcPlatformEnv RealPlatformEnv() {
  SvcPlatformEnv env;
  // An empty root makes every service file path the real absolute path.
  env.root = "";
  env.runner = &RealCommandRunner();
  env.executable = SvcExecutablePath();
  return env;
}

// The name and the runner are checked before dispatch, and *error is written, so `error` must not
// be null. Any kind not listed falls through to SysV.
std::unique_ptr<SvcPlatform> NewSvcPlatform(SvcSystemKind kind, const SvcConfig& config,
                                            const SvcPlatformEnv& env, std::string* error) {
  if (config.name.empty()) {
    *error = "no name specified for the service";
    return nullptr;
  }
  if (!env.runner) {
    *error = "no command runner for the service";
    return nullptr;
  }
  switch (kind) {
    case SvcSystemKind::kSystemd:
      return NewSystemdPlatform(config, env);
    case SvcSystemKind::kUpstart:
      return NewUpstartPlatform(config, env);
    case SvcSystemKind::kOpenRC:
      return NewOpenRCPlatform(config, env);
    case SvcSystemKind::kSysV:
      break;
  }
  return NewSysVPlatform(config, env);
}

}  // namespace utils
