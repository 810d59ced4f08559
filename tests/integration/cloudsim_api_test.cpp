// The stand-in's cloud API over HTTP: the ticket check on every request,
// the members the console and its pages read, the work-order address with
// its doubled slash, and bad input answered inside the reply envelope.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/cloudsim_process.h"

namespace {

using Json = nlohmann::json;
using testenv::CloudsimProcess;

// Every test signs in as demo and holds a fresh ticket, so api() calls are made as that user.
class CloudsimApiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sim_ = new CloudsimProcess(); }
  static void TearDownTestSuite() { delete sim_; }
  void SetUp() override {
    ASSERT_TRUE(sim_->ok()) << sim_->error();
    ASSERT_TRUE(sim_->Reset());
    ASSERT_TRUE(sim_->SignIn("demo", CloudsimProcess::kDemoPassword, &session_));
    ticket_ = sim_->Ticket(session_);
    ASSERT_FALSE(ticket_.empty());
  }

  // The path is prefixed with api/ and sent with the ticket headers; a leading slash in the path
  // therefore yields a doubled slash. A non-JSON body parses to a discarded value instead of
  // throwing.
  Json api(const std::string& path, const std::string& body = "") {
    auto reply = sim_->Post("api/" + path, body, CloudsimProcess::TicketHeaders(ticket_));
    EXPECT_EQ(reply.status, 200) << path;
    return Json::parse(reply.body, nullptr, false);
  }

  // This is the first row of page one of the instance list, used as an existing instance to read.
  Json firstInstance() { return api("v1/vpc/getUserClientList", "page=1&pagesize=10")["data"][0]; }

  static CloudsimProcess* sim_;
  CloudsimProcess::Session session_;
  std::string ticket_;
};
CloudsimProcess* CloudsimApiTest::sim_ = nullptr;

TEST_F(CloudsimApiTest, EveryRequestNeedsAValidTicket) {
  struct Case {
    const char* label;
    std::map<std::string, std::string> headers;
  } cases[] = {
      {"none", {}},
      {"wrong ticket", CloudsimProcess::TicketHeaders("0000")},
      {"wrong mode",
       {{"x-mode", "sign"}, {"x-appid", CloudsimProcess::kClientId}, {"x-api-ticket", ""}}},
      {"wrong app", {{"x-mode", "api-ticket"}, {"x-appid", "1"}, {"x-api-ticket", ""}}},
  };
  // The ticket is only known once SetUp has run, so it is filled in here. These two cases carry a
  // real ticket, so only the mode or the appid is wrong.
  cases[2].headers["x-api-ticket"] = ticket_;
  cases[3].headers["x-api-ticket"] = ticket_;
  for (const auto& c : cases) {
    // This parse throws on a non-JSON body, so a refusal outside the JSON envelope fails the test.
    Json reply = Json::parse(sim_->Post("api/v1/vpc/getServerList", "", c.headers).body);
    EXPECT_EQ(reply["errcode"], "401") << c.label;
    EXPECT_EQ(reply["errmsg"], "授权已失效，请重新登录授权") << c.label;
    EXPECT_FALSE(reply.contains("data")) << c.label;
  }
  // The same request with correct headers succeeds, so the refusals above come from the headers
  // alone.
  EXPECT_EQ(api("v1/vpc/getServerList")["errcode"], "200");
}

