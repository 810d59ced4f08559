// Rendering of template sets: values escaped for every place they can stand,
// lookups, conditions, inclusion, and text kept byte for byte.
#include <gtest/gtest.h>

#include <thread>

#include "utils/tmpl/template_set.h"

namespace {

using utils::Json;

// A labelled case holds the template text, the data it renders with and the exact expected output.
struct Case {
  const char* label;
  std::string tmpl;
  Json data;
  std::string want;
};

// Parses a one-source set named page.html with an empty path and renders it. On a parse failure it
// returns "<parse error>", which matches no expected output, and the message is left in *error for
// the failure report.
std::string render(const std::string& text, const Json& data, std::string* error) {
  auto set = tmpl::TemplateSet::Parse({{"page.html", text, ""}}, error);
  if (!set) return "<parse error>";
  return set->Render(data);
}

// Each mismatch is reported with the case label and any parse error message.
void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(render(c.tmpl, c.data, &error), c.want) << c.label << "\n" << error;
  }
}

const std::string kLs = "\xE2\x80\xA8";  // U+2028
const std::string kPs = "\xE2\x80\xA9";  // U+2029

// One value, holding markup characters, both quotes, an ampersand, a plus and a NUL byte, must
// come out the same way in every text, comment or quoted-attribute context. The NUL becomes the
// replacement character. The last two cases check that a closed script or title element returns
// scanning to ordinary text.
TEST(TemplateSetTest, HtmlTextTitleAndQuotedAttributesAreHtmlEscaped) {
  Json v = {{"v", std::string("<a href=\"x\">'&+") + '\0' + "z"}};
  const std::string escaped = "&lt;a href=&#34;x&#34;&gt;&#39;&amp;&#43;\xEF\xBF\xBDz";
  runCases({
      {"html text", "<p>{{.v}}</p>", v, "<p>" + escaped + "</p>"},
      {"title", "<title>{{.v}}</title>", v, "<title>" + escaped + "</title>"},
      {"textarea", "<textarea>{{.v}}</textarea>", v, "<textarea>" + escaped + "</textarea>"},
      {"double-quoted attribute", "<div class=\"{{.v}}\">", v, "<div class=\"" + escaped + "\">"},
      {"single-quoted attribute", "<div title='{{.v}}'>", v, "<div title='" + escaped + "'>"},
      {"attribute after others", "<input type=\"text\" disabled value=\"a {{.v}}\">", v,
       "<input type=\"text\" disabled value=\"a " + escaped + "\">"},
      {"html comment", "<!-- {{.v}} -->", v, "<!-- " + escaped + " -->"},
      {"after a script element", "<script>var a = 1;</script><p>{{.v}}</p>", v,
       "<script>var a = 1;</script><p>" + escaped + "</p>"},
      {"after a title element", "<title>t</title><b>{{.v}}</b>", v,
       "<title>t</title><b>" + escaped + "</b>"},
  });
}

