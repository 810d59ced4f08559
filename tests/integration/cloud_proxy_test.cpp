// The cloud forwarding endpoints against the stand-in: what exactly reaches
// the cloud (pairs in order, decoded values, header set) for every route, how
// replies come back, and the failure policies of the two upstreams.
#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>

#include "support/cloudsim_process.h"
#include "support/console_process.h"
#include "support/console_session.h"
#include "utils/values.h"

namespace {

using testenv::FormPairs;
using Json = nlohmann::json;

// Percent-encodes every byte but letters and digits, the way a browser form
// would at worst; kept independent of the console's own encoder.
std::string encode(const std::string& s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    // Under the default C locale only ASCII letters and digits pass. A space becomes %20, and each
    // byte of a multi-byte character gets its own %XX.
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

std::string formBody(const FormPairs& pairs) {
  std::string body;
  // Pairs go out in the given order with repeated names kept, joined by "&" only between pairs.
  for (const auto& [k, v] : pairs) body += (body.empty() ? "" : "&") + encode(k) + "=" + encode(v);
  return body;
}

// The value a field is sent with: blanks around it and the characters a form
// body must carry encoded. `target` is two lines with a trailing line break.
std::string sentValue(const std::string& field) {
  if (field == "target") return "  10.0.0.1:80\n10.0.0.2:8080\n";
  // The leading blank and tab and the trailing ideographic space (U+3000) are the blanks
  // expectedValue drops, while "&=+%" must survive the round trip.
  return " \t" + field + " &=+% 中文\u3000";
}
std::string expectedValue(const std::string& field) {
  // Only the outer blanks and the final line break go; the line break between the two addresses
  // stays.
  if (field == "target") return "10.0.0.1:80\n10.0.0.2:8080";
  return field + " &=+% 中文";
}

// One forwarding route: the console path it is posted to, and the body the cloud must receive for
// it.
struct ProxyCase {
  std::string route;
  std::string remote_path;  // as the stand-in sees it
  // The body layout: "name" (the field of that name), "name=value" (fixed),
  // "name<field" (the field sent under another name).
  std::vector<std::string> layout;
  // True for the payment upstream, whose requests are checked for signed headers instead of ticket
  // headers.
  bool payment = false;
  // Fields the request carries that must not be read.
  FormPairs unread = {};
};

// Built once on first use. "pagesize=10" means the cloud gets 10 even though the request also
// carries pagesize=50. "id<sid" means the cloud gets "id" with the value sent as "sid", while a
// sent id=99 is ignored.
const std::vector<ProxyCase>& proxyCases() {
  static const std::vector<ProxyCase> cases = {
      {"/api/vp/getClientList",
       "/api/v1/vpc/getUserClientList",
       {"page", "pagesize=10"},
       false,
       {{"pagesize", "50"}}},
      {"/api/server/list", "/api/v1/vpc/getServerList", {}},
      {"/api/client/add",
       "/api/v1/vpc/addClient",
       {"serverid", "vkey", "auth_username", "auth_password", "compress", "crypt", "describe"}},
      {"/api/client/edit",
       "/api/v1/vpc/editClient",
       {"clientid", "vkey", "auth_username", "auth_password", "compress", "crypt", "describe"},
       false,
       {{"serverid", "7"}}},
      {"/api/client/del", "/api/v1/vpc/delClient", {"clientid"}},
      {"/api/client/stop", "/api/v1/vpc/stopClient", {"clientid", "status"}},
      {"/api/developer/getEditionList",
       "/api/developer/client/GetEditionList",
       {"appname=PeltoVpc"},
       false,
       {{"appname", "Other"}}},
      {"/api/tunnel", "/api/v1/vpc/getUserTunnelList", {"sid", "pagesize=10", "page", "type"}},
      {"/api/tunnel/del", "/api/v1/vpc/delTunnel", {"id", "type"}},
      {"/api/tunnel/edit",
       "/api/v1/vpc/editTunnel",
       {"id", "sid", "type", "target", "lan_protocol", "remark"}},
      {"/api/tunnel/domain",
       "/api/v1/vpc/addTunnel",
       {"sid", "type=domain", "target", "host", "lan_protocol", "remark"},
       false,
       {{"type", "tcp"}, {"domain", "example.org"}}},
      {"/api/tunnel/customDomain",
       "/api/v1/vpc/addCustomDomain",
       {"id<sid", "target", "lan_protocol", "remark", "domain"},
       false,
       {{"id", "99"}}},
      {"/api/tunnel/add",
       "/api/v1/vpc/addTunnel",
       {"sid", "target", "type", "remark"},
       false,
       {{"lan_protocol", "https"}}},
      {"/api/tunnel/stop", "/api/v1/vpc/stopTunnel", {"id", "sid", "type", "status"}},
      {"/api/vp/createOrder",
       "/api/v1/vpc/createOrderAddVpc",
       {"specid", "month_validity<yearid", "productid=id-vpc"},
       false,
       {{"productid", "x"}}},
      {"/api/vp/renew", "/api/v1/vpc/createOrderRenew", {"authid", "yearid"}},
      {"/api/vp/upgrade", "/api/v1/vpc/createOrderUpgrade", {"authid", "specid"}},
      {"/api/tunnel/quantity",
       "/api/v1/vpc/createOrderTunnelQuantity",
       {"authid", "sid", "domain_number", "tunnel_number"}},
      {"/api/client/buy", "/api/v1/vpc/createOrderClientCount", {"authid", "number"}},
      {"/api/vp/WalletPay", "/api/v1/product/walletPay", {"out_trade_no"}},
      {"/api/vp/getSpecList", "/api/v1/vpc/getSpecList", {}},
      {"/api/server/info", "/api/v1/vpc/getServerInfo", {"serverid"}},
      {"/api/client/info", "/api/v1/vpc/getClientInfo", {"clientid"}},
      {"/order/createQrCode",
       "/pay/standard/oredes/createQrCodeOfflinePay",
       {"out_trade_no"},
       true},
      {"/order/info", "/pay/standard/oredes/getOredeInfo", {"out_trade_no", "query_trade"}, true},
  };
  return cases;
}

// The request fields a case sends, and the pairs the cloud must receive.
void expand(const ProxyCase& c, FormPairs* sent, FormPairs* expected) {
  // '=' is tested before '<', so an item holding both counts as fixed. Example: layout {"id<sid",
  // "target"} gives expected [id, target] with the sid and target values, and sent [sid, target]
  // before the reverse.
  for (const std::string& item : c.layout) {
    auto eq = item.find('=');
    auto lt = item.find('<');
    if (eq != std::string::npos) {
      expected->emplace_back(item.substr(0, eq), item.substr(eq + 1));
    } else if (lt != std::string::npos) {
      std::string field = item.substr(lt + 1);
      sent->emplace_back(field, sentValue(field));
      expected->emplace_back(item.substr(0, lt), expectedValue(field));
    } else {
      sent->emplace_back(item, sentValue(item));
      expected->emplace_back(item, expectedValue(item));
    }
  }
  // Sent in reverse so that the wire order cannot come from the request.
  std::reverse(sent->begin(), sent->end());
  // Unread fields go after the reversal, last on the wire. Several share a name with an expected
  // pair (pagesize, appname, type, productid, id), so a console that takes the last value of a
  // name fails.
  sent->insert(sent->end(), c.unread.begin(), c.unread.end());
}

class CloudProxyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sim_ = std::make_unique<testenv::CloudsimProcess>();
    ASSERT_TRUE(sim_->ok()) << sim_->error();
    testenv::ConsoleProcess::Options options;
    options.settings = testenv::ConsoleSettingsFor(*sim_);
    console_ = std::make_unique<testenv::ConsoleProcess>(options);
    std::string error;
    ASSERT_TRUE(console_->Start(&error)) << error;
    // The session cookie signed in here is sent with every request the fixture posts.
    cookie_ = testenv::SignInConsole(console_->web_port(), "demo",
                                     testenv::CloudsimProcess::kDemoPassword, &error);
    ASSERT_FALSE(cookie_.empty()) << error;
  }
  static void TearDownTestSuite() {
    // Stopped in the reverse order of their start.
    console_.reset();
    sim_.reset();
  }
  void SetUp() override {
    // A failed ASSERT in SetUpTestSuite only leaves that function, so each test checks the shared
    // state itself before using it.
    ASSERT_TRUE(sim_ && console_ && !cookie_.empty());
    sim_->ClearFaults();
    sim_->ClearJournal();
  }

