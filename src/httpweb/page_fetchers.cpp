/*
 * Fetches page data from the cloud API. Each public fetcher posts one path under site_api_url with
 * the ticket headers through postCloud, then turns the result into a JSON object by one of two
 * failure rules. Class A logs a failed request and gives an empty object; class B turns any empty
 * body into AuthLostReply. DecodeReplyObject is the shared last step, so callers always receive an
 * object.
 */
#include "httpweb/page_fetchers.h"

#include "httpweb/cloud_headers.h"
#include "httpweb/site_config.h"
#include "utils/http_send_post.h"
#include "utils/log.h"

namespace httpweb {
namespace {

using utils::Json;

utils::HttpResult postCloud(const std::string& path, const std::string& body) {
  std::string base = AppWebUIMain().AppSiteConfig.GetText("site_api_url");
  // No slash is inserted between base and path.
  return utils::HttpSendPost(base + path, body, getMainApiHeaderData());
}

// Class A: a failed request is logged with `warning` and gives {}.
Json fetchClassA(const std::string& path, const char* warning) {
  utils::HttpResult result = postCloud(path, "");
  if (!result.ok()) {
    // `warning` is a printf-style format whose single %s takes the request error.
    utils::LogWarn(warning, result.error);
    return Json::object();
  }
  // A request that succeeded with an empty body ends up here as well and decodes to {}.
  return DecodeReplyObject(result.body);
}

// Class B: an empty body, whatever the cause, gives the authorisation-lost reply.
Json fetchClassB(const std::string& path, const std::string& body) {
  utils::HttpResult result = postCloud(path, body);
  // Every failed request also takes this branch, since its body is empty.
  if (result.body.empty()) return AuthLostReply();
  return DecodeReplyObject(result.body);
}

}  // namespace

Json AuthLostReply() {
  return Json{{"errcode", "app_exit"}, {"errmsg", "授权已失效，请重新登录授权"}};
}

Json DecodeReplyObject(const std::string& body) {
  Json decoded;
  if (!utils::JSONDecode(body, &decoded) || !decoded.is_object()) return Json::object();
  return decoded;
}

Json apiSpecList() {
  return fetchClassA("v1/vpc/getSpecList", "取套餐详情错误:%s");
}

Json apiSpecInfo(const std::string& specid) {
  Json list = apiSpecList();
  auto data = list.find("data");
  // A reply without a "data" array, including the {} of a failed fetch, gives {}.
  if (data == list.end() || !data->is_array()) return Json::object();
  for (const Json& record : *data) {
    if (!record.is_object()) continue;
    auto id = record.find("specid");
    // A record without specid compares as "", so it matches only an empty `specid`.
    std::string id_text = id == record.end() ? "" : utils::GetInterfaceToString(*id);
    // With duplicate ids, the first record in list order wins.
    if (id_text == specid) return record;
  }
  return Json::object();
}

Json apiGetUserAuthInfo() {
  return fetchClassA("v1/vpc/getUserAuthInfo", "用户授权详情:%s");
}

Json apiClientInfo(const std::string& clientid) {
  return fetchClassB("v1/vpc/getClientInfo", utils::FormBody({{"clientid", clientid}}));
}

Json apiServerInfo(const std::string& serverid) {
  return fetchClassB("v1/vpc/getServerInfo", utils::FormBody({{"serverid", serverid}}));
}

Json apiGetTunnelInfo(const std::string& sid, const std::string& id, const std::string& typex) {
  return fetchClassB("v1/vpc/getTunnelInfo",
                     utils::FormBody({{"sid", sid}, {"id", id}, {"type", typex}}));
}

Json apiGetUserRenewConfig(const std::string& authid) {
  return fetchClassB("v1/vpc/getUserRenewConfig", utils::FormBody({{"authid", authid}}));
}

Json apiGetUserUpgradeConfig(const std::string& authid) {
  return fetchClassB("v1/vpc/getUserUpgradeConfig", utils::FormBody({{"authid", authid}}));
}

}  // namespace httpweb
