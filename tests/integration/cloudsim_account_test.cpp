// The stand-in's account server over HTTP: the console's sign-in requests,
// API tickets, the registration and password-recovery dialogs, and the
// account page.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/cloudsim_process.h"

namespace {

using Json = nlohmann::json;
using testenv::CloudsimProcess;

// Passing nullptr and false makes a malformed body yield a discarded value instead of throwing, so
// callers can check is_object or contains rather than crash the test.
Json parse(const std::string& text) {
  return Json::parse(text, nullptr, false);
}

// The query of a Location header as ordered pairs.
testenv::FormPairs queryOf(const std::string& location) {
  size_t q = location.find('?');
  return testenv::ParseFormPairs(q == std::string::npos ? "" : location.substr(q + 1));
}

// One simulator process is shared by the whole suite, started once and deleted after the last
// test.
class CloudsimAccountTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sim_ = new CloudsimProcess(); }
  static void TearDownTestSuite() { delete sim_; }
  // Tests here add accounts, change passwords and move balances, so each one first asserts that
  // the process started and that Reset succeeds.
  void SetUp() override {
    ASSERT_TRUE(sim_->ok()) << sim_->error();
    ASSERT_TRUE(sim_->Reset());
  }
  static CloudsimProcess* sim_;
};
CloudsimProcess* CloudsimAccountTest::sim_ = nullptr;

TEST_F(CloudsimAccountTest, SignInTicketAndUserInformation) {
  CloudsimProcess::Session session;
  ASSERT_TRUE(sim_->SignIn("demo", CloudsimProcess::kDemoPassword, &session));
  Json ticket = parse(
      sim_->Post("account/oauth/ticket", "appid=" + session.appid + "&openid=" + session.openid +
                                             "&oauth_consumer_key=" + session.consumer_key)
          .body);
  // The ticket is requested with all three session values returned by sign-in, and it is then used
  // on its own to fetch the user record.
  ASSERT_TRUE(ticket.contains("api_ticket"));
  EXPECT_GT(ticket["expires_time"].get<int64_t>(), 1600000000);
  Json info = parse(sim_->Post("account/oauth/ticket/getUserInfo",
                               "appid=" + session.appid +
                                   "&api_ticket=" + ticket["api_ticket"].get<std::string>())
                        .body);
  EXPECT_EQ(info["errcode"], "200");
  EXPECT_EQ(info["username"], "demo");
  EXPECT_EQ(info["amount"], "100.00");
  for (const char* member : {"userid", "nickname", "mobile", "email", "errmsg"})
    EXPECT_TRUE(info.contains(member)) << member;
}

// Each case is a request the server must refuse, but refusals still come back as HTTP 200 with a
// JSON object, like the console expects.
TEST_F(CloudsimAccountTest, RefusalsCarryErrcodeAndErrmsg) {
  struct Case {
    const char* label;
    const char* path;
    const char* body;
  } cases[] = {
      {"wrong password", "account/oauth/Token/password",
       "grant_type=password&client_id=100000000000000001&username=demo&password=nope&scope=get_"
       "user_info"},
      {"unknown token", "account/oauth/me", "access_token=abc"},
      {"unknown session", "account/oauth/ticket",
       "appid=100000000000000001&openid=x&oauth_consumer_key=y"},
      {"bad ticket", "account/oauth/ticket/getUserInfo", "appid=100000000000000001&api_ticket=zz"},
      {"garbage body", "account/oauth/Token/password", "%%%&&&==\xff\xfe"},
  };
  for (const auto& c : cases) {
    auto reply = sim_->Post(c.path, c.body);
    EXPECT_EQ(reply.status, 200) << c.label;
    Json body = parse(reply.body);
    ASSERT_TRUE(body.is_object()) << c.label;
    // Comparing the dumped value accepts a missing errcode, which dumps as null, and a numeric
    // 200, which dumps without quotes; only the string "200" fails.
    EXPECT_NE(body.value("errcode", Json()).dump(), "\"200\"") << c.label;
    EXPECT_FALSE(body.value("errmsg", "").empty()) << c.label;
  }
}

