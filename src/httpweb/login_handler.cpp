#include "httpweb/login_handler.h"

#include "httpweb/form_values.h"
#include "httpweb/json_reply.h"
#include "httpweb/render.h"
#include "httpweb/session_gate.h"
#include "httpweb/site_config.h"
#include "libs/settings.h"
#include "utils/http_send_post.h"
#include "utils/log.h"
#include "utils/values.h"

namespace httpweb {

namespace {

constexpr size_t kMinNameBytes = 2;
constexpr size_t kMinPasswordBytes = 3;

// One account-server reply, checked the same way at each step of a sign-in.
struct AccountReply {
  bool ok = false;     // a JSON reply arrived
  utils::Json answer;  // when !ok: the internal-error reply for the browser
  std::string body;
};

utils::Json internalError(const std::string& text) {
  return {{"errcode", "400"}, {"errmsg", "内部错误: " + text}};
}

AccountReply postAccount(const std::string& path, const std::string& body) {
  const std::string base = AppWebUIMain().AppSiteConfig.GetText("site_connect_url");
  utils::HttpResult result = utils::HttpSendPost(base + path, body, {});
  AccountReply reply;
  if (!result.ok()) {
    reply.answer = internalError(result.error);
  } else if (result.body.empty() || !utils::Json::accept(result.body)) {
    reply.answer = internalError(result.body);
  } else {
    reply.ok = true;
    reply.body = std::move(result.body);
  }
  return reply;
}

// The reply passed on to the browser as the account server sent it; a JSON
// value that is not an object is passed on as an empty object.
utils::Json passedOn(const std::string& body) {
  utils::Json decoded;
  if (!utils::JSONDecode(body, &decoded) || !decoded.is_object()) return utils::Json::object();
  return decoded;
}

void showLoginPage(const webs::Request& req, webs::Response& res) {
  // Only the browser that is signed in may sign the console out; a page view
  // from anywhere else must not end someone else's sign-in.
  if (RequestHasSession(req)) {
    SignOutConsole();
    ClearSessionCookie(res);
  }
  const std::string reguser_url = OauthDialogUrl("get_reguser_info");
  const std::string password_url = OauthDialogUrl("user_password_find");
  const libs::Settings& settings = libs::AppSettings();
  RenderPage(res, "view/login.html", [&](utils::Json& map) {
    map["oauth_reguser_url"] = reguser_url;
    map["oauth_password_url"] = password_url;
    // The contact dialog's details.
    map["sales_phone"] = settings.sales_phone;
    map["im_number"] = settings.im_number;
    map["support_email"] = settings.support_email;
  });
}

// The three account-server steps of a password sign-in; returns the answer
// for the browser.
utils::Json signIn(const std::string& username, const std::string& password) {
  const std::string& client_id = libs::AppSettings().oauth_client_id;

  AccountReply grant =
      postAccount("oauth/Token/password", utils::FormBody({{"grant_type", "password"},
                                                           {"client_id", client_id},
                                                           {"username", username},
                                                           {"password", password},
                                                           {"scope", "get_user_info"}}));
  if (!grant.ok) return grant.answer;
  const std::string access_token = utils::JSONGetVal(grant.body, "access_token");
  if (!utils::JSONGetVal(grant.body, "errcode").empty()) return passedOn(grant.body);

  AccountReply me = postAccount("oauth/me", utils::FormBody({{"access_token", access_token}}));
  if (!me.ok) return me.answer;
  const std::string openid = utils::JSONGetVal(me.body, "openid");
  if (!utils::JSONGetVal(me.body, "errcode").empty()) return passedOn(me.body);

  AccountReply info = postAccount(
      "oauth/user/getUserInfo",
      utils::FormBody(
          {{"access_token", access_token}, {"oauth_consumer_key", client_id}, {"openid", openid}}));
  if (!info.ok) return info.answer;
  const std::string consumer_key = utils::JSONGetVal(info.body, "oauth_consumer_key");
  if (utils::JSONGetVal(info.body, "errcode") != "200") return passedOn(info.body);

  // The values go into a query, so they are encoded as query values.
  return {{"errcode", "200"},
          {"errmsg", "登录成功，即将跳转"},
          {"url", "/auth?openid=" + utils::FormEncode(openid) +
                      "&appid=" + utils::FormEncode(client_id) +
                      "&oauth_consumer_key=" + utils::FormEncode(consumer_key)}};
}

}  // namespace

std::string OauthDialogUrl(const std::string& scope) {
  return AppWebUIMain().AppSiteConfig.GetText("site_connect_url") +
         "oauth/authorize?response_type=code&client_id=" + libs::AppSettings().oauth_client_id +
         "&redirect_uri=http://127.0.0.1:" + AppWebUIMain().WebPort + "/login&scope=" + scope +
         "&state=message";
}

void LoginHandler(const webs::Request& req, webs::Response& res) {
  const std::string username = utils::TrimSpace(FormValue(req, "username"));
  const std::string password = utils::TrimSpace(FormValue(req, "password"));
  if (username.size() < kMinNameBytes || password.size() < kMinPasswordBytes) {
    showLoginPage(req, res);
    return;
  }
  resRequests(res, signIn(username, password));
}

}  // namespace httpweb
