// Model: tunnels of an instance (list, read, add, custom domains, edit,
// delete, switch on/off) and the rules of the plan behind them.
#include <algorithm>
#include <regex>

#include "digest.h"
#include "model.h"
#include "model_fields.h"

namespace cloudsim {
namespace {

// Lists every tunnel type a request may name; the owner's plan narrows this further.
const std::vector<std::string> kTypes = {"domain",    "tcp", "udp",   "socks5",
                                         "httpProxy", "p2p", "secret"};
// Matches host:port with up to 5 port digits. The 1 to 65535 range is checked separately, so 99999
// passes the pattern but is rejected.
const std::regex kTarget("([A-Za-z0-9.-]{1,253}):([0-9]{1,5})");
// The host is lowercased before matching, so upper-case input is accepted.
const std::regex kHostLabel("[a-z0-9]{6,32}");
const std::regex kDomainName("([a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?\\.)+[a-z]{2,63}");
constexpr size_t kMaxTargets = 10;

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Splits the target text into lines, dropping blanks and line-end spaces.
std::vector<std::string> splitTargets(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  // The <= bound allows a last pass for text that does not end in a newline. For "a:1\n\n b:2 \r"
  // the result is "a:1" and "b:2"; empty text yields no lines.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    size_t first = line.find_first_not_of(" \t\r");
    size_t last = line.find_last_not_of(" \t\r");
    if (first != std::string::npos) out.push_back(line.substr(first, last - first + 1));
    pos = end + 1;
  }
  return out;
}

// An empty value defaults to http. Any value other than http or https returns the error and leaves
// out untouched.
std::string readLanProtocol(const std::string& text, std::string* out) {
  if (text.empty() || text == "http" || text == "https") {
    *out = text.empty() ? "http" : text;
    return "";
  }
  return "内网模式无效，请选择 HTTP 或 HTTPS";
}

// Only these types take a public port from next_port_ when created.
bool needsPort(const std::string& type) {
  return type == "tcp" || type == "udp" || type == "socks5" || type == "httpProxy";
}

}  // namespace

// A tunnel is owned through its instance, whose userid must match. Unparsable, unknown and foreign
// ids all give the same error.
Tunnel* Model::ownedTunnel(int64_t userid, const std::string& id_text, std::string* error) {
  int64_t id = 0;
  auto it = ParseId(id_text, &id) ? tunnels_.find(id) : tunnels_.end();
  if (it != tunnels_.end()) {
    auto inst = instances_.find(it->second.client_id);
    if (inst != instances_.end() && inst->second.userid == userid) return &it->second;
  }
  *error = "映射不存在或无权操作";
  return nullptr;
}

// Checks the type, plan support, targets and remark, in that order. targets is filled before the
// line checks, so on failure it may hold the split lines and callers discard it. This method takes
// no lock; callers hold mu_.
std::string Model::checkTunnelFields(const Instance& inst, const std::string& type,
                                     const std::string& target, const std::string& remark,
                                     std::vector<std::string>* targets) const {
  if (std::find(kTypes.begin(), kTypes.end(), type) == kTypes.end()) return "映射类型无效";
  const Plan* plan = nullptr;
  // The plan comes from the instance owner's subscription. With none, plan stays null and every
  // type is refused with the upgrade message.
  for (const auto& [id, sub] : subscriptions_)
    if (sub.userid == inst.userid) plan = FindPlan(sub.specid);
  if (!plan || std::find(plan->tunnel_types.begin(), plan->tunnel_types.end(), type) ==
                   plan->tunnel_types.end())
    return "当前套餐不支持该映射类型，请升级套餐";
  *targets = splitTargets(target);
  if (targets->empty()) return "内网目标不能为空";
  // For example, 11 non-blank lines fail even if each one is well formed.
  if (targets->size() > kMaxTargets) return "内网目标最多填写10个";
  for (const auto& line : *targets) {
    std::smatch match;
    if (!std::regex_match(line, match, kTarget) || std::stoi(match[2].str()) < 1 ||
        std::stoi(match[2].str()) > 65535)
      return "内网目标格式错误，应为 ip:端口，例如 192.168.1.10:80";
  }
  // The remark limit is counted in bytes.
  if (remark.size() > 50) return "备注不能超过50个字符";
  return "";
}

Outcome Model::TunnelList(int64_t userid, const Fields& f) {
  // These defaults (page 1, 10 rows) apply unless ParsePaging replaces them.
  int page = 1, pagesize = 10;
  if (!ParsePaging(f, &page, &pagesize)) return Outcome::Fail("分页参数无效");
  std::lock_guard<std::mutex> lock(mu_);
  std::string error;
  Instance* inst = ownedInstance(userid, FieldOf(f, "sid"), &error);
  if (!inst) return Outcome::Fail(error);
  std::string type = FieldOf(f, "type");
  std::vector<const Tunnel*> rows;
  for (const auto& [id, tunnel] : tunnels_)
    if (tunnel.client_id == inst->id && (type.empty() || tunnel.type == type))
      rows.push_back(&tunnel);
  Json data = Json::array();
  // Example: page 3 with pagesize 10 starts at row 20. With 23 matching rows it returns rows 20 to
  // 22, and page_total is (23+9)/10 = 3.
  size_t first = static_cast<size_t>(page - 1) * pagesize;
  for (size_t i = first; i < rows.size() && i < first + pagesize; ++i)
    data.push_back(tunnelJson(*rows[i]));
  Outcome outcome = Outcome::Ok(data);
  outcome.body["page_total"] = (rows.size() + pagesize - 1) / pagesize;
  outcome.body["total"] = rows.size();
  return outcome;
}

