#include "httpweb/oauth_ticket.h"

#include "httpweb/site_config.h"
#include "utils/values.h"

namespace httpweb {

utils::HttpResult GetOauthTicket() {
  // Read in one shared hold, released before the request goes out.
  const auto values = AppWebUIMain().AppSiteConfig.GetTexts(
      {"appid", "openid", "oauth_consumer_key", "site_connect_url"});
  const std::string body = utils::FormBody(
      {{"appid", values[0]}, {"openid", values[1]}, {"oauth_consumer_key", values[2]}});
  return utils::HttpSendPost(values[3] + "oauth/ticket", body, {});
}

}  // namespace httpweb
