// The API ticket request to the account server.
#pragma once

#include "utils/http_send_post.h"

namespace httpweb {

// Posts "oauth/ticket" to the account server (site_connect_url) with the
// site map's appid, openid and oauth_consumer_key, without extra headers, and
// returns HttpSendPost's body and error unchanged. The reply's api_ticket and
// expires_time are read by the request hook.
utils::HttpResult GetOauthTicket();

}  // namespace httpweb
