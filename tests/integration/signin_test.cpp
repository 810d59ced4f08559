// Sign-in, hand-over to /auth, user information and sign-out of the real
// console against the vendor stand-in: what reaches the account server, what
// the browser gets back, and what is kept on disk.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <regex>

#include "support/cloudsim_process.h"
#include "support/console_process.h"
#include "support/console_session.h"

namespace {

using Json = nlohmann::json;
using testenv::CloudsimProcess;

// Account-server paths that the tests match against journal entries through PathOnly().
// kTicketPath carries the ticket requests, which signInRequests() filters out. kUserInfoPath is
// the call the console's /user endpoint makes.
constexpr const char* kGrantPath = "/account/oauth/Token/password";
constexpr const char* kMePath = "/account/oauth/me";
constexpr const char* kOpenPath = "/account/oauth/user/getUserInfo";
constexpr const char* kTicketPath = "/account/oauth/ticket";
constexpr const char* kUserInfoPath = "/account/oauth/ticket/getUserInfo";

// Form-encodes every byte but letters and digits, independently of the
// console's own encoder.
std::string encode(const std::string& s) {
  // Each escaped byte becomes '%' and two upper-case hex digits, high nibble first. For example
  // '&' (0x26) gives "%26" and a space gives "%20", never '+'. Looping over unsigned char keeps
  // bytes at 0x80 and above non-negative when they are passed to std::isalnum.
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string formBody(const testenv::FormPairs& pairs) {
  std::string body;
  // Pairs are joined with '&', and none is put before the first pair. An empty list gives an empty
  // body, which the "no fields" cases post.
  for (const auto& [k, v] : pairs) body += (body.empty() ? "" : "&") + encode(k) + "=" + encode(v);
  return body;
}

// Stand-in faults, built field by field.
testenv::SimFault bodyFault(const std::string& body, const std::string& text = "") {
  // Only the named fields are set; every other SimFault field keeps its default. body names the
  // kind of reply ("non_json", "empty", "text", "json_array"), and text is the content used where
  // that kind takes one.
  testenv::SimFault f;
  f.body = body;
  f.text = text;
  return f;
}
testenv::SimFault statusFault(int status, const std::string& reason = "") {
  testenv::SimFault f;
  f.status = status;
  f.reason = reason;
  return f;
}
testenv::SimFault dropFault() {
  testenv::SimFault f;
  f.drop = true;
  return f;
}

// The cookie pair "velmora_session=..." that a reply sets, or "".
std::string sessionCookie(const httplib::Result& res) {
  // The reply is dereferenced without a check, so callers assert that it exists first. Attributes
  // after the first ';' are cut off: "velmora_session=ab; Path=/" gives "velmora_session=ab". A
  // clearing header such as "velmora_session=; Max-Age=0" gives "", so a sign-out reply reads as
  // carrying no session.
  for (const auto& [name, value] : res->headers) {
    if (name == "Set-Cookie" && value.rfind("velmora_session=", 0) == 0) {
      std::string pair = value.substr(0, value.find(';'));
      return pair == "velmora_session=" ? "" : pair;
    }
  }
  return "";
}

// The value of `var NAME = "...";` in a page, with the JavaScript string
// escapes undone (\/, \", \\ and \uXXXX below U+0080).
std::string jsStringVar(const std::string& page, const std::string& name) {
  const std::string start = "var " + name + " = \"";
  size_t at = page.find(start);
  // "<missing>" differs from every expected value, so an absent variable can never pass as an
  // empty string.
  if (at == std::string::npos) return "<missing>";
  std::string out;
  // Reading stops at the first '"' that is not escaped, or at the end of the page.
  for (size_t i = at + start.size(); i < page.size() && page[i] != '"'; ++i) {
    // A backslash that is the page's last character is copied as it is.
    if (page[i] != '\\' || i + 1 >= page.size()) {
      out += page[i];
    } else if (page[i + 1] == 'u' && i + 5 < page.size()) {
      out += static_cast<char>(std::stoi(page.substr(i + 2, 4), nullptr, 16));
      i += 5;
    } else {
      // Any other escape drops the backslash and keeps the next character, so "\/" gives "/" and
      // "\\" gives "\".
      out += page[++i];
    }
  }
  return out;
}

// gtest builds a fresh fixture for each test, so each test has its own simulator and console. The
// simulator must be up before startConsole(), because the console's settings are taken from it.
class SigninTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.ok()) << sim_.error();
    startConsole();
  }

  void startConsole() {
    testenv::ConsoleProcess::Options options;
    options.settings = testenv::ConsoleSettingsFor(sim_);
    // The ConsoleProcess object is created only on the first call. Later calls, after Stop(),
    // start the same object again instead of making a new one. The restart test relies on this.
    if (!console_) console_ = std::make_unique<testenv::ConsoleProcess>(options);
    std::string error;
    ASSERT_TRUE(console_->Start(&error)) << error;
  }

  std::unique_ptr<httplib::Client> client() {
    // A new client is made for every request, so no connection or cookie state carries over
    // between requests. Cookies are always passed in explicitly.
    auto c = std::make_unique<httplib::Client>("127.0.0.1", console_->web_port());
    c->set_read_timeout(30, 0);
    return c;
  }
  httplib::Headers withCookie(const std::string& cookie) {
    // An empty cookie sends no Cookie header at all, rather than an empty one.
    return cookie.empty() ? httplib::Headers{} : httplib::Headers{{"Cookie", cookie}};
  }
  httplib::Result postForm(const std::string& path, const testenv::FormPairs& pairs,
                           const std::string& cookie = "") {
    return client()->Post(path, withCookie(cookie), formBody(pairs),
                          "application/x-www-form-urlencoded");
  }
  httplib::Result get(const std::string& path, const std::string& cookie = "") {
    return client()->Get(path, withCookie(cookie));
  }

  std::string signIn(const std::string& user = "demo") {
    std::string error;
    // EXPECT rather than ASSERT: on failure this returns "", and callers check for that with
    // ASSERT_FALSE before going on.
    std::string cookie =
        testenv::SignInConsole(console_->web_port(), user, CloudsimProcess::kDemoPassword, &error);
    EXPECT_FALSE(cookie.empty()) << error;
    return cookie;
  }

  std::string runtimeFile(const std::string& name) const {
    return console_->run_dir() + "/runtime/" + name + ".dat";
  }
  // The value of a cache record (after its ten-digit expiry and line feed).
  std::string recordValue(const std::string& name) const {
    // A record is a ten-digit expiry, a line feed, then the value. Eleven bytes come before the
    // value, so "1234567890\nabc" gives "abc". Text of eleven bytes or fewer gives "".
    std::string text = testenv::ReadFile(runtimeFile(name));
    return text.size() > 11 ? text.substr(11) : "";
  }

  // The journal without the ticket renewals of the request hook.
  std::vector<testenv::SimRequest> signInRequests() {
    std::vector<testenv::SimRequest> out;
    for (auto& r : sim_.Journal()) {
      // Entries are moved out of the temporary journal. Only the path is compared, so ticket
      // requests are dropped whatever their query string.
      if (r.PathOnly() != kTicketPath) out.push_back(std::move(r));
    }
    return out;
  }

  // sim_ is declared before console_. It is therefore built first and destroyed last, so the
  // console shuts down while the simulator is still running.
  CloudsimProcess sim_;
  std::unique_ptr<testenv::ConsoleProcess> console_;
};

