// Rules of the vendor stand-in's account model: tickets, ownership, plan
// limits, tunnel checks, orders and wallet payments, top-ups and the state
// file round trip. The stand-in is a program, not a library, so its model
// sources are compiled into this test directly.
#include <gtest/gtest.h>

#include "../../tools/cloudsim/catalog.cpp"
#include "../../tools/cloudsim/digest.cpp"
#include "../../tools/cloudsim/form.cpp"
#include "../../tools/cloudsim/model.cpp"
#include "../../tools/cloudsim/model_fields.cpp"
#include "../../tools/cloudsim/model_instances.cpp"
#include "../../tools/cloudsim/model_orders.cpp"
#include "../../tools/cloudsim/model_topups.cpp"
#include "../../tools/cloudsim/model_tunnels.cpp"
#include "../../tools/cloudsim/model_users.cpp"
#include "../../tools/cloudsim/seed.cpp"

namespace cloudsim {
namespace {

// The one client id the model accepts; 100000000000000002 serves as a foreign app.
constexpr const char* kClient = "100000000000000001";

// Each test gets a fresh Model, seeded with the demo data, and a clock the test controls.
class ModelTest : public ::testing::Test {
 protected:
  // The clock lambda reads now_ on every call, so a test changes the model's time just by
  // assigning now_. now_ is declared before model_, so it already holds 1700000000 when the model
  // is built.
  ModelTest() : model_(options(), [this] { return now_; }) {}

  static Model::Options options() {
    Model::Options o;
    o.client_id = kClient;
    // A ticket issued at now_ expires at now_ + 600, as TicketWorksUntilItsExpiryAndOnlyForItsApp
    // checks.
    o.ticket_lifetime = 600;
    o.work_projectid = "0123456789abcdef0123456789abcdef";
    return o;
  }

  // Signs in as the console does; returns the API ticket's user id.
  struct Signed {
    std::string openid, key, ticket;
    int64_t userid = 0;
  };
  // Follows the console's sign-in chain. The password grant gives an access token, Me turns it
  // into an openid, OpenSession gives the consumer key and IssueTicket the API ticket.
  // Authenticate with that ticket then yields the user id. EXPECT rather than ASSERT lets the test
  // go on; a failed step leaves later fields empty and userid 0.
  Signed signIn(const std::string& name) {
    Signed s;
    Outcome grant = model_.PasswordGrant({{"grant_type", "password"},
                                          {"client_id", kClient},
                                          {"username", name},
                                          {"password", "velmora-demo"},
                                          {"scope", "get_user_info"}});
    EXPECT_TRUE(grant.ok()) << grant.error;
    std::string token = grant.body.value("access_token", "");
    s.openid = model_.Me({{"access_token", token}}).body.value("openid", "");
    Outcome session = model_.OpenSession(
        {{"access_token", token}, {"oauth_consumer_key", kClient}, {"openid", s.openid}});
    s.key = session.body.value("oauth_consumer_key", "");
    Outcome ticket = model_.IssueTicket(
        {{"appid", kClient}, {"openid", s.openid}, {"oauth_consumer_key", s.key}});
    s.ticket = ticket.body.value("api_ticket", "");
    Outcome auth = model_.Authenticate("api-ticket", kClient, s.ticket);
    EXPECT_TRUE(auth.ok()) << auth.error;
    // userid is read only after a successful Authenticate; otherwise it keeps 0.
    if (auth.ok()) s.userid = auth.body["data"]["userid"].get<int64_t>();
    return s;
  }

  // The first row of page 1 of the user's instance list, used as the instance the tests act on.
  Json firstInstance(int64_t userid) {
    return model_.ClientList(userid, {{"page", "1"}}).body["data"][0];
  }

  // Ids are numbers in the records but text in the request fields, so they are converted here.
  std::string idText(const Json& record) { return std::to_string(record["id"].get<int64_t>()); }

  // Creates and pays an order; returns the payment's error ("" on success).
  std::string buy(int64_t userid, const std::string& kind, const Fields& f) {
    // A refused order returns its error before any payment is tried. Otherwise the order's
    // out_trade_no is paid from the wallet.
    Outcome order = model_.CreateOrder(userid, kind, f);
    if (!order.ok()) return order.error;
    Outcome paid = model_.WalletPay(userid, {{"out_trade_no", order.body["out_trade_no"]}});
    return paid.error;
  }

