/*
 * Handles sign-out: cross-origin headers, console sign-out, cookie removal, then a JSON reply
 * sending the browser to "/login".
 */
#include "httpweb/logout_handler.h"

#include "httpweb/json_reply.h"
#include "httpweb/session_gate.h"

namespace httpweb {

void apiAppLogoutLoginHandler(const webs::Request&, webs::Response& res) {
  httpSetHeader(res);
  SignOutConsole();
  ClearSessionCookie(res);
  resRequests(res, {{"errcode", "200"}, {"errmsg", "已退出登录，即将跳转"}, {"url", "/login"}});
}

}  // namespace httpweb
