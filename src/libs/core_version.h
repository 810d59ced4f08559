// Asks the tunnel-core program for its version.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace libs {

// How long the version run may take before it is killed and counts as a
// failure, so that a hung core program cannot hold a request open.
inline constexpr std::chrono::seconds kCoreVersionTimeout{5};

// Runs `command` (a path, never looked up on the search path) with `args`
// and returns the first "Version: N.N.N" found on its standard output. On
// failure returns "" and sets *error to "执行命令时出错: <cause>" (could not
// run, non-zero status, signal, time limit) or "未能找到核心版本号".
std::string GetCorvaneCoreVersion(const std::string& command, const std::vector<std::string>& args,
                                  std::string* error);

// The version in a program's output, or "".
std::string FindCoreVersion(const std::string& output);

}  // namespace libs