// At the start of an address attribute the scheme is checked. http, https in any case, mailto and
// values with no scheme pass. javascript, data and vbscript values are replaced by "#ZgotmplZ". A
// colon after a slash does not count as a scheme, and an attribute named data-url is also treated
// as an address.
TEST(TemplateSetTest, AddressAttributesFilterSchemesAndPercentEncode) {
  // Builds the data object with the single key v that every case reads.
  auto at_start = [](const std::string& value) { return Json{{"v", value}}; };
  // Bytes outside the kept set are percent-encoded in lowercase hex, for example a blank becomes
  // %20 and a two-byte letter becomes %c3%bc. A valid escape such as %20 is kept, but a bare %
  // before "zz" becomes %25. Kept reserved characters are then HTML-escaped, so + becomes &#43;
  // and & becomes &amp;. Past the start there is no scheme check. After ? or # the value is a
  // query component, where &, =, / and + are encoded too.
  runCases({
      {"http", "<a href=\"{{.v}}\">", at_start("http://h.example/p?q=1&r=2"),
       "<a href=\"http://h.example/p?q=1&amp;r=2\">"},
      {"https upper case", "<a href=\"{{.v}}\">", at_start("HTTPS://h.example/"),
       "<a href=\"HTTPS://h.example/\">"},
      {"mailto", "<a href=\"{{.v}}\">", at_start("mailto:a@b.example"),
       "<a href=\"mailto:a@b.example\">"},
      {"no scheme", "<a href=\"{{.v}}\">", at_start("/vp/tunne?sid=7"),
       "<a href=\"/vp/tunne?sid=7\">"},
      {"colon after a slash is no scheme", "<a href=\"{{.v}}\">", at_start("a/b:c"),
       "<a href=\"a/b:c\">"},
      {"javascript scheme", "<a href=\"{{.v}}\">", at_start("javascript:alert(1)"),
       "<a href=\"#ZgotmplZ\">"},
      {"mixed-case javascript", "<iframe src=\"{{.v}}\">", at_start("JaVaScRiPt:x"),
       "<iframe src=\"#ZgotmplZ\">"},
      {"data scheme", "<form action=\"{{.v}}\">", at_start("data:text/html,<b>"),
       "<form action=\"#ZgotmplZ\">"},
      {"custom attribute named like an address", "<div data-url=\"{{.v}}\">",
       at_start("vbscript:x"), "<div data-url=\"#ZgotmplZ\">"},
      {"percent-encoding", "<a href=\"{{.v}}\">", at_start("/a b/\xC3\xBC<x>'(\")"),
       "<a href=\"/a%20b/%c3%bc%3cx%3e%27%28%22%29\">"},
      {"valid escapes kept, bare percent encoded", "<a href=\"{{.v}}\">", at_start("/a%20b%zz"),
       "<a href=\"/a%20b%25zz\">"},
      {"reserved characters kept, then HTML-escaped", "<a href=\"{{.v}}\">",
       at_start("/p;x=1,2?a=b+c&d=@#f"), "<a href=\"/p;x=1,2?a=b&#43;c&amp;d=@#f\">"},
      {"later in the path: no filter", "<a href=\"/x/{{.v}}\">", at_start("javascript:alert(1)"),
       "<a href=\"/x/javascript:alert%281%29\">"},
      {"query component after ?", "<a href=\"/vp/tunne?sid={{.v}}\">",
       at_start("a b&c=d/\xC3\xA9+?#"),
       "<a href=\"/vp/tunne?sid=a%20b%26c%3dd%2f%c3%a9%2b%3f%23\">"},
      {"query component after #", "<a href=\"/p#{{.v}}\">", at_start("x y"),
       "<a href=\"/p#x%20y\">"},
      {"start and query together",
       "<iframe src=\"{{.base}}home/account?appid={{.id}}&openid={{.oid}}\">",
       Json{{"base", "http://127.0.0.1:19780/account/"}, {"id", "1 2"}, {"oid", "o&o"}},
       "<iframe src=\"http://127.0.0.1:19780/account/home/account?appid=1%202&openid=o%26o\">"},
      {"absent key at the start", "<a href=\"{{.missing}}\">", Json::object(), "<a href=\"\">"},
      {"single-quoted address", "<a href='{{.v}}'>", at_start("/it's"), "<a href='/it%27s'>"},
  });
}

TEST(TemplateSetTest, ScriptStringsEscapeEveryListedCharacter) {
  const std::string value = std::string("\\'\"<>&+/\n\r\t") + '\x01' + '\x1f' + kLs + kPs + "`z";
  const std::string body =
      "\\\\\\'\\\"\\u003c\\u003e\\u0026\\u002b\\/\\n\\r\\t\\u0001\\u001f\\u2028\\u2029\\u0060z";
  Json v = {{"v", value}};
  // The same escaping applies in untyped scripts and in scripts of type text/javascript or module,
  // whether the type is quoted or not. Non-ASCII text passes through unchanged.
  runCases({
      {"double-quoted string", "<script>var s = \"{{.v}}\";</script>", v,
       "<script>var s = \"" + body + "\";</script>"},
      {"single-quoted string", "<script>var s = '{{.v}}';</script>", v,
       "<script>var s = '" + body + "';</script>"},
      {"type text/javascript", "<script type=\"text/javascript\">f(\"{{.v}}\")</script>", v,
       "<script type=\"text/javascript\">f(\"" + body + "\")</script>"},
      {"type module", "<script type=module>f('{{.v}}')</script>", v,
       "<script type=module>f('" + body + "')</script>"},
      {"absent key", "<script>var s = \"{{.missing}}\";</script>", Json::object(),
       "<script>var s = \"\";</script>"},
      {"non-ASCII passes", "<script>var s = \"{{.v}}\";</script>", Json{{"v", "管理控制台"}},
       "<script>var s = \"管理控制台\";</script>"},
  });
}

