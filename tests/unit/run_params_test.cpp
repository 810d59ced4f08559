/*
 * Checks getParseRunPara against a table of argument lists by comparing the Snapshot map it
 * returns with the expected pairs. The rows show that a word with no "=" adds nothing, and that
 * the first "-" anywhere in the key is removed, so "--x" becomes "-x" and "./a-b" becomes "./ab".
 * They also show that a second "=" ends the value, that backslashes become slashes, and that a
 * repeated key keeps its last value.
 */
#include "libs/run_params.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace libs {
namespace {

TEST(GetParseRunPara, WordForms) {
  struct Case {
    const char* label;
    std::vector<std::string> words;
    std::map<std::string, std::string> want;
  };
  const std::vector<Case> cases = {
      {"program name only", {"./velmora-webui"}, {}},
      {"single dash", {"prog", "run", "-app-run-path=/srv/x"}, {{"app-run-path", "/srv/x"}}},
      {"double dash keeps one", {"prog", "--x=1"}, {{"-x", "1"}}},
      {"no leading dash loses its first dash",
       {"prog", "app-run-path=/a"},
       {{"apprun-path", "/a"}}},
      {"second = cuts the value", {"prog", "-k=a=b"}, {{"k", "a"}}},
      {"backslashes made slashes", {"prog", "-p=C:\\dir\\sub"}, {{"p", "C:/dir/sub"}}},
      {"empty value", {"prog", "-config="}, {{"config", ""}}},
      {"empty key kept for the caller to skip", {"prog", "=v"}, {{"", "v"}}},
      {"later word wins", {"prog", "-k=1", "-k=2"}, {{"k", "2"}}},
      {"options appear as well",
       {"prog", "-http-web-port=8080", "install"},
       {{"http-web-port", "8080"}}},
      {"program name with =", {"./a-b=c"}, {{"./ab", "c"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(getParseRunPara(c.words).Snapshot(), c.want) << c.label;
}

}  // namespace
}  // namespace libs
