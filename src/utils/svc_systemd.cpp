// systemd: a unit file in /etc/systemd/system, driven with systemctl.

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "utils/svc_platform.h"

namespace utils {

namespace {

// The directory where unit files are written, always after the environment's root prefix.
constexpr const char* kUnitDir = "/etc/systemd/system/";

// Description= takes specifiers and ends at the line break.
std::string unitText(const std::string& text) {
  // OneLine turns line breaks into spaces, so the text cannot end the Description= line early, and
  // each '%' is doubled so systemd does not read it as a specifier; "100% up" becomes "100%% up".
  std::string out;
  for (char c : OneLine(text)) {
    if (c == '%')
      out += "%%";
    else
      out += c;
  }
  return out;
}

class SystemdPlatform : public SvcPlatform {
 public:
  SystemdPlatform(const SvcConfig& config, const SvcPlatformEnv& env)
      : config_(config), env_(env), unit_(config.name + ".service") {}

  std::string Name() const override { return kSvcSystemdName; }

  // Each step runs only when the one before returned "", and the first error is returned; the unit
  // is rendered before anything is written, so a template error touches no file.
  std::string Install() override {
    std::string text;
    if (auto err = unitFile(&text); !err.empty()) return err;
    if (auto err = WriteServiceFile(unitPath(), text, 0644); !err.empty()) return err;
    if (auto err = systemctl({"enable", unit_}); !err.empty()) return err;
    return systemctl({"daemon-reload"});
  }

  // If disable fails, the unit file is kept and daemon-reload is not run.
  std::string Uninstall() override {
    if (auto err = systemctl({"disable", unit_}); !err.empty()) return err;
    if (unlink(unitPath().c_str()) != 0) {
      return "remove " + unitPath() + ": " + std::strerror(errno);
    }
    // Forget the removed unit at once rather than at the next reload.
    return systemctl({"daemon-reload"});
  }

  std::string Start() override { return systemctl({"start", unit_}); }
  std::string Stop() override { return systemctl({"stop", unit_}); }
  std::string Restart() override { return systemctl({"restart", unit_}); }

  SvcStatus Status(std::string* error) override {
    error->clear();
    ProcessResult res;
    RunSvcCommand(*env_.runner, {"systemctl", "is-active", unit_}, &res);
    // is-active exits non-zero for every state but "active": only a command
    // that could not run at all is an error in itself.
    if (!res.started || res.timed_out || res.term_signal != 0) {
      *error = "systemctl is-active " + unit_ + ": " + res.error;
      return kSvcUnknown;
    }
    const std::string& out = res.out;
    // "activating" needs its own test: it does not begin with "active" ("activa…" vs "active"),
    // and "inactive" never matches either prefix.
    if (out.starts_with("active") || out.starts_with("activating")) return kSvcRunning;
    // systemctl also reports "inactive" for a unit it has no file for, so list-unit-files decides:
    // a listing that mentions the service name means stopped, anything else means not installed.
    if (out.starts_with("inactive")) {
      ProcessResult list;
      RunSvcCommand(*env_.runner, {"systemctl", "list-unit-files", "-t", "service", unit_}, &list);
      if (!list.started || list.timed_out || list.term_signal != 0) {
        *error = "systemctl list-unit-files " + unit_ + ": " + list.error;
        return kSvcUnknown;
      }
      if (list.out.find(config_.name) != std::string::npos) return kSvcStopped;
      *error = kSvcNotInstalled;
      return kSvcUnknown;
    }
    if (out.starts_with("failed")) {
      *error = "service in failed state";
      return kSvcUnknown;
    }
    *error = kSvcNotInstalled;
    return kSvcUnknown;
  }

 private:
  // With root "/tmp/r" and name "svc" this gives "/tmp/r/etc/systemd/system/svc.service".
  std::string unitPath() const { return env_.root + kUnitDir + unit_; }

  std::string unitFile(std::string* text) const {
    std::string deps;
    for (const auto& d : config_.dependencies) deps += OneLine(d) + "\n";
    // The program path is escaped but left unquoted, and each argument is double-quoted, so
    // arguments {"a b"} add ` "a b"` to the line.
    std::string exec = SystemdExecPath(env_.executable);
    for (const auto& a : config_.arguments) exec += " " + SystemdQuoteArg(a);
    auto it = config_.options.find("SystemdScript");
    // A custom "SystemdScript" template may only use the four keys given below; any other {{key}}
    // makes RenderSvcTemplate return an "unknown key" error.
    const std::string tmpl = it != config_.options.end() ? it->second : kSvcSystemdTemplate;
    return RenderSvcTemplate(tmpl,
                             {{"Description", unitText(config_.description)},
                              {"ConditionPath", SystemdConditionPath(env_.executable)},
                              {"Dependencies", deps},
                              {"ExecStart", exec}},
                             text);
  }

  std::string systemctl(std::vector<std::string> args) const {
    // The vector becomes the full argv, with "systemctl" as argv[0].
    args.insert(args.begin(), "systemctl");
    return RunSvcCommand(*env_.runner, args);
  }

  const SvcConfig config_;
  const SvcPlatformEnv env_;
  const std::string unit_;
};

}  // namespace

std::unique_ptr<SvcPlatform> NewSystemdPlatform(const SvcConfig& config,
                                                const SvcPlatformEnv& env) {
  return std::make_unique<SystemdPlatform>(config, env);
}

}  // namespace utils
