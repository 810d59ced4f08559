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

class CommandRunner;

struct SvcConfig {
  std::string name;
  std::string display_name;
  std::string description;
  std::vector<std::string> arguments;
  std::vector<std::string> dependencies;       // "Requires=...", "After=..."
  std::map<std::string, std::string> options;  // "SystemdScript", "SysvScript"
};

enum SvcStatus { kSvcUnknown = 0, kSvcRunning = 1, kSvcStopped = 2 };

// The init system behind a service object ("linux-systemd", "unix-systemv",
// "linux-upstart", "linux-openrc"); see svc_platform.h.
class SvcPlatform;
struct SvcPlatformEnv;
enum class SvcSystemKind;

// The valid control actions, in this order.
extern const std::vector<std::string> kSvcValidActions;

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
  // Same on a chosen init system and environment; returns nullptr with
  // `error` set instead of ending the process (tests, and callers that decide
  // themselves).
  static std::unique_ptr<SvcService> NewSvcServiceFor(
      SvcSystemKind kind, const SvcPlatformEnv& env, const std::string& name,
      const std::string& display_name, const std::string& description,
      const std::vector<std::string>& arguments, std::function<void()> run_func,
      std::function<void()> stop_func, std::string* error);
  ~SvcService();
  SvcService(const SvcService&) = delete;
  SvcService& operator=(const SvcService&) = delete;

  // The service manager's run operation: Start, wait for SIGINT/SIGTERM, Stop.
  std::string Run();
  // Logs the operation mode, arms a fresh exit signal and starts the run
  // task (RunFunc under a guard, then a wait on the exit signal).
  std::string Start();
  // Releases the run task, then calls StopFunc.
  std::string Stop();

  // Every operation below returns "" on success, else the error text; they
  // take no lock and may be called from any thread.
  // Replaces any existing installation (stop, uninstall, install); does not
  // start the service.
  std::string Install();
  std::string Uninstall();
  // "start", "stop", "restart", "install", "uninstall".
  std::string Controls(const std::string& cmd);
  SvcStatus Status(std::string* error);

  const SvcConfig& Config() const { return config_; }
  std::string PlatformName() const;
  // "Display name" of the service in messages: the display name, or the name
  // when that is empty.
  std::string String() const;

  // The shared state of one Start: the exit signal and the run task's state.
  struct ExitSignal;

 private:
  SvcService() = default;
  std::string control(const std::string& action);
  std::string initScriptPath() const;

  // Constant after construction.
  SvcConfig config_;
  std::function<void()> run_func_;
  std::function<void()> stop_func_;
  std::unique_ptr<SvcPlatform> platform_;
  std::string root_;  // file path prefix of the platform environment
  CommandRunner* runner_ = nullptr;

  // Replaced by each Start (before the run task exists), closed by Stop.
  std::shared_ptr<ExitSignal> exit_;
};

// The interactive test: inside a container (one of the first six lines of
// /proc/1/cgroup mentions "docker" or "lxc"), or when the parent is neither
// process 1 nor a process named "systemd".
bool SvcInteractive();
// True when a service system is detected. SysV init is the fallback that
// always applies on Linux, so this holds there; the run path depends on it.
bool SvcHasServiceSystem();

}  // namespace utils
