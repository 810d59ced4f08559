// OpenRC: an openrc-run script in /etc/init.d, added to the default run
// level with rc-update and driven with rc-service.

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "utils/svc_platform.h"

namespace utils {

namespace {

// The targets of the unit's dependency lines in OpenRC's terms.
std::string dependBody(const std::vector<std::string>& dependencies) {
  // Each list collects words that each start with a blank. The find(" net") tests keep a word from
  // being added twice. The service's default lines "Requires=network.target" and
  // "After=network-online.target syslog.target" produce "    need net\n    after net\n    use
  // logger\n".
  std::string need, after, use;
  for (const auto& line : dependencies) {
    bool requires_line = line.starts_with("Requires=");
    bool after_line = line.starts_with("After=");
    if (!requires_line && !after_line) continue;
    // The trailing blank ensures that find always hits a blank, so the last target is cut like the
    // others. Repeated blanks give empty targets, which match nothing.
    std::string targets = line.substr(line.find('=') + 1) + " ";
    size_t pos = 0;
    while (pos < targets.size()) {
      size_t end = targets.find(' ', pos);
      std::string target = targets.substr(pos, end - pos);
      pos = end + 1;
      // Both network targets map to OpenRC's "net". Any target not listed here is dropped.
      if (target == "network.target" || target == "network-online.target") {
        if (requires_line && need.find(" net") == std::string::npos) need += " net";
        if (after_line && after.find(" net") == std::string::npos) after += " net";
      } else if (target == "syslog.target") {
        if (use.find(" logger") == std::string::npos) use += " logger";
      }
    }
  }
  std::string body;
  if (!need.empty()) body += "    need" + need + "\n";
  if (!after.empty()) body += "    after" + after + "\n";
  if (!use.empty()) body += "    use" + use + "\n";
  // A shell function body needs at least one command, so the no-op ":" stands in when no
  // dependency applies.
  if (body.empty()) body = "    :\n";
  return body;
}

// Each argument becomes a single-quoted word, joined by blanks: {"-c", "a b"} gives "'-c' 'a b'".
std::string argsLine(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    if (!out.empty()) out += ' ';
    out += ShellQuote(a);
  }
  return out;
}

// All fields are const copies taken at construction. The script path comes from the name alone,
// for example "/etc/init.d/agent".
class OpenRCPlatform : public SvcPlatform {
 public:
  OpenRCPlatform(const SvcConfig& config, const SvcPlatformEnv& env)
      : config_(config), env_(env), script_("/etc/init.d/" + config.name) {}

  std::string Name() const override { return kSvcOpenRCName; }

  // The script is written before rc-update runs, so a failed write registers nothing. A failing
  // rc-update leaves the written script in place.
  std::string Install() override {
    if (auto err = WriteServiceFile(env_.root + script_, scriptFile(), 0755); !err.empty()) {
      return err;
    }
    return RunSvcCommand(*env_.runner, {"rc-update", "add", config_.name, "default"});
  }

  // The service leaves the run level first; if rc-update fails, the script is kept. The error text
  // names the script without the root prefix.
  std::string Uninstall() override {
    if (auto err = RunSvcCommand(*env_.runner, {"rc-update", "del", config_.name, "default"});
        !err.empty()) {
      return err;
    }
    if (unlink((env_.root + script_).c_str()) != 0) {
      return "remove " + script_ + ": " + std::strerror(errno);
    }
    return "";
  }

  std::string Start() override { return rcService("start"); }
  std::string Stop() override { return rcService("stop"); }
  std::string Restart() override { return rcService("restart"); }

  // rc-service's status exit codes: 0 started, 3 stopped, 32 crashed.
  SvcStatus Status(std::string* error) override {
    // `error` must not be null; clearing it first leaves it empty for a running or stopped
    // service.
    error->clear();
    ProcessResult res;
    std::string run_error =
        RunSvcCommand(*env_.runner, {"rc-service", config_.name, "status"}, &res);
    // Without a normal exit there is no status to interpret, so the command's own error text is
    // passed on.
    if (!res.started || res.timed_out || res.term_signal != 0) {
      *error = run_error;
      return kSvcUnknown;
    }
    if (res.exit_status == 0) return kSvcRunning;
    if (res.exit_status == 3) return kSvcStopped;
    if (res.exit_status == 32) {
      *error = "service in failed state";
      return kSvcUnknown;
    }
    // Any other exit code is checked against the combined output, so that a missing service is
    // reported with the shared not-installed text.
    if ((res.out + res.err).find("does not exist") != std::string::npos) {
      *error = kSvcNotInstalled;
      return kSvcUnknown;
    }
    *error = run_error;
    return kSvcUnknown;
  }

 private:
  std::string scriptFile() const {
    const std::string& n = config_.name;
    // With the name "agent" and the arguments {"run"}, the script's command_args line reads
    // command_args="'run'". OneLine keeps the name and description values on one line each.
    return "#!/sbin/openrc-run\n"
           "\n"
           "name=" +
           ShellQuote(OneLine(config_.display_name.empty() ? n : config_.display_name)) +
           "\n"
           "description=" +
           ShellQuote(OneLine(config_.description)) +
           "\n"
           "command=" +
           ShellQuote(env_.executable) +
           "\n"
           // openrc-run evaluates command_args, so each word keeps its quotes.
           "command_args=\"" +
           ShellDoubleQuoteBody(argsLine(config_.arguments)) +
           "\"\n"
           "command_background=true\n"
           "pidfile=\"/run/${RC_SVCNAME}.pid\"\n"
           "output_log=\"/var/log/${RC_SVCNAME}.log\"\n"
           "error_log=\"/var/log/${RC_SVCNAME}.err\"\n"
           "\n"
           "depend() {\n" +
           dependBody(config_.dependencies) + "}\n";
  }

  // Start, Stop and Restart differ only in the action word handed to rc-service.
  std::string rcService(const std::string& action) const {
    return RunSvcCommand(*env_.runner, {"rc-service", config_.name, action});
  }

  const SvcConfig config_;
  const SvcPlatformEnv env_;
  const std::string script_;
};

}  // namespace

std::unique_ptr<SvcPlatform> NewOpenRCPlatform(const SvcConfig& config, const SvcPlatformEnv& env) {
  return std::make_unique<OpenRCPlatform>(config, env);
}

}  // namespace utils
