// The local access gate: only a browser holding a valid session cookie may
// reach the routes that act on the signed-in account.
//
// Open to everyone: "/", "/login", "/auth", the static tree and every path no
// route names (they are answered by the sign-in page). Every other registered
// route needs the cookie; without it a page route is sent to "/login" (303)
// and a JSON route gets the authorisation-lost reply, and nothing reaches the
// cloud. Routes added to the table later are gated by default: only the open
// patterns are listed here, and the page routes are listed so that their
// refusal is a redirect rather than JSON.
//
// Thread-safety: all functions may be called concurrently.
#pragma once

#include <string>
#include <string_view>

#include "utils/webs/http_types.h"

namespace httpweb {

inline constexpr const char* kSessionCookie = "velmora_session";

enum class RouteAccess {
  kOpen,  // no session needed
  kPage,  // needs a session; refused with a redirect to "/login"
  kJson,  // needs a session; refused with the authorisation-lost reply
};

// Classifies a request by the pattern the mux matched for it ("/" for every
// path no other route names, "/static/" for the static tree).
RouteAccess ClassifyRoute(std::string_view pattern);

// True when the request carries a session cookie that the store knows.
bool RequestHasSession(const webs::Request& req);

// Runs the gate for a request that matched `pattern`. Returns true when the
// request may go on. Otherwise writes the refusal into `res` and returns false.
bool SessionGateCheck(const webs::Request& req, webs::Response& res, std::string_view pattern);

// Set-Cookie for a new session, and the one that removes it from the browser.
void SetSessionCookie(webs::Response& res, const std::string& token);
void ClearSessionCookie(webs::Response& res);

// Signs the console out: the saved sign-in and the session values (userLogout)
// and every browser session.
void SignOutConsole();

}  // namespace httpweb
