/*
 * Starts the console program as a child process the way deployments do and gives its ports, files
 * and log to a test. The TempDir `dir_` holds the run directory, the generated settings file and
 * the captured output file, and all of them are named in the constructor. Start writes the
 * settings, picks two distinct free ports, launches the child in the run directory and waits for
 * the web port. Stop and the destructor end the child with SIGTERM and fall back to SIGKILL.
 */
#include "support/console_process.h"

#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

namespace testenv {
namespace {

std::string tomlString(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          snprintf(buf, sizeof(buf), "\\u%04x", c);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

}  // namespace

ConsoleProcess::ConsoleProcess() : ConsoleProcess(Options()) {}

// The run directory is made up front because the child starts with it as its working directory and
// LogPath lies under it.
ConsoleProcess::ConsoleProcess(Options options) : options_(std::move(options)) {
  run_dir_ = dir_ / "run";
  mkdir(run_dir_.c_str(), 0755);
  settings_path_ = dir_ / "velmora-test.toml";
  output_path_ = dir_ / "console.out";
}

ConsoleProcess::~ConsoleProcess() {
  if (child_ && child_->Running()) Stop();
}

// A non-empty environment value wins; otherwise the compile-time VELMORA_BIN_DIR is used.
std::string ConsoleProcess::BinaryPath() {
  const char* env = getenv("VELMORA_BIN_DIR");
  std::string dir = env && *env ? env : VELMORA_BIN_DIR;
  return dir + "/velmora-webui";
}

std::string ConsoleProcess::SettingsText(const std::map<std::string, std::string>& settings) {
  std::string text;
  // std::map iterates in key order, so {b:"2", a:"1"} writes a = "1" and then b = "2".
  for (const auto& [key, value] : settings) text += key + " = " + tomlString(value) + "\n";
  return text;
}

bool ConsoleProcess::Start(std::string* error) {
  WriteFile(settings_path_, SettingsText(options_.settings));
  web_port_ = FreePort();
  // Redraws main_port_ until it differs from web_port_, since both flags must name separate ports.
  do {
    main_port_ = FreePort();
  } while (main_port_ == web_port_);
  std::vector<std::string> argv = {BinaryPath(), "-http-web-port=" + std::to_string(web_port_),
                                   "-http-main-port=" + std::to_string(main_port_), "run",
                                   "-config=" + settings_path_};
  argv.insert(argv.end(), options_.extra_args.begin(), options_.extra_args.end());
  child_ = std::make_unique<ChildProcess>(argv, run_dir_, output_path_, options_.env);
  // The predicate is also true once the child has ended, so a console that dies early stops the
  // wait instead of using up start_limit.
  bool up =
      PollUntil([&] { return PortOpen(web_port_) || !child_->Running(); }, options_.start_limit);
  // `up` alone is not enough, because the wait may have ended only because the child exited.
  if (up && child_->Running()) return true;
  if (error) {
    *error = child_->Running() ? "console did not open its port in time"
                               : "console ended during start-up";
    *error += "\n--- output ---\n" + OutputText() + "\n--- log ---\n" + LogText();
  }
  return false;
}

bool ConsoleProcess::Running() {
  return child_ && child_->Running();
}

// Returns -1 when Start never made a child. If Wait gives a negative status, the child is killed
// and reaped for up to 5 s, and that negative status is returned.
int ConsoleProcess::Stop(std::chrono::milliseconds limit) {
  if (!child_) return -1;
  child_->Signal(SIGTERM);
  int status = child_->Wait(limit);
  if (status < 0) {
    child_->Signal(SIGKILL);
    child_->Wait(std::chrono::seconds(5));
  }
  return status;
}

std::string ConsoleProcess::LogText() const {
  return ReadFile(LogPath());
}

std::string ConsoleProcess::OutputText() const {
  return ReadFile(output_path_);
}

bool ConsoleProcess::WaitForLog(const std::string& needle, std::chrono::milliseconds limit) const {
  return PollUntil([&] { return LogText().find(needle) != std::string::npos; }, limit);
}

}  // namespace testenv
