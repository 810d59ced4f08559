// SysV init: a script in /etc/init.d with start/stop links per run level,
// driven with the `service` command.

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "utils/svc_platform.h"

namespace utils {

namespace {

constexpr int kStartLevels[] = {2, 3, 4, 5};
constexpr int kStopLevels[] = {0, 1, 6};

class SysVPlatform : public SvcPlatform {
 public:
  SysVPlatform(const SvcConfig& config, const SvcPlatformEnv& env)
      : config_(config), env_(env), script_("/etc/init.d/" + config.name) {}

  std::string Name() const override { return kSvcSysVName; }

  std::string Install() override {
    std::string text;
    if (auto err = scriptFile(&text); !err.empty()) return err;
    if (auto err = WriteServiceFile(env_.root + script_, text, 0755); !err.empty()) return err;
    // A host without some run-level directory still gets its script; the
    // links are a convenience for boot, not part of the installation proper.
    for (const auto& link : levelLinks()) {
      if (symlink(script_.c_str(), (env_.root + link).c_str()) != 0) continue;
    }
    return "";
  }

  std::string Uninstall() override {
    if (unlink((env_.root + script_).c_str()) != 0) {
      return "remove " + script_ + ": " + std::strerror(errno);
    }
    // Links left behind would point at nothing; remove only our own.
    for (const auto& link : levelLinks()) removeOwnLink(env_.root + link);
    return "";
  }

  std::string Start() override { return service("start"); }
  std::string Stop() override { return service("stop"); }
  std::string Restart() override {
    if (auto err = Stop(); !err.empty()) return err;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return Start();
  }

  SvcStatus Status(std::string* error) override {
    error->clear();
    ProcessResult res;
    std::string run_error = RunSvcCommand(*env_.runner, {"service", config_.name, "status"}, &res);
    // The script answers "Stopped" with exit status 1, so the text decides
    // before the exit status does.
    if (res.started && res.out.starts_with("Running")) return kSvcRunning;
    if (res.started && res.out.starts_with("Stopped")) return kSvcStopped;
    *error = run_error.empty() ? kSvcNotInstalled : run_error;
    return kSvcUnknown;
  }

 private:
  std::vector<std::string> levelLinks() const {
    std::vector<std::string> links;
    for (int level : kStartLevels) {
      links.push_back("/etc/rc" + std::to_string(level) + ".d/S50" + config_.name);
    }
    for (int level : kStopLevels) {
      links.push_back("/etc/rc" + std::to_string(level) + ".d/K02" + config_.name);
    }
    return links;
  }

  void removeOwnLink(const std::string& path) const {
    char buf[4096];
    ssize_t n = readlink(path.c_str(), buf, sizeof(buf));
    if (n > 0 && std::string(buf, static_cast<size_t>(n)) == script_) unlink(path.c_str());
  }

  std::string scriptFile(std::string* text) const {
    auto it = config_.options.find("SysvScript");
    const std::string tmpl = it != config_.options.end() ? it->second : kSvcSysVTemplate;
    return RenderSvcTemplate(
        tmpl,
        {{"Description", OneLine(config_.description)},
         {"DisplayName", OneLine(config_.display_name)},
         {"Path", OneLine(env_.executable)},
         {"Command", ShellDoubleQuoteBody(ShellCommandLine(env_.executable, config_.arguments))}},
        text);
  }

  std::string service(const std::string& action) const {
    return RunSvcCommand(*env_.runner, {"service", config_.name, action});
  }

  const SvcConfig config_;
  const SvcPlatformEnv env_;
  const std::string script_;
};

}  // namespace

std::unique_ptr<SvcPlatform> NewSysVPlatform(const SvcConfig& config, const SvcPlatformEnv& env) {
  return std::make_unique<SysVPlatform>(config, env);
}

}  // namespace utils