  static httplib::Result post(const std::string& path_and_query, const std::string& body) {
    // A fresh client per call, so the concurrent posts of SlowCloudHoldsOnlyItsOwnRequests share
    // no connection; the 60 s read timeout outlasts its 8 s delay.
    httplib::Client client("127.0.0.1", console_->web_port());
    client.set_read_timeout(60, 0);
    return client.Post(path_and_query, {{"Cookie", cookie_}}, body,
                       "application/x-www-form-urlencoded");
  }

  static Json postJson(const std::string& path, const std::string& body = "") {
    auto res = post(path, body);
    // A transport failure becomes the string "no reply", and a body that is not JSON parses
    // without throwing to a discarded value; neither equals an expected object.
    if (!res) return Json("no reply");
    return Json::parse(res->body, nullptr, false);
  }

  static std::unique_ptr<testenv::CloudsimProcess> sim_;
  static std::unique_ptr<testenv::ConsoleProcess> console_;
  static std::string cookie_;
};

std::unique_ptr<testenv::CloudsimProcess> CloudProxyTest::sim_;
std::unique_ptr<testenv::ConsoleProcess> CloudProxyTest::console_;
std::string CloudProxyTest::cookie_;

// The headers of a request to the cloud API: a ticket, no signature, and no Content-Type.
void expectTicketHeaders(const testenv::SimRequest& r) {
  EXPECT_EQ(r.Header("X-Mode"), "api-ticket");
  EXPECT_EQ(r.Header("X-Appid"), testenv::CloudsimProcess::kClientId);
  EXPECT_FALSE(r.Header("X-Api-Ticket").empty());
  EXPECT_FALSE(r.HasHeader("X-Sign"));
  EXPECT_FALSE(r.HasHeader("Content-Type"));
}

