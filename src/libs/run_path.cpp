/*
 * Chooses the run directory according to whether the process runs interactively or as a service,
 * and derives the log file name from it.
 */
#include "libs/run_path.h"

#include "utils/paths.h"
#include "utils/svc_service.h"

namespace libs {

std::string RunPathFor(bool interactive, const std::string& cwd, const std::string& exe_dir) {
  std::string path = (interactive ? cwd : exe_dir) + "/";
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

std::string GetRunPath() {
  // With no service system present, every start counts as interactive.
  bool interactive = !utils::SvcHasServiceSystem() || utils::SvcInteractive();
  if (interactive) return RunPathFor(true, utils::GetCWD(), "");
  return RunPathFor(false, "", utils::GetCurrentPath());
}

std::string GetLogFileName(const std::string& name) {
  return GetRunPath() + "runtime/" + name + ".log";
}

}  // namespace libs
