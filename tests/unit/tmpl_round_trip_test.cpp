// Values come back unchanged where the page reads them: script literals as
// evaluated by a real script engine, and page data blocks after the
// browser's character-reference decoding.
#include <gtest/gtest.h>

#include <chrono>

#include "utils/process_runner.h"
#include "utils/tmpl/template_set.h"

namespace {

using utils::Json;

// These values test the escaping: three kinds of quotes, backslash sequences, a closing script
// tag, comment markers, control characters, the two separator characters, multibyte text and the
// empty string.
const std::vector<std::string> kTrickyValues = {
    "plain",
    "quotes \" and ' and `backquotes` ${x}",
    "back\\slash \\n \\u0041",
    "</script><script>alert(1)</script>",
    "<!-- a --> & + = ; / //",
    std::string("line\nfeed\rreturn\ttab") + '\x01' + '\x1f' + '\x7f',
    "sep \xE2\x80\xA8 and \xE2\x80\xA9 end",
    "汉字 and \xF0\x9F\x98\x80",
    "",
};

// Takes the text between the first "<script>" and the last "</script>". If either tag is missing
// it returns empty, and node then runs only the appended write line.
std::string scriptBody(const std::string& page) {
  const std::string open = "<script>";
  size_t b = page.find(open);
  size_t e = page.rfind("</script>");
  if (b == std::string::npos || e == std::string::npos) return "";
  return page.substr(b + open.size(), e - b - open.size());
}

TEST(TemplateRoundTripTest, ScriptStringsAndValuesEvaluateToTheValue) {
  std::string text = "<script>var out = [];\n";
  Json data = Json::object();
  for (size_t i = 0; i < kTrickyValues.size(); ++i) {
    std::string key = "v" + std::to_string(i);
    data[key] = kTrickyValues[i];
    // Each value is placed three ways: in a double-quoted string, in a single-quoted string and
    // bare as a value. So each row pushed to out should hold three copies of the value.
    text += "out.push([\"{{." + key + "}}\", '{{." + key + "}}', {{." + key + "}}]);\n";
  }
  // The absent key must evaluate to the empty string both inside quotes and bare.
  text += "out.push([\"{{.missing}}\", {{.missing}}]);\n</script>";
  std::string error;
  auto set = tmpl::TemplateSet::Parse({{"page.html", text, ""}}, &error);
  ASSERT_TRUE(set) << error;
  std::string code = scriptBody(set->Render(data)) + "\nprocess.stdout.write(JSON.stringify(out));";

  utils::ProcessOptions opts;
  opts.timeout = std::chrono::seconds(30);
  utils::ProcessResult r = utils::RunProcess({"node", "-e", code}, opts);
  // The test is skipped rather than failed when node cannot be started.
  if (!r.started) GTEST_SKIP() << "node is not available: " << r.error;
  ASSERT_TRUE(r.ok()) << r.error << "\n" << r.err << "\n" << code;

  Json got = Json::parse(r.out);
  ASSERT_EQ(got.size(), kTrickyValues.size() + 1);
  for (size_t i = 0; i < kTrickyValues.size(); ++i) {
    Json want = {kTrickyValues[i], kTrickyValues[i], kTrickyValues[i]};
    EXPECT_EQ(got[i], want) << "value " << i;
  }
  EXPECT_EQ(got.back(), Json({"", ""}));
}

// What the browser does to the text of a markup block before the page
// parses it: character references back to characters.
std::string decodeReferences(std::string s) {
  // Only these references are decoded, and the scan moves past each replacement. For example,
  // "&amp;lt;" decodes to "&lt;" rather than "<", because the text after the "&" is never scanned
  // again.
  const std::pair<std::string, std::string> refs[] = {{"&lt;", "<"},   {"&gt;", ">"},
                                                      {"&#34;", "\""}, {"&#39;", "'"},
                                                      {"&#43;", "+"},  {"&amp;", "&"}};
  std::string out;
  for (size_t i = 0; i < s.size();) {
    bool replaced = false;
    for (const auto& [ref, ch] : refs) {
      if (s.compare(i, ref.size(), ref) == 0) {
        out += ch;
        i += ref.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += s[i++];
  }
  return out;
}

TEST(TemplateRoundTripTest, PageDataBlockCarriesJsonText) {
  std::string error;
  auto set = tmpl::TemplateSet::Parse(
      {{"page.html", "<script type=\"text/html\" id=\"html_data\">{{.info}}</script>", ""}},
      &error);
  ASSERT_TRUE(set) << error;
  for (const std::string& value : kTrickyValues) {
    Json reply = {{"errcode", "200"}, {"data", {{"name", value}, {"price", 1.5}}}};
    std::string page = set->Render({{"info", reply.dump()}});
    const std::string open = "id=\"html_data\">";
    size_t b = page.find(open) + open.size();
    std::string block = page.substr(b, page.rfind("</script>") - b);
    // None of these characters may appear raw in the block, so each must have been written as a
    // reference.
    EXPECT_EQ(block.find_first_of("<>\"'+"), std::string::npos) << block;
    EXPECT_EQ(Json::parse(decodeReferences(block)), reply) << value;
  }
}

}  // namespace