Outcome Model::TunnelInfo(int64_t userid, const Fields& f) {
  std::lock_guard<std::mutex> lock(mu_);
  std::string error;
  Tunnel* tunnel = ownedTunnel(userid, FieldOf(f, "id"), &error);
  // The sid field must also name the tunnel's instance in decimal text.
  if (!tunnel || std::to_string(tunnel->client_id) != FieldOf(f, "sid"))
    return Outcome::Fail("映射不存在或无权操作");
  // An empty type field skips the type check.
  if (!FieldOf(f, "type").empty() && FieldOf(f, "type") != tunnel->type)
    return Outcome::Fail("映射类型不符");
  return Outcome::Ok(tunnelJson(*tunnel));
}

Outcome Model::AddTunnel(int64_t userid, const Fields& f) {
  std::lock_guard<std::mutex> lock(mu_);
  std::string error;
  Instance* inst = ownedInstance(userid, FieldOf(f, "sid"), &error);
  if (!inst) return Outcome::Fail(error);
  Subscription* sub = nullptr;
  error = checkActiveSubscription(userid, &sub);
  if (!error.empty()) return Outcome::Fail(error);
  Tunnel tunnel;
  tunnel.type = FieldOf(f, "type");
  error = checkTunnelFields(*inst, tunnel.type, FieldOf(f, "target"), FieldOf(f, "remark"),
                            &tunnel.targets);
  if (!error.empty()) return Outcome::Fail(error);
  // The count limit is checked before the domain fields, so a full instance reports the limit
  // first.
  if (tunnelCount(inst->id, false) >= maxTunnels(*inst))
    return Outcome::Fail("映射数已达上限，请先购买映射数");
  if (tunnel.type == "domain") {
    tunnel.host = lower(FieldOf(f, "host"));
    if (!std::regex_match(tunnel.host, kHostLabel))
      return Outcome::Fail("主机头须为6-32位字母或数字");
    const Area* area = FindArea(inst->serverid);
    // The allowed domains are the area's web domains, or all of its domains when it has no web
    // ones, or an empty list when the area is unknown. With an empty list the find below fails.
    const auto& domains = area && !area->http_domains.empty() ? area->http_domains
                          : area                              ? area->all_domains
                                                              : std::vector<std::string>{};
    // The console's domain form does not forward the chosen domain; without
    // one the area's first web domain is used.
    std::string domain = lower(FieldOf(f, "domain"));
    if (domain.empty() && !domains.empty()) domain = domains.front();
    if (std::find(domains.begin(), domains.end(), domain) == domains.end())
      return Outcome::Fail("请选择该区域可用的域名");
    // The full name is the host label, a dot and the chosen domain.
    tunnel.domain = tunnel.host + "." + domain;
    error = readLanProtocol(FieldOf(f, "lan_protocol"), &tunnel.lan_protocol);
    if (!error.empty()) return Outcome::Fail(error);
  }
  // Only domain tunnels carry a domain at this point. The empty check keeps other types from
  // clashing with each other.
  for (const auto& [id, other] : tunnels_)
    if (!tunnel.domain.empty() && other.domain == tunnel.domain)
      return Outcome::Fail("该主机头已被占用，请更换");
  // Each port-bearing tunnel takes the next value of the model-wide port counter.
  if (needsPort(tunnel.type)) tunnel.port = next_port_++;
  if (tunnel.type == "p2p" || tunnel.type == "secret") tunnel.secret = RandomHex(8);
  // Tunnel ids come from the same counter as users, subscriptions and work orders.
  tunnel.id = next_id_++;
  tunnel.client_id = inst->id;
  tunnel.remark = FieldOf(f, "remark");
  tunnel.insert_time = tunnel.update_time = Now();
  tunnels_[tunnel.id] = tunnel;
  changedLocked();
  Outcome outcome = Outcome::Ok(tunnelJson(tunnel));
  outcome.body["errmsg"] = "映射创建成功";
  return outcome;
}

