// The init systems behind SvcService: detection, the interactive test, and
// one platform object per init system (systemd, SysV init, upstart, OpenRC),
// each in a sibling source file (svc_systemd.cpp, svc_sysv.cpp, ...).
//
// A platform object writes its service file under SvcPlatformEnv::root (empty
// in production; a temporary directory in tests) and runs every outside
// command through SvcPlatformEnv::runner, so that tests can check the files
// and the commands without touching the host.
//
// Thread-safety: platform objects hold only constant state after creation;
// their operations may be called from any thread (concurrent calls reach the
// service manager unordered).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "utils/process_runner.h"
#include "utils/svc_service.h"

namespace utils {

enum class SvcSystemKind { kSystemd, kUpstart, kOpenRC, kSysV };

// Platform names as the service wrapper compares them.
inline constexpr const char* kSvcSystemdName = "linux-systemd";
inline constexpr const char* kSvcUpstartName = "linux-upstart";
inline constexpr const char* kSvcOpenRCName = "linux-openrc";
inline constexpr const char* kSvcSysVName = "unix-systemv";

// Error text of a service that is not installed (status code 0).
inline constexpr const char* kSvcNotInstalled = "the service is not installed";

const char* SvcSystemName(SvcSystemKind kind);

// What detection looks at, replaceable in tests.
struct SvcHostProbe {
  std::function<bool(const std::string&)> exists;  // does this path exist?
  std::function<std::string()> pid1_name;          // name of process 1
  CommandRunner* runner = nullptr;                 // runs "initctl --version"
};
SvcHostProbe RealHostProbe();

// Tried in this order: systemd, upstart, OpenRC; SysV init always applies.
SvcSystemKind DetectSvcSystem(const SvcHostProbe& probe);
SvcSystemKind DetectSvcSystem();  // with the real host, detected once

// The interactive test on given facts: `cgroup` is the text of
// /proc/1/cgroup, `parent_pid` and `parent_name` describe the parent process.
bool SvcInteractiveFrom(const std::string& cgroup, int parent_pid, const std::string& parent_name);

// Absolute path of the running executable (/proc/self/exe).
std::string SvcExecutablePath();

struct SvcPlatformEnv {
  std::string root;                 // prefix of every file path ("" in production)
  CommandRunner* runner = nullptr;  // outside commands
  std::string executable;           // absolute path written into the service files
};
SvcPlatformEnv RealPlatformEnv();

// One init system's view of one service. Every operation returns "" on
// success, else the error text.
class SvcPlatform {
 public:
  virtual ~SvcPlatform() = default;
  virtual std::string Name() const = 0;
  virtual std::string Install() = 0;
  virtual std::string Uninstall() = 0;
  virtual std::string Start() = 0;
  virtual std::string Stop() = 0;
  virtual std::string Restart() = 0;
  virtual SvcStatus Status(std::string* error) = 0;
};

std::unique_ptr<SvcPlatform> NewSystemdPlatform(const SvcConfig& config, const SvcPlatformEnv& env);
std::unique_ptr<SvcPlatform> NewSysVPlatform(const SvcConfig& config, const SvcPlatformEnv& env);
std::unique_ptr<SvcPlatform> NewUpstartPlatform(const SvcConfig& config, const SvcPlatformEnv& env);
std::unique_ptr<SvcPlatform> NewOpenRCPlatform(const SvcConfig& config, const SvcPlatformEnv& env);

// The platform object for a detected system; nullptr with `error` set when
// the configuration is refused (an empty name).
std::unique_ptr<SvcPlatform> NewSvcPlatform(SvcSystemKind kind, const SvcConfig& config,
                                            const SvcPlatformEnv& env, std::string* error);

// ---- service file texts (svc_templates.cpp) ---------------------------------

// The console's own templates, stored in SvcConfig::options under
// "SystemdScript" and "SysvScript".
extern const char* const kSvcSystemdTemplate;
extern const char* const kSvcSysVTemplate;

// Replaces every "{{Key}}" in `tmpl` with values.at("Key"). An unknown key or
// an unclosed "{{" is an error (returned text non-empty, result unspecified).
std::string RenderSvcTemplate(const std::string& tmpl,
                              const std::map<std::string, std::string>& values,
                              std::string* result);

// The executable path as the first word of ExecStart: blanks as "\x20";
// "\" and quotes preceded by "\"; "%" as "%%", "$" as "$$".
std::string SystemdExecPath(const std::string& path);
// The executable path for ConditionFileIsExecutable=: a literal blank (that
// line is not unescaped), "%" as "%%".
std::string SystemdConditionPath(const std::string& path);
// One ExecStart argument: wrapped in double quotes; inside, "\" as "\\", a
// double quote as "\"", "$" as "$$", "%" as "%%", control characters as
// C escapes, so systemd hands the program the text unchanged.
std::string SystemdQuoteArg(const std::string& arg);

// One word for /bin/sh: single-quoted, each "'" as "'\''".
std::string ShellQuote(const std::string& word);
// Text for the inside of a double-quoted shell string: "\", "$", "`" and
// the double quote preceded by "\".
std::string ShellDoubleQuoteBody(const std::string& text);
// The command line (path, then arguments) as single-quoted shell words.
std::string ShellCommandLine(const std::string& path, const std::vector<std::string>& args);
// Text for a one-line comment: line breaks become blanks.
std::string OneLine(const std::string& text);

// ---- helpers shared by the platform files (svc_files.cpp) -------------------

// Writes `content` to `path` with `mode` unless the file exists ("Init
// already exists: <path>").
std::string WriteServiceFile(const std::string& path, const std::string& content, unsigned mode);
// Runs a command; "" on exit status 0, else a text naming the command, the
// cause and its error output.
std::string RunSvcCommand(CommandRunner& runner, const std::vector<std::string>& argv,
                          ProcessResult* result = nullptr);

}  // namespace utils
