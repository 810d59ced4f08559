/*
 * Checks ParseCommandLine, which fills CommandLineOptions from an argument vector and returns -1
 * when the program should go on, or an exit status after writing to standard error. The accepted
 * forms compare both ports, the first argument and the arguments kept for the service. The refused
 * forms compare the status and the message, which ends with UsageText for the program name.
 */
#include "libs/command_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace libs {
namespace {

using ::testing::HasSubstr;

TEST(ParseCommandLine, AcceptedForms) {
  struct Case {
    const char* label;
    std::vector<std::string> argv;
    std::string web, main, first;
    std::vector<std::string> kept;
  };
  // Option parsing stops at the first argument that is not an option, so in "verb first" the port
  // keeps its default. first_arg is the first argument after the program name, whether it was
  // parsed or not. Only the lowercase verbs stop, start, install, restart and uninstall are
  // removed from the kept list, so "reload" and "Start" remain. A value of blanks trims to an
  // empty port rather than falling back to the default.
  const std::vector<Case> cases = {
      {"no arguments", {"velmora-webui"}, "19779", "19778", "", {}},
      {"verb first keeps the option",
       {"p", "install", "-http-web-port=8080"},
       "19779",
       "19778",
       "install",
       {"-http-web-port=8080"}},
      {"option first then verb",
       {"p", "-http-web-port=8080", "install"},
       "8080",
       "19778",
       "-http-web-port=8080",
       {"-http-web-port=8080"}},
      {"separate value",
       {"p", "-http-main-port", "9000"},
       "19779",
       "9000",
       "-http-main-port",
       {"-http-main-port", "9000"}},
      {"double dash",
       {"p", "--http-web-port=1", "--http-main-port", "2"},
       "1",
       "2",
       "--http-web-port=1",
       {"--http-web-port=1", "--http-main-port", "2"}},
      {"values trimmed",
       {"p", "-http-web-port= 8080\t"},
       "8080",
       "19778",
       "-http-web-port= 8080\t",
       {"-http-web-port= 8080\t"}},
      {"blank value trims to empty",
       {"p", "-http-web-port=   "},
       "",
       "19778",
       "-http-web-port=   ",
       {"-http-web-port=   "}},
      {"parsing stops at the first non-option",
       {"p", "run", "-http-web-port=1", "-config=/x.toml"},
       "19779",
       "19778",
       "run",
       {"run", "-http-web-port=1", "-config=/x.toml"}},
      {"every verb is dropped from the kept arguments",
       {"p", "stop", "start", "install", "restart", "uninstall", "reload", "Start"},
       "19779",
       "19778",
       "stop",
       {"reload", "Start"}},
      {"double-dash terminator", {"p", "--", "-bogus"}, "19779", "19778", "--", {"--", "-bogus"}},
      {"later option wins",
       {"p", "-http-web-port=1", "-http-web-port=2"},
       "2",
       "19778",
       "-http-web-port=1",
       {"-http-web-port=1", "-http-web-port=2"}},
  };
  // -1 is the only status in which parsing succeeded and the program should continue.
  for (const auto& c : cases) {
    CommandLineOptions out;
    EXPECT_EQ(ParseCommandLine(c.argv, &out), -1) << c.label;
    EXPECT_EQ(out.web_port, c.web) << c.label;
    EXPECT_EQ(out.main_port, c.main) << c.label;
    EXPECT_EQ(out.first_arg, c.first) << c.label;
    EXPECT_EQ(out.service_args, c.kept) << c.label;
  }
}

// Status 2 marks a bad option and 0 a help request. Option names must match in full, so
// "-http-web" is refused, and a leading double dash is reported with a single dash. An option that
// takes a value is refused when nothing follows it.
TEST(ParseCommandLine, RefusedForms) {
  struct Case {
    const char* label;
    std::vector<std::string> argv;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"undefined option", {"p", "-bogus=1"}, 2, "flag provided but not defined: -bogus\n"},
      {"undefined short option", {"p", "-x"}, 2, "flag provided but not defined: -x\n"},
      {"abbreviation is not the option",
       {"p", "-http-web=1"},
       2,
       "flag provided but not defined: -http-web\n"},
      {"ambiguous prefix", {"p", "--http=1"}, 2, "flag provided but not defined: -http\n"},
      {"undefined before a verb",
       {"p", "-nope", "install"},
       2,
       "flag provided but not defined: -nope\n"},
      {"missing value", {"p", "-http-main-port"}, 2, "flag needs an argument: -http-main-port\n"},
      {"help", {"p", "-help"}, 0, ""},
  };
  for (const auto& c : cases) {
    CommandLineOptions out;
    ::testing::internal::CaptureStderr();
    int status = ParseCommandLine(c.argv, &out);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status) << c.label;
    // Every refusal, help included, prints the usage text after its message.
    EXPECT_EQ(err, c.message + UsageText("p")) << c.label;
  }
  // Usage lists each option with its value type and its default in quotes.
  EXPECT_THAT(UsageText("p"), HasSubstr("-http-web-port string"));
  EXPECT_THAT(UsageText("p"), HasSubstr("侦听API服务器端口 (default \"19779\")"));
}

}  // namespace
}  // namespace libs
