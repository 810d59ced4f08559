/*
 * Tests resRequests and httpSetHeader on a webs::Response. resRequests must write a JSON object
 * with keys in byte order at every depth, escape HTML-sensitive characters and U+2028/U+2029, and
 * end the body with a newline. It must also set status 200 and write "{}" for any value that is
 * not an object. httpSetHeader must set JSON and cross-origin headers, replacing any header
 * already present rather than adding a duplicate.
 */
#include "httpweb/json_reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using utils::Json;

struct EncodeCase {
  std::string label;
  Json data;
  std::string encoded;
};

// Byte order puts "B" (0x42) before "_" (0x5F) before "a" and "b". Floats are written in plain
// form, for example 200.0 as 200 and 0.000001 as is. They switch to exponent form from 1e21 upward
// and below 1e-6, so 1e-7 becomes "1e-7".
TEST(ResRequests, EncodesMembersInByteOrderWithEscapes) {
  const std::vector<EncodeCase> cases = {
      {"keys sorted", Json{{"errmsg", "ok"}, {"errcode", "200"}},
       R"({"errcode":"200","errmsg":"ok"})"},
      {"byte order, upper case first", Json{{"b", 1}, {"B", 2}, {"a", 3}, {"_", 4}},
       R"({"B":2,"_":4,"a":3,"b":1})"},
      {"nested maps sorted too", Json{{"z", {{"y", 1}, {"x", {{"k2", 1}, {"k1", 2}}}}}},
       R"({"z":{"x":{"k1":2,"k2":1},"y":1}})"},
      {"maps inside arrays sorted", Json{{"list", Json::array({{{"b", 1}, {"a", 2}}})}},
       R"({"list":[{"a":2,"b":1}]})"},
      {"markup characters escaped", Json{{"html", "<b>&amp;</b>"}},
       R"({"html":"\u003cb\u003e\u0026amp;\u003c/b\u003e"})"},
      {"escapes in keys too", Json{{"<k>", "v"}}, R"({"\u003ck\u003e":"v"})"},
      {"quotes and controls", Json{{"q", "a\"b\\c\nd\te"}}, R"({"q":"a\"b\\c\nd\te"})"},
      {"non-ASCII text kept", Json{{"msg", "登录成功"}}, R"({"msg":"登录成功"})"},
      {"line separators escaped", Json{{"s", "a\u2028b\u2029c"}}, R"({"s":"a\u2028b\u2029c"})"},
      {"numbers, booleans, null",
       Json{{"i", 42}, {"n", -7}, {"t", true}, {"f", false}, {"z", nullptr}},
       R"({"f":false,"i":42,"n":-7,"t":true,"z":null})"},
      {"floats in shortest plain form",
       Json{{"a", 1.5}, {"b", 200.0}, {"c", 0.000001}, {"d", 1700000000.0}},
       R"({"a":1.5,"b":200,"c":0.000001,"d":1700000000})"},
      {"exponent form outside the plain range", Json{{"a", 1e21}, {"b", 1e-7}, {"c", -2.5e-9}},
       R"({"a":1e+21,"b":1e-7,"c":-2.5e-9})"},
      {"empty object", Json::object(), "{}"},
      {"array is not an object", Json::array({1, 2}), "{}"},
      {"string is not an object", Json("text"), "{}"},
      {"null is not an object", Json(), "{}"},
  };
  for (const auto& c : cases) {
    webs::Response res;
    httpweb::resRequests(res, c.data);
    EXPECT_EQ(res.body, c.encoded + "\n") << c.label;
    EXPECT_EQ(res.status, 200) << c.label;
  }
}

// The lone 0xFF byte is not valid UTF-8. It must come out as U+FFFD, whose UTF-8 bytes are EF BF
// BD, and the surrounding characters must be kept.
TEST(ResRequests, InvalidUtf8BecomesReplacementCharacter) {
  webs::Response res;
  httpweb::resRequests(res, Json{{"s", std::string("a\xff"
                                                   "b")}});
  ASSERT_FALSE(res.body.empty());
  EXPECT_EQ(res.body.back(), '\n');
  const Json decoded = Json::parse(res.body);
  EXPECT_EQ(decoded["s"],
            "a\xEF\xBF\xBD"
            "b");
}

// Parsing the body back must give equal data, so the escaping and key sorting never change any
// value.
TEST(ResRequests, RoundTripsTheData) {
  const Json data = {{"errcode", "200"},
                     {"data", {{"list", {{{"id", 1}, {"name", "<x>"}}}}, {"total", 3}}},
                     {"page_total", 2}};
  webs::Response res;
  httpweb::resRequests(res, data);
  EXPECT_EQ(Json::parse(res.body), data);
}

// Headers are pre-set under other casing and httpSetHeader is called twice. Each name must still
// appear exactly once with the expected value, so setting replaces a header regardless of name
// case.
TEST(HttpSetHeader, SetsJsonAndCrossOriginHeadersOnce) {
  webs::Response res;
  res.set_header("Content-Type", "text/html");
  res.set_header("access-control-allow-origin", "http://other.example");
  httpweb::httpSetHeader(res);
  httpweb::httpSetHeader(res);

  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Content-Type", "application/json"},
      {"Access-Control-Allow-Origin", "*"},
      {"Access-Control-Allow-Methods", "POST, GET, PUT, DELETE, OPTIONS, PATCH"},
      {"Access-Control-Allow-Headers",
       "X-Custom-Header, Content-Type, Content-Type, Access-Control-Allow-Headers, "
       "Authorization, X-Requested-With"},
      {"Access-Control-Expose-Headers",
       "Access-Control-Allow-Headers, Token, Expires, Content-Type"},
      {"Access-Control-Allow-Credentials", "true"},
  };
  for (const auto& [name, value] : expected) {
    EXPECT_EQ(res.get_header_value_count(name), 1u) << name;
    EXPECT_EQ(res.get_header_value(name), value) << name;
  }

  // resRequests then replaces Content-Type with a charset-qualified value, again without adding a
  // second one.
  httpweb::resRequests(res, Json{{"errcode", "200"}});
  EXPECT_EQ(res.get_header_value_count("Content-Type"), 1u);
  EXPECT_EQ(res.get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(res.get_header_value("Access-Control-Allow-Origin"), "*");
}

}  // namespace
