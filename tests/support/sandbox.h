// Throwaway init systems for tests of code that installs system services:
//
// - SystemdSandbox boots the host's own systemd as process 1 of fresh PID,
//   mount, UTS, IPC and cgroup namespaces (tests/support/systemd-sandbox.sh),
//   with empty /run and /etc/systemd/system and no host service enabled.
// - SysVSandbox holds a mount + PID namespace in which /etc is a copy-on-write
//   overlay and /etc/init.d, /etc/rc?.d, /etc/rc.d, /run and /var/log are
//   empty (tests/support/sysv-sandbox.sh); process 1 there is not systemd.
//
// Commands run inside with Run() (nsenter into the namespaces). Files inside
// are reached from the host as HostPath(path) (/proc/PID/root/...); put test
// programs in the sandbox's /run, which is private, rather than in host
// directories. Nothing a sandbox does changes the host's /etc; the destructor
// ends every process inside.
//
// Both need root and namespaces: SandboxUnavailableReason() says why a
// machine cannot host them, for a test to skip with.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "utils/process_runner.h"

namespace testenv {

// "" when this process can create the namespaces, else the reason.
std::string SandboxUnavailableReason();

class Sandbox {
 public:
  virtual ~Sandbox() = default;
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // False when the sandbox could not be set up; error() then says why.
  bool ok() const { return pid_ > 0 && error_.empty(); }
  const std::string& error() const { return error_; }
  // Host PID of the sandbox's process 1.
  pid_t pid() const { return pid_; }

  // Runs argv inside (process 1's mount and PID namespaces), with its
  // outputs captured.
  utils::ProcessResult Run(const std::vector<std::string>& argv,
                           std::chrono::seconds limit = std::chrono::seconds(60)) const;
  // The host's name for a path inside. Symbolic links met on the way resolve
  // against the host's root, so name the real location (/run, not /var/run).
  std::string HostPath(const std::string& inside) const;
  // Reads a file inside (through `cat` inside, so links resolve there).
  std::string ReadFile(const std::string& inside) const;
  bool Exists(const std::string& inside) const;
  // Copies a host file to `inside` (parent directories created), mode kept.
  bool CopyIn(const std::string& host_file, const std::string& inside, std::string* error) const;
  // Writes `content` to `inside` with `mode` (parent directories created).
  bool WriteIn(const std::string& inside, const std::string& content, unsigned mode,
               std::string* error) const;

 protected:
  Sandbox() = default;
  virtual std::vector<std::string> enterArgs() const = 0;

  pid_t pid_ = -1;
  std::string error_;
};

class SystemdSandbox : public Sandbox {
 public:
  // Boots and waits (bounded) until systemd reports running.
  SystemdSandbox();
  // Powers it off and waits until it is gone.
  ~SystemdSandbox() override;

  // systemctl inside; the outputs and the exit status in the result.
  utils::ProcessResult Systemctl(const std::vector<std::string>& args) const;

 protected:
  std::vector<std::string> enterArgs() const override;
};

class SysVSandbox : public Sandbox {
 public:
  // with_rc_d = false leaves /etc/rc.d absent, as on stock Debian.
  explicit SysVSandbox(bool with_rc_d = true);
  // Kills process 1 inside, which ends everything in the namespace.
  ~SysVSandbox() override;

 protected:
  std::vector<std::string> enterArgs() const override;

 private:
  pid_t holder_ = -1;  // the script's process on the host (timeout -> unshare)
};

}  // namespace testenv
