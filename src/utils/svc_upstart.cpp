// upstart: a job file in /etc/init, driven with initctl.

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "utils/svc_platform.h"

namespace utils {

namespace {

class UpstartPlatform : public SvcPlatform {
 public:
  UpstartPlatform(const SvcConfig& config, const SvcPlatformEnv& env)
      : config_(config), env_(env), job_("/etc/init/" + config.name + ".conf") {}

  std::string Name() const override { return kSvcUpstartName; }

  // The job text is built directly, not from a template, so no render error can occur here; the
  // file is written with mode 0644, then upstart rereads its configuration.
  std::string Install() override {
    if (auto err = WriteServiceFile(env_.root + job_, jobFile(), 0644); !err.empty()) return err;
    // reload-configuration acts on all jobs, so no job name is passed.
    return initctl("reload-configuration", false);
  }

  // If the job file cannot be removed, the error is returned and configuration is not reloaded.
  std::string Uninstall() override {
    if (unlink((env_.root + job_).c_str()) != 0) {
      return "remove " + job_ + ": " + std::strerror(errno);
    }
    return initctl("reload-configuration", false);
  }

  std::string Start() override { return initctl("start", true); }
  std::string Stop() override { return initctl("stop", true); }
  // Unlike SysV, restart is left to initctl itself, with no separate stop and start.
  std::string Restart() override { return initctl("restart", true); }

  // "name start/running, process 123", "name stop/waiting", or "Unknown job".
  SvcStatus Status(std::string* error) override {
    error->clear();
    ProcessResult res;
    std::string run_error = RunSvcCommand(*env_.runner, {"initctl", "status", config_.name}, &res);
    // Only a command that could not start, timed out or was killed by a signal is an error at
    // once; any other result, whatever its exit status, is judged by its output.
    if (!res.started || res.timed_out || res.term_signal != 0) {
      *error = run_error;
      return kSvcUnknown;
    }
    if (res.out.find("start/running") != std::string::npos) return kSvcRunning;
    if (res.out.find("stop/waiting") != std::string::npos) return kSvcStopped;
    // "Unknown job" is searched for in stdout and stderr together.
    if ((res.out + res.err).find("Unknown job") != std::string::npos) {
      *error = kSvcNotInstalled;
      return kSvcUnknown;
    }
    *error = run_error.empty() ? kSvcNotInstalled : run_error;
    return kSvcUnknown;
  }

 private:
  // The name and description are flattened to one line so the header stays a single comment line;
  // the display name is escaped for the double-quoted description stanza.
  std::string jobFile() const {
    // An exec line with quotes is run by /bin/sh, which undoes them.
    return "# " + OneLine(config_.name) + " - " + OneLine(config_.description) +
           "\n"
           "\n"
           "description \"" +
           ShellDoubleQuoteBody(OneLine(config_.display_name)) +
           "\"\n"
           "\n"
           "start on filesystem or runlevel [2345]\n"
           "stop on runlevel [!2345]\n"
           "\n"
           "respawn\n"
           "respawn limit 10 5\n"
           "umask 022\n"
           "limit nofile 65536 65536\n"
           "\n"
           "exec " +
           ShellCommandLine(env_.executable, config_.arguments) + "\n";
  }

  std::string initctl(const std::string& action, bool with_name) const {
    std::vector<std::string> argv = {"initctl", action};
    // Only start, stop and restart name the job.
    if (with_name) argv.push_back(config_.name);
    return RunSvcCommand(*env_.runner, argv);
  }

  const SvcConfig config_;
  const SvcPlatformEnv env_;
  const std::string job_;
};

}  // namespace

std::unique_ptr<SvcPlatform> NewUpstartPlatform(const SvcConfig& config,
                                                const SvcPlatformEnv& env) {
  return std::make_unique<UpstartPlatform>(config, env);
}

}  // namespace utils
