// Routes "/" and "/login" (and every path no route names): the sign-in page,
// and the sign-in itself against the account server's password grant.
#pragma once

#include <string>

#include "utils/webs/http_types.h"

namespace httpweb {

// With a usable name (>= 2 bytes) and password (>= 3 bytes), after trimming:
// password grant, "oauth/me", "oauth/user/getUserInfo", then a JSON answer
// (sign-in accepted with the "/auth" address, the account server's refusal
// passed on, or "400" "内部错误: ..."). Otherwise the sign-in page; a browser
// that holds a valid session is signed out first, any other request changes
// nothing.
void LoginHandler(const webs::Request& req, webs::Response& res);

// The addresses of the account server's registration and password-recovery
// dialogs, which send the browser back to this console's "/login".
std::string OauthDialogUrl(const std::string& scope);

}  // namespace httpweb
