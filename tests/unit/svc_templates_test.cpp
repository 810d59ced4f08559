// Quoting of command lines for systemd units and init scripts, and the
// template renderer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/process_runner.h"
#include "utils/svc_platform.h"

namespace {

using utils::RenderSvcTemplate;

// Each case renders against the fixed map A=1, B=two. An empty expected error means the render
// must succeed, and only then is the output compared. The unclosed case reports offset 2, which is
// the index of "{{" in "x={{A".
TEST(SvcTemplates, RenderReplacesKnownKeysAndRefusesUnknownOnes) {
  struct Case {
    std::string tmpl;
    std::string error;  // "" = renders
    std::string result;
  } cases[] = {
      {"a={{A}};b={{B}}", "", "a=1;b=two"},
      {"{{A}}{{A}}", "", "11"},
      {"no keys", "", "no keys"},
      {"x={{C}}", "template: unknown key \"C\"", ""},
      {"x={{A", "template: unclosed \"{{\" at offset 2", ""},
  };
  for (const auto& c : cases) {
    std::string out;
    std::string err = RenderSvcTemplate(c.tmpl, {{"A", "1"}, {"B", "two"}}, &out);
    EXPECT_EQ(err, c.error) << c.tmpl;
    if (c.error.empty()) {
      EXPECT_EQ(out, c.result) << c.tmpl;
    }
  }
}

// Each input goes through three quoting forms. The exec path escapes blanks as \x20 and doubles $
// and %. The condition path doubles only % and turns a line feed into a blank. The argument form
// wraps the text in double quotes with backslash escapes.
TEST(SvcTemplates, SystemdQuotingOfPathAndArguments) {
  struct Case {
    std::string in, exec_path, condition_path, arg;
  } cases[] = {
      {"/opt/app/velmora", "/opt/app/velmora", "/opt/app/velmora", "\"/opt/app/velmora\""},
      {"/run/demo bin/x", "/run/demo\\x20bin/x", "/run/demo bin/x", "\"/run/demo bin/x\""},
      {"say \"hi\"", "say\\x20\\\"hi\\\"", "say \"hi\"", "\"say \\\"hi\\\"\""},
      {"$HOME%i", "$$HOME%%i", "$HOME%%i", "\"$$HOME%%i\""},
      {"a\\b", "a\\\\b", "a\\b", "\"a\\\\b\""},
      {"it's", "it\\'s", "it's", "\"it's\""},
      {"line\nbreak\t", "line\\nbreak\\t", "line break\t", "\"line\\nbreak\\t\""},
      {"", "", "", "\"\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utils::SystemdExecPath(c.in), c.exec_path) << c.in;
    EXPECT_EQ(utils::SystemdConditionPath(c.in), c.condition_path) << c.in;
    EXPECT_EQ(utils::SystemdQuoteArg(c.in), c.arg) << c.in;
  }
}

// The init script holds `cmd="<body>"` and starts `eval "exec $cmd"`; /bin/sh
// must hand every word to the program exactly as written.
TEST(SvcTemplates, ShellCommandLineSurvivesAssignmentAndEval) {
  // The sets mix shell metacharacters, an empty word, and words with blanks or line breaks. Any of
  // these would be split, expanded or run if the quoting failed.
  const std::vector<std::vector<std::string>> arg_sets = {
      {"-server=10.0.0.1:8080", "-vkey=k1 k2"},
      {"say \"hi\"", "$HOME", "`id`", "$(id)", "a\\b", "it's", "100%"},
      {"", "  two  blanks  ", "*", "; echo injected", "line\nbreak"},
  };
  for (const auto& args : arg_sets) {
    // printf with the format "<%s>" wraps each remaining argument in angle brackets, so word
    // boundaries show in the output. For example, an empty argument prints as "<>".
    std::vector<std::string> printed = {"<%s>"};
    printed.insert(printed.end(), args.begin(), args.end());
    std::string body = utils::ShellDoubleQuoteBody(utils::ShellCommandLine("printf", printed));
    // The body is parsed twice by the shell, first in the double-quoted assignment and then by
    // eval. Each layer of escaping must be undone exactly once.
    std::string script = "cmd=\"" + body + "\"\neval \"exec $cmd\"\n";
    auto r = utils::RunProcess({"/bin/sh", "-c", script});
    ASSERT_TRUE(r.ok()) << r.error << r.err;
    std::string expected;
    for (const auto& a : args) expected += "<" + a + ">";
    EXPECT_EQ(r.out, expected) << script;
  }
}

TEST(SvcTemplates, OneLineTurnsLineBreaksIntoBlanks) {
  // "\r\n" becomes two blanks, so \r and \n are each replaced by one blank rather than merged as a
  // pair.
  EXPECT_EQ(utils::OneLine("a\nb\r\nc"), "a b  c");
  EXPECT_EQ(utils::OneLine("plain"), "plain");
}

}  // namespace