TEST(TemplateSetTest, ScriptValuesOutsideStringsAreJson) {
  runCases({
      {"text", "<script>var o = {{.v}};</script>", Json{{"v", "a<b>&+'\"/"}},
       "<script>var o = \"a\\u003cb\\u003e\\u0026\\u002b\\u0027\\\"\\/\";</script>"},
      {"integer", "<script>var o = {{.v}};</script>", Json{{"v", 42}},
       "<script>var o =  42 ;</script>"},
      {"boolean", "<script>var o = {{.v}};</script>", Json{{"v", true}},
       "<script>var o =  true ;</script>"},
      {"object", "<script>var o = {{.v}};</script>",
       Json{{"v", {{"b", {1, "</script>"}}, {"a", nullptr}}}},
       "<script>var o = {\"a\":null,\"b\":[1,\"\\u003c\\/script\\u003e\"]};</script>"},
      {"absent key is the empty text", "<script>var o = {{.missing}};</script>", Json::object(),
       "<script>var o = \"\";</script>"},
      {"after a value a slash divides", "<script>var o = {{.v}} / 2; var s = \"{{.v}}\";</script>",
       Json{{"v", 4}}, "<script>var o =  4  / 2; var s = \"4\";</script>"},
  });
}

// The scanner follows script syntax, so a quote inside a comment, regexp, character class,
// template literal or escaped string does not change the context that follows. A value inside a
// comment renders as nothing. A slash after an identifier or number is division, not the start of
// a regexp.
TEST(TemplateSetTest, ScriptCodeIsFollowedThroughCommentsRegexpsAndLiterals) {
  Json v = {{"v", "x\"y"}};
  runCases({
      {"line comment drops the value", "<script>// {{.v}}\nvar s = \"{{.v}}\";</script>", v,
       "<script>// \nvar s = \"x\\\"y\";</script>"},
      {"block comment drops the value", "<script>/* {{.v}} */ f('{{.v}}')</script>", v,
       "<script>/*  */ f('x\\\"y')</script>"},
      {"quote inside a regexp", "<script>var r = /\"/; var s = \"{{.v}}\";</script>", v,
       "<script>var r = /\"/; var s = \"x\\\"y\";</script>"},
      {"quote inside a regexp class", "<script>var r = /[/\"]/g; f(\"{{.v}}\")</script>", v,
       "<script>var r = /[/\"]/g; f(\"x\\\"y\")</script>"},
      {"division is no regexp", "<script>var d = a / 2, e = b / 3; f(\"{{.v}}\")</script>", v,
       "<script>var d = a / 2, e = b / 3; f(\"x\\\"y\")</script>"},
      {"template literal passes", "<script>var t = `a ${b} \"c`; f(\"{{.v}}\")</script>", v,
       "<script>var t = `a ${b} \"c`; f(\"x\\\"y\")</script>"},
      {"escaped quote in a string", "<script>var q = \"a\\\"b\"; f('{{.v}}')</script>", v,
       "<script>var q = \"a\\\"b\"; f('x\\\"y')</script>"},
  });
}

// A script of type text/html, matched in any case and with parameters allowed, is treated as
// markup. Values inside it get HTML escaping, and attributes inside it are tracked. The next plain
// script is code again.
TEST(TemplateSetTest, ScriptOfOtherTypeIsMarkup) {
  Json v = {{"v", "{\"a\":\"<b>&'+\"}"}, {"c", "x\"y"}};
  runCases({
      {"page data block", "<script type=\"text/html\" id=\"d\">{{.v}}</script>", v,
       "<script type=\"text/html\" "
       "id=\"d\">{&#34;a&#34;:&#34;&lt;b&gt;&amp;&#39;&#43;&#34;}</script>"},
      {"attribute inside a client template",
       "<script type=\"text/html\" id=\"t\"><div class=\"{{.c}}\">{%if "
       "a%}{%a.b%}{%/if%}</div></script>",
       v,
       "<script type=\"text/html\" id=\"t\"><div class=\"x&#34;y\">{%if "
       "a%}{%a.b%}{%/if%}</div></script>"},
      {"type upper case with a parameter",
       "<script TYPE=\"Text/HTML; charset=utf-8\">{{.c}}</script>", v,
       "<script TYPE=\"Text/HTML; charset=utf-8\">x&#34;y</script>"},
      {"script after a markup script is code again",
       "<script type=\"text/html\">{{.c}}</script><script>f(\"{{.c}}\")</script>", v,
       "<script type=\"text/html\">x&#34;y</script><script>f(\"x\\\"y\")</script>"},
  });
}

