#include "httpweb/overview_pages.h"

#include "httpweb/cloud_headers.h"
#include "httpweb/page_fetchers.h"
#include "httpweb/render.h"
#include "httpweb/site_config.h"
#include "httpweb/user_info.h"
#include "utils/http_send_post.h"
#include "utils/values.h"

namespace httpweb {
namespace {

using utils::Json;

std::string memberText(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? std::string() : utils::GetInterfaceToString(*it);
}

// A page without data of its own: its menu id and the render in one hold.
void renderMenuPage(webs::Response& res, const char* view, const char* menu_id) {
  RenderPage(res, view, [&](Json& map) { map["view_menuid"] = menu_id; });
}

// The error page, marking the menu item of the page that failed.
void showError(webs::Response& res, const char* menu_id, const std::string& msg) {
  showViewError(msg, res, [&](Json& map) { map["view_menuid"] = menu_id; });
}

}  // namespace

void IndexHandler(const webs::Request&, webs::Response& res) {
  // The home page renders in every case: a failed fetch leaves "{}", which
  // the page shows as an account without service.
  std::string auth_info = utils::JSONEncode(apiGetUserAuthInfo());
  RenderPage(res, "view/index.html", [&](Json& map) {
    map["view_menuid"] = "home";
    map["user_auth_info"] = auth_info;
  });
}

void UserHandler(const webs::Request&, webs::Response& res) {
  renderMenuPage(res, "view/user.html", "user");
}

void helpViceHandler(const webs::Request&, webs::Response& res) {
  renderMenuPage(res, "view/help.html", "help");
}

void hardwareViweHandler(const webs::Request&, webs::Response& res) {
  renderMenuPage(res, "view/hardware.html", "hardware");
}

void getWorkWebuikHandler(const webs::Request&, webs::Response& res) {
  constexpr char kMenu[] = "connectservice";
  Json user = apiGetUserInfo();
  if (memberText(user, "errcode") != "200") {
    showError(res, kMenu, memberText(user, "errmsg"));
    return;
  }
  SiteConfig& site = AppWebUIMain().AppSiteConfig;
  std::string body = utils::FormBody({
      {"user", memberText(user, "userid") + "=" + memberText(user, "username")},
      {"mobile", memberText(user, "mobile")},
      {"email", memberText(user, "email")},
      {"projectid", site.GetText("work_projectid")},
  });
  // The base ends in "/" and this path begins with one: the doubled "/" is
  // what the work-order service expects.
  utils::HttpResult result = utils::HttpSendPost(
      site.GetText("site_api_url") + "/work/project/getWebuiUri", body, getMainApiHeaderData());
  if (result.body.empty()) {
    showError(res, kMenu, "登录失效重新登录授权");
    return;
  }
  Json reply = DecodeReplyObject(result.body);
  if (memberText(reply, "errcode") != "200") {
    showError(res, kMenu, memberText(reply, "errmsg"));
    return;
  }
  std::string uri = memberText(reply, "uri");
  RenderPage(res, "view/work.html", [&](Json& map) {
    map["view_menuid"] = kMenu;
    map["work_webui_uri"] = uri;
  });
}

}  // namespace httpweb