// The headers of a request to the payment server: a ten-digit timestamp with no leading zero, a
// 32-character alphanumeric nonce, and a signature recomputed here as MD5(MD5(appid+key id) +
// MD5(timestamp+nonce) + secret).
void expectSignedHeaders(const testenv::SimRequest& r, const testenv::CloudsimProcess& sim) {
  const std::string appid = r.Header("X-Appid");
  EXPECT_EQ(appid, testenv::CloudsimProcess::kClientId);
  EXPECT_EQ(r.Header("X-Accesskey-Id"), sim.accesskey_id());
  std::string ts = r.Header("X-Timestamp");
  std::string nonce = r.Header("X-Signnonce");
  EXPECT_TRUE(std::regex_match(ts, std::regex("[1-9][0-9]{9}"))) << ts;
  EXPECT_TRUE(std::regex_match(nonce, std::regex("[A-Za-z0-9]{32}"))) << nonce;
  std::string sign = utils::MD5(utils::MD5(appid + sim.accesskey_id()) + utils::MD5(ts + nonce) +
                                sim.accesskey_secret());
  EXPECT_EQ(r.Header("X-Sign"), sign);
  EXPECT_FALSE(r.HasHeader("X-Api-Ticket"));
  EXPECT_FALSE(r.HasHeader("Content-Type"));
}

TEST_F(CloudProxyTest, EveryRouteForwardsItsLayoutFromTheBodyOnly) {
  for (const ProxyCase& c : proxyCases()) {
    SCOPED_TRACE(c.route);
    sim_->ClearJournal();
    // The stand-in answers members out of order and with characters the
    // console's writer must escape; the reply must come back re-encoded.
    testenv::SimFault fault;
    fault.body = "text";
    fault.text = R"({"zeta":"<b>&</b>","errcode":"200","alpha":[2,1]})";
    ASSERT_TRUE(sim_->SetFault(c.remote_path, fault));

    FormPairs sent, expected;
    expand(c, &sent, &expected);
    // Query fields with the same names must not be read.
    std::string query = "?page=9&sid=9&id=9&type=query&clientid=9&out_trade_no=9";
    auto res = post(c.route + query, formBody(sent));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(res->body,
              "{\"alpha\":[2,1],\"errcode\":\"200\",\"zeta\":\"\\u003cb\\u003e\\u0026\\u003c/"
              "b\\u003e\"}\n");

    auto received = sim_->JournalFor(c.remote_path);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].Form(), expected);
    if (c.payment) {
      expectSignedHeaders(received[0], *sim_);
    } else {
      expectTicketHeaders(received[0]);
    }
    // Each case's fault is cleared before the next case, so only one route's reply is faked at a
    // time.
    sim_->ClearFaults();
  }
}

