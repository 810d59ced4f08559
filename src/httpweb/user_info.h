// The signed-in user's information from the account server.
#pragma once

#include "utils/values.h"
#include "utils/webs/http_types.h"

namespace httpweb {

// Posts "oauth/ticket/getUserInfo" with the site map's appid and API ticket.
// An empty reply (every failed request included) gives the authorisation-lost
// object {errcode "app_exit", errmsg "授权已失效，请重新登录授权"}; a reply that
// is not a JSON object gives an empty object; otherwise the reply itself.
// Callers go on only when its errcode reads "200".
utils::Json apiGetUserInfo();

// Route "/user": the object of apiGetUserInfo as JSON.
void apiGetUserInfoHandle(const webs::Request& req, webs::Response& res);

}  // namespace httpweb
