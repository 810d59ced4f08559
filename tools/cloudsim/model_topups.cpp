// Model: balance top-ups through the payment server and their checkout.
#include <regex>

#include "digest.h"
#include "model.h"
#include "model_fields.h"

namespace cloudsim {
namespace {

// Client order numbers must be exactly 25 digits.
const std::regex kOutTradeNo("[0-9]{25}");
// Allows up to 7 whole digits and an optional fraction of 1 or 2 digits. A sign, exponent or
// separator makes the match fail.
const std::regex kAmount("([0-9]{1,7})(\\.([0-9]{1,2}))?");
constexpr int64_t kMaxTopUpCents = 10000000;  // 100000.00

// Converts text to cents. "12.5" pads the fraction to "50", giving 1250; "7" gives 700. Zero and
// anything above kMaxTopUpCents fail, so "9999999" (999999900 cents) is rejected.
bool parseAmount(const std::string& text, int64_t* cents) {
  std::smatch match;
  if (!std::regex_match(text, match, kAmount)) return false;
  std::string fraction = match[3].str();
  while (fraction.size() < 2) fraction.push_back('0');
  *cents = std::stoll(match[1].str()) * 100 + std::stoll(fraction);
  return *cents > 0 && *cents <= kMaxTopUpCents;
}

// Builds the reply shape shared by all top-up calls. Paid maps to success and TRADE_SUCCESS;
// unpaid maps to wait and WAIT_BUYER_PAY.
Json topUpState(const TopUp& topup) {
  return Json{{"self_trade_no", topup.self_trade_no},
              {"out_trade_no", topup.out_trade_no},
              {"total_amount", CentsToText(topup.amount_cents)},
              {"state", topup.paid ? "success" : "wait"},
              {"alipay_order_info",
               {{"is_pay", topup.paid},
                {"trade_status", topup.paid ? "TRADE_SUCCESS" : "WAIT_BUYER_PAY"}}}};
}

}  // namespace

// Field checks run before mu_ is taken; only the buyer lookup, the duplicate scan and the insert
// need the lock.
Outcome Model::CreateTopUp(const Fields& f) {
  TopUp topup;
  topup.out_trade_no = FieldOf(f, "out_trade_no");
  topup.subject = FieldOf(f, "subject");
  if (!std::regex_match(topup.out_trade_no, kOutTradeNo)) return Outcome::Fail("订单号格式错误");
  if (!parseAmount(FieldOf(f, "total_amount"), &topup.amount_cents))
    return Outcome::Fail("充值金额无效");
  if (topup.subject.empty() || topup.subject.size() > 128) return Outcome::Fail("订单标题无效");
  // rfind from position 0 is a prefix test, so each URL must begin with http.
  if (FieldOf(f, "notify_url").rfind("http", 0) != 0 ||
      FieldOf(f, "request_from_url").rfind("http", 0) != 0)
    return Outcome::Fail("通知地址或来源地址无效");
  // buyer_user is read as userid,username, and the username part must match the stored user
  // exactly. Without a comma the user stays null, and the short-circuit below keeps substr from
  // running.
  std::string buyer = FieldOf(f, "buyer_user");
  size_t comma = buyer.find(',');
  int64_t userid = 0;
  std::lock_guard<std::mutex> lock(mu_);
  User* user = comma != std::string::npos && ParseId(buyer.substr(0, comma), &userid)
                   ? userById(userid)
                   : nullptr;
  if (!user || user->username != buyer.substr(comma + 1)) return Outcome::Fail("买家账号不存在");
  // topups_ is keyed by self_trade_no, so a repeated client number can only be found by scanning
  // every entry.
  for (const auto& [no, other] : topups_)
    if (other.out_trade_no == topup.out_trade_no) return Outcome::Fail("订单号重复");
  // The internal number is the current time in seconds followed by 12 random digits; it is also
  // the map key.
  topup.self_trade_no = std::to_string(Now()) + RandomDigits(12);
  topup.userid = userid;
  topup.created = Now();
  topups_[topup.self_trade_no] = topup;
  changedLocked();
  Outcome outcome = Outcome::Ok(topUpState(topup));
  outcome.body["self_trade_no"] = topup.self_trade_no;
  outcome.body["out_trade_no"] = topup.out_trade_no;
  outcome.body["errmsg"] = "订单已创建";
  return outcome;
}

Outcome Model::TopUpPayLink(const Fields& f) {
  std::lock_guard<std::mutex> lock(mu_);
  // topups_ is keyed by self_trade_no, so the value sent in the out_trade_no field is matched
  // against that key, not against the client's number.
  auto it = topups_.find(FieldOf(f, "out_trade_no"));
  if (it == topups_.end()) return Outcome::Fail("订单不存在");
  if (it->second.paid) return Outcome::Fail("订单已支付");
  return Outcome::Ok({{"link", options_.public_base + "pay/checkout?trade=" + it->first},
                      {"total_amount", CentsToText(it->second.amount_cents)},
                      {"self_trade_no", it->first}});
}

Outcome Model::TopUpInfo(const Fields& f) {
  std::string query_trade = FieldOf(f, "query_trade");
  // query_trade must be 0 or 1, though the reply is the same for both.
  if (query_trade != "0" && query_trade != "1") return Outcome::Fail("查询参数无效");
  std::lock_guard<std::mutex> lock(mu_);
  // As in TopUpPayLink, the out_trade_no field is looked up as a self_trade_no key.
  auto it = topups_.find(FieldOf(f, "out_trade_no"));
  if (it == topups_.end()) return Outcome::Fail("订单不存在");
  Json state = topUpState(it->second);
  Outcome outcome = Outcome::Ok(state);
  outcome.body["state"] = state["state"];
  outcome.body["alipay_order_info"] = state["alipay_order_info"];
  return outcome;
}

Outcome Model::TopUpView(const std::string& self_trade_no) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = topups_.find(self_trade_no);
  if (it == topups_.end()) return Outcome::Fail("订单不存在");
  User* user = userById(it->second.userid);
  Json data = topUpState(it->second);
  data["subject"] = it->second.subject;
  data["username"] = user ? user->username : "";
  return Outcome::Ok(data);
}

// Credits the balance only the first time. Later calls change nothing and return the state with
// the current balance.
Outcome Model::CompleteTopUp(const std::string& self_trade_no) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = topups_.find(self_trade_no);
  if (it == topups_.end()) return Outcome::Fail("订单不存在");
  User* user = userById(it->second.userid);
  if (!user) return Outcome::Fail("买家账号不存在");
  if (!it->second.paid) {
    it->second.paid = true;
    user->balance_cents += it->second.amount_cents;
    changedLocked();
  }
  Json data = topUpState(it->second);
  data["amount"] = CentsToText(user->balance_cents);
  return Outcome::Ok(data);
}

}  // namespace cloudsim
