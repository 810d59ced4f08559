// The account (OAuth) server: password grant, open id, session, API tickets,
// ticket user information, the registration and password-recovery dialogs,
// and the account page framed by the console.
#include <regex>

#include "reply.h"
#include "sim_server.h"

namespace cloudsim {
namespace {

// Account-server refusals carry errcode and errmsg only; successes are the
// outcome's members as they are.
void writeAccountReply(httplib::Response& res, const Outcome& outcome) {
  // A refusal writes only the outcome's code and error under errcode and errmsg. A success writes
  // outcome.body unchanged, with no envelope added.
  if (!outcome.ok()) return WriteJson(res, {{"errcode", outcome.code}, {"errmsg", outcome.error}});
  WriteJson(res, outcome.body);
}

// The dialogs send the browser back only to the console on this machine.
bool validRedirect(const std::string& uri) {
  static const std::regex kLocal(R"(https?://(127\.0\.0\.1|localhost)(:[0-9]{1,5})?(/[^\s#]*)?)");
  // The length test runs first, so the regex never sees inputs of 512 characters or more.
  return uri.size() < 512 && std::regex_match(uri, kLocal);
}

std::string input(const char* label, const char* name, const char* type, const std::string& value,
                  const char* placeholder) {
  // Only value is HTML-escaped; label, name, type and placeholder go into the markup as given, so
  // callers pass fixed literals for them.
  return std::string("<label for=\"") + name + "\">" + label + "</label><input id=\"" + name +
         "\" name=\"" + name + "\" type=\"" + type + "\" value=\"" + HtmlEscape(value) +
         "\" placeholder=\"" + placeholder + "\">";
}

std::string dialogForm(const std::string& scope, const std::string& action, const Fields& f,
                       const std::string& error) {
  // Any scope other than "get_reguser_info" gets the password-recovery form; authorizeDialog has
  // already limited scope to the two known values.
  bool reg = scope == "get_reguser_info";
  std::string html =
      "<div class=\"card\"><h1>" + std::string(reg ? "注册账号" : "找回密码") + "</h1>";
  // On a refused submission the model's error message is shown above the form.
  if (!error.empty()) html += "<p class=\"error\" id=\"error\">" + HtmlEscape(error) + "</p>";
  // The form posts back to the full request target, query included, so the POST still carries
  // scope, client_id and redirect_uri, which authorizeDialog reads from the query again.
  html += "<form method=\"post\" action=\"" + HtmlEscape(action) + "\">";
  auto value = [&](const char* name) {
    auto it = f.find(name);
    return it == f.end() ? std::string() : it->second;
  };
  // Text fields are refilled from f, so a refused submission keeps what was typed. Password fields
  // are always rendered empty.
  html += input("用户名", "username", "text", value("username"), "2-32位字母、数字或下划线");
  if (reg) {
    html += input("密码", "password", "password", "", "6-32个字符");
    html += input("确认密码", "password2", "password", "", "再次输入密码");
    html += input("手机号码", "mobile", "text", value("mobile"), "11位手机号码");
    html += input("电子邮箱", "email", "email", value("email"), "选填");
    html += "<button type=\"submit\">注册并登录</button>";
  } else {
    html +=
        input("手机号码或邮箱", "contact", "text", value("contact"), "注册时填写的手机号码或邮箱");
    html += input("新密码", "password", "password", "", "6-32个字符");
    html += input("确认新密码", "password2", "password", "", "再次输入新密码");
    html += "<button type=\"submit\">重置密码并登录</button>";
  }
  return html + "</form></div>";
}

void authorizeDialog(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  // The dialog parameters come from the query alone, even on POST, because the POST body carries
  // the user's form fields.
  Fields query = ParseFields("", QueryOf(req.target));
  auto get = [&](const char* name) {
    auto it = query.find(name);
    return it == query.end() ? std::string() : it->second;
  };
  std::string scope = get("scope");
  std::string redirect = get("redirect_uri");
  auto refuse = [&](const std::string& message) {
    WriteHtml(res,
              HtmlPage("授权失败", "<div class=\"card\"><h1>授权失败</h1><p class=\"error\">" +
                                       HtmlEscape(message) + "</p></div>"),
              400);
  };
  // The checks run in this order and the first failure answers with a 400 HTML page; the order
  // decides which message appears when several parameters are wrong.
  if (get("response_type") != "code") return refuse("不支持的授权类型");
  if (get("client_id") != ctx.settings.oauth_client_id) return refuse("应用不存在或未获授权");
  if (scope != "get_reguser_info" && scope != "user_password_find") return refuse("授权范围无效");
  if (!validRedirect(redirect)) return refuse("回调地址无效");
  std::string title = scope == "get_reguser_info" ? "注册账号" : "找回密码";
  // Any method other than POST shows the empty form.
  if (req.method != "POST")
    return WriteHtml(res, HtmlPage(title, dialogForm(scope, req.target, {}, "")));

  Fields form = ParseFields(req.body);
  // If any name or value exceeds kMaxFieldSize, the whole form is dropped, so the model receives
  // an empty form instead of the long values.
  if (HasOversizedField(form)) form.clear();
  Outcome outcome =
      scope == "get_reguser_info" ? ctx.model->Register(form) : ctx.model->ResetPassword(form);
  // A refusal re-renders the form with status from WriteHtml's default, keeping the submitted
  // fields and showing the model's error.
  if (!outcome.ok())
    return WriteHtml(res, HtmlPage(title, dialogForm(scope, req.target, form, outcome.error)));
  // A successful Register or ResetPassword is expected to carry data.openid and
  // data.oauth_consumer_key as strings; get<std::string> throws on any other JSON type.
  const Json& data = outcome.body["data"];
  std::string location =
      redirect + (redirect.find('?') == std::string::npos ? "?" : "&") +
      "appid=" + UrlEncode(ctx.settings.oauth_client_id) +
      "&openid=" + UrlEncode(data["openid"].get<std::string>()) +
      "&oauth_consumer_key=" + UrlEncode(data["oauth_consumer_key"].get<std::string>());
  res.status = 302;
  res.set_header("Location", location);
  res.set_content("", "text/plain");
}

void accountPage(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  // The session is identified only by the query fields of the page's URL.
  Outcome outcome = ctx.model->SessionAccount(ParseFields("", QueryOf(req.target)));
  // A refused session is shown as an error card without the explicit 400 status that the dialog
  // refusals set.
  if (!outcome.ok()) {
    return WriteHtml(
        res, HtmlPage("我的账户", "<div class=\"card\"><h1>我的账户</h1><p class=\"error\">" +
                                      HtmlEscape(outcome.error) + "</p></div>"));
  }
  const Json& d = outcome.body["data"];
  auto row = [](const char* label, const std::string& value) {
    return "<tr><th>" + std::string(label) + "</th><td>" + HtmlEscape(value) + "</td></tr>";
  };
  std::string html = "<div class=\"card\"><h1>我的账户</h1><table>";
  html += row("用户ID", std::to_string(d["userid"].get<int64_t>()));
  html += row("用户名", d["username"].get<std::string>());
  html += row("昵称", d["nickname"].get<std::string>());
  html += row("手机号码", d["mobile"].get<std::string>());
  html += row("电子邮箱", d["email"].get<std::string>());
  // amount is already text, so it is shown after the yuan sign exactly as the model formatted it.
  html += row("账户余额", "￥" + d["amount"].get<std::string>());
  html += row("注册时间", d["created"].get<std::string>());
  html += row("实例数", std::to_string(d["instances"].get<int>()));
  // Without a subscription the row reads "未订阅". With one, a spec_info lacking "name" falls back to
  // "" through value(), but validity_time must be present as a string.
  if (d.contains("subscription")) {
    const Json& sub = d["subscription"];
    html += row("当前套餐", sub["spec_info"].value("name", ""));
    html += row("有效期至", sub["validity_time"].get<std::string>());
  } else {
    html += row("当前套餐", "未订阅");
  }
  html += "</table></div>";
  WriteHtml(res, HtmlPage("我的账户", html));
}

}  // namespace

// The two HTML pages are dispatched first because each parses its own input. Every other path
// merges body and query fields, with body values winning, and is refused as a whole when any field
// is oversized. It is then handed to the matching Model call; an unknown path gets a JSON 404.
void HandleAccount(Context& ctx, const std::string& sub, const httplib::Request& req,
                   httplib::Response& res) {
  if (sub == "oauth/authorize") return authorizeDialog(ctx, req, res);
  if (sub == "home/account") return accountPage(ctx, req, res);
  Fields f = ParseFields(req.body, QueryOf(req.target));
  // This refusal carries errcode "413" as a string in a JSON body and leaves the HTTP status to
  // WriteJson's default.
  if (HasOversizedField(f))
    return WriteJson(res, {{"errcode", "413"}, {"errmsg", "提交的内容过长"}});
  Model& m = *ctx.model;
  if (sub == "oauth/Token/password") return writeAccountReply(res, m.PasswordGrant(f));
  if (sub == "oauth/me") return writeAccountReply(res, m.Me(f));
  if (sub == "oauth/user/getUserInfo") return writeAccountReply(res, m.OpenSession(f));
  if (sub == "oauth/ticket") return writeAccountReply(res, m.IssueTicket(f));
  if (sub == "oauth/ticket/getUserInfo") return writeAccountReply(res, m.TicketUserInfo(f));
  WriteJson(res, {{"errcode", "404"}, {"errmsg", "接口不存在"}}, 404);
}

}  // namespace cloudsim
