#include "libs/app_init.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <exception>

#include "libs/app_config.h"
#include "libs/run_params.h"
#include "libs/run_path.h"
#include "utils/log.h"
#include "utils/paths.h"

namespace libs {
namespace {

const char* const kSecretKeyParts[] = {"secret", "password", "ticket", "vkey"};

// Creates dir and its missing parents with mode 0755; failures are left to
// the users of the directory to report.
void makeDirectories(const std::string& dir) {
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos == dir.size() || dir[pos] == '/') mkdir(dir.substr(0, pos).c_str(), 0755);
  }
}

void setUpLogging(const std::string& log_path) {
  if (utils::IsGORunMode()) {
    utils::LogToConsole();
  } else {
    utils::LogToFile(log_path);
  }
}

void logBanner() {
  std::string rule = "+" + std::string(70, '-');
  utils::LogInfo(rule);
  utils::LogInfo("| Velmora WebUI " + AppConfigValue("app-edition-version") + " (build " +
                 AppConfigValue("app-edition-buildno") + ")");
  utils::LogInfo(rule);
}

}  // namespace

std::string ConfigListingValue(const std::string& key, const std::string& value) {
  std::string lower = key;
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  for (const char* part : kSecretKeyParts) {
    if (lower.find(part) != std::string::npos) return "***";
  }
  return value;
}

void AppInts() {
  auto& config = AppConfig();
  const auto& words = utils::CommandLine();
  std::string run_path = GetRunPath();
  config["app-run-path"] = run_path;
  config["app-runtime-path"] = run_path + "runtime";
  config["app-log-path"] = GetLogFileName("VelmoraWebUI");
  config["app-edition-version"] = "1.0";
  config["app-edition-buildno"] = "0.17";
  std::string run_filename = words.empty() ? "" : words[0];
  for (char& c : run_filename) {
    if (c == '\\') c = '/';
  }
  config["app-run-filename"] = run_filename;

  for (const auto& [key, value] : getParseRunPara().Snapshot()) {
    if (!key.empty()) config[key] = value;
  }

  makeDirectories(config["app-runtime-path"]);
  setUpLogging(config["app-log-path"]);
  logBanner();
  for (const auto& [key, value] : config) {
    utils::LogInfo("[config]: %s=%s", key, ConfigListingValue(key, value));
  }
  ResetAppCache(config["app-runtime-path"]);
  utils::LogInfo("[cache] ", AppCache().GetPath());
  utils::LogInfo("[emain] api listen : http://127.0.0.1:%s", AppEappMain().WebMaiPort);
}

void AppRun() {
  try {
    // The console has no work of its own beyond the site set-up and the web
    // server; this is the place for it, guarded like the rest of the run task.
  } catch (const std::exception& e) {
    utils::LogError("AppRun panic:", e.what());
  } catch (...) {
    utils::LogError("AppRun panic:", "unknown failure");
  }
}

}  // namespace libs
