// Model: the renewal and upgrade configurations, plan orders of the five
// kinds, and their payment from the account balance.
#include <algorithm>

#include "digest.h"
#include "model.h"
#include "model_fields.h"

namespace cloudsim {
namespace {

// A billing month is a fixed 30 days, so a 12-month purchase adds 360 days of validity rather than
// a calendar year.
constexpr int64_t kMonth = 30 * kSecondsPerDay;
// Renewal is refused until more than this much time has passed since the subscription's
// start_time.
constexpr int64_t kRenewAfter = 3 * kSecondsPerDay;

// Allows 1 to 6 months or 12 months for both purchases and renewals. 24 and 36 are allowed only
// for a new purchase, so a renewal of 24 months returns false.
bool validMonths(int months, bool renewal) {
  if (months >= 1 && months <= 6) return true;
  if (months == 12) return true;
  return !renewal && (months == 24 || months == 36);
}

// This is the title returned with a created order. Any kind not matched above, client_count
// included, falls through to the last title.
std::string orderSubject(const std::string& kind) {
  if (kind == "add_vpc") return "订购服务套餐";
  if (kind == "renew") return "套餐续费";
  if (kind == "upgrade") return "套餐升降级";
  if (kind == "tunnel_quantity") return "新增实例映射条数";
  return "新增实例条数";
}

}  // namespace

// The monthly renewal cost is the plan's base price plus each usage unit above the included count,
// priced at the plan's add-on rate. Example: a base of 1000 cents and 5 clients used with 3
// included at 200 cents each, and no tunnel or domain overage, gives 1000 + 2*200 = 1400. Usage at
// or below the included count adds nothing. Returns 0 when the plan no longer exists.
int64_t Model::renewPricePerMonth(const Subscription& sub) const {
  const Plan* plan = FindPlan(sub.specid);
  if (!plan) return 0;
  Json usage = usageJson(sub);
  auto over = [](int64_t used, int64_t included) { return std::max<int64_t>(0, used - included); };
  return over(usage["user_auth_client_count"].get<int64_t>(), plan->max_addnumber) *
             plan->add_client_cents +
         over(usage["user_auth_tunnel_count"].get<int64_t>(), plan->max_tunnel) *
             plan->add_tunnel_cents +
         over(usage["user_auth_custom_domain_count"].get<int64_t>(), plan->domain_custom_number) *
             plan->add_domain_cents +
         plan->price_cents;
}

// The caller must not hold mu_. The authid field must equal the subscription's authid in decimal
// text; otherwise the reply is the same as when no subscription exists.
Outcome Model::RenewConfig(int64_t userid, const Fields& f) {
  std::lock_guard<std::mutex> lock(mu_);
  Subscription* sub = subscriptionOf(userid);
  if (!sub || std::to_string(sub->authid) != FieldOf(f, "authid"))
    return Outcome::Fail("套餐不存在或无权操作");
  const Plan* plan = FindPlan(sub->specid);
  Json info = subscriptionJson(*sub);
  // Outcome::Ok places the subscription under data. The same record is also copied to
  // user_auth_info, and the usage counts are merged into the top level of the body.
  Outcome outcome = Outcome::Ok(info);
  outcome.body["user_auth_info"] = info;
  outcome.body["spec_info"] = plan ? PlanJson(*plan) : Json::object();
  outcome.body["pay_data"] = {{"total_price", CentsToNumber(renewPricePerMonth(*sub))}};
  outcome.body.update(usageJson(*sub));
  return outcome;
}

Outcome Model::UpgradeConfig(int64_t userid, const Fields& f) {
  // RenewConfig does the ownership check, builds the shared fields and takes the lock itself, so
  // this method must not lock mu_.
  Outcome outcome = RenewConfig(userid, f);
  if (!outcome.ok()) return outcome;
  int64_t current = outcome.body["user_auth_info"]["specid"].get<int64_t>();
  Json list = Json::array();
  // Every plan except the current one is offered as a target, cheaper ones included.
  for (const auto& plan : Plans())
    if (plan.specid != current) list.push_back(PlanJson(plan));
  outcome.body["spec_list"] = list;
  return outcome;
}

// Prices an order by filling amount_cents and params, without changing any state. It returns an
// empty string on success or the error text. CreateOrder calls it with mu_ held.
std::string Model::quoteOrder(int64_t userid, const std::string& kind, const Fields& f,
                              int64_t* amount_cents, Json* params) {
  Subscription* sub = subscriptionOf(userid);
  if (kind == "add_vpc") {
    int64_t specid = 0;
    int months = 0;
    const Plan* plan = ParseId(FieldOf(f, "specid"), &specid) ? FindPlan(specid) : nullptr;
    if (!plan) return "套餐不存在";
    if (!ParseCount(FieldOf(f, "month_validity"), 1, 36, &months) || !validMonths(months, false))
      return "购买时长无效";
    if (FieldOf(f, "productid") != "id-vpc") return "产品不存在";
    // A new purchase is only for users with no subscription at all, including no expired one.
    if (sub) return "您已订阅套餐，请使用续费或升级";
    *amount_cents = plan->price_cents * months;
    *params = {{"specid", specid}, {"months", months}};
    return "";
  }
  // Every kind below needs an existing subscription whose authid matches the request.
  if (!sub || std::to_string(sub->authid) != FieldOf(f, "authid")) return "套餐不存在或无权操作";
  const Plan* plan = FindPlan(sub->specid);
  if (!plan) return "套餐不存在";
  bool expired = sub->validity_time <= Now();
  // Renewal is handled before the expiry test below. An expired subscription can therefore still
  // be renewed, while every later kind is refused once it has expired.
  if (kind == "renew") {
    int months = 0;
    if (!ParseCount(FieldOf(f, "yearid"), 1, 12, &months) || !validMonths(months, true))
      return "续费时长无效";
    if (Now() - sub->start_time <= kRenewAfter) return "当前套餐从购买日起大于3天后即可续费";
    *amount_cents = renewPricePerMonth(*sub) * months;
    *params = {{"authid", sub->authid}, {"months", months}};
    return "";
  }
  if (expired) return "套餐已过期，请续费后再操作";
  if (kind == "upgrade") {
    int64_t specid = 0;
    const Plan* target = ParseId(FieldOf(f, "specid"), &specid) ? FindPlan(specid) : nullptr;
    if (!target) return "请选择要更变的套餐";
    if (target->specid == plan->specid) return "已是当前套餐，请选择其他套餐";
    if (instanceCount(userid) > 0) return "更变套餐前请先删除所有实例";
    // Example: with 90 days left, a target price of 3000 cents and a current price of 1000 gives
    // (3000-1000)*90/30 = 6000; with 20 days left the charge is 3000. Whole days are used, and
    // multiplying before dividing by 30 keeps 45 days at 2000*45/30 = 3000.
    int64_t remaining = sub->validity_time - Now();
    // Under a month left costs one month of the new plan; otherwise the
    // difference over the remaining days (a cheaper plan costs nothing).
    *amount_cents = remaining < kMonth
                        ? target->price_cents
                        : std::max<int64_t>(0, (target->price_cents - plan->price_cents) *
                                                   (remaining / kSecondsPerDay) / 30);
    *params = {{"authid", sub->authid}, {"specid", specid}};
    return "";
  }
  if (kind == "tunnel_quantity") {
    std::string error;
    // The instance must belong to this user. Its lookup error text is returned unchanged.
    Instance* inst = ownedInstance(userid, FieldOf(f, "sid"), &error);
    if (!inst) return error;
    int domains = 0, tunnels = 0;
    if (!ParseCount(FieldOf(f, "domain_number"), 0, 5, &domains) ||
        !ParseCount(FieldOf(f, "tunnel_number"), 0, 5, &tunnels))
      return "购买数量无效";
    // Each count may be 0 to 5, but at least one must be non-zero.
    if (domains == 0 && tunnels == 0) return "请选择购买数量";
    *amount_cents = domains * plan->add_domain_cents + tunnels * plan->add_tunnel_cents;
    *params = {{"authid", sub->authid},
               {"sid", inst->id},
               {"domain_number", domains},
               {"tunnel_number", tunnels}};
    return "";
  }
  if (kind == "client_count") {
    int number = 0;
    if (!ParseCount(FieldOf(f, "number"), 1, 5, &number)) return "购买数量无效";
    *amount_cents = number * plan->add_client_cents;
    *params = {{"authid", sub->authid}, {"number", number}};
    return "";
  }
  return "订单类型无效";
}

// The order is stored unpaid under its out_trade_no. Nothing is applied until WalletPay pays for
// it.
Outcome Model::CreateOrder(int64_t userid, const std::string& kind, const Fields& f) {
  std::lock_guard<std::mutex> lock(mu_);
  Order order;
  std::string error = quoteOrder(userid, kind, f, &order.amount_cents, &order.params);
  if (!error.empty()) return Outcome::Fail(error);
  // The order number is VP, then the current time in seconds, then 8 random digits.
  order.out_trade_no = "VP" + std::to_string(Now()) + RandomDigits(8);
  order.userid = userid;
  order.kind = kind;
  order.created = Now();
  orders_[order.out_trade_no] = order;
  changedLocked();
  Outcome outcome = Outcome::Ok({{"out_trade_no", order.out_trade_no},
                                 {"total_amount", CentsToText(order.amount_cents)},
                                 {"subject", orderSubject(kind)}});
  // The number and amount are repeated at the top level of the body, next to the copy under data.
  outcome.body["out_trade_no"] = order.out_trade_no;
  outcome.body["total_amount"] = CentsToText(order.amount_cents);
  outcome.body["errmsg"] = "订单已创建";
  return outcome;
}

// Checks that the order still applies to the account as it is now and, when
// `apply` is set, carries it out.
std::string Model::applyOrder(const Order& order, bool apply) {
  const Json& p = order.params;
  Subscription* sub = subscriptionOf(order.userid);
  // Each branch first re-checks that the order still fits the account, which may have changed
  // since quoting. State changes only when apply is set.
  if (order.kind == "add_vpc") {
    if (sub) return "您已订阅套餐，请使用续费或升级";
    if (!apply) return "";
    Subscription created;
    created.authid = next_id_++;
    created.userid = order.userid;
    created.specid = p["specid"].get<int64_t>();
    created.start_time = Now();
    // Validity runs from payment time; for example, 3 months gives Now() + 90 days.
    created.validity_time = Now() + p["months"].get<int64_t>() * kMonth;
    subscriptions_[created.authid] = created;
    return "";
  }
  // The stored authid stops an order from applying to a subscription that was replaced after the
  // quote.
  if (!sub || sub->authid != p["authid"].get<int64_t>()) return "套餐不存在或已变更";
  if (order.kind == "renew") {
    // Extends from whichever is later, the current expiry or now. With 5 days left, 1 month gives
    // 35 days; if it expired 10 days ago, the result is 30 days from now.
    if (apply)
      sub->validity_time =
          std::max(sub->validity_time, Now()) + p["months"].get<int64_t>() * kMonth;
    return "";
  }
  if (order.kind == "upgrade") {
    // The no-instances rule is checked again because instances may have been created after the
    // order was quoted.
    if (instanceCount(order.userid) > 0) return "更变套餐前请先删除所有实例";
    if (apply) sub->specid = p["specid"].get<int64_t>();
    return "";
  }
  if (order.kind == "tunnel_quantity") {
    // The instance must still exist and belong to the buyer. Bought counts add to any bought
    // before.
    auto it = instances_.find(p["sid"].get<int64_t>());
    if (it == instances_.end() || it->second.userid != order.userid) return "实例不存在或已删除";
    if (apply) {
      it->second.extra_domains += p["domain_number"].get<int>();
      it->second.extra_tunnels += p["tunnel_number"].get<int>();
    }
    return "";
  }
  if (order.kind == "client_count") {
    if (apply) sub->extra_clients += p["number"].get<int>();
    return "";
  }
  return "订单类型无效";
}

// The steps run in a fixed order under one lock: validate with applyOrder(false), check the
// balance, deduct, then apply. Nothing can change between the check and the apply.
Outcome Model::WalletPay(int64_t userid, const Fields& f) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = orders_.find(FieldOf(f, "out_trade_no"));
  if (it == orders_.end() || it->second.userid != userid) return Outcome::Fail("订单不存在");
  Order& order = it->second;
  // A paid order is refused here, so it is applied at most once.
  if (order.paid) return Outcome::Fail("订单已支付，请勿重复支付");
  User* user = userById(userid);
  if (!user) return Outcome::Fail(kAuthLostMessage, kAuthLostCode);
  std::string error = applyOrder(order, false);
  if (!error.empty()) return Outcome::Fail(error);
  if (user->balance_cents < order.amount_cents) return Outcome::Fail("账户余额不足，请先充值");
  user->balance_cents -= order.amount_cents;
  // The same checks passed under the same lock a moment ago, so the result is not read.
  applyOrder(order, true);
  order.paid = true;
  changedLocked();
  Outcome outcome = Outcome::Ok({{"out_trade_no", order.out_trade_no},
                                 {"total_amount", CentsToText(order.amount_cents)},
                                 {"amount", CentsToText(user->balance_cents)}});
  outcome.body["errmsg"] = "支付成功";
  return outcome;
}

}  // namespace cloudsim