TEST_F(CloudsimApiTest, ReadRequestsAnswerTheMembersThePagesRead) {
  Json inst = firstInstance();
  // The ids come back as numbers but are sent back as form text.
  std::string sid = std::to_string(inst["id"].get<int64_t>());
  for (const char* member :
       {"id", "remark", "vkey", "max_tunnel", "max_custom_domain", "insert_time"})
    EXPECT_TRUE(inst.contains(member)) << member;
  EXPECT_TRUE(inst["server_info"].contains("domain"));
  EXPECT_TRUE(inst["server_info"].contains("bridge_port"));
  EXPECT_TRUE(inst["core_client"]["is_connect"].contains("val"));
  EXPECT_TRUE(inst["core_client"]["is_connect"].contains("text"));
  EXPECT_TRUE(inst["core_client"]["is_status"].contains("val"));

  Json sub = api("v1/vpc/getUserAuthInfo")["data"];
  for (const char* member :
       {"authid", "validity_time", "client_number", "tunnel_number", "domain_custom_number"})
    EXPECT_TRUE(sub.contains(member)) << member;
  EXPECT_TRUE(sub["spec_info"]["config"].contains("client_flow_limit"));
  std::string authid = std::to_string(sub["authid"].get<int64_t>());

  Json info = api("v1/vpc/getClientInfo", "clientid=" + sid)["data"];
  EXPECT_EQ(info["vkey"], inst["vkey"]);
  EXPECT_TRUE(info["compress"].contains("val"));
  Json server =
      api("v1/vpc/getServerInfo", "serverid=" + std::to_string(info["serverid"].get<int64_t>()));
  EXPECT_TRUE(server["data"]["config"]["domain"]["cname"].is_array());
  EXPECT_TRUE(server["data"]["config"]["domain"]["all"].is_array());

  // An empty type lists every tunnel type; the tcp listing below must contain only tcp rows, and
  // it passes trivially if there are none.
  Json tunnels = api("v1/vpc/getUserTunnelList", "sid=" + sid + "&pagesize=10&page=1&type=");
  EXPECT_EQ(tunnels["page_total"], 1);
  Json tunnel = tunnels["data"][0];
  for (const char* member : {"id", "type", "client_id", "domain", "lan_protocol", "is_custom",
                             "server_url", "port", "remark", "uptime"})
    EXPECT_TRUE(tunnel.contains(member)) << member;
  EXPECT_TRUE(tunnel["target"].is_array());
  EXPECT_TRUE(tunnel["tunnel_info"].contains("Status"));
  EXPECT_TRUE(tunnel["tunnel_info"].contains("RunStatus"));
  Json only_tcp = api("v1/vpc/getUserTunnelList", "sid=" + sid + "&pagesize=10&page=1&type=tcp");
  for (const auto& row : only_tcp["data"]) EXPECT_EQ(row["type"], "tcp");
  Json one = api("v1/vpc/getTunnelInfo", "sid=" + sid +
                                             "&id=" + std::to_string(tunnel["id"].get<int64_t>()) +
                                             "&type=" + tunnel["type"].get<std::string>());
  EXPECT_EQ(one["data"]["id"], tunnel["id"]);

  Json renew = api("v1/vpc/getUserRenewConfig", "authid=" + authid);
  EXPECT_TRUE(renew["pay_data"].contains("total_price"));
  EXPECT_TRUE(renew.contains("user_auth_client_count"));
  EXPECT_EQ(renew["user_auth_info"]["authid"], sub["authid"]);
  Json upgrade = api("v1/vpc/getUserUpgradeConfig", "authid=" + authid);
  EXPECT_TRUE(upgrade["spec_list"].is_array());

  Json specs = api("v1/vpc/getSpecList");
  EXPECT_EQ(specs["data"].size(), 3u);
  Json editions = api("developer/client/GetEditionList", "appname=PeltoVpc")["data"];
  for (const char* platform : {"windows", "linux", "macos", "freebsd"}) {
    ASSERT_TRUE(editions.contains(platform)) << platform;
    EXPECT_TRUE(editions[platform][0]["attachment"].contains("fileurl"));
  }
}

// This request is sent without ticket headers and must still succeed.
TEST_F(CloudsimApiTest, EditionInfoNeedsNoHeaders) {
  Json reply =
      Json::parse(sim_->Post("api/developer/client/getEditionInfo",
                             "appname=PeltoVpc&goos=linux&system_edition=amd64&version_type=1")
                      .body);
  EXPECT_EQ(reply["errcode"], "200");
  EXPECT_FALSE(reply["data"]["edition_version"].get<std::string>().empty());
  EXPECT_FALSE(reply["data"]["edition_buildno"].get<std::string>().empty());
}

TEST_F(CloudsimApiTest, WorkOrderAddressArrivesWithADoubledSlash) {
  Json user = Json::parse(sim_->Post("account/oauth/ticket/getUserInfo",
                                     "appid=" + session_.appid + "&api_ticket=" + ticket_)
                              .body);
  // %3D encodes '=', so a userid of 7 sends the user value "7=demo".
  std::string who = std::to_string(user["userid"].get<int64_t>()) + "%3Ddemo";
  Json reply =
      api("/work/project/getWebuiUri",
          "user=" + who + "&mobile=13800000000&email=x&projectid=" + sim_->work_projectid());
  ASSERT_EQ(reply["errcode"], "200") << reply.dump();
  std::string uri = reply["uri"];
  // The returned uri must start with the simulator's base URL; stripping that prefix gives a path
  // Get can request.
  ASSERT_EQ(uri.rfind(sim_->BaseUrl(), 0), 0u);
  auto page = sim_->Get(uri.substr(sim_->BaseUrl().size()));
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("demo"), std::string::npos);
  // An unknown projectid is refused in the envelope with the missing-project message.
  Json wrong = api("/work/project/getWebuiUri", "user=" + who + "&projectid=ffff");
  EXPECT_EQ(wrong["errmsg"], "工单项目不存在");
}

