// SvcService: the configuration record, the run task with its exit signal,
// the run operation, and the install/uninstall/control rules on top of the
// init-system variants.

#include "utils/svc_service.h"

#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "utils/log.h"
#include "utils/svc_platform.h"

namespace utils {

// control compares against these by index, so the order (start, stop, restart, install, uninstall)
// must stay fixed.
const std::vector<std::string> kSvcValidActions = {"start", "stop", "restart", "install",
                                                   "uninstall"};

namespace {

constexpr size_t kStackLimit = 64 * 1024;
// An init script's stop waits up to ten seconds, a restart twice that.
constexpr std::chrono::seconds kScriptLimit{90};
// How long Run waits, after Stop, for the parked run task to log its exit.
constexpr std::chrono::seconds kRunTaskWakeLimit{2};

// The run task's stack at the point of the call, at most kStackLimit bytes.
std::string stackTrace() {
  // At most 128 frames are captured. backtrace_symbols returns one malloc'd block, released with a
  // single free. If it returns null, the loop adds nothing.
  void* frames[128];
  int n = backtrace(frames, 128);
  char** symbols = backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; i < n && symbols; ++i) {
    out += symbols[i];
    out += '\n';
  }
  free(symbols);
  if (out.size() > kStackLimit) out.resize(kStackLimit);
  return out;
}

// This must only be called inside a catch handler, because the bare throw rethrows the exception
// being handled. A thrown int, for example, gives "unknown exception".
std::string currentExceptionText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s ? s : "";
  } catch (...) {
    return "unknown exception";
  }
}

// Write end of the self-pipe that SIGINT/SIGTERM wake the run operation on.
int g_signal_pipe = -1;

// Only write is called, which is async-signal-safe, and errno is restored so the interrupted code
// sees its own value. The byte written is the signal number, and it only has to wake poll.
void onStopSignal(int sig) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  if (g_signal_pipe >= 0) {
    ssize_t n = write(g_signal_pipe, &b, 1);
    (void)n;  // a full pipe already holds a wake-up
  }
  errno = saved;
}

}  // namespace

// Held through shared_ptr by both the service and the detached run task, so it lives as long as
// either one. `closed` and `task_done` are read and written only under `mu`.
struct SvcService::ExitSignal {
  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;     // Stop was called
  bool task_done = false;  // the run task has ended

  void Close() {
    std::lock_guard<std::mutex> lock(mu);
    closed = true;
    cv.notify_all();
  }
  void WaitClosed() {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return closed; });
  }
  void MarkDone() {
    std::lock_guard<std::mutex> lock(mu);
    task_done = true;
    cv.notify_all();
  }
  // Returns when the task marks itself done, or after `limit` even if it has not.
  void WaitDone(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait_for(lock, limit, [&] { return task_done; });
  }
};

// On failure the process logs, flushes the log and exits with status 0 instead of returning null.
std::unique_ptr<SvcService> SvcService::NewSvcService(const std::string& name,
                                                      const std::string& display_name,
                                                      const std::string& description,
                                                      const std::vector<std::string>& arguments,
                                                      std::function<void()> run_func,
                                                      std::function<void()> stop_func) {
  std::string error;
  auto service =
      NewSvcServiceFor(DetectSvcSystem(), RealPlatformEnv(), name, display_name, description,
                       arguments, std::move(run_func), std::move(stop_func), &error);
  if (!service) {
    LogError("[SvcService] creation failed", error);
    LogFlush();
    std::exit(0);
  }
  return service;
}

// The dependency lines and the templates are fixed whatever the caller passes. `error` must not be
// null. If the platform is refused, the half-built service is freed by the unique_ptr.
std::unique_ptr<SvcService> SvcService::NewSvcServiceFor(
    SvcSystemKind kind, const SvcPlatformEnv& env, const std::string& name,
    const std::string& display_name, const std::string& description,
    const std::vector<std::string>& arguments, std::function<void()> run_func,
    std::function<void()> stop_func, std::string* error) {
  std::unique_ptr<SvcService> s(new SvcService());
  s->config_.name = name;
  s->config_.display_name = display_name;
  s->config_.description = description;
  s->config_.arguments = arguments;
  s->config_.dependencies = {"Requires=network.target",
                             "After=network-online.target syslog.target"};
  s->config_.options = {{"SystemdScript", kSvcSystemdTemplate}, {"SysvScript", kSvcSysVTemplate}};
  s->run_func_ = std::move(run_func);
  s->stop_func_ = std::move(stop_func);
  s->exit_ = std::make_shared<ExitSignal>();
  s->root_ = env.root;
  s->runner_ = env.runner;
  s->platform_ = NewSvcPlatform(kind, s->config_, env, error);
  if (!s->platform_) return nullptr;
  return s;
}

SvcService::~SvcService() = default;

std::string SvcService::PlatformName() const {
  return platform_->Name();
}

std::string SvcService::String() const {
  return config_.display_name.empty() ? config_.name : config_.display_name;
}

