#include "libs/core_version.h"

#include <regex>

#include "utils/process_runner.h"

namespace libs {

std::string FindCoreVersion(const std::string& output) {
  static const std::regex kVersionLine("Version: (\\d+\\.\\d+\\.\\d+)");
  std::smatch match;
  if (!std::regex_search(output, match, kVersionLine)) return "";
  return match[1].str();
}

std::string GetCorvaneCoreVersion(const std::string& command, const std::vector<std::string>& args,
                                  std::string* error) {
  // A bare name would be looked up on the search path; the core program is
  // always a file of the run path.
  std::vector<std::string> argv{command.find('/') == std::string::npos ? "./" + command : command};
  argv.insert(argv.end(), args.begin(), args.end());
  utils::ProcessOptions options;
  options.timeout = kCoreVersionTimeout;
  utils::ProcessResult result = utils::RunProcess(argv, options);
  if (!result.ok()) {
    *error = "执行命令时出错: " + result.error;
    return "";
  }
  std::string version = FindCoreVersion(result.out);
  if (version.empty()) *error = "未能找到核心版本号";
  return version;
}

}  // namespace libs
