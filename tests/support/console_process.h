// Starts the real console for a test, the way deployments start it:
//   cd RUNDIR && velmora-webui -http-web-port=P -http-main-port=P2 run -config=FILE
// with a settings file written from the given key/values, waits (bounded)
// until the console port answers, and gives the log text
// RUNDIR/runtime/VelmoraWebUI.log. The program is taken from $VELMORA_BIN_DIR
// when set, else from the build's bin directory. The destructor stops the
// console (SIGTERM, then SIGKILL) if it still runs.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace testenv {

class ConsoleProcess {
 public:
  struct Options {
    // Written to the settings file as key = "value" lines.
    std::map<std::string, std::string> settings;
    // Words added after "run -config=FILE".
    std::vector<std::string> extra_args;
    // Extra environment of the console.
    std::map<std::string, std::string> env;
    // How long Start waits for the port.
    std::chrono::milliseconds start_limit = std::chrono::seconds(20);
  };

  ConsoleProcess();
  explicit ConsoleProcess(Options options);
  ~ConsoleProcess();
  ConsoleProcess(const ConsoleProcess&) = delete;
  ConsoleProcess& operator=(const ConsoleProcess&) = delete;

  // Starts the console and waits until its port answers. On failure returns
  // false with *error holding what happened and the console's output.
  bool Start(std::string* error = nullptr);
  // SIGTERM, then waits (bounded) for the end; returns the exit status, or -1
  // when it did not end in time (it is then killed).
  int Stop(std::chrono::milliseconds limit = std::chrono::seconds(10));
  bool Running();

  int web_port() const { return web_port_; }
  int main_port() const { return main_port_; }
  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(web_port_); }
  const std::string& run_dir() const { return run_dir_; }
  const std::string& settings_path() const { return settings_path_; }
  std::string LogPath() const { return run_dir_ + "/runtime/VelmoraWebUI.log"; }

  std::string LogText() const;
  // Standard output and standard error of the console.
  std::string OutputText() const;
  // Polls the log until it contains needle or limit passes.
  bool WaitForLog(const std::string& needle,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  // The console program's path.
  static std::string BinaryPath();
  // The settings file text for key/values (TOML basic strings).
  static std::string SettingsText(const std::map<std::string, std::string>& settings);

 private:
  Options options_;
  TempDir dir_;
  std::string run_dir_;
  std::string settings_path_;
  std::string output_path_;
  int web_port_ = 0;
  int main_port_ = 0;
  std::unique_ptr<ChildProcess> child_;
};

}  // namespace testenv