TEST_F(CloudProxyTest, RepliesPassThroughTheRealCloud) {
  Json servers = postJson("/api/server/list");
  EXPECT_EQ(utils::GetInterfaceToString(servers["errcode"]), "200") << servers.dump();
  EXPECT_TRUE(servers["data"].is_array()) << servers.dump();

  Json clients = postJson("/api/vp/getClientList", "page=1");
  EXPECT_EQ(utils::GetInterfaceToString(clients["errcode"]), "200") << clients.dump();
  EXPECT_TRUE(clients.contains("page_total")) << clients.dump();

  // A refusal of the cloud comes back as the cloud's errcode and message.
  Json missing = postJson("/api/client/info", "clientid=does-not-exist");
  // Only a non-200 errcode and a present message are checked, not their exact text.
  EXPECT_NE(utils::GetInterfaceToString(missing["errcode"]), "200");
  EXPECT_FALSE(utils::GetInterfaceToString(missing["errmsg"]).empty());
}

// One way an upstream can fail, with the replies each kind of route must give for it.
struct FailureCase {
  const char* name;
  testenv::SimFault fault;
  Json cloud_reply;    // what a cloud API route answers
  Json payment_reply;  // what a payment route answers
};

// A cloud API route answers auth_lost for status 500, an empty body or a dropped connection, and
// {} when the body is not a JSON object. A payment route answers {} for every failure.
TEST_F(CloudProxyTest, FailuresOfTheTwoUpstreams) {
  const Json auth_lost = {{"errcode", "app_exit"}, {"errmsg", "授权已失效，请重新登录授权"}};
  const Json empty = Json::object();
  // Builds a fault from its status, reason, body kind and drop flag.
  auto fault = [](int status, const char* reason, const char* body, bool drop) {
    testenv::SimFault f;
    f.status = status;
    f.reason = reason;
    f.body = body;
    f.drop = drop;
    return f;
  };
  std::vector<FailureCase> cases = {
      {"status 500", fault(500, "Internal Server Error", "", false), auth_lost, empty},
      {"empty 2xx body", fault(0, "", "empty", false), auth_lost, empty},
      {"not JSON", fault(0, "", "non_json", false), empty, empty},
      {"a JSON array", fault(0, "", "json_array", false), empty, empty},
      {"dropped connection", fault(0, "", "", true), auth_lost, empty},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The same fault is put on one cloud API path and one payment path, so both policies meet it
    // in one pass.
    ASSERT_TRUE(sim_->SetFault("/api/v1/vpc/getServerList", c.fault));
    ASSERT_TRUE(sim_->SetFault("/pay/standard/oredes/getOredeInfo", c.fault));
    EXPECT_EQ(postJson("/api/server/list"), c.cloud_reply);
    EXPECT_EQ(postJson("/order/info", "out_trade_no=1&query_trade=1"), c.payment_reply);
    // The page-data endpoint of the plan list keeps its own policy: {} always.
    ASSERT_TRUE(sim_->SetFault("/api/v1/vpc/getSpecList", c.fault));
    EXPECT_EQ(postJson("/api/vp/getSpecList"), empty);
    sim_->ClearFaults();
  }
}

TEST_F(CloudProxyTest, UnreachableUpstreams) {
  // A console whose cloud and payment servers refuse connections.
  int dead = testenv::FreePort();
  std::string base = "http://127.0.0.1:" + std::to_string(dead) + "/";
  testenv::ConsoleProcess::Options options;
  options.settings = testenv::ConsoleSettingsFor(*sim_);
  options.settings["site_api_url"] = base + "api/";
  options.settings["site_pay_url"] = base + "pay/";
  testenv::ConsoleProcess console(options);
  std::string error;
  ASSERT_TRUE(console.Start(&error)) << error;
  std::string cookie = testenv::SignInConsole(console.web_port(), "demo",
                                              testenv::CloudsimProcess::kDemoPassword, &error);
  ASSERT_FALSE(cookie.empty()) << error;
  httplib::Client client("127.0.0.1", console.web_port());
  auto ask = [&](const std::string& path) {
    auto res = client.Post(path, {{"Cookie", cookie}}, "", "application/x-www-form-urlencoded");
    return res ? Json::parse(res->body, nullptr, false) : Json("no reply");
  };
  // When the upstreams are unreachable, the cloud route answers auth_lost while the payment route
  // and the plan list answer {}.
  EXPECT_EQ(ask("/api/vp/WalletPay"),
            (Json{{"errcode", "app_exit"}, {"errmsg", "授权已失效，请重新登录授权"}}));
  EXPECT_EQ(ask("/order/info"), Json::object());
  EXPECT_EQ(ask("/api/vp/getSpecList"), Json::object());
  // The plan-list failure must also be logged with the message prefix shown.
  EXPECT_TRUE(console.WaitForLog("取套餐详情错误:http Post err:"));
}

