/*
 * Checks FormValue and PostFormValue against requests built by makeRequest. FormValue looks for a
 * name in the body first and falls back to the query, while PostFormValue reads only the body. The
 * body counts only for POST, PUT and PATCH, and only when the media type is form-urlencoded (in
 * any letter case, parameters allowed) or when it arrives as multipart text fields. An empty
 * result means the name was not found.
 */
#include "httpweb/form_values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// path is the target up to the first '?', or the whole target when there is none. An empty
// content_type sets no header at all.
webs::Request makeRequest(const std::string& method, const std::string& target,
                          const std::string& content_type, const std::string& body) {
  webs::Request req;
  req.method = method;
  req.target = target;
  req.path = target.substr(0, target.find('?'));
  if (!content_type.empty()) req.set_header("Content-Type", content_type);
  req.body = body;
  return req;
}

constexpr const char* kForm = "application/x-www-form-urlencoded";

struct FormCase {
  std::string label;
  std::string method;
  std::string target;
  std::string content_type;
  std::string body;
  std::string name;
  std::string form_value;       // FormValue
  std::string post_form_value;  // PostFormValue
};

TEST(FormValues, BodyThenQuery) {
  // Pairs are split on '&' and '=' before escapes are decoded, so "p%26%3D%2B%25" yields "p&=+%",
  // and '+' becomes a blank. A pair with a bad or truncated escape, or with a semicolon, is
  // dropped on its own while its neighbours are still read. A name without '=' does not stop the
  // pairs after it, and the first of repeated values wins.
  const std::vector<FormCase> cases = {
      {"body value decoded", "POST", "/login", kForm, "username=a+b&password=p%26%3D%2B%25",
       "password", "p&=+%", "p&=+%"},
      {"plus is a blank", "POST", "/login", kForm, "username=a+b", "username", "a b", "a b"},
      {"body wins over query", "POST", "/login?username=fromquery", kForm, "username=frombody",
       "username", "frombody", "frombody"},
      {"query when the body lacks it", "POST", "/login?username=q", kForm, "password=x", "username",
       "q", ""},
      {"query only", "GET", "/auth?appid=A&openid=O", "", "", "openid", "O", ""},
      {"query decoded", "GET", "/auth?x=%E4%B8%AD+1", "", "", "x", "中 1", ""},
      {"GET body ignored", "GET", "/login", kForm, "username=b", "username", "", ""},
      {"DELETE body ignored", "DELETE", "/login", kForm, "username=b", "username", "", ""},
      {"PUT body read", "PUT", "/x", kForm, "k=v", "k", "v", "v"},
      {"PATCH body read", "PATCH", "/x", kForm, "k=v", "k", "v", "v"},
      {"no content type: body ignored", "POST", "/login", "", "username=b", "username", "", ""},
      {"other content type ignored", "POST", "/login", "application/json", "username=b", "username",
       "", ""},
      {"charset parameter allowed", "POST", "/login",
       "application/x-www-form-urlencoded; charset=UTF-8", "username=b", "username", "b", "b"},
      {"media type case-insensitive", "POST", "/login", "Application/X-WWW-Form-URLEncoded",
       "username=b", "username", "b", "b"},
      {"first of repeated values", "POST", "/x", kForm, "a=1&a=2", "a", "1", "1"},
      {"bad escape skips the pair", "POST", "/x", kForm, "a=%zz&b=2", "a", "", ""},
      {"other pairs survive a bad escape", "POST", "/x", kForm, "a=%zz&b=2", "b", "2", "2"},
      {"truncated escape skips the pair", "GET", "/x?a=%4", "", "", "a", "", ""},
      {"semicolon skips the pair", "GET", "/x?a=1;b=2&c=3", "", "", "a", "", ""},
      {"pair after a semicolon pair read", "GET", "/x?a=1;b=2&c=3", "", "", "c", "3", ""},
      {"name without value", "GET", "/x?flag&y=1", "", "", "y", "1", ""},
      {"absent name", "GET", "/x?y=1", "", "", "z", "", ""},
  };
  // Both functions are checked on the same request, so each case shows the difference between
  // them.
  for (const auto& c : cases) {
    const webs::Request req = makeRequest(c.method, c.target, c.content_type, c.body);
    EXPECT_EQ(httpweb::FormValue(req, c.name), c.form_value) << c.label;
    EXPECT_EQ(httpweb::PostFormValue(req, c.name), c.post_form_value) << c.label;
  }
}

// A multipart part without a file name is a body value and beats the query's "q". A part that
// carries a file name is never returned as a value.
TEST(FormValues, MultipartFieldsCountAsBody) {
  webs::Request req =
      makeRequest("POST", "/login?username=q", "multipart/form-data; boundary=xyz", "");
  req.files.emplace("username", httplib::MultipartFormData{"username", "alice", "", ""});
  req.files.emplace("upload", httplib::MultipartFormData{"upload", "bytes", "a.txt", "text/plain"});
  EXPECT_EQ(httpweb::FormValue(req, "username"), "alice");
  EXPECT_EQ(httpweb::PostFormValue(req, "upload"), "");  // file parts are not values
}

}  // namespace