  int64_t now_ = 1700000000;
  Model model_;
};

// Each case breaks one field of an otherwise valid grant. A wrong password and an unknown user
// both get code 40004 and the same message, so the reply does not tell which was wrong.
TEST_F(ModelTest, PasswordGrantRefusesEachWrongPart) {
  struct Case {
    const char* label;
    Fields fields;
    const char* code;
    const char* message;
  } cases[] = {
      {"grant type",
       {{"grant_type", "code"},
        {"client_id", kClient},
        {"username", "demo"},
        {"password", "velmora-demo"},
        {"scope", "get_user_info"}},
       "40001",
       "不支持的授权方式"},
      {"client id",
       {{"grant_type", "password"},
        {"client_id", "100000000000000002"},
        {"username", "demo"},
        {"password", "velmora-demo"},
        {"scope", "get_user_info"}},
       "40002",
       "应用不存在或未获授权"},
      {"scope",
       {{"grant_type", "password"},
        {"client_id", kClient},
        {"username", "demo"},
        {"password", "velmora-demo"},
        {"scope", "all"}},
       "40003",
       "授权范围无效"},
      {"password",
       {{"grant_type", "password"},
        {"client_id", kClient},
        {"username", "demo"},
        {"password", "velmora-dem"},
        {"scope", "get_user_info"}},
       "40004",
       "账号或者密码错误"},
      {"user",
       {{"grant_type", "password"},
        {"client_id", kClient},
        {"username", "nobody"},
        {"password", "velmora-demo"},
        {"scope", "get_user_info"}},
       "40004",
       "账号或者密码错误"},
  };
  for (const auto& c : cases) {
    Outcome outcome = model_.PasswordGrant(c.fields);
    EXPECT_EQ(outcome.code, c.code) << c.label;
    EXPECT_EQ(outcome.error, c.message) << c.label;
  }
}

// Only the OpenSession reply carries errcode, as the number 200; the grant and Me replies have
// none. Moving the clock 601 seconds makes Me refuse the token with code 40005.
TEST_F(ModelTest, SessionRepliesCarryErrcodeOnlyWhereTheConsoleExpectsIt) {
  Outcome grant = model_.PasswordGrant({{"grant_type", "password"},
                                        {"client_id", kClient},
                                        {"username", "demo"},
                                        {"password", "velmora-demo"},
                                        {"scope", "get_user_info"}});
  ASSERT_TRUE(grant.ok());
  EXPECT_FALSE(grant.body.contains("errcode"));
  Outcome me = model_.Me({{"access_token", grant.body["access_token"]}});
  EXPECT_FALSE(me.body.contains("errcode"));
  Outcome session = model_.OpenSession({{"access_token", grant.body["access_token"]},
                                        {"oauth_consumer_key", kClient},
                                        {"openid", me.body["openid"]}});
  EXPECT_EQ(session.body["errcode"], 200);
  // An access token stops working after its lifetime.
  now_ += 601;
  EXPECT_EQ(model_.Me({{"access_token", grant.body["access_token"]}}).code, "40005");
}

// Each case sets the clock, then authenticates the same ticket. It works one second before
// expires_time. It fails with code 401 at that very second, for another app id, or with a mode
// other than api-ticket.
TEST_F(ModelTest, TicketWorksUntilItsExpiryAndOnlyForItsApp) {
  Signed demo = signIn("demo");
  Outcome issued = model_.IssueTicket(
      {{"appid", kClient}, {"openid", demo.openid}, {"oauth_consumer_key", demo.key}});
  ASSERT_TRUE(issued.ok());
  int64_t expires = issued.body["expires_time"].get<int64_t>();
  EXPECT_EQ(expires, now_ + 600);
  std::string ticket = issued.body["api_ticket"];

  struct Case {
    const char* label;
    const char* mode;
    const char* appid;
    int64_t at;
    bool ok;
  } cases[] = {
      {"fresh", "api-ticket", kClient, expires - 1, true},
      {"expiry second", "api-ticket", kClient, expires, false},
      {"other app", "api-ticket", "100000000000000002", expires - 1, false},
      {"other mode", "sign", kClient, expires - 1, false},
  };
  for (const auto& c : cases) {
    now_ = c.at;
    Outcome auth = model_.Authenticate(c.mode, c.appid, ticket);
    EXPECT_EQ(auth.ok(), c.ok) << c.label;
    if (!c.ok) {
      EXPECT_EQ(auth.code, "401") << c.label;
      EXPECT_EQ(auth.error, "授权已失效，请重新登录授权") << c.label;
    }
  }
  // A session the server never opened gets no ticket.
  EXPECT_FALSE(
      model_
          .IssueTicket(
              {{"appid", kClient}, {"openid", demo.openid}, {"oauth_consumer_key", "forged"}})
          .ok());
}

TEST_F(ModelTest, TicketUserInfoGivesBalanceAsText) {
  Signed demo = signIn("demo");
  // errcode here is the text "200" and the balance a two-decimal string, while userid stays a
  // number.
  Outcome info = model_.TicketUserInfo({{"appid", kClient}, {"api_ticket", demo.ticket}});
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info.body["errcode"], "200");
  EXPECT_EQ(info.body["username"], "demo");
  EXPECT_EQ(info.body["amount"], "100.00");
  EXPECT_EQ(info.body["userid"], demo.userid);
}

// The new user tries every instance and tunnel operation on the demo user's ids. Each must fail
// with an error containing the same no-permission marker text.
TEST_F(ModelTest, AnotherUsersInstancesAndTunnelsAreOutOfReach) {
  Signed demo = signIn("demo");
  Signed newbie = signIn("newbie");
  Json inst = firstInstance(demo.userid);
  std::string sid = idText(inst);
  Json tunnel = model_.TunnelList(demo.userid, {{"sid", sid}}).body["data"][0];
  std::string tid = idText(tunnel);
  std::string type = tunnel["type"];
  int64_t u = newbie.userid;
  // Each Outcome is computed while the array is built, in listed order, so the refused delete runs
  // before later cases look up the same instance and tunnel.
  struct Case {
    const char* label;
    Outcome outcome;
  } cases[] = {
      {"client info", model_.ClientInfo(u, {{"clientid", sid}})},
      {"edit client", model_.EditClient(u, {{"clientid", sid}, {"vkey", "abcdefghijklmnop1234"}})},
      {"delete client", model_.DelClient(u, {{"clientid", sid + ","}})},
      {"stop client", model_.StopClient(u, {{"clientid", sid}, {"status", "0"}})},
      {"tunnel list", model_.TunnelList(u, {{"sid", sid}})},
      {"tunnel info", model_.TunnelInfo(u, {{"sid", sid}, {"id", tid}, {"type", type}})},
      {"edit tunnel",
       model_.EditTunnel(u,
                         {{"sid", sid}, {"id", tid}, {"type", type}, {"target", "10.0.0.1:80"}})},
      {"delete tunnel", model_.DelTunnel(u, {{"id", tid}, {"type", type}})},
      {"stop tunnel",
       model_.StopTunnel(u, {{"sid", sid}, {"id", tid}, {"type", type}, {"status", "0"}})},
      {"add tunnel",
       model_.AddTunnel(u, {{"sid", sid}, {"type", "tcp"}, {"target", "10.0.0.1:22"}})},
      {"quantity order", model_.CreateOrder(u, "tunnel_quantity", {{"sid", sid}})},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(c.outcome.ok()) << c.label;
    EXPECT_NE(c.outcome.error.find("无权操作"), std::string::npos)
        << c.label << ": " << c.outcome.error;
  }
  // Nothing changed for the owner.
  EXPECT_TRUE(model_.TunnelInfo(demo.userid, {{"sid", sid}, {"id", tid}, {"type", type}}).ok());
  // A list of ids with one foreign id deletes nothing.
  Signed demo_again = demo;
  // sid + "," is the comma-ended id list DelClient takes. The owner's instance count must stay at
  // the seeded 2.
  EXPECT_FALSE(model_.DelClient(newbie.userid, {{"clientid", sid + ","}}).ok());
  EXPECT_EQ(model_.ClientList(demo_again.userid, {}).body["total"], 2);
}

TEST_F(ModelTest, InstanceCountStopsAtThePlanAndBoughtInstancesRaiseIt) {
  Signed demo = signIn("demo");
  // The professional plan includes five instances; the seed has two.
  for (int i = 0; i < 3; ++i) {
    Outcome added = model_.AddClient(
        demo.userid, {{"serverid", "1"}, {"vkey", "vkeyvkeyvkeyvkey000" + std::to_string(i)}});
    ASSERT_TRUE(added.ok()) << added.error;
  }
  // The sixth instance is refused with the limit message.
  Outcome refused =
      model_.AddClient(demo.userid, {{"serverid", "1"}, {"vkey", "vkeyvkeyvkeyvkey0009"}});
  EXPECT_EQ(refused.error, "实例数已达上限，请先购买实例数");

  std::string authid =
      std::to_string(model_.UserAuthInfo(demo.userid).body["data"]["authid"].get<int64_t>());
  // Buying one extra instance raises client_number from 5 to 6, and the key refused above is then
  // accepted.
  EXPECT_EQ(buy(demo.userid, "client_count", {{"authid", authid}, {"number", "1"}}), "");
  EXPECT_EQ(model_.UserAuthInfo(demo.userid).body["data"]["client_number"], 6);
  EXPECT_TRUE(
      model_.AddClient(demo.userid, {{"serverid", "1"}, {"vkey", "vkeyvkeyvkeyvkey0009"}}).ok());
}

// Each case carries one bad field next to valid ones. The bad fields are an area id 99 that does
// not exist, a three-character key, the key of an existing instance, a user name with a blank, a
// five-character password, an unknown compress value and a 51-character remark.
TEST_F(ModelTest, InstanceFormChecks) {
  Signed demo = signIn("demo");
  std::string taken = firstInstance(demo.userid)["vkey"];
  struct Case {
    const char* label;
    Fields fields;
    const char* error;
  } cases[] = {
      {"no area", {{"serverid", "99"}, {"vkey", "abcdefghijklmnop"}}, "请选择可用区域"},
      {"short key", {{"serverid", "1"}, {"vkey", "abc"}}, "连接密匙须为16-64位字母或数字"},
      {"taken key", {{"serverid", "1"}, {"vkey", taken}}, "连接密匙已被使用，请重新生成"},
      {"auth name",
       {{"serverid", "1"}, {"vkey", "abcdefghijklmnop"}, {"auth_username", "a b"}},
       "认证用户名须为4-25位字母或数字"},
      {"auth password",
       {{"serverid", "1"}, {"vkey", "abcdefghijklmnop"}, {"auth_password", "12345"}},
       "认证密码须为6-32位字母或数字"},
      {"compress",
       {{"serverid", "1"}, {"vkey", "abcdefghijklmnop"}, {"compress", "yes"}},
       "压缩传输参数无效"},
      {"remark",
       {{"serverid", "1"}, {"vkey", "abcdefghijklmnop"}, {"describe", std::string(51, 'x')}},
       "备注不能超过50个字符"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(model_.AddClient(demo.userid, c.fields).error, c.error) << c.label;
}

TEST_F(ModelTest, TunnelChecks) {
  Signed demo = signIn("demo");
  Json inst = firstInstance(demo.userid);  // area 1: hk.velmora.example, hk2.velmora.example
  std::string sid = idText(inst);
  std::string eleven;
  for (int i = 1; i <= 11; ++i) eleven += "10.0.0." + std::to_string(i) + ":80\n";
  std::string ten = eleven.substr(eleven.find('\n') + 1);
  // Cases run in order, and the successful ones really add tunnels. After "domain" takes host
  // webweb1 on the area's second domain, the last case shows the same host is still free on the
  // other domain. A target of only blank lines counts as no target.
  struct Case {
    const char* label;
    Fields fields;
    const char* error;  // "" for success
  } cases[] = {
      {"ten targets", {{"sid", sid}, {"type", "tcp"}, {"target", ten}}, ""},
      {"eleven targets",
       {{"sid", sid}, {"type", "tcp"}, {"target", eleven}},
       "内网目标最多填写10个"},
      {"no target", {{"sid", sid}, {"type", "tcp"}, {"target", "\n \n"}}, "内网目标不能为空"},
      {"bad port",
       {{"sid", sid}, {"type", "udp"}, {"target", "10.0.0.1:70000"}},
       "内网目标格式错误，应为 ip:端口，例如 192.168.1.10:80"},
      {"no port",
       {{"sid", sid}, {"type", "udp"}, {"target", "10.0.0.1"}},
       "内网目标格式错误，应为 ip:端口，例如 192.168.1.10:80"},
      {"unknown type", {{"sid", sid}, {"type", "ftp"}, {"target", "10.0.0.1:21"}}, "映射类型无效"},
      {"host taken",
       {{"sid", sid},
        {"type", "domain"},
        {"host", "DemoNas"},
        {"domain", "hk.velmora.example"},
        {"target", "10.0.0.1:80"}},
       "该主机头已被占用，请更换"},
      {"short host",
       {{"sid", sid},
        {"type", "domain"},
        {"host", "web"},
        {"domain", "hk.velmora.example"},
        {"target", "10.0.0.1:80"}},
       "主机头须为6-32位字母或数字"},
      {"other area domain",
       {{"sid", sid},
        {"type", "domain"},
        {"host", "webweb1"},
        {"domain", "sh.velmora.example"},
        {"target", "10.0.0.1:80"}},
       "请选择该区域可用的域名"},
      {"lan protocol",
       {{"sid", sid},
        {"type", "domain"},
        {"host", "webweb1"},
        {"domain", "hk2.velmora.example"},
        {"lan_protocol", "ftp"},
        {"target", "10.0.0.1:80"}},
       "内网模式无效，请选择 HTTP 或 HTTPS"},
      {"domain",
       {{"sid", sid},
        {"type", "domain"},
        {"host", "webweb1"},
        {"domain", "hk2.velmora.example"},
        {"lan_protocol", "https"},
        {"target", "10.0.0.1:443"}},
       ""},
      {"same host other domain",
       {{"sid", sid},
        {"type", "domain"},
        {"host", "webweb1"},
        {"domain", "hk.velmora.example"},
        {"target", "10.0.0.1:80"}},
       ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(model_.AddTunnel(demo.userid, c.fields).error, c.error) << c.label;

  // Targets are split on CR and LF with blank lines dropped, so "a.b:1\r\n\r\nc.d:2\n" becomes two
  // entries. The model also assigns a port above 0.
  Json added = model_
                   .AddTunnel(demo.userid,
                              {{"sid", sid}, {"type", "tcp"}, {"target", "a.b:1\r\n\r\nc.d:2\n"}})
                   .body["data"];
  EXPECT_EQ(added["target"], Json::array({"a.b:1", "c.d:2"}));
  EXPECT_GT(added["port"].get<int>(), 0);
}

TEST_F(ModelTest, TunnelCountsStopAtTheInstanceAllowance) {
  Signed newbie = signIn("newbie");
  // The entry plan: 5 tunnels per instance, no custom domains, no socks5.
  ASSERT_EQ(buy(newbie.userid, "add_vpc",
                {{"specid", "1"}, {"month_validity", "1"}, {"productid", "id-vpc"}}),
            "");
  ASSERT_TRUE(
      model_.AddClient(newbie.userid, {{"serverid", "3"}, {"vkey", "newbienewbienewbie01"}}).ok());
  // sid is the only instance the new user has: the one just added in area 3 after buying the entry
  // plan.
  std::string sid = idText(firstInstance(newbie.userid));
  EXPECT_EQ(model_
                .AddTunnel(newbie.userid,
                           {{"sid", sid}, {"type", "socks5"}, {"target", "127.0.0.1:1080"}})
                .error,
            "当前套餐不支持该映射类型，请升级套餐");
  EXPECT_EQ(
      model_
          .AddCustomDomain(newbie.userid,
                           {{"id", sid}, {"domain", "www.example.com"}, {"target", "10.0.0.1:80"}})
          .error,
      "当前套餐不支持自定义域名，请升级套餐");
  // Five udp tunnels fill the plan's allowance, so the sixth is refused.
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(
        model_.AddTunnel(newbie.userid, {{"sid", sid}, {"type", "udp"}, {"target", "10.0.0.1:53"}})
            .ok());
  EXPECT_EQ(
      model_.AddTunnel(newbie.userid, {{"sid", sid}, {"type", "udp"}, {"target", "10.0.0.1:53"}})
          .error,
      "映射数已达上限，请先购买映射数");
  // Area 3 has no plain web domains: its domain tunnels use the "all" list.
  std::string authid =
      std::to_string(model_.UserAuthInfo(newbie.userid).body["data"]["authid"].get<int64_t>());
  // Buying one tunnel and one custom domain for this instance lifts both limits by one. The domain
  // tunnel then fits, one custom domain is accepted, and a second is refused.
  ASSERT_EQ(buy(newbie.userid, "tunnel_quantity",
                {{"authid", authid}, {"sid", sid}, {"domain_number", "1"}, {"tunnel_number", "1"}}),
            "");
  EXPECT_TRUE(model_
                  .AddTunnel(newbie.userid, {{"sid", sid},
                                             {"type", "domain"},
                                             {"host", "newbie01"},
                                             {"domain", "us.velmora.example"},
                                             {"target", "10.0.0.1:80"}})
                  .ok());
  Outcome custom = model_.AddCustomDomain(
      newbie.userid, {{"id", sid}, {"domain", "WWW.Example.com"}, {"target", "10.0.0.1:80"}});
  ASSERT_TRUE(custom.ok()) << custom.error;
  EXPECT_EQ(custom.body["data"]["domain"], "www.example.com");
  EXPECT_EQ(custom.body["data"]["is_custom"], true);
  EXPECT_EQ(
      model_
          .AddCustomDomain(newbie.userid,
                           {{"id", sid}, {"domain", "blog.example.net"}, {"target", "10.0.0.1:80"}})
          .error,
      "自定义域名数已达上限，请先购买自定义域名数");
}

// Balances are two-decimal strings. The 99.00 order is refused and takes nothing. The entry plan
// for two months costs 19.80, leaving 0.20 of 20.00.
TEST_F(ModelTest, WalletPaymentTakesTheOrderAmountOnceAndOnlyWithEnoughBalance) {
  Signed newbie = signIn("newbie");  // balance 20.00
  // Reads the balance afresh through the user's ticket each time.
  auto balance = [&] {
    return model_.TicketUserInfo({{"appid", kClient}, {"api_ticket", newbie.ticket}})
        .body["amount"];
  };
  Outcome dear =
      model_.CreateOrder(newbie.userid, "add_vpc",
                         {{"specid", "3"}, {"month_validity", "1"}, {"productid", "id-vpc"}});
  ASSERT_TRUE(dear.ok());
  EXPECT_EQ(dear.body["total_amount"], "99.00");
  EXPECT_EQ(model_.WalletPay(newbie.userid, {{"out_trade_no", dear.body["out_trade_no"]}}).error,
            "账户余额不足，请先充值");
  EXPECT_EQ(balance(), "20.00");

  Outcome cheap =
      model_.CreateOrder(newbie.userid, "add_vpc",
                         {{"specid", "1"}, {"month_validity", "2"}, {"productid", "id-vpc"}});
  ASSERT_TRUE(cheap.ok());
  EXPECT_EQ(cheap.body["total_amount"], "19.80");
  Fields pay = {{"out_trade_no", cheap.body["out_trade_no"]}};
  EXPECT_TRUE(model_.WalletPay(newbie.userid, pay).ok());
  EXPECT_EQ(balance(), "0.20");
  // Paying the same order twice is refused, and the balance does not move.
  EXPECT_EQ(model_.WalletPay(newbie.userid, pay).error, "订单已支付，请勿重复支付");
  EXPECT_EQ(balance(), "0.20");
  // The first order no longer applies: the user has a plan now.
  EXPECT_EQ(model_.WalletPay(newbie.userid, {{"out_trade_no", dear.body["out_trade_no"]}}).error,
            "您已订阅套餐，请使用续费或升级");
  // Someone else's order is not found.
  Signed demo = signIn("demo");
  // Orders are looked up per user, so demo paying the new user's order gets the not-found message
  // rather than a payment.
  EXPECT_EQ(model_.WalletPay(demo.userid, pay).error, "订单不存在");
}

// Demo already holds plan 3 with instances, so each case checks one refusal. The last, a
// twelve-month renewal, is the only order that must be accepted. CreateOrder only creates orders,
// so nothing here is paid.
TEST_F(ModelTest, OrderRules) {
  Signed demo = signIn("demo");
  std::string authid =
      std::to_string(model_.UserAuthInfo(demo.userid).body["data"]["authid"].get<int64_t>());
  std::string sid = idText(firstInstance(demo.userid));
  struct Case {
    const char* label;
    const char* kind;
    Fields fields;
    const char* error;
  } cases[] = {
      {"second plan",
       "add_vpc",
       {{"specid", "1"}, {"month_validity", "1"}, {"productid", "id-vpc"}},
       "您已订阅套餐，请使用续费或升级"},
      {"plan months",
       "add_vpc",
       {{"specid", "1"}, {"month_validity", "7"}, {"productid", "id-vpc"}},
       "购买时长无效"},
      {"plan product",
       "add_vpc",
       {{"specid", "1"}, {"month_validity", "1"}, {"productid", "x"}},
       "产品不存在"},
      {"renew 24", "renew", {{"authid", authid}, {"yearid", "24"}}, "续费时长无效"},
      {"renew other", "renew", {{"authid", "1"}, {"yearid", "1"}}, "套餐不存在或无权操作"},
      {"upgrade with instances",
       "upgrade",
       {{"authid", authid}, {"specid", "2"}},
       "更变套餐前请先删除所有实例"},
      {"upgrade same",
       "upgrade",
       {{"authid", authid}, {"specid", "3"}},
       "已是当前套餐，请选择其他套餐"},
      {"nothing bought",
       "tunnel_quantity",
       {{"authid", authid}, {"sid", sid}, {"domain_number", "0"}, {"tunnel_number", "0"}},
       "请选择购买数量"},
      {"six tunnels",
       "tunnel_quantity",
       {{"authid", authid}, {"sid", sid}, {"domain_number", "0"}, {"tunnel_number", "6"}},
       "购买数量无效"},
      {"no instances", "client_count", {{"authid", authid}, {"number", "0"}}, "购买数量无效"},
      {"renew", "renew", {{"authid", authid}, {"yearid", "12"}}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(model_.CreateOrder(demo.userid, c.kind, c.fields).error, c.error) << c.label;
}

// Renewal opens only three days after purchase, so the clock moves 3 days and 1 second. One
// month's renewal is quoted at 9.9, matching the 19.80 two-month order in the wallet test.
TEST_F(ModelTest, RenewalWaitsThreeDaysAndExtendsTheValidity) {
  Signed newbie = signIn("newbie");
  ASSERT_EQ(buy(newbie.userid, "add_vpc",
                {{"specid", "1"}, {"month_validity", "1"}, {"productid", "id-vpc"}}),
            "");
  Json sub = model_.UserAuthInfo(newbie.userid).body["data"];
  std::string authid = std::to_string(sub["authid"].get<int64_t>());
  EXPECT_EQ(model_.CreateOrder(newbie.userid, "renew", {{"authid", authid}, {"yearid", "1"}}).error,
            "当前套餐从购买日起大于3天后即可续费");
  now_ += 3 * kSecondsPerDay + 1;
  Outcome config = model_.RenewConfig(newbie.userid, {{"authid", authid}});
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config.body["pay_data"]["total_price"], 9.9);
  EXPECT_EQ(buy(newbie.userid, "renew", {{"authid", authid}, {"yearid", "1"}}), "");
  std::string before = sub["validity_time"];
  std::string after = model_.UserAuthInfo(newbie.userid).body["data"]["validity_time"];
  // validity_time values are compared as text, so this relies on their format ordering like the
  // times they hold.
  EXPECT_GT(after, before);
}

TEST_F(ModelTest, UpgradeReplacesThePlanOnceInstancesAreGone) {
  Signed demo = signIn("demo");
  std::string authid =
      std::to_string(model_.UserAuthInfo(demo.userid).body["data"]["authid"].get<int64_t>());
  // UpgradeConfig lists two plans. The upgrade itself is accepted only after every instance is
  // deleted with one comma-ended id list.
  Outcome config = model_.UpgradeConfig(demo.userid, {{"authid", authid}});
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config.body["spec_list"].size(), 2u);
  std::string ids;
  Json rows = model_.ClientList(demo.userid, {}).body["data"];
  for (const auto& row : rows) ids += idText(row) + ",";
  ASSERT_TRUE(model_.DelClient(demo.userid, {{"clientid", ids}}).ok());
  EXPECT_EQ(buy(demo.userid, "upgrade", {{"authid", authid}, {"specid", "2"}}), "");
  Json sub = model_.UserAuthInfo(demo.userid).body["data"];
  EXPECT_EQ(sub["specid"], 2);
  // Spec 2 sets tunnel_number to 10 on the subscription.
  EXPECT_EQ(sub["tunnel_number"], 10);
  EXPECT_EQ(sub["spec_info"]["name"], "标准版");
}

TEST_F(ModelTest, TopUpCreditsTheBalanceOnce) {
  Signed demo = signIn("demo");
  Fields order = {{"out_trade_no", "2024705717010313031451234"},
                  {"total_amount", "12.5"},
                  {"request_from_url", "http://127.0.0.1:19780/"},
                  {"subject", "软件服务费"},
                  {"buyer_user", std::to_string(demo.userid) + ",demo"},
                  {"notify_url", "http://127.0.0.1:19780/api/v1/Notify/alipayNotify"}};
  // The top-up uses a 25-digit trade number and is answered with its own self_trade_no. It is
  // credited only once: 100.00 becomes 112.50 even after two completions.
  Outcome created = model_.CreateTopUp(order);
  ASSERT_TRUE(created.ok()) << created.error;
  // The same out_trade_no a second time is refused as a duplicate.
  EXPECT_EQ(model_.CreateTopUp(order).error, "订单号重复");
  std::string self = created.body["self_trade_no"];
  Outcome waiting = model_.TopUpInfo({{"out_trade_no", self}, {"query_trade", "1"}});
  EXPECT_EQ(waiting.body["state"], "wait");
  EXPECT_EQ(waiting.body["alipay_order_info"]["is_pay"], false);
  ASSERT_TRUE(model_.CompleteTopUp(self).ok());
  // A second completion also reports success but must not credit again.
  ASSERT_TRUE(model_.CompleteTopUp(self).ok());
  Outcome paid = model_.TopUpInfo({{"out_trade_no", self}, {"query_trade", "0"}});
  EXPECT_EQ(paid.body["state"], "success");
  EXPECT_EQ(paid.body["alipay_order_info"]["is_pay"], true);
  EXPECT_EQ(model_.TicketUserInfo({{"appid", kClient}, {"api_ticket", demo.ticket}}).body["amount"],
            "112.50");

  struct Case {
    const char* label;
    const char* name;
    const char* value;
    const char* error;
  } cases[] = {
      {"short number", "out_trade_no", "123", "订单号格式错误"},
      {"zero", "total_amount", "0", "充值金额无效"},
      {"three decimals", "total_amount", "1.005", "充值金额无效"},
      {"text", "total_amount", "five", "充值金额无效"},
      {"buyer name", "buyer_user", "1001,someone", "买家账号不存在"},
      {"buyer form", "buyer_user", "demo", "买家账号不存在"},
  };
  // Each bad case first gets a fresh 25-digit trade number, so the duplicate check cannot answer
  // first. It then breaks one field: a three-digit number, a zero, three decimals or text as
  // amount, or a buyer text that does not name an existing user as userid,name.
  for (const auto& c : cases) {
    Fields bad = order;
    bad["out_trade_no"] = "1111111111111111111111111";
    bad[c.name] = c.value;
    EXPECT_EQ(model_.CreateTopUp(bad).error, c.error) << c.label;
  }
}

TEST_F(ModelTest, StateSurvivesARoundTripThroughJson) {
  Signed demo = signIn("demo");
  ASSERT_TRUE(
      model_.AddClient(demo.userid, {{"serverid", "2"}, {"vkey", "roundtriproundtrip01"}}).ok());
  // The state goes through dump and parse, as a state file would, into a second model with the
  // same options and clock. Exporting it again must give the same Json.
  Json state = model_.ToJson();
  Model copy(options(), [this] { return now_; });
  std::string error;
  ASSERT_TRUE(copy.FromJson(Json::parse(state.dump()), &error)) << error;
  EXPECT_EQ(copy.ToJson(), state);
  // The restored copy still honours the ticket issued before.
  EXPECT_TRUE(copy.Authenticate("api-ticket", kClient, demo.ticket).ok());
  // A Json array is not a model state and is refused.
  EXPECT_FALSE(copy.FromJson(Json::array(), &error));
}

// Reset brings back the seeded data, so the deleted instance returns (total 2). The ticket issued
// before Reset no longer authenticates, so a new sign-in supplies the user id.
TEST_F(ModelTest, ResetBringsBackTheSeed) {
  Signed demo = signIn("demo");
  ASSERT_TRUE(
      model_.DelClient(demo.userid, {{"clientid", idText(firstInstance(demo.userid)) + ","}}).ok());
  model_.Reset();
  Signed again = signIn("demo");
  EXPECT_EQ(model_.ClientList(again.userid, {}).body["total"], 2);
  EXPECT_FALSE(model_.Authenticate("api-ticket", kClient, demo.ticket).ok());
}

}  // namespace
}  // namespace cloudsim
