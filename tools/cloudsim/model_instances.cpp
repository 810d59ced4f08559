// Model: the catalogue requests, the subscription record and client
// instances (list, read, add, edit, delete, start/stop).
#include <regex>
#include <sstream>

#include "digest.h"
#include "model.h"
#include "model_fields.h"

namespace cloudsim {
namespace {

// regex_match must cover the whole text, so these bound both length and characters.
const std::regex kVkey("[A-Za-z0-9]{16,64}");
const std::regex kAuthName("[A-Za-z0-9]{4,25}");
const std::regex kAuthPassword("[A-Za-z0-9]{6,32}");

bool parseSwitch(const std::string& text, bool* out) {
  // An absent or empty switch means off; otherwise only "0" and "1" are accepted.
  if (text.empty() || text == "0") {
    *out = false;
  } else if (text == "1") {
    *out = true;
  } else {
    return false;
  }
  return true;
}

// Checks the editable fields of an instance form and copies them into *inst.
std::string readInstanceForm(const Fields& f, Instance* inst) {
  std::string vkey = FieldOf(f, "vkey");
  std::string auth_username = FieldOf(f, "auth_username");
  std::string auth_password = FieldOf(f, "auth_password");
  std::string describe = FieldOf(f, "describe");
  // The key is required; the two authentication fields may be left empty.
  if (!std::regex_match(vkey, kVkey)) return "连接密匙须为16-64位字母或数字";
  if (!auth_username.empty() && !std::regex_match(auth_username, kAuthName))
    return "认证用户名须为4-25位字母或数字";
  if (!auth_password.empty() && !std::regex_match(auth_password, kAuthPassword))
    return "认证密码须为6-32位字母或数字";
  // compress and crypt are written into *inst as they pass, before the remark check, so a refused
  // form can leave *inst partly changed; EditClient passes a copy and stores it only when every
  // check passes.
  if (!parseSwitch(FieldOf(f, "compress"), &inst->compress)) return "压缩传输参数无效";
  if (!parseSwitch(FieldOf(f, "crypt"), &inst->crypt)) return "加密传输参数无效";
  if (describe.size() > 50) return "备注不能超过50个字符";
  inst->vkey = vkey;
  inst->auth_username = auth_username;
  inst->auth_password = auth_password;
  inst->remark = describe;
  return "";
}

}  // namespace

// Reads only the catalogue, so no lock is taken.
Outcome Model::ServerList() {
  Json list = Json::array();
  for (const auto& area : Areas()) list.push_back(AreaJson(area));
  return Outcome::Ok(list);
}

Outcome Model::ServerInfo(const Fields& f) {
  int64_t id = 0;
  // An unparsable id gets the same refusal as an unknown area.
  const Area* area = ParseId(FieldOf(f, "serverid"), &id) ? FindArea(id) : nullptr;
  if (!area) return Outcome::Fail("服务器区域不存在");
  return Outcome::Ok(AreaJson(*area));
}

Outcome Model::SpecList() {
  Json list = Json::array();
  for (const auto& plan : Plans()) list.push_back(PlanJson(plan));
  return Outcome::Ok(list);
}

Outcome Model::UserAuthInfo(int64_t userid) {
  std::lock_guard<std::mutex> lock(mu_);
  // Expiry is not checked here: an expired subscription is still returned, with is_expired true.
  Subscription* sub = subscriptionOf(userid);
  if (!sub) return Outcome::Fail("您还未订阅服务", "404");
  return Outcome::Ok(subscriptionJson(*sub));
}

Instance* Model::ownedInstance(int64_t userid, const std::string& id_text, std::string* error) {
  int64_t id = 0;
  auto it = ParseId(id_text, &id) ? instances_.find(id) : instances_.end();
  // An unknown id and another user's instance get the same refusal.
  if (it == instances_.end() || it->second.userid != userid) {
    *error = "实例不存在或无权操作";
    return nullptr;
  }
  return &it->second;
}

Outcome Model::ClientList(int64_t userid, const Fields& f) {
  int page = 1, pagesize = 10;
  // Paging is checked before the lock; rows come from the user's instances in id order. With 23
  // instances and pagesize 10, page 3 holds rows 20 to 22, page_total is 3, and page 4 comes back
  // empty.
  if (!ParsePaging(f, &page, &pagesize)) return Outcome::Fail("分页参数无效");
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<const Instance*> mine;
  for (const auto& [id, inst] : instances_)
    if (inst.userid == userid) mine.push_back(&inst);
  Json rows = Json::array();
  size_t first = static_cast<size_t>(page - 1) * pagesize;
  for (size_t i = first; i < mine.size() && i < first + pagesize; ++i)
    rows.push_back(instanceJson(*mine[i]));
  Outcome outcome = Outcome::Ok(rows);
  outcome.body["page_total"] = (mine.size() + pagesize - 1) / pagesize;
  outcome.body["total"] = mine.size();
  return outcome;
}

Outcome Model::ClientInfo(int64_t userid, const Fields& f) {
  std::lock_guard<std::mutex> lock(mu_);
  std::string error;
  Instance* inst = ownedInstance(userid, FieldOf(f, "clientid"), &error);
  if (!inst) return Outcome::Fail(error);
  return Outcome::Ok(instanceJson(*inst));
}

Outcome Model::AddClient(int64_t userid, const Fields& f) {
  std::lock_guard<std::mutex> lock(mu_);
  Subscription* sub = nullptr;
  // Checks run in this order: active subscription, instance limit, area, form, then key uniqueness
  // across every user's instances; the first failure is returned and nothing is stored.
  std::string error = checkActiveSubscription(userid, &sub);
  if (!error.empty()) return Outcome::Fail(error);
  const Plan* plan = FindPlan(sub->specid);
  // The limit is the plan's max_addnumber plus bought extra_clients, e.g. 2 + 1 = 3, so a fourth
  // instance is refused.
  int allowed = (plan ? plan->max_addnumber : 0) + sub->extra_clients;
  if (instanceCount(userid) >= allowed) return Outcome::Fail("实例数已达上限，请先购买实例数");
  int64_t serverid = 0;
  if (!ParseId(FieldOf(f, "serverid"), &serverid) || !FindArea(serverid))
    return Outcome::Fail("请选择可用区域");
  Instance inst;
  error = readInstanceForm(f, &inst);
  if (!error.empty()) return Outcome::Fail(error);
  for (const auto& [id, other] : instances_)
    if (other.vkey == inst.vkey) return Outcome::Fail("连接密匙已被使用，请重新生成");
  // Ids come from the counter next_id_, which is saved with the state.
  inst.id = next_id_++;
  inst.userid = userid;
  inst.serverid = serverid;
  inst.insert_time = Now();
  instances_[inst.id] = inst;
  changedLocked();
  Outcome outcome = Outcome::Ok(instanceJson(inst));
  outcome.body["errmsg"] = "实例创建成功";
  return outcome;
}

Outcome Model::EditClient(int64_t userid, const Fields& f) {
  std::lock_guard<std::mutex> lock(mu_);
  std::string error;
  Instance* inst = ownedInstance(userid, FieldOf(f, "clientid"), &error);
  if (!inst) return Outcome::Fail(error);
  // Edits go to a copy so a refused form leaves the stored instance as it was; serverid and
  // ownership are not changed here.
  Instance edited = *inst;
  error = readInstanceForm(f, &edited);
  if (!error.empty()) return Outcome::Fail(error);
  // The key must stay unique, but the instance may keep its own.
  for (const auto& [id, other] : instances_)
    if (id != inst->id && other.vkey == edited.vkey)
      return Outcome::Fail("连接密匙已被使用，请重新生成");
  *inst = edited;
  changedLocked();
  Outcome outcome = Outcome::Ok(instanceJson(*inst));
  outcome.body["errmsg"] = "实例已保存";
  return outcome;
}

Outcome Model::DelClient(int64_t userid, const Fields& f) {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<int64_t> ids;
  std::stringstream list(FieldOf(f, "clientid"));
  std::string part;
  // clientid is a comma-separated list; empty parts are skipped, so "3,,5" names 3 and 5. Every id
  // is checked before anything is deleted, so one bad id deletes none.
  while (std::getline(list, part, ',')) {
    if (part.empty()) continue;
    std::string error;
    Instance* inst = ownedInstance(userid, part, &error);
    if (!inst) return Outcome::Fail(error);
    ids.push_back(inst->id);
  }
  if (ids.empty()) return Outcome::Fail("请选择要删除的实例");
  for (int64_t id : ids) {
    instances_.erase(id);
    // Tunnels belonging to a deleted instance are removed with it.
    for (auto it = tunnels_.begin(); it != tunnels_.end();)
      it = it->second.client_id == id ? tunnels_.erase(it) : std::next(it);
  }
  changedLocked();
  Outcome outcome = Outcome::Ok({{"deleted", ids}});
  outcome.body["errmsg"] = "删除成功";
  return outcome;
}

Outcome Model::StopClient(int64_t userid, const Fields& f) {
  std::lock_guard<std::mutex> lock(mu_);
  std::string error;
  Instance* inst = ownedInstance(userid, FieldOf(f, "clientid"), &error);
  if (!inst) return Outcome::Fail(error);
  std::string status = FieldOf(f, "status");
  if (status != "0" && status != "1") return Outcome::Fail("状态参数无效");
  // Starting needs an active subscription; stopping is allowed even after expiry.
  if (status == "1") {
    Subscription* sub = nullptr;
    error = checkActiveSubscription(userid, &sub);
    if (!error.empty()) return Outcome::Fail(error);
  }
  inst->service_on = status == "1";
  changedLocked();
  Outcome outcome = Outcome::Ok(instanceJson(*inst));
  outcome.body["errmsg"] = inst->service_on ? "服务已启动" : "服务已停止";
  return outcome;
}

// Matches by key without checking the owner; AddClient and EditClient keep keys unique, so the
// first match is the only one.
Outcome Model::SetConnected(const std::string& vkey, bool connected) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& [id, inst] : instances_) {
    if (inst.vkey != vkey) continue;
    inst.connected = connected;
    changedLocked();
    return Outcome::Ok({{"id", id}});
  }
  return Outcome::Fail("实例不存在");
}

