/*
 * Hook run before routed requests. It logs the target with credential query values masked, lets an
 * installed session gate stop the request, and renews the API ticket once the stored expiry has
 * passed. The gate sits in an atomic pointer that SetSessionGate sets, so it can be installed
 * while requests are being served. renewTicket writes the ticket and its expiry together into the
 * site map.
 */
#include "httpweb/route_hook.h"

#include <array>
#include <atomic>
#include <charconv>
#include <ctime>

#include "httpweb/form_values.h"
#include "httpweb/oauth_ticket.h"
#include "httpweb/site_config.h"
#include "utils/log.h"
#include "utils/values.h"
#include "utils/webs/serve_mux.h"

namespace httpweb {

namespace {

// Null means no gate is installed and every request passes on.
std::atomic<SessionGate> session_gate{nullptr};

// Query fields whose values are credentials and must not reach the log.
constexpr std::array<std::string_view, 5> kSecretFields = {"password", "oauth_consumer_key",
                                                           "api_ticket", "access_token", "vkey"};

bool isSecretField(std::string_view raw_name) {
  std::string name;
  // Names are compared after percent-decoding, so an encoded form of "password" is masked too; a
  // name that fails to decode is compared raw.
  if (!QueryUnescape(raw_name, &name)) name = raw_name;
  for (std::string_view secret : kSecretFields) {
    if (name == secret) return true;
  }
  return false;
}

// Fetches a new ticket and stores it with its expiry. Both come from one
// reply and are stored in one hold, so readers never see a ticket paired with
// another ticket's expiry.
void renewTicket() {
  const utils::HttpResult reply = GetOauthTicket();
  // A body that is not JSON, including the empty body of a failed request, leaves the old ticket
  // and expiry in place.
  if (!utils::Json::accept(reply.body)) {
    utils::LogInfo("获取临时票据失败:%s , 请重新登录授权", reply.body);
    return;
  }
  utils::Json decoded = utils::Json::parse(reply.body, nullptr, false);
  // Valid JSON that is not an object stores two empty values. The empty expiry parses to 0, so the
  // next request tries again.
  if (!decoded.is_object()) decoded = utils::Json::object();
  auto member = [&](const char* name) {
    auto it = decoded.find(name);
    return it == decoded.end() ? std::string() : utils::GetInterfaceToString(*it);
  };
  AppWebUIMain().AppSiteConfig.SetMany(
      {{"oauth_api_ticket", member("api_ticket")}, {"oauth_expires_time", member("expires_time")}});
  utils::LogInfo("重新生成api_ticket票据");
}

}  // namespace

void SetSessionGate(SessionGate gate) {
  session_gate.store(gate);
}

std::string RedactRequestURI(const std::string& uri) {
  const size_t q = uri.find('?');
  if (q == std::string::npos) return uri;
  // Keeps the path and the "?" unchanged.
  std::string out = uri.substr(0, q + 1);
  std::string_view query = std::string_view(uri).substr(q + 1);
  bool first = true;
  while (true) {
    const size_t amp = query.find('&');
    // With no "&" left, substr takes the rest. Example: "/x?a=1&password=abc&b" gives
    // "/x?a=1&password=***&b"; pairs without "=" and empty pairs are copied unchanged.
    std::string_view pair = query.substr(0, amp);
    if (!first) out += '&';
    first = false;
    const size_t eq = pair.find('=');
    if (eq != std::string_view::npos && isSecretField(pair.substr(0, eq))) {
      out.append(pair.substr(0, eq + 1));
      out += "***";
    } else {
      out.append(pair);
    }
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return out;
}

int64_t ParseExpiry(const std::string& text) {
  std::string_view digits = text;
  // One optional sign, then digits only.
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    // from_chars accepts a leading "-" but not "+", so "+" is stripped here and "+-5" is refused.
    if (!digits.empty() && digits.front() == '-') return 0;
  }
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Empty text, trailing characters or overflow give 0, which is never in the future, so the
  // ticket is renewed.
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return value;
}

bool httpRouteHandleUrl(const webs::Request& req, webs::Response& res) {
  utils::LogInfo("current Request Path", RedactRequestURI(req.target));

  if (SessionGate gate = session_gate.load(); gate != nullptr) {
    // A false from the gate ends the hook at once, skipping the static check and ticket renewal.
    if (!gate(req, res, webs::ServeMux::MatchedPattern())) return false;
  }
  // Matches "static/" anywhere in the target, including the query.
  if (req.target.find("static/") != std::string::npos) return true;

  const int64_t expires = ParseExpiry(AppWebUIMain().AppSiteConfig.GetText("oauth_expires_time"));
  // Renewal runs on the request's own thread before its handler; an expiry of 0 renews on every
  // request until a valid one is stored.
  if (static_cast<int64_t>(std::time(nullptr)) >= expires) renewTicket();
  return true;
}

}  // namespace httpweb
