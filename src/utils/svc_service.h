// Puts a program under the host's system-service manager (systemd, upstart,
// OpenRC, SysV init) and offers install, uninstall, start, stop, restart and
// status. Used for the console itself and for the tunnel core.
//
// Status codes: 1 running, 2 stopped, 0 not determined (always with an error).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace utils {

struct SvcConfig {
  std::string name;
  std::string display_name;
  std::string description;
  std::vector<std::string> arguments;
  std::vector<std::string> dependencies;        // "Requires=...", "After=..."
  std::map<std::string, std::string> options;   // "SystemdScript", "SysvScript"
};

enum SvcStatus { kSvcUnknown = 0, kSvcRunning = 1, kSvcStopped = 2 };

// The init system behind a service object ("linux-systemd", "unix-systemv",
// "linux-upstart", "linux-openrc").
class SvcPlatform;

class SvcService {
 public:
  // Fills the configuration and asks the platform for its service object. On
  // refusal logs "[SvcService] creation failed" and ends the process with 0.
  static std::unique_ptr<SvcService> NewSvcService(const std::string& name,
                                                   const std::string& display_name,
                                                   const std::string& description,
                                                   const std::vector<std::string>& arguments,
                                                   std::function<void()> run_func,
                                                   std::function<void()> stop_func);
  ~SvcService();

  // The service manager's run operation: Start, wait for SIGINT/SIGTERM, Stop.
  std::string Run();
  std::string Start();
  std::string Stop();

  std::string Install();    // "" on success, else the error text
  std::string Uninstall();
  std::string Controls(const std::string& cmd);
  SvcStatus Status(std::string* error);

  const SvcConfig& Config() const { return config_; }
  std::string PlatformName() const;

 private:
  SvcService() = default;
  void run();

  SvcConfig config_;
  std::function<void()> run_func_;
  std::function<void()> stop_func_;
  std::unique_ptr<SvcPlatform> platform_;
  struct ExitSignal;
  std::shared_ptr<ExitSignal> exit_;
};

// The interactive test: inside a container, or when the parent is neither
// process 1 nor a process named "systemd".
bool SvcInteractive();
// True when a service system other than the SysV fallback applies or any is
// detected at all (the run path depends on it).
bool SvcHasServiceSystem();

}  // namespace utils