Outcome Model::EditionList(const Fields& f) {
  // Only one app name is recognised; anything else is refused.
  if (FieldOf(f, "appname") != "PeltoVpc") return Outcome::Fail("应用不存在");
  Json data = Json::object();
  for (const auto& edition : Editions()) {
    std::string file = EditionFileName(edition);
    // Editions are grouped by platform: indexing a missing member creates null, which push_back
    // turns into an array. file_sign is the MD5 of the download body, recomputed on each request.
    data[edition.platform].push_back(
        {{"edition_version", edition.version},
         {"edition_buildno", edition.buildno},
         {"system_type_edition", edition.arch},
         {"file_sign", Md5Hex(DownloadBody(file))},
         {"describe", edition.describe},
         {"unzipoaw", edition.unzipoaw},
         {"attachment", {{"fileurl", options_.public_base + "site/download/" + file}}}});
  }
  return Outcome::Ok(data);
}

Outcome Model::EditionInfo(const Fields& f) {
  if (FieldOf(f, "appname") != "PeltoVpc") return Outcome::Fail("应用不存在");
  std::string goos = FieldOf(f, "goos");
  std::string arch = FieldOf(f, "system_edition");
  for (const auto& edition : Editions()) {
    // Returns the first edition whose platform and arch both match exactly; no match gives the
    // refusal below.
    if (edition.platform != goos || edition.arch != arch) continue;
    std::string file = EditionFileName(edition);
    return Outcome::Ok(
        {{"appname", "PeltoVpc"},
         {"goos", goos},
         {"system_edition", arch},
         {"edition_version", edition.version},
         {"edition_buildno", edition.buildno},
         {"file_sign", Md5Hex(DownloadBody(file))},
         {"attachment", {{"fileurl", options_.public_base + "site/download/" + file}}}});
  }
  return Outcome::Fail("暂无该平台的版本");
}

}  // namespace cloudsim
