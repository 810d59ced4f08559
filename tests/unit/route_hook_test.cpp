/*
 * Tests httpRouteHandleUrl, the hook run before request handlers. It logs the request with secret
 * query values masked. When the session expiry is not in the future and the path is not under
 * /static/, it posts appid, openid and consumer key as a form to site_connect_url plus
 * "oauth/ticket", then stores the returned ticket and expiry. AccountServer answers that post
 * locally and counts calls. The session lives in the global site config, which each test resets.
 * The file also tables RedactRequestURI and ParseExpiry, and shows that a session gate runs before
 * any renewal.
 */
#include "httpweb/route_hook.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "httpweb/site_config.h"
#include "support/local_http_server.h"
#include "support/test_env.h"
#include "utils/log.h"
#include "utils/webs/serve_mux.h"

namespace {

using utils::Json;

httpweb::SiteConfig& site() {
  return httpweb::AppWebUIMain().AppSiteConfig;
}

// A stand-in account server: answers "oauth/ticket" with a set reply and
// remembers what it was sent.
class AccountServer {
 public:
  AccountServer()
      : server_([this](const webs::Request& req, webs::Response& res) {
          std::lock_guard<std::mutex> hold(mu_);
          if (req.path != "/account/oauth/ticket") {
            res.status = 404;
            return;
          }
          ++calls_;
          last_body_ = req.body;
          res.set_content(reply_, "application/json");
        }) {}

  // Ends in /account/, so the hook's request for oauth/ticket lands on the path the handler
  // accepts.
  std::string base() const { return server_.BaseUrl() + "/account/"; }
  void SetReply(const std::string& reply) {
    std::lock_guard<std::mutex> hold(mu_);
    reply_ = reply;
  }
  int calls() {
    std::lock_guard<std::mutex> hold(mu_);
    return calls_;
  }
  std::string lastBody() {
    std::lock_guard<std::mutex> hold(mu_);
    return last_body_;
  }

 private:
  std::mutex mu_;
  std::string reply_;
  int calls_ = 0;
  std::string last_body_;
  // Declared last, so the server is built after, and destroyed before, the members its handler
  // uses.
  testenv::LocalHttpServer server_;
};

webs::Request makeRequest(const std::string& target) {
  webs::Request req;
  req.method = "GET";
  req.target = target;
  // Without a '?', find gives npos and the whole target becomes the path.
  req.path = target.substr(0, target.find('?'));
  return req;
}

class RouteHook : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One log file serves the whole suite, so logText also returns entries from earlier tests.
    log_dir_ = new testenv::TempDir();
    utils::LogToFile(*log_dir_ / "hook.log");
  }
  static std::string logText() {
    utils::LogFlush();
    return testenv::ReadFile(*log_dir_ / "hook.log");
  }

  void SetUp() override {
    // Clears any gate and starts from expiry "0", so a renewal is due unless a test says
    // otherwise.
    httpweb::SetSessionGate(nullptr);
    resetSession(Json("0"));
  }
  void TearDown() override { httpweb::SetSessionGate(nullptr); }

  // A null expiry leaves the key absent. An empty connect_url means this fixture's server. The
  // consumer key holds & and = to test form encoding.
  void resetSession(const Json& expiry, const std::string& connect_url = "") {
    site().Reset();
    site().SetMany({{"site_connect_url", connect_url.empty() ? account_.base() : connect_url},
                    {"appid", "A"},
                    {"openid", "O"},
                    {"oauth_consumer_key", "K&="},
                    {"oauth_api_ticket", "old"}});
    if (!expiry.is_null()) site().Set("oauth_expires_time", expiry);
  }

  static testenv::TempDir* log_dir_;
  AccountServer account_;
};

testenv::TempDir* RouteHook::log_dir_ = nullptr;

