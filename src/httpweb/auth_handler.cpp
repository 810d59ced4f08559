#include "httpweb/auth_handler.h"

#include "httpweb/form_values.h"
#include "httpweb/session_gate.h"
#include "httpweb/session_store.h"
#include "httpweb/site_config.h"
#include "httpweb/site_init.h"
#include "libs/app_config.h"
#include "utils/http_send_post.h"
#include "utils/log.h"
#include "utils/values.h"

namespace httpweb {

namespace {

struct Ticket {
  std::string api_ticket;
  std::string expires_time;
};

// Asks the account server for an API ticket for the handed values. The
// values are only taken over when the account server vouches for them this
// way; returns false when no ticket came back.
bool fetchTicket(const std::string& appid, const std::string& openid,
                 const std::string& consumer_key, Ticket* ticket) {
  const std::string base = AppWebUIMain().AppSiteConfig.GetText("site_connect_url");
  utils::HttpResult result = utils::HttpSendPost(
      base + "oauth/ticket",
      utils::FormBody({{"appid", appid}, {"openid", openid}, {"oauth_consumer_key", consumer_key}}),
      {});
  if (!result.ok()) {
    utils::LogInfo("授权校验失败:", result.error);
    return false;
  }
  utils::Json reply;
  if (!utils::JSONDecode(result.body, &reply) || !reply.is_object()) return false;
  ticket->api_ticket = utils::GetInterfaceToString(reply.value("api_ticket", utils::Json()));
  ticket->expires_time = utils::GetInterfaceToString(reply.value("expires_time", utils::Json()));
  return !ticket->api_ticket.empty();
}

// A browser that was sent here by another site (its Fetch metadata says
// so) must not have the console signed in to an account it did not choose.
// Requests without the header (older browsers, scripts) are judged by the
// ticket check alone.
bool crossSiteNavigation(const webs::Request& req) {
  return req.get_header_value("Sec-Fetch-Site") == "cross-site";
}

void forbidden(webs::Response& res) {
  res.status = 403;
  res.set_content("403 Forbidden", "text/plain; charset=utf-8");
}

void redirectHome(webs::Response& res) {
  res.status = 307;
  res.set_header("Location", "/home");
}

}  // namespace

void AuthHandler(const webs::Request& req, webs::Response& res) {
  const std::string appid = utils::TrimSpace(FormValue(req, "appid"));
  const std::string openid = utils::TrimSpace(FormValue(req, "openid"));
  const std::string consumer_key = utils::TrimSpace(FormValue(req, "oauth_consumer_key"));

  if (appid.empty() || openid.empty() || consumer_key.empty()) {
    // Resuming the saved sign-in is for the browser that made it.
    if (RequestHasSession(req) && retCacheAuthData()) {
      redirectHome(res);
    } else {
      forbidden(res);
    }
    return;
  }

  const std::string token = NewSessionToken();
  Ticket ticket;
  if (token.empty() || crossSiteNavigation(req) ||
      !fetchTicket(appid, openid, consumer_key, &ticket)) {
    forbidden(res);
    return;
  }
  const std::string err =
      libs::AppCache().Set("oauth_vkey", appid + "&" + openid + "&" + consumer_key, 0);
  if (!err.empty()) {
    utils::LogError("保存登录记录失败:", err);
    forbidden(res);
    return;
  }
  // The ticket just issued is stored with its expiry, so the next request
  // need not renew it.
  AppWebUIMain().AppSiteConfig.SetMany({{"oauth_expires_time", ticket.expires_time},
                                        {"appid", appid},
                                        {"openid", openid},
                                        {"oauth_consumer_key", consumer_key},
                                        {"oauth_api_ticket", ticket.api_ticket}});
  ConsoleSessions().Add(openid, token);
  SetSessionCookie(res, token);
  redirectHome(res);
}

}  // namespace httpweb