// Text outside {{ }} actions must pass byte for byte. This includes client-side {% %} templates,
// "}}" inside a script string, a regexp containing "{%", and bare <, > and & in text.
TEST(TemplateSetTest, TextOutsideActionsPassesUnchanged) {
  const std::string text =
      "<!DOCTYPE html>\n<script type=\"text/html\" id=\"tpl\">{%each data v k%}<li>{% v.name "
      "%}</li>"
      "{%/each%}</script>\n<script>var t = `${a}` + '}}'; var re = /{%([@#]?)[ \\t]*%}/;</script>\n"
      "<p>a & b < c > d \"e\" 'f' +</p>\n";
  runCases({{"mixed text", text, Json::object(), text}});
}

// Dotted lookups walk nested objects. A missing step, or a lookup through a non-object, gives
// empty text. Numbers print as given, for example 2048 and 2.5, while false prints and null is
// empty. An object becomes JSON text and is then HTML-escaped, and a quoted literal is escaped
// like data.
TEST(TemplateSetTest, LookupsAndValueForms) {
  Json data = {{"spec_info", {{"name", "Pro"}, {"config", {{"rate", 2048}}}}},
               {"s", "plain"},
               {"n", 3},
               {"f", 2.5},
               {"b", false},
               {"nul", nullptr},
               {"obj", {{"k", "v"}}}};
  runCases({
      {"nested", "{{.spec_info.name}}|{{.spec_info.config.rate}}", data, "Pro|2048"},
      {"absent nested", "[{{.spec_info.missing}}][{{.missing.name}}]", data, "[][]"},
      {"lookup in a text", "[{{.s.name}}]", data, "[]"},
      {"number, float, bool, null", "{{.n}} {{.f}} {{.b}} [{{.nul}}]", data, "3 2.5 false []"},
      {"object as JSON text", "{{.obj}}", data, "{&#34;k&#34;:&#34;v&#34;}"},
      {"text literal", "{{\"<lit>\"}}", data, "&lt;lit&gt;"},
  });
}

// Empty text, 0, false, an empty array and an absent key are all false, but the text "0" is true.
// eq is true if its first argument matches any later one, and 1 equals "1". or yields the first
// true operand itself, "home" here. "{{-" and "-}}" drop all adjacent whitespace, including line
// breaks, only when a space follows or precedes the minus. Comments render as nothing, even when
// they contain "{{".
TEST(TemplateSetTest, ConditionsAndTrimMarkers) {
  Json data = {
      {"menu", "home"}, {"empty", ""},           {"zero", 0},       {"one", 1}, {"no", false},
      {"yes", true},    {"list", Json::array()}, {"zero_text", "0"}};
  runCases({
      {"eq true", "{{if eq .menu \"home\"}}active{{end}}", data, "active"},
      {"eq false", "{{if eq .menu \"vpc\"}}active{{end}}", data, ""},
      {"eq any of several", "{{if eq .menu \"a\" \"home\"}}y{{end}}", data, "y"},
      {"eq absent with empty text", "{{if eq .missing \"\"}}y{{end}}", data, "y"},
      {"eq number with text", "{{if eq .one \"1\"}}y{{end}}", data, "y"},
      {"ne", "{{if ne .menu \"vpc\"}}y{{else}}n{{end}}", data, "y"},
      {"else", "{{if eq .menu \"vpc\"}}a{{else}}b{{end}}", data, "b"},
      {"else if", "{{if eq .menu \"a\"}}1{{else if eq .menu \"home\"}}2{{else}}3{{end}}", data,
       "2"},
      {"else if falls to else", "{{if .no}}1{{else if .zero}}2{{else}}3{{end}}", data, "3"},
      {"nested if", "{{if .yes}}[{{if .one}}in{{end}}]{{end}}", data, "[in]"},
      {"truthiness",
       "{{if .menu}}s{{end}}{{if .empty}}E{{end}}{{if .zero}}Z{{end}}{{if .one}}o{{end}}"
       "{{if .no}}N{{end}}{{if .yes}}y{{end}}{{if .list}}L{{end}}{{if .missing}}M{{end}}"
       "{{if .zero_text}}t{{end}}",
       data, "soyt"},
      {"not, and, or", "{{if not .no}}a{{end}}{{if and .yes .one}}b{{end}}{{or .empty .menu}}",
       data, "abhome"},
      {"parenthesised calls", "{{if or (eq .menu \"x\") (eq .menu \"home\")}}y{{end}}", data, "y"},
      {"trim markers", "a  \n {{- .menu -}} \n  b", data, "ahomeb"},
      {"trim only before", "a  {{- .menu}}  b", data, "ahome  b"},
      {"comment", "a{{/* note {{x}} */}}b{{- /* trimmed */ -}} c", data, "abc"},
      {"minus without space is no trim", "{{if eq .menu \"-x\"}}{{else}}n{{end}}", data, "n"},
      {"branch in an attribute", "<a class=\"item {{if eq .menu \"home\"}}active{{end}}\">", data,
       "<a class=\"item active\">"},
  });
}

