/*
 * Decides for each request whether the console lets it through. The route pattern the mux matched
 * is compared with two fixed lists, and any route that is not open needs a session cookie whose
 * value the session store accepts. Cookie headers are parsed by hand here, and each value of the
 * session cookie is tried until one is valid. The file also writes and clears the cookie and
 * performs the full sign-out, so the cookie's name and attributes are kept in one place.
 */
#include "httpweb/session_gate.h"

#include <array>

#include "httpweb/json_reply.h"
#include "httpweb/session_store.h"
#include "httpweb/site_init.h"

namespace httpweb {

namespace {

// Routes that anyone may reach: the sign-in page (which "/" also gives for
// every unnamed path), the hand-over of a sign-in, and the static tree.
constexpr std::array<std::string_view, 4> kOpenPatterns = {"/", "/login", "/auth", "/static/"};

// Routes that render a page: a browser without a session is sent to sign in.
constexpr std::array<std::string_view, 19> kPagePatterns = {
    "/home",          "/help",
    "/hardware",      "/user/home",
    "/spec",          "/connectservice",
    "/client",        "/vp",
    "/vp/tunne",      "/vp/tunne/add",
    "/vp/tunne/edit", "/vp/renew",
    "/vp/upgrade",    "/vp/tunnel/addTunnel",
    "/buy",           "/client/add",
    "/client/edit",   "/client/buy",
    "/work"};

// A linear scan with exact comparison, so "/home/x" does not match "/home". Callers pass the
// pattern the mux matched, not the raw path.
template <size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view pattern) {
  for (std::string_view p : list) {
    if (p == pattern) return true;
  }
  return false;
}

// Strips only spaces and tabs at each end; any other whitespace stays part of the text.
std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Every value of the session cookie the request carries, in order.
template <typename Fn>
void forEachSessionCookie(const webs::Request& req, Fn&& fn) {
  // A request may carry several Cookie headers. Each one is split on ';' into name=value pairs.
  const size_t headers = req.get_header_value_count("Cookie");
  for (size_t i = 0; i < headers; ++i) {
    // get_header_value returns a copy: keep it alive while it is parsed.
    const std::string header = req.get_header_value("Cookie", i);
    std::string_view rest = header;
    while (!rest.empty()) {
      const size_t end = rest.find(';');
      std::string_view pair = trimBlanks(rest.substr(0, end));
      // When there is no further ';', rest becomes empty, and the loop ends after this pair.
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      const size_t eq = pair.find('=');
      // Pairs without '=' and cookies with other names are skipped. The name is trimmed before the
      // comparison, so " name = v" still matches.
      if (eq == std::string_view::npos || trimBlanks(pair.substr(0, eq)) != kSessionCookie) {
        continue;
      }
      std::string_view value = trimBlanks(pair.substr(eq + 1));
      // A value in double quotes is unquoted, so "\"abc\"" gives abc. A lone quote character (size
      // 1) is kept as it is.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      // When the callback returns true, the whole scan stops, including any later Cookie headers.
      if (fn(value)) return;
    }
  }
}

// Path=/ sends the cookie with every route. HttpOnly hides it from page scripts, and
// SameSite=Strict keeps it off requests started from other sites.
constexpr const char* kCookieAttributes = "; Path=/; HttpOnly; SameSite=Strict";

}  // namespace

RouteAccess ClassifyRoute(std::string_view pattern) {
  if (listed(kOpenPatterns, pattern)) return RouteAccess::kOpen;
  if (listed(kPagePatterns, pattern)) return RouteAccess::kPage;
  return RouteAccess::kJson;
}

bool RequestHasSession(const webs::Request& req) {
  bool found = false;
  forEachSessionCookie(req, [&](std::string_view value) {
    // Each value tried overwrites found, so the result is true as soon as one value is valid
    // (which also stops the scan) and false when none is.
    found = ConsoleSessions().Valid(value);
    return found;
  });
  return found;
}

bool SessionGateCheck(const webs::Request& req, webs::Response& res, std::string_view pattern) {
  const RouteAccess access = ClassifyRoute(pattern);
  // Open patterns return before any cookie is parsed or hashed.
  if (access == RouteAccess::kOpen || RequestHasSession(req)) return true;
  if (access == RouteAccess::kPage) {
    res.status = 303;
    res.set_header("Location", "/login");
    return false;
  }
  // The JSON refusal sets the usual response headers first and then sends the reply with errcode
  // app_exit.
  httpSetHeader(res);
  resRequests(res, {{"errcode", "app_exit"}, {"errmsg", "授权已失效，请重新登录授权"}});
  return false;
}

void SetSessionCookie(webs::Response& res, const std::string& token) {
  res.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + token + kCookieAttributes);
}

void ClearSessionCookie(webs::Response& res) {
  // An empty value with Max-Age=0 makes the browser drop the cookie. The attributes match those
  // used when it was set, so the same cookie is replaced.
  res.set_header("Set-Cookie", std::string(kSessionCookie) + "=; Max-Age=0" + kCookieAttributes);
}

void SignOutConsole() {
  // The saved sign-in is removed first, then every browser session; after this no cookie passes
  // the gate.
  userLogout();
  ConsoleSessions().Clear();
}

}  // namespace httpweb
