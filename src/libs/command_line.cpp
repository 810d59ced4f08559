/*
 * Parses the console's command line in two passes. First, the service verbs are filtered out of
 * the words handed to the service wrapper. Then the two port flags are read with getopt_long_only,
 * and its errors are reworded into a usage message that names the flag as the user typed it.
 */
#include "libs/command_line.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>

namespace libs {
namespace {

// The option codes lie outside the printable range, so they never clash with the short option 'h'.
constexpr int kWebPort = 1;
constexpr int kMainPort = 2;
constexpr int kHelp = 'h';

const char* const kVerbs[] = {"stop", "start", "install", "restart", "uninstall"};

std::string trimSpace(const std::string& text) {
  const char* blanks = " \t\n\v\f\r";
  size_t start = text.find_first_not_of(blanks);
  if (start == std::string::npos) return "";
  size_t end = text.find_last_not_of(blanks);
  return text.substr(start, end - start + 1);
}

// The option name as written in the word: without its leading dashes and
// without "=value".
std::string writtenName(const std::string& word) {
  // For example, "--http-web-port=80" starts at 2 and stops before '=', giving "http-web-port",
  // and "-h" gives "h".
  size_t start = word.rfind("--", 0) == 0 ? 2 : 1;
  return word.substr(
      start, word.find('=') == std::string::npos ? std::string::npos : word.find('=') - start);
}

int usageExit(const std::string& program, const std::string& message, int status) {
  if (!message.empty()) fprintf(stderr, "%s\n", message.c_str());
  fputs(UsageText(program).c_str(), stderr);
  return status;
}

}  // namespace

std::string UsageText(const std::string& program) {
  return "Usage of " + program +
         ":\n"
         "  -http-main-port string\n"
         "    \t主程序API服务器端口 (default \"19778\")\n"
         "  -http-web-port string\n"
         "    \t侦听API服务器端口 (default \"19779\")\n";
}

int ParseCommandLine(const std::vector<std::string>& argv, CommandLineOptions* out) {
  *out = CommandLineOptions();
  std::string program = argv.empty() ? "velmora-webui" : argv[0];
  for (size_t i = 1; i < argv.size(); ++i) {
    bool verb = false;
    // Only exact matches are dropped, so "Start" stays among the service arguments.
    for (const char* v : kVerbs) verb |= argv[i] == v;
    if (!verb) out->service_args.push_back(argv[i]);
  }
  // first_arg is taken before any parsing, so it can be an option word such as "-http-web-port".
  if (argv.size() > 1) out->first_arg = argv[1];

  // getopt wants writable, null-terminated words.
  std::vector<std::string> words = argv.empty() ? std::vector<std::string>{program} : argv;
  std::vector<char*> cargv;
  for (auto& w : words) cargv.push_back(w.data());
  cargv.push_back(nullptr);
  const option long_options[] = {
      {"http-web-port", required_argument, nullptr, kWebPort},
      {"http-main-port", required_argument, nullptr, kMainPort},
      {"help", no_argument, nullptr, kHelp},
      {nullptr, 0, nullptr, 0},
  };

  std::string web_port = out->web_port, main_port = out->main_port;
  int argc = static_cast<int>(words.size());
  optind = 0;  // full re-initialisation, so that the parser can run again
  opterr = 0;  // messages are written below in our own words
  while (true) {
    // optind is 0 only before the first call, when the next word is index 1. Capturing it before
    // the call names the word being parsed even when its value takes the following word.
    int word_index = optind == 0 ? 1 : optind;
    int index = -1;
    // The "+" stops parsing at the first non-option, and the ":" makes a missing value return ':'
    // instead of '?'.
    int opt = getopt_long_only(argc, cargv.data(), "+:h", long_options, &index);
    if (opt == -1) break;
    std::string word = word_index < argc ? words[word_index] : "";
    std::string name = writtenName(word);
    if (opt == ':') return usageExit(program, "flag needs an argument: -" + name, 2);
    if (opt == '?') return usageExit(program, "flag provided but not defined: -" + name, 2);
    // getopt also accepts unique abbreviations; only the full names are defined.
    if (opt == kHelp) {
      if (name != "h" && name != "help") {
        return usageExit(program, "flag provided but not defined: -" + name, 2);
      }
      return usageExit(program, "", 0);
    }
    // index stays -1 when no long option matched. Comparing the written name with the matched name
    // rejects an abbreviation such as "-http-w".
    if (index < 0 || name != long_options[index].name) {
      return usageExit(program, "flag provided but not defined: -" + name, 2);
    }
    (opt == kWebPort ? web_port : main_port) = optarg ? optarg : "";
  }
  // A value of blanks only trims to "", which the caller rejects.
  out->web_port = trimSpace(web_port);
  out->main_port = trimSpace(main_port);
  return -1;
}

}  // namespace libs
