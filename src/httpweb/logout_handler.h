// Route "/api/winMain/logoutLogin": sign-out as JSON.
#pragma once

#include "utils/webs/http_types.h"

namespace httpweb {

// Signs the console out (saved sign-in, session values and every browser
// session), removes the caller's cookie and answers errcode "200" with the
// address "/login".
void apiAppLogoutLoginHandler(const webs::Request& req, webs::Response& res);

}  // namespace httpweb
