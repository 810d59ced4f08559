// Page handlers of the overview pages: the service home, the framed account,
// help and hardware pages, and the work-order page.
#pragma once

#include "utils/webs/http_types.h"

namespace httpweb {

void IndexHandler(const webs::Request& req, webs::Response& res);          // "/home"
void UserHandler(const webs::Request& req, webs::Response& res);           // "/user/home"
void helpViceHandler(const webs::Request& req, webs::Response& res);       // "/help"
void hardwareViweHandler(const webs::Request& req, webs::Response& res);   // "/hardware"
void getWorkWebuikHandler(const webs::Request& req, webs::Response& res);  // "/work"

}  // namespace httpweb