Outcome Model::AddCustomDomain(int64_t userid, const Fields& f) {
  std::lock_guard<std::mutex> lock(mu_);
  std::string error;
  // This form names the instance in the id field rather than in sid.
  Instance* inst = ownedInstance(userid, FieldOf(f, "id"), &error);
  if (!inst) return Outcome::Fail(error);
  Subscription* sub = nullptr;
  error = checkActiveSubscription(userid, &sub);
  if (!error.empty()) return Outcome::Fail(error);
  Tunnel tunnel;
  tunnel.type = "domain";
  tunnel.is_custom = true;
  error = checkTunnelFields(*inst, tunnel.type, FieldOf(f, "target"), FieldOf(f, "remark"),
                            &tunnel.targets);
  if (!error.empty()) return Outcome::Fail(error);
  // A limit of 0 means the plan has no custom domains, which is reported apart from a reached
  // limit.
  if (maxDomains(*inst) == 0) return Outcome::Fail("当前套餐不支持自定义域名，请升级套餐");
  if (tunnelCount(inst->id, true) >= maxDomains(*inst))
    return Outcome::Fail("自定义域名数已达上限，请先购买自定义域名数");
  tunnel.domain = lower(FieldOf(f, "domain"));
  if (tunnel.domain.size() > 253 || !std::regex_match(tunnel.domain, kDomainName))
    return Outcome::Fail("自定义域名格式错误，例如 www.example.com");
  // The domain must not be used by any tunnel, including names that AddTunnel generated from host
  // labels.
  for (const auto& [id, other] : tunnels_)
    if (other.domain == tunnel.domain) return Outcome::Fail("该域名已被绑定，请更换");
  error = readLanProtocol(FieldOf(f, "lan_protocol"), &tunnel.lan_protocol);
  if (!error.empty()) return Outcome::Fail(error);
  tunnel.id = next_id_++;
  tunnel.client_id = inst->id;
  tunnel.remark = FieldOf(f, "remark");
  tunnel.insert_time = tunnel.update_time = Now();
  tunnels_[tunnel.id] = tunnel;
  changedLocked();
  Outcome outcome = Outcome::Ok(tunnelJson(tunnel));
  outcome.body["errmsg"] = "自定义域名添加成功";
  return outcome;
}

Outcome Model::EditTunnel(int64_t userid, const Fields& f) {
  std::lock_guard<std::mutex> lock(mu_);
  std::string error;
  Tunnel* tunnel = ownedTunnel(userid, FieldOf(f, "id"), &error);
  if (!tunnel || std::to_string(tunnel->client_id) != FieldOf(f, "sid"))
    return Outcome::Fail("映射不存在或无权操作");
  if (FieldOf(f, "type") != tunnel->type) return Outcome::Fail("映射类型不符");
  // Changes go to a copy and are written back only after every check passes, so a failed edit
  // leaves the tunnel unchanged. Host, domain, port and secret keep their values.
  Tunnel edited = *tunnel;
  // ownedTunnel already found this instance, so operator[] does not insert an entry here.
  error = checkTunnelFields(instances_[tunnel->client_id], tunnel->type, FieldOf(f, "target"),
                            FieldOf(f, "remark"), &edited.targets);
  if (!error.empty()) return Outcome::Fail(error);
  if (tunnel->type == "domain") {
    error = readLanProtocol(FieldOf(f, "lan_protocol"), &edited.lan_protocol);
    if (!error.empty()) return Outcome::Fail(error);
  }
  edited.remark = FieldOf(f, "remark");
  edited.update_time = Now();
  *tunnel = edited;
  changedLocked();
  Outcome outcome = Outcome::Ok(tunnelJson(*tunnel));
  outcome.body["errmsg"] = "映射已保存";
  return outcome;
}

Outcome Model::DelTunnel(int64_t userid, const Fields& f) {
  std::lock_guard<std::mutex> lock(mu_);
  std::string error;
  Tunnel* tunnel = ownedTunnel(userid, FieldOf(f, "id"), &error);
  if (!tunnel) return Outcome::Fail(error);
  if (FieldOf(f, "type") != tunnel->type) return Outcome::Fail("映射类型不符");
  // The id is copied first because tunnel points into the map entry that erase destroys.
  int64_t id = tunnel->id;
  tunnels_.erase(id);
  changedLocked();
  Outcome outcome = Outcome::Ok({{"id", id}});
  outcome.body["errmsg"] = "删除成功";
  return outcome;
}

Outcome Model::StopTunnel(int64_t userid, const Fields& f) {
  std::lock_guard<std::mutex> lock(mu_);
  std::string error;
  Tunnel* tunnel = ownedTunnel(userid, FieldOf(f, "id"), &error);
  if (!tunnel || std::to_string(tunnel->client_id) != FieldOf(f, "sid"))
    return Outcome::Fail("映射不存在或无权操作");
  if (FieldOf(f, "type") != tunnel->type) return Outcome::Fail("映射类型不符");
  std::string status = FieldOf(f, "status");
  if (status != "0" && status != "1") return Outcome::Fail("状态参数无效");
  // Turning a tunnel on needs an active subscription; the owner can always turn it off.
  if (status == "1") {
    Subscription* sub = nullptr;
    error = checkActiveSubscription(userid, &sub);
    if (!error.empty()) return Outcome::Fail(error);
  }
  tunnel->running = status == "1";
  tunnel->update_time = Now();
  changedLocked();
  Outcome outcome = Outcome::Ok(tunnelJson(*tunnel));
  outcome.body["errmsg"] = tunnel->running ? "映射已开启" : "映射已关闭";
  return outcome;
}

}  // namespace cloudsim