// Each include renders the named template with the argument as its data. "." passes everything,
// ".info" passes a sub-object, and no argument gives empty data, so "[{{.v}}]" becomes "[]". The
// included text is escaped for the context at the call site. part.html is script-escaped inside
// the string and HTML-escaped in text, and addr.html gets the address filter.
TEST(TemplateSetTest, IncludedTemplatesGetTheDataAndTheirOwnContext) {
  std::string error;
  auto set = tmpl::TemplateSet::Parse(
      {{"page.html",
        "{{template \"header.html\" .}}<a href=\"{{template \"addr.html\" .}}\">"
        "<script>var s = \"{{template \"part.html\" .}}\";</script>{{template \"part.html\" .}}"
        "{{template \"part.html\" .info}}{{template \"part.html\"}}",
        ""},
       {"header.html", "<title>{{.title}}</title>", ""},
       {"addr.html", "{{.url}}", ""},
       {"part.html", "[{{.v}}]", ""}},
      &error);
  ASSERT_TRUE(set) << error;
  Json data = {{"title", "T&"}, {"url", "javascript:x"}, {"v", "a\"b"}, {"info", {{"v", "<i>"}}}};
  EXPECT_EQ(set->Render(data),
            "<title>T&amp;</title><a href=\"#ZgotmplZ\"><script>var s = \"[a\\\"b]\";</script>"
            "[a&#34;b][&lt;i&gt;][]");
  EXPECT_EQ(set->name(), "page.html");
}