TEST_F(SigninTest, PasswordSignInSendsTheThreeRequestsAndAnswersTheAuthAddress) {
  // The journal is cleared first, so only this sign-in's requests are counted. The blanks and tab
  // around both fields must not reach the grant body checked below.
  ASSERT_TRUE(sim_.ClearJournal());
  auto res = postForm("/login", {{"username", "  demo \t"}, {"password", " velmora-demo "}});
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
  // parse throws on a body that is not JSON, which fails the test.
  Json reply = Json::parse(res->body);
  EXPECT_EQ(reply["errcode"], "200");
  EXPECT_EQ(reply["errmsg"], "登录成功，即将跳转");
  std::smatch m;
  const std::string url = reply["url"].get<std::string>();
  // The pattern fixes the order openid, appid, consumer key, and requires an 18-digit appid. The
  // captured openid is checked later against the third request's body.
  ASSERT_TRUE(std::regex_match(
      url, m, std::regex(R"(/auth\?openid=([^&]+)&appid=([0-9]{18})&oauth_consumer_key=([^&]+))")))
      << url;
  const std::string openid = m[1], appid = m[2], key = m[3];
  EXPECT_EQ(appid, CloudsimProcess::kClientId);

  // The three account-server requests, in order, with their exact bodies
  // (beside them only the ticket renewal of the request hook).
  std::vector<testenv::SimRequest> journal = signInRequests();
  ASSERT_EQ(journal.size(), 3u);
  EXPECT_EQ(journal[0].PathOnly(), kGrantPath);
  EXPECT_EQ(journal[0].body, std::string("grant_type=password&client_id=") +
                                 CloudsimProcess::kClientId +
                                 "&username=demo&password=velmora-demo&scope=get_user_info");
  EXPECT_EQ(journal[1].PathOnly(), kMePath);
  // The token is read from the journal, because the browser never sees it. The body check then
  // ties the second request to exactly one field.
  const std::string token = journal[1].FormValue("access_token");
  EXPECT_EQ(journal[1].body, "access_token=" + token);
  EXPECT_FALSE(token.empty());
  EXPECT_EQ(journal[2].PathOnly(), kOpenPath);
  EXPECT_EQ(journal[2].body, "access_token=" + token + "&oauth_consumer_key=" +
                                 CloudsimProcess::kClientId + "&openid=" + openid);
  // No request of the sign-in carries a ticket header, since no ticket exists until /auth.
  for (const auto& r : journal) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_FALSE(r.HasHeader("Content-Type")) << r.path;
    EXPECT_FALSE(r.HasHeader("X-Api-Ticket")) << r.path;
  }
  // The stand-in answers errcode as the number 200 at this step; the reply
  // above shows it counted as success. Nothing was stored yet.
  EXPECT_FALSE(testenv::FileExists(runtimeFile("oauth_vkey")));
  EXPECT_FALSE(testenv::FileExists(runtimeFile("console_session")));
  EXPECT_TRUE(sessionCookie(res).empty());
}

