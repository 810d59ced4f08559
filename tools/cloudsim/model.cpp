// Model: construction, clock, change notification, state as JSON, shared
// lookups and the record shapes the pages read.
#include "model.h"

#include <algorithm>
#include <ctime>

#include "digest.h"

namespace cloudsim {

// Each macro gives the type to_json and from_json over the listed members, named as they are; a
// key missing from the JSON leaves the member at its default, so state with fewer fields still
// loads.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(User, userid, username, nickname, mobile, email,
                                                password_salt, password_hash, openid, balance_cents,
                                                created)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Session, consumer_key, userid, created)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Token, userid, expires)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Ticket, appid, userid, expires)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Subscription, authid, userid, specid, start_time,
                                                validity_time, extra_clients)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Instance, id, userid, serverid, vkey, auth_username,
                                                auth_password, compress, crypt, remark,
                                                extra_tunnels, extra_domains, service_on, connected,
                                                insert_time)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Tunnel, id, client_id, type, host, domain,
                                                is_custom, lan_protocol, port, targets, remark,
                                                running, secret, insert_time, update_time)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Order, out_trade_no, userid, kind, amount_cents,
                                                params, paid, created)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(TopUp, self_trade_no, out_trade_no, userid,
                                                amount_cents, subject, paid, created)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(WorkOrder, id, userid, title, content, created)

namespace {

// Maps keyed by number are stored as arrays of records; maps keyed by text as
// objects.
template <typename T>
Json recordsToJson(const std::map<int64_t, T>& records) {
  // Records come out in ascending key order, std::map's order; the key is not written apart, it is
  // the record's own id field.
  Json out = Json::array();
  for (const auto& [id, record] : records) out.push_back(record);
  return out;
}

// Rebuilds *out from an array, keying each record by the member that key points to, such as
// &User::userid; a later duplicate replaces the earlier one, and a non-array leaves the map empty.
// get<T> throws on a wrongly typed member.
template <typename T>
void recordsFromJson(const Json& in, std::map<int64_t, T>* out, int64_t T::*key) {
  out->clear();
  if (!in.is_array()) return;
  for (const auto& item : in) {
    T record = item.get<T>();
    (*out)[record.*key] = record;
  }
}

// A non-object, including the null FromJson passes for a missing section, leaves the map empty.
template <typename T>
void keyedFromJson(const Json& in, std::map<std::string, T>* out) {
  out->clear();
  if (!in.is_object()) return;
  for (const auto& entry : in.items()) (*out)[entry.key()] = entry.value().template get<T>();
}

}  // namespace

Outcome Outcome::Ok(Json data) {
  Outcome outcome;
  // Callers add further top-level members such as "page_total" or "errmsg" to body afterwards.
  outcome.body["data"] = std::move(data);
  return outcome;
}

Outcome Outcome::Reply(Json body) {
  Outcome outcome;
  outcome.body = std::move(body);
  return outcome;
}

// ok() looks only at error; body stays an empty object.
Outcome Outcome::Fail(std::string message, std::string code) {
  Outcome outcome;
  outcome.error = std::move(message);
  outcome.code = std::move(code);
  return outcome;
}

Model::Model(Options options, Clock clock)
    : options_(std::move(options)), clock_(std::move(clock)) {
  // An injected clock makes expiry checks repeatable; without one, wall-clock seconds are used.
  if (!clock_) clock_ = [] { return static_cast<int64_t>(std::time(nullptr)); };
  // seedLocked expects mu_ held, so the lock is taken though no other thread can reach the object
  // yet; no listener exists yet, so the seed is not saved.
  std::lock_guard<std::mutex> lock(mu_);
  seedLocked();
}

// clock_ is set only in the constructor, so this reads it without the lock and may run while mu_
// is held.
int64_t Model::Now() const {
  return clock_();
}

void Model::SetChangeListener(ChangeListener listener) {
  std::lock_guard<std::mutex> lock(mu_);
  listener_ = std::move(listener);
}

void Model::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  // Unlike FromJson, this notifies the listener, so the listener receives the fresh seed.
  seedLocked();
  changedLocked();
}

void Model::changedLocked() {
  // The listener runs with mu_ held: it sees a consistent snapshot but must not call any locking
  // Model method, as std::mutex is not recursive.
  if (listener_) listener_(stateJsonLocked());
}

Json Model::ToJson() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stateJsonLocked();
}

