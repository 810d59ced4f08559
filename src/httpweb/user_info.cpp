/*
 * Fetches the signed-in user's details by posting the site's appid and API ticket to the account
 * server, and serves the resulting JSON object on a route.
 */
#include "httpweb/user_info.h"

#include "httpweb/json_reply.h"
#include "httpweb/site_config.h"
#include "utils/http_send_post.h"

namespace httpweb {

utils::Json apiGetUserInfo() {
  SiteConfig& site = AppWebUIMain().AppSiteConfig;
  const std::string appid = site.GetText("appid");
  const std::string ticket = site.GetText("oauth_api_ticket");
  // The endpoint path is appended with no separator, so base must end in "/".
  const std::string base = site.GetText("site_connect_url");
  utils::HttpResult result =
      utils::HttpSendPost(base + "oauth/ticket/getUserInfo",
                          utils::FormBody({{"appid", appid}, {"api_ticket", ticket}}), {});
  if (result.body.empty()) {
    return {{"errcode", "app_exit"}, {"errmsg", "授权已失效，请重新登录授权"}};
  }
  utils::Json reply;
  // Both unparsable text and valid JSON that is not an object, such as an array, give {}, so the
  // caller finds no errcode.
  if (!utils::JSONDecode(result.body, &reply) || !reply.is_object()) return utils::Json::object();
  return reply;
}

void apiGetUserInfoHandle(const webs::Request&, webs::Response& res) {
  httpSetHeader(res);
  resRequests(res, apiGetUserInfo());
}

}  // namespace httpweb