TEST_F(RouteHook, RenewsWhenTheExpiryHasPassed) {
  const auto now = static_cast<int64_t>(std::time(nullptr));
  const std::string future = std::to_string(now + 3600);
  const std::string fresh = R"({"api_ticket":"T1","expires_time":)" + future + "}";

  struct Case {
    std::string label;
    Json expiry;  // null: absent
    std::string target;
    std::string reply;
    bool asks;
    std::string ticket_after;
    std::string expiry_after;
  };
  // Renewal happens for an absent, empty, non-numeric, zero, current or past expiry. It is skipped
  // for a future expiry or a path under /static/; static/ in the query alone still renews. A
  // non-JSON reply keeps the old values. JSON without api_ticket, including a non-object, empties
  // both. A numeric ticket is stored as text.
  const std::vector<Case> cases = {
      {"absent expiry", Json(), "/home", fresh, true, "T1", future},
      {"empty expiry", Json(""), "/home", fresh, true, "T1", future},
      {"non-numeric expiry", Json("soon"), "/home", fresh, true, "T1", future},
      {"expiry 0", Json("0"), "/home", fresh, true, "T1", future},
      {"expiry equal to now", Json(std::to_string(now)), "/user", fresh, true, "T1", future},
      {"expiry in the past", Json(std::to_string(now - 5)), "/user", fresh, true, "T1", future},
      {"future expiry", Json(future), "/home", R"({"api_ticket":"T9"})", false, "old", future},
      {"static file", Json("0"), "/static/js/app.js", fresh, false, "old", "0"},
      {"static/ in the query", Json("0"), "/home?x=static/", fresh, false, "old", "0"},
      {"not JSON keeps old values", Json("0"), "/home", "<html>busy</html>", true, "old", "0"},
      {"JSON without ticket empties both", Json("0"), "/home", R"({"errcode":"40001"})", true, "",
       ""},
      {"JSON that is not an object", Json("0"), "/home", "[1,2]", true, "", ""},
      {"numeric ticket and text expiry", Json("0"), "/home",
       R"({"api_ticket":12345,"expires_time":"1800000000"})", true, "12345", "1800000000"},
  };
  for (const auto& c : cases) {
    resetSession(c.expiry);
    account_.SetReply(c.reply);
    const int calls_before = account_.calls();
    webs::Response res;
    // The hook returns true in every row, letting the request go on.
    EXPECT_TRUE(httpweb::httpRouteHandleUrl(makeRequest(c.target), res)) << c.label;
    EXPECT_EQ(account_.calls() - calls_before, c.asks ? 1 : 0) << c.label;
    EXPECT_EQ(site().GetText("oauth_api_ticket"), c.ticket_after) << c.label;
    EXPECT_EQ(site().GetText("oauth_expires_time"), c.expiry_after) << c.label;
    EXPECT_EQ(res.body, "") << c.label << ": the hook writes no answer";
  }
}

TEST_F(RouteHook, SendsTheSessionValuesAsAForm) {
  account_.SetReply(R"({"api_ticket":"T1","expires_time":1})");
  webs::Response res;
  ASSERT_TRUE(httpweb::httpRouteHandleUrl(makeRequest("/home"), res));
  // Field order is appid, openid, oauth_consumer_key, and "K&=" is percent-encoded as K%26%3D.
  EXPECT_EQ(account_.lastBody(), "appid=A&openid=O&oauth_consumer_key=K%26%3D");
}

TEST_F(RouteHook, LogsTheOutcomeOfARenewal) {
  // The first renewal fails and should log the reply text. The second succeeds and should log the
  // renewal message, never the ticket itself.
  account_.SetReply("<html>busy</html>");
  webs::Response res;
  ASSERT_TRUE(httpweb::httpRouteHandleUrl(makeRequest("/home?case=failed"), res));
  account_.SetReply(R"({"api_ticket":"T1","expires_time":1})");
  ASSERT_TRUE(httpweb::httpRouteHandleUrl(makeRequest("/home?case=renewed"), res));

  const std::string log = logText();
  EXPECT_NE(log.find("current Request Path /home?case=failed"), std::string::npos) << log;
  EXPECT_NE(log.find("获取临时票据失败:<html>busy</html> , 请重新登录授权"), std::string::npos)
      << log;
  EXPECT_NE(log.find("重新生成api_ticket票据"), std::string::npos) << log;
  EXPECT_EQ(log.find("T1"), std::string::npos) << "the ticket itself is never logged";
}

TEST_F(RouteHook, UnreachableAccountServerKeepsTheOldValues) {
  // Nothing is expected to answer on this port. The failed connection keeps the old values, and
  // the hook still returns true.
  const int closed_port = testenv::FreePort();
  resetSession(Json("0"), "http://127.0.0.1:" + std::to_string(closed_port) + "/account/");
  webs::Response res;
  EXPECT_TRUE(httpweb::httpRouteHandleUrl(makeRequest("/home"), res));
  EXPECT_EQ(site().GetText("oauth_api_ticket"), "old");
  EXPECT_EQ(site().GetText("oauth_expires_time"), "0");
}