// "version" 1 is what FromJson requires; text-keyed maps go out as objects keyed by their map key.
Json Model::stateJsonLocked() const {
  return Json{{"version", 1},
              {"next_id", next_id_},
              {"next_port", next_port_},
              {"users", recordsToJson(users_)},
              {"sessions", sessions_},
              {"tokens", tokens_},
              {"tickets", tickets_},
              {"subscriptions", recordsToJson(subscriptions_)},
              {"instances", recordsToJson(instances_)},
              {"tunnels", recordsToJson(tunnels_)},
              {"orders", orders_},
              {"topups", topups_},
              {"work_tokens", work_tokens_},
              {"work_orders", recordsToJson(work_orders_)}};
}

bool Model::FromJson(const Json& state, std::string* error) {
  // This check runs before the lock and before anything is cleared, so a wrong version leaves the
  // current state as it was.
  if (!state.is_object() || state.value("version", 0) != 1) {
    *error = "state file has an unknown format";
    return false;
  }
  std::lock_guard<std::mutex> lock(mu_);
  try {
    // A missing counter falls back to 1000 for ids and 30001 for ports; a missing section reads as
    // null and leaves its collection empty.
    next_id_ = state.value("next_id", int64_t{1000});
    next_port_ = state.value("next_port", 30001);
    recordsFromJson(state.value("users", Json()), &users_, &User::userid);
    keyedFromJson(state.value("sessions", Json()), &sessions_);
    keyedFromJson(state.value("tokens", Json()), &tokens_);
    keyedFromJson(state.value("tickets", Json()), &tickets_);
    recordsFromJson(state.value("subscriptions", Json()), &subscriptions_, &Subscription::authid);
    recordsFromJson(state.value("instances", Json()), &instances_, &Instance::id);
    recordsFromJson(state.value("tunnels", Json()), &tunnels_, &Tunnel::id);
    keyedFromJson(state.value("orders", Json()), &orders_);
    keyedFromJson(state.value("topups", Json()), &topups_);
    work_tokens_.clear();
    if (state.contains("work_tokens") && state["work_tokens"].is_object())
      work_tokens_ = state["work_tokens"].get<std::map<std::string, int64_t>>();
    recordsFromJson(state.value("work_orders", Json()), &work_orders_, &WorkOrder::id);
  } catch (const std::exception& e) {
    *error = std::string("state file is damaged: ") + e.what();
    // Some maps may already be replaced when the throw comes, so the model is reseeded rather than
    // left half loaded; no listener call is made here or on success.
    seedLocked();
    return false;
  }
  return true;
}