// Each error starts with the source path if one is given, otherwise the template name, usually
// followed by the line where the problem was found. Values in places the escaper does not handle
// are refused at parse time: style, event handlers, tag and attribute names, unquoted values,
// template literals, regexps and addresses whose branches differ.
TEST(TemplateSetTest, ParseErrorsNameFileAndLine) {
  struct ErrorCase {
    const char* label;
    std::vector<tmpl::Source> sources;
    std::string want;  // the whole message, or its start when it ends in "..."
  };
  std::vector<ErrorCase> cases = {
      {"branches end in different contexts",
       {{"page.html", "<p>\n{{if .a}}<b class=\"{{else}}<i>{{end}}\">", "view/page.html"}},
       "view/page.html:2: {{if}} branches end in different contexts: ..."},
      {"unclosed action", {{"page.html", "<p>\n\n{{.x</p>", ""}}, "page.html:3: unclosed action"},
      {"unknown template",
       {{"page.html", "a\n{{template \"nope.html\" .}}", ""}},
       "page.html:2: no such template \"nope.html\""},
      {"error inside an included template names that file",
       {{"page.html", "{{template \"header.html\" .}}", ""},
        {"header.html", "<head>\n<style>p { color: {{.c}} }</style>", "view/header.html"}},
       "view/header.html:2: {{.c}} in unsupported context: style element..."},
      {"attribute name",
       {{"page.html", "<div {{.a}}=\"x\">", ""}},
       "page.html:1: {{.a}} in unsupported context: tag..."},
      {"tag name",
       {{"page.html", "<{{.t}} class=\"x\">", ""}},
       "page.html:1: {{.t}} in unsupported context: tag name"},
      {"unquoted attribute",
       {{"page.html", "<div class={{.c}}>", ""}},
       "page.html:1: {{.c}} in unquoted attribute value (put the value in quotes)"},
      {"style attribute",
       {{"page.html", "<p style=\"color: {{.c}}\">", ""}},
       "page.html:1: {{.c}} in unsupported context: attribute value, double-quoted, attribute "
       "style"},
      {"event handler attribute",
       {{"page.html", "<a onclick=\"f('{{.c}}')\">", ""}},
       "page.html:1: {{.c}} in unsupported context: attribute value, double-quoted, attribute "
       "event handler"},
      {"template literal",
       {{"page.html", "<script>\nvar t = `${ {{.v}} }`;</script>", ""}},
       "page.html:2: {{.v}} in unsupported context: script template literal..."},
      {"regexp literal",
       {{"page.html", "<script>var r = /{{.v}}/;</script>", ""}},
       "page.html:1: {{.v}} in unsupported context: script regular expression..."},
      {"ambiguous address part",
       {{"page.html", "<a href=\"{{if .a}}/x?{{else}}/y{{end}}{{.v}}\">", ""}},
       "page.html:1: {{.v}} in ambiguous place in an address (branches of a condition differ)"},
      {"missing end",
       {{"page.html", "x\n{{if .a}}y", ""}},
       "page.html:2: unexpected end of template: {{if .a}} has no {{end}}"},
      {"stray end", {{"page.html", "x{{end}}", ""}}, "page.html:1: unexpected {{end}}"},
      {"stray else", {{"page.html", "x{{else}}", ""}}, "page.html:1: unexpected {{else}}"},
      {"unknown function",
       {{"page.html", "{{foo .a}}", ""}},
       "page.html:1: function \"foo\" not defined"},
      {"unsupported action",
       {{"page.html", "{{range .a}}{{end}}", ""}},
       "page.html:1: {{range}} is not supported"},
      {"ends inside a tag",
       {{"page.html", "<div class=\"x", ""}},
       "page.html: template ends in a non-text context: ..."},
      {"self inclusion",
       {{"page.html", "a{{template \"page.html\" .}}", ""}},
       "page.html:1: template \"page.html\" calls itself"},
      {"bad markup in attribute name",
       {{"page.html", "<div a\"b=1>", ""}},
       "page.html:1: '\"' in attribute name: ..."},
      {"duplicate names",
       {{"a.html", "x", ""}, {"a.html", "y", ""}},
       "a.html: template \"a.html\" defined twice"},
  };
  // A want ending in "..." is compared only up to that point, so the rest of the message is not
  // checked.
  for (ErrorCase& c : cases) {
    std::string error;
    auto set = tmpl::TemplateSet::Parse(c.sources, &error);
    // Every case must fail, so Parse must return no set as well as setting the message.
    EXPECT_EQ(set, nullptr) << c.label;
    if (c.want.ends_with("...")) {
      std::string prefix = c.want.substr(0, c.want.size() - 3);
      EXPECT_EQ(error.substr(0, prefix.size()), prefix) << c.label << "\n" << error;
    } else {
      EXPECT_EQ(error, c.want) << c.label;
    }
  }
}

// Four threads each render the one parsed set 2000 times with their own data. Any output that
// differs from the thread's expected string is counted, so data leaking between concurrent renders
// would show as a nonzero count.
TEST(TemplateSetTest, OneSetRendersConcurrentlyWithDifferentData) {
  std::string error;
  auto set = tmpl::TemplateSet::Parse(
      {{"page.html", "<li class=\"{{if eq .menu \"a\"}}active{{end}}\">{{.menu}}</li>", ""}},
      &error);
  ASSERT_TRUE(set) << error;
  std::vector<std::string> menus = {"a", "b", "c", "d"};
  // Each thread writes only its own slot, so the counters need no lock.
  std::vector<int> mismatches(menus.size(), 0);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < menus.size(); ++i) {
    threads.emplace_back([&, i] {
      Json data = {{"menu", menus[i]}};
      std::string want = std::string("<li class=\"") + (menus[i] == "a" ? "active" : "") + "\">" +
                         menus[i] + "</li>";
      for (int n = 0; n < 2000; ++n) {
        if (set->Render(data) != want) ++mismatches[i];
      }
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < menus.size(); ++i) EXPECT_EQ(mismatches[i], 0) << menus[i];
}

}  // namespace