TEST_F(RouteHook, LogLineHidesSecretQueryValues) {
  webs::Response res;
  // A far-future expiry avoids renewal, so only the log line is checked. The values of password,
  // vkey and api_ticket become ***.
  resetSession(Json("9999999999"));
  ASSERT_TRUE(httpweb::httpRouteHandleUrl(
      makeRequest("/login?username=bob&password=hunter2&vkey=V1&api_ticket=AT&x=1"), res));
  const std::string log = logText();
  EXPECT_NE(log.find("current Request Path "
                     "/login?username=bob&password=***&vkey=***&api_ticket=***&x=1"),
            std::string::npos)
      << log;
  for (const char* secret : {"hunter2", "V1", "=AT"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

TEST(RedactRequestURI, Table) {
  // Only exact names are masked: password, vkey, api_ticket, oauth_consumer_key and access_token,
  // with names compared after percent-decoding. A name without '=' is left alone, while an empty
  // value still becomes ***. Longer names such as mypassword are not masked, and empty pairs from
  // && survive.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/home", "/home"},
      {"/home?", "/home?"},
      {"/login?password=p", "/login?password=***"},
      {"/auth?appid=A&openid=O&oauth_consumer_key=K",
       "/auth?appid=A&openid=O&oauth_consumer_key=***"},
      {"/x?access_token=t&token=u", "/x?access_token=***&token=u"},
      {"/x?pass%77ord=p", "/x?pass%77ord=***"},  // the name counts decoded
      {"/x?password", "/x?password"},
      {"/x?a=1&&password=&b=2", "/x?a=1&&password=***&b=2"},
      {"/x?mypassword=p&vkeys=v", "/x?mypassword=p&vkeys=v"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(httpweb::RedactRequestURI(in), out) << in;
}

TEST(ParseExpiry, Table) {
  // Accepts one optional sign followed by digits only. Blanks, decimals, exponents, a doubled
  // sign, or a value too large for int64 all yield 0.
  const std::vector<std::pair<std::string, int64_t>> cases = {
      {"", 0},
      {"0", 0},
      {"1700000000", 1700000000},
      {"+5", 5},
      {"-5", -5},
      {" 5", 0},
      {"5 ", 0},
      {"1.5", 0},
      {"abc", 0},
      {"+-5", 0},
      {"99999999999999999999", 0},
      {"1e9", 0},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(httpweb::ParseExpiry(in), out) << in;
}

// The gate is asked first, with the pattern the mux matched; a refusal ends
// the request before any renewal.
bool refuseApi(const webs::Request&, webs::Response& res, std::string_view pattern) {
  // Refuses only the /api/ pattern, writing its own 403 answer.
  if (pattern == "/api/") {
    res.status = 403;
    res.body = "refused";
    return false;
  }
  return true;
}

TEST_F(RouteHook, GateRefusesBeforeRenewal) {
  httpweb::SetSessionGate(refuseApi);
  account_.SetReply(R"({"api_ticket":"T1","expires_time":1})");
  // The mux calls the hook through handleUrlMiddleware, and Handle returns an empty string when a
  // route registers.
  webs::ServeMux mux;
  mux.Route = httpweb::httpRouteHandleUrl;
  mux.Use(mux.handleUrlMiddleware());
  std::atomic<int> handled{0};
  for (const char* pattern : {"/api/", "/home"}) {
    ASSERT_EQ(mux.Handle(pattern, [&](const webs::Request&, webs::Response&) { ++handled; }), "");
  }

  webs::Response refused;
  // The refused request reaches neither the account server nor the handler.
  mux.ServeHTTP(makeRequest("/api/client/list"), refused);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "refused");
  EXPECT_EQ(account_.calls(), 0);
  EXPECT_EQ(handled.load(), 0);

  webs::Response passed;
  // Expiry "0" makes the passed request renew once before its handler runs.
  mux.ServeHTTP(makeRequest("/home"), passed);
  EXPECT_EQ(account_.calls(), 1);
  EXPECT_EQ(handled.load(), 1);
}

}  // namespace