std::string Model::timeText(int64_t unix_seconds) const {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  // Local time of the process's zone, as "YYYY-MM-DD HH:MM:SS": 19 characters, within the 32-byte
  // buffer.
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

User* Model::userById(int64_t userid) {
  auto it = users_.find(userid);
  return it == users_.end() ? nullptr : &it->second;
}

User* Model::userByName(const std::string& username) {
  for (auto& [id, user] : users_)
    if (user.username == username) return &user;
  return nullptr;
}

User* Model::userByOpenid(const std::string& openid) {
  for (auto& [id, user] : users_)
    if (user.openid == openid) return &user;
  return nullptr;
}

// The first of the user's subscriptions in authid order, or nullptr.
Subscription* Model::subscriptionOf(int64_t userid) {
  for (auto& [id, sub] : subscriptions_)
    if (sub.userid == userid) return &sub;
  return nullptr;
}

// Returns "" when active, else a refusal; *sub is set either way, nullptr when there is none, so
// callers may read an expired record. validity_time equal to Now counts as expired: 5000 against
// 5000 gives the second message.
std::string Model::checkActiveSubscription(int64_t userid, Subscription** sub) {
  *sub = subscriptionOf(userid);
  if (!*sub) return "您还未订阅服务，请先购买套餐";
  if ((*sub)->validity_time <= Now()) return "套餐已过期，请续费后再操作";
  return "";
}

int Model::instanceCount(int64_t userid) const {
  return static_cast<int>(std::count_if(instances_.begin(), instances_.end(), [&](const auto& kv) {
    return kv.second.userid == userid;
  }));
}

// Ordinary and custom-domain tunnels are counted apart by is_custom, so each has its own limit.
int Model::tunnelCount(int64_t client_id, bool custom) const {
  return static_cast<int>(std::count_if(tunnels_.begin(), tunnels_.end(), [&](const auto& kv) {
    return kv.second.client_id == client_id && kv.second.is_custom == custom;
  }));
}

// Takes the plan of the user's last subscription in authid order, with 0 as base for an unknown
// specid, and ignores expiry; max_tunnel 5 plus extra_tunnels 2 gives 7.
int Model::maxTunnels(const Instance& inst) const {
  const Plan* plan = nullptr;
  for (const auto& [id, sub] : subscriptions_)
    if (sub.userid == inst.userid) plan = FindPlan(sub.specid);
  return (plan ? plan->max_tunnel : 0) + inst.extra_tunnels;
}

int Model::maxDomains(const Instance& inst) const {
  const Plan* plan = nullptr;
  for (const auto& [id, sub] : subscriptions_)
    if (sub.userid == inst.userid) plan = FindPlan(sub.specid);
  return (plan ? plan->domain_custom_number : 0) + inst.extra_domains;
}

Json Model::instanceJson(const Instance& inst) const {
  const Area* area = FindArea(inst.serverid);
  Json server_info = Json::object();
  // An instance whose serverid names no known area gets an empty server_info.
  if (area) {
    server_info = {{"id", area->id},
                   {"name", area->name},
                   {"domain", area->domain},
                   {"bridge_port", area->bridge_port}};
  }
  // Switches are {val, text} pairs with "1" or "" as val; the connection and service states below
  // put booleans in val instead.
  auto flag = [](bool on) { return Json{{"val", on ? "1" : ""}, {"text", on ? "启用" : "禁用"}}; };
  return Json{
      {"id", inst.id},
      {"serverid", inst.serverid},
      {"vkey", inst.vkey},
      {"remark", inst.remark},
      {"auth_username", inst.auth_username},
      {"auth_password", inst.auth_password},
      {"compress", flag(inst.compress)},
      {"crypt", flag(inst.crypt)},
      {"max_tunnel", maxTunnels(inst)},
      {"max_custom_domain", maxDomains(inst)},
      {"tunnel_count", tunnelCount(inst.id, false)},
      {"custom_domain_count", tunnelCount(inst.id, true)},
      {"insert_time", timeText(inst.insert_time)},
      {"server_info", server_info},
      {"core_client",
       {{"is_connect", {{"val", inst.connected}, {"text", inst.connected ? "在线" : "离线"}}},
        {"is_status",
         {{"val", inst.service_on}, {"text", inst.service_on ? "运行中" : "已停止"}}}}}};
}

Json Model::tunnelJson(const Tunnel& tunnel) const {
  std::string server_url;
  // server_url is the domain of the owning instance's area, or "" when either cannot be found.
  auto inst = instances_.find(tunnel.client_id);
  if (inst != instances_.end()) {
    if (const Area* area = FindArea(inst->second.serverid)) server_url = area->domain;
  }
  Json out = {{"id", tunnel.id},
              {"client_id", tunnel.client_id},
              {"type", tunnel.type},
              {"host", tunnel.host},
              {"domain", tunnel.domain},
              {"lan_protocol", tunnel.lan_protocol},
              {"is_custom", tunnel.is_custom},
              {"server_url", server_url},
              {"port", tunnel.port},
              {"target", tunnel.targets},
              {"remark", tunnel.remark},
              {"uptime", timeText(tunnel.update_time)},
              {"insert_time", timeText(tunnel.insert_time)},
              {"tunnel_info", {{"Status", tunnel.running}, {"RunStatus", tunnel.running}}}};
  // The visitor's key goes out as "password", and only for tunnels that have one.
  if (!tunnel.secret.empty()) out["password"] = tunnel.secret;
  return out;
}

Json Model::subscriptionJson(const Subscription& sub) const {
  const Plan* plan = FindPlan(sub.specid);
  int max_tunnel = plan ? plan->max_tunnel : 0;
  int max_domains = plan ? plan->domain_custom_number : 0;
  int included = plan ? plan->max_addnumber : 0;
  // client_number is included instances plus bought extras, e.g. max_addnumber 3 plus
  // extra_clients 2 gives 5; the tunnel and domain numbers are the plan's alone, without instance
  // extras.
  return Json{{"authid", sub.authid},
              {"specid", sub.specid},
              {"validity_time", timeText(sub.validity_time)},
              {"insert_time", timeText(sub.start_time)},
              {"is_expired", sub.validity_time <= Now()},
              {"client_number", included + sub.extra_clients},
              {"tunnel_number", max_tunnel},
              {"domain_custom_number", max_domains},
              {"spec_info", plan ? PlanJson(*plan) : Json::object()}};
}

Json Model::usageJson(const Subscription& sub) const {
  int clients = 0, tunnels = 0, domains = 0;
  // One client per instance of the user, plus that instance's ordinary and custom-domain tunnels.
  for (const auto& [id, inst] : instances_) {
    if (inst.userid != sub.userid) continue;
    ++clients;
    tunnels += tunnelCount(inst.id, false);
    domains += tunnelCount(inst.id, true);
  }
  return Json{{"user_auth_client_count", clients},
              {"user_auth_tunnel_count", tunnels},
              {"user_auth_custom_domain_count", domains}};
}

}  // namespace cloudsim