TEST_F(CloudsimAccountTest, RegistrationDialogRedirectsWithTheSessionValues) {
  std::string dialog =
      "account/oauth/authorize?response_type=code&client_id=100000000000000001&redirect_uri=http://"
      "127.0.0.1:19779/login&scope=get_reguser_info&state=message";
  // The GET shows the registration form, and posting to the same address with the same query
  // submits it.
  auto page = sim_->Get(dialog);
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<form method=\"post\""), std::string::npos);
  EXPECT_NE(page.body.find("name=\"mobile\""), std::string::npos);

  // A three-character password must be refused with the length message before any account is
  // created.
  auto refused =
      sim_->Post(dialog, "username=fresh_user&password=abc&password2=abc&mobile=13700000000");
  EXPECT_EQ(refused.status, 200);
  EXPECT_NE(refused.body.find("密码长度须为6-32个字符"), std::string::npos);

  auto done = sim_->Post(dialog,
                         "username=fresh_user&password=pa%26ss%3Dword&password2=pa%26ss%3Dword&"
                         "mobile=13700000000&email=fresh%40example.com");
  ASSERT_EQ(done.status, 302) << done.body;
  std::string location = done.headers["Location"];
  // rfind with position 0 only matches at the start, so this checks that the redirect goes to the
  // redirect_uri given in the dialog query.
  EXPECT_EQ(location.rfind("http://127.0.0.1:19779/login?", 0), 0u) << location;
  auto query = queryOf(location);
  // The redirect query carries the same three values as a sign-in, so the new account can get a
  // ticket right away without signing in.
  CloudsimProcess::Session session{testenv::FormValue(query, "appid"),
                                   testenv::FormValue(query, "openid"),
                                   testenv::FormValue(query, "oauth_consumer_key")};
  EXPECT_EQ(session.appid, CloudsimProcess::kClientId);
  ASSERT_FALSE(session.openid.empty());
  std::string ticket = sim_->Ticket(session);
  ASSERT_FALSE(ticket.empty());
  Json info = parse(sim_->Post("account/oauth/ticket/getUserInfo",
                               "appid=" + session.appid + "&api_ticket=" + ticket)
                        .body);
  EXPECT_EQ(info["username"], "fresh_user");
  // A new account starts with a zero balance, unlike the seeded demo account's 100.00.
  EXPECT_EQ(info["amount"], "0.00");
  // The new account signs in with its password, special characters and all.
  CloudsimProcess::Session again;
  EXPECT_TRUE(sim_->SignIn("fresh_user", "pa&ss=word", &again));
  // The same name cannot be registered twice.
  auto twice = sim_->Post(dialog, "username=fresh_user&password=secret1&mobile=13700000001");
  EXPECT_NE(twice.body.find("该用户名已被注册"), std::string::npos);
}

TEST_F(CloudsimAccountTest, PasswordRecoveryNeedsTheMobileOrEmail) {
  std::string dialog =
      "account/oauth/authorize?response_type=code&client_id=100000000000000001&redirect_uri=http://"
      "localhost:8080/login&scope=user_password_find&state=message";
  // The contact is a mobile that does not belong to newbie, so the page shows the mismatch message
  // and the password must stay unchanged.
  auto wrong = sim_->Post(dialog, "username=newbie&contact=13000000000&password=newpass1");
  EXPECT_NE(wrong.body.find("用户名与手机号或邮箱不匹配"), std::string::npos);
  auto done =
      sim_->Post(dialog, "username=newbie&contact=newbie%40velmora.example&password=newpass1");
  ASSERT_EQ(done.status, 302);
  EXPECT_FALSE(testenv::FormValue(queryOf(done.headers["Location"]), "oauth_consumer_key").empty());
  CloudsimProcess::Session session;
  // After recovery the old demo password must fail and the new one must work.
  EXPECT_FALSE(sim_->SignIn("newbie", CloudsimProcess::kDemoPassword, &session));
  EXPECT_TRUE(sim_->SignIn("newbie", "newpass1", &session));
}

// Every case must get a 400 with no form, so no dialog page is shown for a redirect or client the
// server does not accept.
TEST_F(CloudsimAccountTest, DialogRefusesForeignRedirectsAndClients) {
  struct Case {
    const char* label;
    const char* query;
  } cases[] = {
      {"other host",
       "response_type=code&client_id=100000000000000001&redirect_uri=http://evil.example/"
       "login&scope=get_reguser_info"},
      {"look-alike host",
       "response_type=code&client_id=100000000000000001&redirect_uri=http://127.0.0.1.evil.example/"
       "login&scope=get_reguser_info"},
      {"script",
       "response_type=code&client_id=100000000000000001&redirect_uri=javascript:alert(1)&scope=get_"
       "reguser_info"},
      {"client",
       "response_type=code&client_id=1&redirect_uri=http://127.0.0.1:1/"
       "login&scope=get_reguser_info"},
      {"scope",
       "response_type=code&client_id=100000000000000001&redirect_uri=http://127.0.0.1:1/"
       "login&scope=all"},
  };
  for (const auto& c : cases) {
    auto reply = sim_->Get(std::string("account/oauth/authorize?") + c.query);
    EXPECT_EQ(reply.status, 400) << c.label;
    EXPECT_EQ(reply.body.find("<form"), std::string::npos) << c.label;
  }
}

TEST_F(CloudsimAccountTest, AccountPageShowsTheSignedInUser) {
  CloudsimProcess::Session session;
  ASSERT_TRUE(sim_->SignIn("demo", CloudsimProcess::kDemoPassword, &session));
  auto page =
      sim_->Get("account/home/account?appid=" + session.appid + "&openid=" + session.openid +
                "&oauth_consumer_key=" + session.consumer_key);
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("13800000000"), std::string::npos);
  EXPECT_NE(page.body.find("专业版"), std::string::npos);
  // A forged consumer key with a real appid and openid must not show the user's mobile and must
  // show the expired-login text instead.
  auto stranger = sim_->Get("account/home/account?appid=" + session.appid +
                            "&openid=" + session.openid + "&oauth_consumer_key=forged");
  EXPECT_EQ(stranger.body.find("13800000000"), std::string::npos);
  EXPECT_NE(stranger.body.find("登录已失效"), std::string::npos);
}

}  // namespace