// The body carries total_amount twice. The first value, " 12 " encoded with its spaces, is the one
// forwarded, trimmed to "12"; subject is fixed whatever the request sends.
TEST_F(CloudProxyTest, TopUpOrderCarriesTheSixPairs) {
  auto res = post("/order/create", "total_amount=%2012%20&total_amount=99&subject=x");
  ASSERT_TRUE(res);
  Json reply = Json::parse(res->body, nullptr, false);
  EXPECT_EQ(utils::GetInterfaceToString(reply["errcode"]), "200") << res->body;
  EXPECT_FALSE(utils::GetInterfaceToString(reply["self_trade_no"]).empty()) << res->body;

  auto orders = sim_->JournalFor("/pay/standard/oredes/createOrede");
  ASSERT_EQ(orders.size(), 1u);
  FormPairs pairs = orders[0].Form();
  ASSERT_EQ(pairs.size(), 6u);
  std::vector<std::string> names;
  for (const auto& p : pairs) names.push_back(p.first);
  EXPECT_EQ(names, (std::vector<std::string>{"out_trade_no", "total_amount", "request_from_url",
                                             "subject", "buyer_user", "notify_url"}));
  const std::string number = pairs[0].second;
  // Only the number's shape is checked: 25 digits with the listed positions matching, not its
  // value.
  ASSERT_TRUE(std::regex_match(number, std::regex("[0-9]{25}"))) << number;
  EXPECT_EQ(number[4], number[7]);
  EXPECT_EQ(number.substr(13, 2), number.substr(17, 2));
  EXPECT_EQ(pairs[1].second, "12");
  EXPECT_EQ(pairs[2].second, sim_->BaseUrl());
  EXPECT_EQ(pairs[3].second, "软件服务费");
  // buyer_user ends with ",demo", the name signed in with, after a non-empty first part.
  EXPECT_TRUE(std::regex_match(pairs[4].second, std::regex("[^,]+,demo"))) << pairs[4].second;
  EXPECT_EQ(pairs[5].second, sim_->BaseUrl() + "api/v1/Notify/alipayNotify");
  expectSignedHeaders(orders[0], *sim_);
}

// A refused user lookup is passed back as the cloud's errcode and errmsg, and no order is created.
TEST_F(CloudProxyTest, TopUpOrderStopsWhenTheUserInformationIsRefused) {
  testenv::SimFault fault;
  fault.body = "text";
  fault.text = R"({"errcode":"400","errmsg":"账号已冻结"})";
  ASSERT_TRUE(sim_->SetFault("/account/oauth/ticket/getUserInfo", fault));
  EXPECT_EQ(postJson("/order/create", "total_amount=5"),
            (Json{{"errcode", "400"}, {"errmsg", "账号已冻结"}}));
  EXPECT_TRUE(sim_->JournalFor("/pay/standard/oredes/createOrede").empty());
}

TEST_F(CloudProxyTest, SlowCloudHoldsOnlyItsOwnRequests) {
  testenv::SimFault slow;
  slow.delay_ms = 8000;
  ASSERT_TRUE(sim_->SetFault("/api/v1/vpc/getServerList", slow));
  std::vector<std::future<httplib::Result>> held;
  for (int i = 0; i < 50; ++i) {
    held.push_back(std::async(std::launch::async, [] { return post("/api/server/list", ""); }));
  }
  // Wait until every slow request has reached the stand-in.
  ASSERT_TRUE(
      testenv::PollUntil([&] { return sim_->JournalFor("/api/v1/vpc/getServerList").size() >= 50; },
                         std::chrono::seconds(15)));
  // Other routes, a page and the static tree still answer while those wait.
  Json tunnels = postJson("/api/tunnel", "sid=1&page=1");
  EXPECT_TRUE(tunnels.is_object() && tunnels.contains("errcode")) << tunnels.dump();
  httplib::Client client("127.0.0.1", console_->web_port());
  auto css = client.Get("/static/css/global.css");
  ASSERT_TRUE(css);
  EXPECT_EQ(css->status, 200);
  size_t still_held = 0;
  for (auto& f : held) {
    // wait_for with zero time only asks whether the result is ready, so this counts unanswered
    // posts without blocking.
    if (f.wait_for(std::chrono::seconds(0)) != std::future_status::ready) ++still_held;
  }
  EXPECT_EQ(still_held, 50u);
  sim_->ClearFaults();
  // The held posts are then collected, and each must still end with 200.
  for (auto& f : held) {
    auto r = f.get();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
}

}  // namespace
