#include "support/console_session.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

namespace testenv {

std::map<std::string, std::string> ConsoleSettingsFor(const CloudsimProcess& sim) {
  const std::string base = sim.BaseUrl();
  return {
      {"site_api_url", base + "api/"},
      {"site_connect_url", base + "account/"},
      {"site_pay_url", base + "pay/"},
      {"app_home_url", base + "site/"},
      {"edition_info_url", base + "api/developer/client/getEditionInfo"},
      {"pay_notify_url", base + "api/v1/Notify/alipayNotify"},
      {"request_from_url", base},
      {"accesskey_id", sim.accesskey_id()},
      {"accesskey_secret", sim.accesskey_secret()},
      {"work_projectid", sim.work_projectid()},
  };
}

std::string SignInConsole(int port, const std::string& username, const std::string& password,
                          std::string* error) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(30, 0);
  auto login =
      client.Post("/login", httplib::Params{{"username", username}, {"password", password}});
  if (!login || login->status != 200) {
    *error = "sign-in request failed";
    return "";
  }
  // Parsing with exceptions off turns bad JSON into a discarded value that fails is_object, so the
  // raw body ends up in the error.
  auto reply = nlohmann::json::parse(login->body, nullptr, false);
  if (!reply.is_object() || !reply.contains("url") || !reply["url"].is_string()) {
    *error = "sign-in refused: " + login->body;
    return "";
  }
  auto auth = client.Get(reply["url"].get<std::string>());
  // The 307 answer itself is checked, so the client must hand back the redirect rather than follow
  // it.
  if (!auth || auth->status != 307) {
    *error = "hand-over to /auth failed: " +
             (auth ? std::to_string(auth->status) + " " + auth->body : std::string("no reply"));
    return "";
  }
  // "velmora_session=abc; Path=/" gives "velmora_session=abc". A cookie of another name, or one
  // without a ';', is refused.
  std::string cookie = auth->get_header_value("Set-Cookie");
  auto end = cookie.find(';');
  if (cookie.rfind("velmora_session=", 0) != 0 || end == std::string::npos) {
    *error = "no session cookie in: " + cookie;
    return "";
  }
  return cookie.substr(0, end);
}

}  // namespace testenv