TEST_F(SigninTest, RefusalsAndFaultsOfTheAccountServerReachTheBrowser) {
  const std::string html = "<html><body><h1>502 Bad Gateway</h1></body></html>";
  // An empty fault_prefix sets no fault, and the account server answers on its own. reached lists
  // the account-server paths expected before the flow stops. reply is the exact JSON the browser
  // must get back.
  struct Case {
    const char* label;
    std::string username, password;
    std::string fault_prefix;
    testenv::SimFault fault;
    std::vector<std::string> reached;  // account-server paths, in order
    Json reply;
  };
  const std::vector<Case> cases = {
      {"password with form characters is refused and passed on",
       "demo",
       "a&b=c+d%e 1",
       "",
       {},
       {kGrantPath},
       {{"errcode", "40004"}, {"errmsg", "账号或者密码错误"}}},
      {"two-byte name and three-byte password reach the account server",
       "de",
       "abc",
       "",
       {},
       {kGrantPath},
       {{"errcode", "40004"}, {"errmsg", "账号或者密码错误"}}},
      {"grant answering an HTML page",
       "demo",
       "velmora-demo",
       kGrantPath,
       bodyFault("non_json", html),
       {kGrantPath},
       {{"errcode", "400"}, {"errmsg", "内部错误: " + html}}},
      {"grant answering an empty body",
       "demo",
       "velmora-demo",
       kGrantPath,
       bodyFault("empty"),
       {kGrantPath},
       {{"errcode", "400"}, {"errmsg", "内部错误: "}}},
      {"grant answering 503",
       "demo",
       "velmora-demo",
       kGrantPath,
       statusFault(503, "Service Unavailable"),
       {kGrantPath},
       {{"errcode", "400"}, {"errmsg", "内部错误: 请求失败, HTTP状态码: 503 Service Unavailable"}}},
      {"open id answering an HTML page",
       "demo",
       "velmora-demo",
       kMePath,
       bodyFault("non_json", html),
       {kGrantPath, kMePath},
       {{"errcode", "400"}, {"errmsg", "内部错误: " + html}}},
      {"session step refusing",
       "demo",
       "velmora-demo",
       kOpenPath,
       bodyFault("text", R"({"errcode":"40007","errmsg":"x<y&z"})"),
       {kGrantPath, kMePath, kOpenPath},
       {{"errcode", "40007"}, {"errmsg", "x<y&z"}}},
      {"session step answering a JSON array",
       "demo",
       "velmora-demo",
       kOpenPath,
       bodyFault("json_array"),
       {kGrantPath, kMePath, kOpenPath},
       Json::object()},
  };
  // In the first two cases the account server refuses the credentials. In the fault cases an HTML
  // or empty body is passed on after a fixed prefix. A JSON array at the session step yields an
  // empty object.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Faults are cleared in every case, so one case's fault cannot leak into the next. The journal
    // is cleared after the fault is set, so it holds only this login.
    ASSERT_TRUE(sim_.ClearFaults());
    if (!c.fault_prefix.empty()) {
      ASSERT_TRUE(sim_.SetFault(c.fault_prefix, c.fault));
    }
    ASSERT_TRUE(sim_.ClearJournal());
    auto res = postForm("/login", {{"username", c.username}, {"password", c.password}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    // Non-throwing parse: a body that is not JSON becomes a discarded value that matches no
    // expected reply. The body is then printed instead of an exception ending the loop.
    EXPECT_EQ(Json::parse(res->body, nullptr, false), c.reply) << res->body;
    std::vector<std::string> reached;
    // The first failing step ends the flow. For example, the HTML grant reply stops it after
    // kGrantPath alone.
    for (const auto& r : signInRequests()) reached.push_back(r.PathOnly());
    EXPECT_EQ(reached, c.reached);
    // The grant is sent exactly once, even when it fails. Its decoded fields must equal the raw
    // input, so characters such as '&', '=', '+' and '%' in "a&b=c+d%e 1" were escaped on the way
    // out.
    std::vector<testenv::SimRequest> grant = sim_.JournalFor(kGrantPath);
    ASSERT_EQ(grant.size(), 1u);
    EXPECT_EQ(grant[0].FormValue("username"), c.username) << grant[0].body;
    EXPECT_EQ(grant[0].FormValue("password"), c.password);
  }
}

// Blanks are trimmed before the lengths are checked, so "  d  " counts as one character. The reply
// is the HTML sign-in page, not JSON, and no grant request is sent.
TEST_F(SigninTest, ShortNameOrPasswordGivesTheSignInPage) {
  struct Case {
    const char* label;
    testenv::FormPairs form;
  };
  const Case cases[] = {
      {"one-character name", {{"username", "d"}, {"password", "velmora-demo"}}},
      {"two-character password", {{"username", "demo"}, {"password", "ve"}}},
      {"blanks do not count", {{"username", "  d  "}, {"password", "  ve \t"}}},
      {"no fields", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(sim_.ClearJournal());
    auto res = postForm("/login", c.form);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(res->body.find("id=\"myForm\""), std::string::npos);
    // Both links share this prefix and differ only in scope. The redirect_uri points back to the
    // console's own /login, with the port in plain text.
    const std::string dialog =
        std::string("oauth/authorize?response_type=code&client_id=") + CloudsimProcess::kClientId +
        "&redirect_uri=http://127.0.0.1:" + std::to_string(console_->web_port()) + "/login&scope=";
    EXPECT_EQ(jsStringVar(res->body, "oauth_reguser_url"),
              sim_.BaseUrl() + "account/" + dialog + "get_reguser_info&state=message");
    EXPECT_EQ(jsStringVar(res->body, "oauth_password_url"),
              sim_.BaseUrl() + "account/" + dialog + "user_password_find&state=message");
    EXPECT_TRUE(sim_.JournalFor(kGrantPath).empty());
  }
}

TEST_F(SigninTest, AuthTakesOverOnlyValuesTheAccountServerVouchesFor) {
  CloudsimProcess::Session session;
  // The genuine openid, appid and consumer key come straight from the simulator, without going
  // through the console's /login. This tests /auth on its own.
  ASSERT_TRUE(sim_.SignIn("demo", CloudsimProcess::kDemoPassword, &session));
  struct Case {
    const char* label;
    std::string query;
  };
  const Case refused[] = {
      {"unknown consumer key",
       "appid=" + session.appid + "&openid=" + session.openid + "&oauth_consumer_key=forged"},
      {"other appid", "appid=999999999999999999&openid=" + session.openid +
                          "&oauth_consumer_key=" + session.consumer_key},
      {"one field empty",
       "appid=" + session.appid + "&openid=&oauth_consumer_key=" + session.consumer_key},
      {"no fields", ""},
  };
  // Every refusal gives a bare 403 with no cookie and no records written.
  for (const Case& c : refused) {
    SCOPED_TRACE(c.label);
    auto res = get("/auth?" + c.query);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    EXPECT_EQ(res->body, "403 Forbidden");
    EXPECT_TRUE(sessionCookie(res).empty());
    EXPECT_FALSE(testenv::FileExists(runtimeFile("oauth_vkey")));
    EXPECT_FALSE(testenv::FileExists(runtimeFile("console_session")));
  }

  // Genuine values, but the browser was sent here by another site.
  auto cross = client()->Get("/auth?appid=" + session.appid + "&openid=" + session.openid +
                                 "&oauth_consumer_key=" + session.consumer_key,
                             httplib::Headers{{"Sec-Fetch-Site", "cross-site"}});
  // Genuine values are still refused when Sec-Fetch-Site says the request came from another site.
  ASSERT_TRUE(cross);
  EXPECT_EQ(cross->status, 403);
  EXPECT_TRUE(sessionCookie(cross).empty());
  EXPECT_FALSE(testenv::FileExists(runtimeFile("oauth_vkey")));

  ASSERT_TRUE(sim_.ClearJournal());
  // An unknown extra field does not prevent the hand-over.
  auto res = get("/auth?appid=" + session.appid + "&openid=" + session.openid +
                 "&oauth_consumer_key=" + session.consumer_key + "&extra=1");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 307);
  EXPECT_EQ(res->get_header_value("Location"), "/home");
  const std::string set_cookie = res->get_header_value("Set-Cookie");
  // The token is at least 32 lowercase hex digits, and the cookie attributes must match exactly.
  EXPECT_TRUE(std::regex_match(
      set_cookie, std::regex("velmora_session=[0-9a-f]{32,}; Path=/; HttpOnly; SameSite=Strict")))
      << set_cookie;
  // The account server was asked for a ticket with exactly the handed values.
  std::vector<testenv::SimRequest> tickets = sim_.JournalFor(kTicketPath);
  // back() is used because the latest ticket request belongs to this hand-over.
  ASSERT_FALSE(tickets.empty());
  EXPECT_EQ(tickets.back().body, "appid=" + session.appid + "&openid=" + session.openid +
                                     "&oauth_consumer_key=" + session.consumer_key);
  // The saved value joins the three handed values with '&', in the order appid, openid, consumer
  // key.
  EXPECT_EQ(recordValue("oauth_vkey"),
            session.appid + "&" + session.openid + "&" + session.consumer_key);

  // The record of the sessions holds no token, only digests, for the owner only.
  const std::string token = sessionCookie(res).substr(std::string("velmora_session=").size());
  const std::string sessions = testenv::ReadFile(runtimeFile("console_session"));
  // The raw token must not appear in the session record, and the file is readable and writable by
  // its owner only (mode 0600).
  EXPECT_EQ(sessions.find(token), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(runtimeFile("console_session").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The ticket came with the hand-over: the next request renews nothing.
  ASSERT_TRUE(sim_.ClearJournal());
  // No ticket request appears here: the ticket fetched during the hand-over is reused.
  auto user = client()->Post("/user", withCookie(sessionCookie(res)), "", "text/plain");
  ASSERT_TRUE(user);
  Json info = Json::parse(user->body);
  EXPECT_EQ(info["errcode"], "200");
  EXPECT_EQ(info["username"], "demo");
  EXPECT_TRUE(sim_.JournalFor(kTicketPath).empty());

  // Without fields, the browser holding the session resumes the saved sign-in;
  // a stranger gets 403 and the record stays.
  auto resumed = get("/auth", sessionCookie(res));
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->status, 307);
  EXPECT_EQ(resumed->get_header_value("Location"), "/home");
  // A well-formed but unknown token is refused, and the saved sign-in record is left in place.
  auto stranger = get("/auth", "velmora_session=" + std::string(64, 'a'));
  ASSERT_TRUE(stranger);
  EXPECT_EQ(stranger->status, 403);
  EXPECT_TRUE(testenv::FileExists(runtimeFile("oauth_vkey")));
}

TEST_F(SigninTest, AuthAnswers403WhenTheRecordCannotBeSaved) {
  CloudsimProcess::Session session;
  ASSERT_TRUE(sim_.SignIn("demo", CloudsimProcess::kDemoPassword, &session));
  // A directory where the record file belongs makes saving it fail.
  ASSERT_EQ(::mkdir(runtimeFile("oauth_vkey").c_str(), 0755), 0);
  auto res = get("/auth?appid=" + session.appid + "&openid=" + session.openid +
                 "&oauth_consumer_key=" + session.consumer_key);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_EQ(res->body, "403 Forbidden");
  EXPECT_TRUE(sessionCookie(res).empty());
  EXPECT_FALSE(testenv::FileExists(runtimeFile("console_session")));
}

TEST_F(SigninTest, SessionSurvivesARestartAndEndsWithSignOut) {
  const std::string cookie = signIn();
  ASSERT_FALSE(cookie.empty());
  // Stop() must report exit status 0. After the restart, the first cookie must still work, so the
  // session record is read back from disk.
  ASSERT_EQ(console_->Stop(), 0);
  startConsole();

  auto user = client()->Post("/user", withCookie(cookie), "", "text/plain");
  ASSERT_TRUE(user);
  EXPECT_EQ(Json::parse(user->body)["errcode"], "200") << user->body;

  // A second browser of the same account signs in beside the first.
  const std::string second = signIn();
  // Both browsers of the same account hold working sessions at the same time.
  for (const std::string& c : {cookie, second}) {
    auto r = client()->Post("/user", withCookie(c), "", "text/plain");
    ASSERT_TRUE(r);
    EXPECT_EQ(Json::parse(r->body)["errcode"], "200");
  }

  // Signing out from the second browser alone removes both records and ends the first browser's
  // session too.
  auto out = client()->Post("/api/winMain/logoutLogin", withCookie(second), "", "text/plain");
  ASSERT_TRUE(out);
  EXPECT_EQ(Json::parse(out->body),
            (Json{{"errcode", "200"}, {"errmsg", "已退出登录，即将跳转"}, {"url", "/login"}}));
  // The sign-out reply allows any origin, unlike /login, which sends no such header.
  EXPECT_EQ(out->get_header_value("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(out->get_header_value("Set-Cookie"),
            "velmora_session=; Max-Age=0; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_FALSE(testenv::FileExists(runtimeFile("oauth_vkey")));
  EXPECT_FALSE(testenv::FileExists(runtimeFile("console_session")));
  // Every browser of the account is out, and stays out after a restart.
  ASSERT_EQ(console_->Stop(), 0);
  startConsole();
  // After the restart both cookies get the "sign in again" reply, so the sign-out was persisted.
  for (const std::string& c : {cookie, second}) {
    auto r = client()->Post("/user", withCookie(c), "", "text/plain");
    ASSERT_TRUE(r);
    EXPECT_EQ(Json::parse(r->body),
              (Json{{"errcode", "app_exit"}, {"errmsg", "授权已失效，请重新登录授权"}}));
  }
}

TEST_F(SigninTest, AnotherAccountReplacesTheSessionsOfTheFirst) {
  const std::string demo = signIn("demo");
  // Signing in a second account ends every session of the first. The old cookie gets app_exit, and
  // /user answers for the new account.
  const std::string newbie = signIn("newbie");
  ASSERT_FALSE(newbie.empty());
  auto old = client()->Post("/user", withCookie(demo), "", "text/plain");
  ASSERT_TRUE(old);
  EXPECT_EQ(Json::parse(old->body)["errcode"], "app_exit");
  auto current = client()->Post("/user", withCookie(newbie), "", "text/plain");
  ASSERT_TRUE(current);
  EXPECT_EQ(Json::parse(current->body)["username"], "newbie");
}

TEST_F(SigninTest, UserInformationWhenTheAccountServerFails) {
  const std::string cookie = signIn();
  ASSERT_FALSE(cookie.empty());
  struct Case {
    const char* label;
    testenv::SimFault fault;
    Json reply;
  };
  // An unreachable server, an error status or an empty body gives app_exit. A body that is not a
  // JSON object gives an empty object. In every case the status is 200 and the reply is JSON.
  const Json auth_lost = {{"errcode", "app_exit"}, {"errmsg", "授权已失效，请重新登录授权"}};
  const Case cases[] = {
      {"unreachable (connection dropped)", dropFault(), auth_lost},
      {"status 502", statusFault(502), auth_lost},
      {"empty body", bodyFault("empty"), auth_lost},
      {"HTML page", bodyFault("non_json"), Json::object()},
      {"JSON array", bodyFault("json_array"), Json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(sim_.ClearFaults());
    // Only the user-information call is faulted, so the session itself stays valid across the
    // cases.
    ASSERT_TRUE(sim_.SetFault(kUserInfoPath, c.fault));
    auto res = client()->Post("/user", withCookie(cookie), "", "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Credentials"), "true");
    EXPECT_EQ(Json::parse(res->body), c.reply) << res->body;
  }
  ASSERT_TRUE(sim_.ClearFaults());
  ASSERT_TRUE(sim_.ClearJournal());
  // The same cookie still works after all the failures, so none of them ended the session. Exactly
  // one request reaches the account server, carrying the client id and a non-empty ticket.
  auto res = client()->Post("/user", withCookie(cookie), "", "text/plain");
  ASSERT_TRUE(res);
  Json info = Json::parse(res->body);
  EXPECT_EQ(info["errcode"], "200");
  EXPECT_EQ(info["username"], "demo");
  std::vector<testenv::SimRequest> asked = sim_.JournalFor(kUserInfoPath);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].FormValue("appid"), CloudsimProcess::kClientId);
  EXPECT_FALSE(asked[0].FormValue("api_ticket").empty());
}

}  // namespace