// The debugging/service mode is only logged; the same task starts in both cases. Each call
// installs a fresh exit signal, so a later Stop reaches only the most recent task.
std::string SvcService::Start() {
  if (SvcInteractive() || !SvcHasServiceSystem()) {
    LogInfo("[SvcService] Operation mode: debugging mode");
  } else {
    LogInfo("[SvcService] Operation mode: System service");
  }
  auto signal = std::make_shared<ExitSignal>();
  exit_ = signal;
  // The task holds its own copies, so it never reaches back into this object.
  std::thread([signal, run_func = run_func_] {
    try {
      if (run_func) run_func();
    } catch (...) {
      LogError("[SvcService] panic serving %v\n%s", currentExceptionText(), stackTrace());
      signal->MarkDone();
      return;
    }
    signal->WaitClosed();
    LogInfo("[SvcService] stopping service...");
    signal->MarkDone();
  }).detach();
  return "";
}

std::string SvcService::Stop() {
  // Close comes before stop_func, so a task whose run function has already returned is released
  // even if stop_func blocks.
  exit_->Close();
  if (stop_func_) stop_func_();
  return "";
}

std::string SvcService::Run() {
  int fds[2];
  // The write end is non-blocking, so the signal handler can never block on a full pipe.
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return std::string("pipe: ") + std::strerror(errno);
  // The pipe is published before the handlers are installed, so a signal arriving at once finds
  // it.
  g_signal_pipe = fds[1];
  struct sigaction sa {
  }, old_int{}, old_term{};
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, &old_int);
  sigaction(SIGTERM, &sa, &old_term);

  std::string error = Start();
  if (error.empty()) {
    pollfd p{fds[0], POLLIN, 0};
    // The wait ends on a byte from the handler; EINTR is retried, and any other poll error also
    // ends the wait and leads to Stop.
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    error = Stop();
    // This gives the run task up to kRunTaskWakeLimit to log its exit before Run returns; after
    // that Run returns anyway.
    exit_->WaitDone(kRunTaskWakeLimit);
  }

  // The old handlers are restored before the pipe is unpublished and closed, so no handler writes
  // to a closed descriptor.
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGTERM, &old_term, nullptr);
  g_signal_pipe = -1;
  close(fds[0]);
  close(fds[1]);
  return error;
}

std::string SvcService::control(const std::string& action) {
  std::string err;
  // An action outside the list is reported like a failure: "bogus" gives "Failed to bogus
  // <String()>: Unknown action bogus".
  if (action == kSvcValidActions[0])
    err = platform_->Start();
  else if (action == kSvcValidActions[1])
    err = platform_->Stop();
  else if (action == kSvcValidActions[2])
    err = platform_->Restart();
  else if (action == kSvcValidActions[3])
    err = platform_->Install();
  else if (action == kSvcValidActions[4])
    err = platform_->Uninstall();
  else
    err = "Unknown action " + action;
  if (err.empty()) return "";
  return "Failed to " + action + " " + String() + ": " + err;
}

std::string SvcService::initScriptPath() const {
  return "/etc/init.d/" + config_.name;
}

std::string SvcService::Install() {
  // Replace whatever is installed with the current arguments.
  control("stop");
  control("uninstall");
  if (auto err = control("install"); !err.empty()) {
    LogError("[SvcService] Installation service error: %q\n%s", kSvcValidActions, err);
    return err;
  }
  if (PlatformName() == kSvcSysVName) {
    LogInfo("unix-systemv service");
    std::string target = initScriptPath();
    // For name "agent", the links are root_/etc/rc.d/S90agent and root_/etc/rc.d/K02agent. Both
    // point at /etc/init.d/agent, a path that has no root prefix.
    for (const char* prefix : {"/etc/rc.d/S90", "/etc/rc.d/K02"}) {
      std::string link = root_ + prefix + config_.name;
      if (symlink(target.c_str(), link.c_str()) != 0) continue;  // failures ignored
    }
  }
  return "";
}

std::string SvcService::Uninstall() {
  control("stop");
  // The uninstall error is returned, but the SysV links are still removed afterwards.
  std::string err = control("uninstall");
  if (!err.empty()) LogError("[SvcService] Uninstall Service Error: %q\n%s", kSvcValidActions, err);
  if (PlatformName() == kSvcSysVName) {
    LogInfo("unix-systemv service");
    for (const char* prefix : {"/etc/rc.d/S90", "/etc/rc.d/K02"}) {
      std::string link = root_ + prefix + config_.name;
      if (unlink(link.c_str()) != 0) continue;  // failures ignored
    }
  }
  return err;
}

std::string SvcService::Controls(const std::string& cmd) {
  // On SysV the init script itself runs with its output discarded, and the runner's raw error
  // text, such as "exit status 1", is returned without logging. Other platforms go through
  // control.
  if (PlatformName() == kSvcSysVName) {
    LogInfo("unix-systemv service");
    ProcessOptions opts;
    opts.discard_output = true;
    opts.timeout = kScriptLimit;
    ProcessResult res = runner_->Run({initScriptPath(), cmd}, opts);
    return res.error;
  }
  std::string err = control(cmd);
  if (!err.empty()) LogError("Valid actions: %q\n%s", kSvcValidActions, err);
  return err;
}

SvcStatus SvcService::Status(std::string* error) {
  // What `error` holds depends on the platform; for OpenRC it is cleared first and set only for an
  // unknown status.
  return platform_->Status(error);
}

}  // namespace utils
