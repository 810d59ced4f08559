// The stand-in's payment server over HTTP: the signed header set, a top-up
// from order to QR code to checkout page to the credited balance.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/cloudsim_process.h"

namespace {

using Json = nlohmann::json;
using testenv::CloudsimProcess;

// Decodes standard base64 and skips every other character, including '=' padding and line breaks.
// Each symbol adds 6 bits, and a byte is emitted whenever 8 or more are held. Example "TWE=":
// T=19, W=22 gives 1238 over 12 bits and emits 1238>>4=77 ('M'). E=4 gives 79236 over 10 bits and
// emits (79236>>2)&0xff=0x61 ('a').
std::string unbase64(const std::string& in) {
  std::string out;
  int buffer = 0, bits = 0;
  for (char c : in) {
    int v = c >= 'A' && c <= 'Z'   ? c - 'A'
            : c >= 'a' && c <= 'z' ? c - 'a' + 26
            : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '+'             ? 62
            : c == '/'             ? 63
                                   : -1;
    if (v < 0) continue;
    buffer = (buffer << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  return out;
}

// One simulator serves the suite. SetUp resets it before each test, so balances and orders start
// from the seed and earlier requests cannot count as replays.
class CloudsimPayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sim_ = new CloudsimProcess(); }
  static void TearDownTestSuite() { delete sim_; }
  void SetUp() override {
    ASSERT_TRUE(sim_->ok()) << sim_->error();
    ASSERT_TRUE(sim_->Reset());
    CloudsimProcess::Session session;
    ASSERT_TRUE(sim_->SignIn("demo", CloudsimProcess::kDemoPassword, &session));
    ticket_ = sim_->Ticket(session);
    Json user = Json::parse(sim_->Post("account/oauth/ticket/getUserInfo",
                                       "appid=" + session.appid + "&api_ticket=" + ticket_)
                                .body);
    // The buyer field is the user id and the name joined by a URL-encoded comma, e.g. "7%2Cdemo"
    // for user 7.
    buyer_ = std::to_string(user["userid"].get<int64_t>()) + "%2Cdemo";
  }

  // Parsing with exceptions disabled makes a non-JSON reply a discarded value instead of a throw.
  // Every call gets a fresh signed header set from PayHeaders.
  Json pay(const std::string& path, const std::string& body) {
    return Json::parse(sim_->Post("pay/" + path, body, sim_->PayHeaders()).body, nullptr, false);
  }

  // Returns a form body whose URLs and subject are already percent-encoded. Only the order number
  // and amount vary.
  std::string orderBody(const std::string& number, const std::string& amount) {
    return "out_trade_no=" + number + "&total_amount=" + amount +
           "&request_from_url=http%3A%2F%2F127.0.0.1%3A19780%2F&subject=%E8%BD%AF%E4%BB%B6"
           "%E6%9C%8D%E5%8A%A1%E8%B4%B9&buyer_user=" +
           buyer_ + "&notify_url=http%3A%2F%2F127.0.0.1%3A19780%2Fapi%2Fv1%2FNotify%2FalipayNotify";
  }

  // Signs in again and reads "amount" as a string, so comparisons are textual, such as "125.00".
  std::string balance() {
    CloudsimProcess::Session session;
    sim_->SignIn("demo", CloudsimProcess::kDemoPassword, &session);
    return Json::parse(sim_->Post("account/oauth/ticket/getUserInfo",
                                  "appid=" + session.appid + "&api_ticket=" + sim_->Ticket(session))
                           .body)["amount"];
  }

  static CloudsimProcess* sim_;
  std::string ticket_;
  std::string buyer_;
};
CloudsimProcess* CloudsimPayTest::sim_ = nullptr;

// Walks the flow in order: create an order for its self_trade_no, fetch the QR code and check that
// it decodes to PNG data, query the unpaid state, open the checkout page, pay, and then check the
// state and balance.
TEST_F(CloudsimPayTest, TopUpFromOrderToCreditedBalance) {
  Json order = pay("standard/oredes/createOrede", orderBody("2024705717010313031451234", "25"));
  ASSERT_EQ(order["errcode"], "200") << order.dump();
  std::string trade = order["self_trade_no"];

  Json qr = pay("standard/oredes/createQrCodeOfflinePay", "out_trade_no=" + trade);
  ASSERT_EQ(qr["errcode"], "200") << qr.dump();
  std::string image = qr["qr_base64"];
  const std::string prefix = "data:image/png;base64,";
  // An rfind at position 0 returning 0 means the string starts with prefix.
  ASSERT_EQ(image.rfind(prefix, 0), 0u);
  std::string png = unbase64(image.substr(prefix.size()));
  // The 8-byte PNG signature, with an explicit length because it contains bytes that a C string
  // literal would stop at.
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_NE(png.find("IEND"), std::string::npos);

  Json waiting = pay("standard/oredes/getOredeInfo", "out_trade_no=" + trade + "&query_trade=1");
  EXPECT_EQ(waiting["errcode"], "200");
  EXPECT_NE(waiting["state"], "success");
  EXPECT_EQ(waiting["alipay_order_info"]["is_pay"], false);

  // The QR code's link opens the checkout page; its button pays.
  std::string link = qr["pay_url"];
  // The pay link is absolute. Stripping BaseUrl leaves the relative path that Get expects.
  ASSERT_EQ(link.rfind(sim_->BaseUrl(), 0), 0u);
  auto page = sim_->Get(link.substr(sim_->BaseUrl().size()));
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("25.00"), std::string::npos);
  EXPECT_NE(page.body.find("id=\"pay\""), std::string::npos);
  auto done = sim_->Post("pay/checkout", "trade=" + trade);
  EXPECT_NE(done.body.find("id=\"paid\""), std::string::npos);
  // The fixture's reset seed balance is 100.00, so the 25 top-up gives 125.00 below; a second
  // credit from this press would show up there.
  sim_->Post("pay/checkout", "trade=" + trade);  // a second press changes nothing