TEST_F(CloudsimApiTest, ChangesAndOrdersThroughTheApi) {
  // In the describe value '+' decodes to a space and %25 to '%', so the saved remark must be "50%
  // off".
  Json created =
      api("v1/vpc/addClient",
          "serverid=2&vkey=AbCdEfGhIjKlMnOpQrStUvWxYz012345&auth_username=&auth_password=&"
          "compress=1&crypt=0&describe=50%25+off");
  ASSERT_EQ(created["errcode"], "200") << created.dump();
  EXPECT_EQ(created["data"]["remark"], "50% off");
  std::string id = std::to_string(created["data"]["id"].get<int64_t>());
  Json tunnel = api("v1/vpc/addTunnel", "sid=" + id +
                                            "&type=domain&target=10.0.0.1%3A80%0A10.0.0.2%3A80&"
                                            "host=myweb01&lan_protocol=http&remark=");
  ASSERT_EQ(tunnel["errcode"], "200") << tunnel.dump();
  EXPECT_EQ(tunnel["data"]["domain"], "myweb01.sh.velmora.example");
  EXPECT_EQ(tunnel["data"]["target"].size(), 2u);
  std::string tid = std::to_string(tunnel["data"]["id"].get<int64_t>());
  EXPECT_EQ(
      api("v1/vpc/stopTunnel",
          "id=" + tid + "&sid=" + id + "&type=domain&status=0")["data"]["tunnel_info"]["RunStatus"],
      false);
  EXPECT_EQ(
      api("v1/vpc/editTunnel",
          "id=" + tid + "&sid=" + id +
              "&type=domain&target=10.0.0.3%3A8080&lan_protocol=https&remark=x")["data"]
                                                                                ["lan_protocol"],
      "https");
  Json custom =
      api("v1/vpc/addCustomDomain",
          "id=" + id + "&target=10.0.0.1%3A80&lan_protocol=http&remark=&domain=shop.example.org");
  EXPECT_EQ(custom["errcode"], "200") << custom.dump();
  EXPECT_EQ(api("v1/vpc/delTunnel", "id=" + tid + "&type=domain")["errcode"], "200");
  EXPECT_EQ(api("v1/vpc/stopClient",
                "clientid=" + id + "&status=0")["data"]["core_client"]["is_status"]["val"],
            false);
  // clientid takes a comma-separated list, so a trailing comma still deletes one instance, and
  // reading it afterwards must fail.
  EXPECT_EQ(api("v1/vpc/delClient", "clientid=" + id + ",")["errcode"], "200");
  EXPECT_EQ(api("v1/vpc/getClientInfo", "clientid=" + id)["errmsg"], "实例不存在或无权操作");

  std::string authid =
      std::to_string(api("v1/vpc/getUserAuthInfo")["data"]["authid"].get<int64_t>());
  std::string sid = std::to_string(firstInstance()["id"].get<int64_t>());
  // One domain and two tunnels cost 7.00, and paying from the wallet takes the demo balance from
  // 100.00 to 93.00.
  Json order = api("v1/vpc/createOrderTunnelQuantity",
                   "authid=" + authid + "&sid=" + sid + "&domain_number=1&tunnel_number=2");
  ASSERT_EQ(order["errcode"], "200") << order.dump();
  EXPECT_EQ(order["total_amount"], "7.00");
  Json paid =
      api("v1/product/walletPay", "out_trade_no=" + order["out_trade_no"].get<std::string>());
  EXPECT_EQ(paid["errcode"], "200") << paid.dump();
  EXPECT_EQ(paid["data"]["amount"], "93.00");
  EXPECT_EQ(api("v1/vpc/createOrderClientCount", "authid=" + authid + "&number=1")["errcode"],
            "200");
  EXPECT_EQ(api("v1/vpc/createOrderRenew", "authid=" + authid + "&yearid=1")["errcode"], "200");
  // Upgrading is refused while instances exist, and a new subscription is refused because the demo
  // user already has one.
  EXPECT_EQ(api("v1/vpc/createOrderUpgrade", "authid=" + authid + "&specid=2")["errmsg"],
            "更变套餐前请先删除所有实例");
  EXPECT_EQ(api("v1/vpc/createOrderAddVpc", "specid=1&month_validity=1&productid=id-vpc")["errmsg"],
            "您已订阅套餐，请使用续费或升级");
}

TEST_F(CloudsimApiTest, BadInputIsRefusedInsideTheEnvelope) {
  std::string huge(200000, 'x');
  struct Case {
    const char* label;
    std::string path;
    std::string body;
  } cases[] = {
      {"page text", "v1/vpc/getUserClientList", "page=abc&pagesize=10"},
      {"page negative", "v1/vpc/getUserClientList", "page=-1&pagesize=10"},
      {"huge id", "v1/vpc/getClientInfo", "clientid=99999999999999999999999999"},
      {"huge value", "v1/vpc/addClient", "serverid=1&vkey=" + huge},
      {"broken escapes", "v1/vpc/addTunnel", "sid=%ZZ&type=%&target=%0"},
      {"binary", "v1/vpc/editTunnel", std::string("id=\x01\x02\xff&sid=\0&type=", 18)},
      {"empty list", "v1/vpc/delClient", "clientid=,,,"},
      {"unknown path", "v1/vpc/nothing", ""},
  };
  for (const auto& c : cases) {
    auto reply = sim_->Post("api/" + c.path, c.body, CloudsimProcess::TicketHeaders(ticket_));
    // Unlike api(), any nonzero status is accepted here, but the body must still be a JSON object
    // with a non-200 errcode and an errmsg.
    ASSERT_NE(reply.status, 0) << c.label;
    Json body = Json::parse(reply.body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << c.label;
    EXPECT_NE(body["errcode"], "200") << c.label;
    EXPECT_FALSE(body.value("errmsg", "").empty()) << c.label;
  }
  // The list still holds two instances, so none of the refused requests, the huge addClient
  // included, left an instance behind.
  EXPECT_EQ(api("v1/vpc/getUserClientList", "page=1")["data"].size(), 2u);
}

}  // namespace
