// The two port options and the service arguments.
//
// Options are parsed by getopt_long_only in "+" mode: -name=value,
// -name value, --name=value and --name value are accepted, parsing stops at
// the first argument that is not an option, and an option that is not defined
// (abbreviations included) ends the program with the usage text and status 2.
#pragma once

#include <string>
#include <vector>

namespace libs {

struct CommandLineOptions {
  std::string web_port = "19779";   // trimmed
  std::string main_port = "19778";  // trimmed
  // Every argument after the program name that is not exactly one of the
  // verbs "stop", "start", "install", "restart", "uninstall", in order.
  std::vector<std::string> service_args;
  // The first argument after the program name ("" when there is none).
  std::string first_arg;
};

// Parses argv (program name first). Returns -1 when the program goes on;
// otherwise the exit status (2 for an undefined option, 0 for -help) after the
// usage text was written to standard error.
int ParseCommandLine(const std::vector<std::string>& argv, CommandLineOptions* out);

std::string UsageText(const std::string& program);

}  // namespace libs