  Json paid = pay("standard/oredes/getOredeInfo", "out_trade_no=" + trade + "&query_trade=0");
  EXPECT_EQ(paid["state"], "success");
  EXPECT_EQ(paid["alipay_order_info"]["is_pay"], true);
  EXPECT_EQ(balance(), "125.00");
  // Asking for a QR code for a trade that is already paid returns an error message instead of a
  // code.
  EXPECT_EQ(pay("standard/oredes/createQrCodeOfflinePay", "out_trade_no=" + trade)["errmsg"],
            "订单已支付");
}

// Every case posts the same order body. "valid" must come before "replayed" because both reuse one
// header set: the first use succeeds, and the second identical use is refused.
TEST_F(CloudsimPayTest, UnsignedStaleAndReplayedRequestsAreRefused) {
  std::string body = orderBody("1111111111111111111111111", "5");
  auto headers = sim_->PayHeaders();
  auto stale = headers;
  // Moves the timestamp 301 seconds into the past, just beyond what the server accepts.
  stale["x-timestamp"] = std::to_string(std::stoll(stale["x-timestamp"]) - 301);
  auto forged = headers;
  // 32 zero characters, the length of a real signature but not its value.
  forged["x-sign"] = std::string(32, '0');
  struct Case {
    const char* label;
    std::map<std::string, std::string> headers;
    const char* errmsg;
  } cases[] = {
      {"no headers", {}, "应用未授权"},
      {"stale", stale, "请求时间戳已过期，请校准系统时间"},
      {"forged", forged, "签名校验失败"},
      {"valid", headers, nullptr},
      {"replayed", headers, "请求已被使用，请勿重复提交"},
  };
  for (const auto& c : cases) {
    Json reply = Json::parse(sim_->Post("pay/standard/oredes/createOrede", body, c.headers).body);
    if (c.errmsg) {
      EXPECT_EQ(reply["errcode"], "403") << c.label;
      EXPECT_EQ(reply["errmsg"], c.errmsg) << c.label;
    } else {
      EXPECT_EQ(reply["errcode"], "200") << c.label << reply.dump();
    }
  }
}

// The amount "abc" is not a number, the order number "22" is 2 digits against the 25 used
// elsewhere, and the buyer "nobody" does not exist. The last check queries an order number that
// was never created.
TEST_F(CloudsimPayTest, OrderChecks) {
  struct Case {
    const char* label;
    std::string body;
    const char* errmsg;
  } cases[] = {
      {"amount", orderBody("2222222222222222222222222", "abc"), "充值金额无效"},
      {"number", orderBody("22", "5"), "订单号格式错误"},
      {"buyer",
       "out_trade_no=2222222222222222222222222&total_amount=5&request_from_url=http%3A%2F%2Fx&"
       "subject=s&buyer_user=1%2Cnobody&notify_url=http%3A%2F%2Fx",
       "买家账号不存在"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pay("standard/oredes/createOrede", c.body)["errmsg"], c.errmsg) << c.label;
  EXPECT_EQ(pay("standard/oredes/getOredeInfo", "out_trade_no=nope&query_trade=1")["errmsg"],
            "订单不存在");
}

}  // namespace
