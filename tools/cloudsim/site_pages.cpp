// The product web site: the notice list that the console's home page reads
// across origins, notice and help-article pages, hardware products, client
// downloads, and the work-order web interface.
#include "catalog.h"
#include "reply.h"
#include "sim_server.h"

namespace cloudsim {
namespace {

// Returns an empty string for an absent field, so callers cannot tell a missing field from an
// empty one.
std::string field(const Fields& f, const char* name) {
  auto it = f.find(name);
  return it == f.end() ? std::string() : it->second;
}

void noticeList(const Fields& f, httplib::Response& res) {
  std::string catid = field(f, "catid");
  Json list = Json::array();
  for (const auto& article : Articles()) {
    // Compares as strings, so catid "06" matches no article even though it names category 6.
    if (std::to_string(article.catid) != catid) continue;
    list.push_back({{"id", article.id},
                    {"catid", article.catid},
                    {"title", article.title},
                    {"insert_time", article.date}});
  }
  // The category check comes after the loop, so for any catid other than 6 or 7 the built list is
  // thrown away. The 404 is only an errcode in the body: no HTTP status is passed here, unlike the
  // other not-found answers.
  if (catid != "6" && catid != "7")
    return WriteJson(res, {{"errcode", "404"}, {"errmsg", "栏目不存在"}});
  WriteJson(res, {{"errcode", "200"}, {"errmsg", "ok"}, {"data", list}});
}

void articlePage(const Fields& f, httplib::Response& res) {
  // stoll reads a leading number, so id=12abc looks up 12. A missing or non-numeric id throws, the
  // throw is ignored, and 0 is looked up instead.
  int64_t id = 0;
  try {
    id = std::stoll(field(f, "id"));
  } catch (const std::exception&) {
  }
  const Article* article = FindArticle(id);
  if (!article)
    return WriteHtml(
        res, HtmlPage("文章不存在", "<div class=\"card\"><p class=\"error\">文章不存在</p></div>"),
        404);
  WriteHtml(res, HtmlPage(HtmlEscape(article->title),
                          "<div class=\"card\"><h1>" + HtmlEscape(article->title) + "</h1><p>" +
                              HtmlEscape(article->date) + "</p><p>" + HtmlEscape(article->body) +
                              "</p></div>"));
}

void helpPage(httplib::Response& res) {
  std::string html = "<div class=\"card\"><h1>帮助中心</h1><ul>";
  for (const auto& article : Articles()) {
    // Only category 7 is listed. The links are relative: from /site/home/article they resolve to
    // /site/home/article/show.html, which is the route for articlePage.
    if (article.catid != 7) continue;
    html += "<li><a href=\"article/show.html?id=" + std::to_string(article.id) + "\">" +
            HtmlEscape(article.title) + "</a></li>";
  }
  WriteHtml(res, HtmlPage("帮助中心", html + "</ul></div>"));
}

void productPage(httplib::Response& res) {
  std::string html = "<div class=\"card\"><h1>智能硬件</h1><table>";
  for (const auto& product : Products()) {
    html += "<tr><td>" + HtmlEscape(product.name) + "</td><td>￥" + HtmlEscape(product.price) +
            "</td><td>" + HtmlEscape(product.describe) + "</td></tr>";
  }
  WriteHtml(res, HtmlPage("智能硬件", html + "</table></div>"));
}

void download(const std::string& file, httplib::Response& res) {
  for (const auto& edition : Editions()) {
    // Only names that EditionFileName produces are served, so any other path under download/ gets
    // the JSON 404.
    if (EditionFileName(edition) != file) continue;
    res.set_header("Content-Disposition", "attachment; filename=\"" + file + "\"");
    res.set_content(DownloadBody(file), "application/octet-stream");
    return;
  }
  WriteJson(res, {{"errcode", "404"}, {"errmsg", "文件不存在"}}, 404);
}

void workPage(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  // Fields come from both the posted body and the query. That is how the token reaches a POST,
  // since the form action repeats it in the query string.
  Fields f = ParseFields(req.body, QueryOf(req.target));
  std::string token = field(f, "token");
  std::string notice;
  // The order is added before the list is read, so a new order already shows in the table on the
  // same answer.
  if (req.method == "POST") {
    Outcome added = ctx.model->AddWorkOrder(token, f);
    notice = added.ok() ? "<p class=\"ok\">工单已提交，工程师会尽快回复。</p>"
                        : "<p class=\"error\">" + HtmlEscape(added.error) + "</p>";
  }
  Outcome outcome = ctx.model->WorkOrders(token);
  // An unknown token gets 403 with the model's error. After a POST this page replaces the add's
  // notice.
  if (!outcome.ok()) {
    return WriteHtml(
        res,
        HtmlPage("工单服务", "<div class=\"card\"><h1>工单服务</h1><p class=\"error\">" +
                                 HtmlEscape(outcome.error) + "</p></div>"),
        403);
  }
  const Json& d = outcome.body["data"];
  std::string html = "<div class=\"card\"><h1>工单服务</h1><p>当前用户：" +
                     HtmlEscape(d["username"].get<std::string>()) + "</p>" + notice +
                     "<form method=\"post\" action=\"index?token=" + UrlEncode(token) +
                     "\"><label for=\"title\">标题</label><input id=\"title\" name=\"title\">"
                     "<label for=\"content\">问题描述</label><textarea id=\"content\" "
                     "name=\"content\" rows=\"5\"></textarea><button type=\"submit\">提交工单"
                     "</button></form></div><div class=\"card\"><h2>我的工单</h2><table>";
  if (d["list"].empty()) html += "<tr><td>暂无工单</td></tr>";
  for (const auto& order : d["list"]) {
    html += "<tr><td>" + HtmlEscape(order["title"].get<std::string>()) + "</td><td>" +
            HtmlEscape(order["time"].get<std::string>()) + "</td><td>待处理</td></tr>";
  }
  WriteHtml(res, HtmlPage("工单服务", html + "</table></div>"));
}

}  // namespace

void HandleSite(Context& ctx, const std::string& sub, const httplib::Request& req,
                httplib::Response& res) {
  // Cross-origin headers go on every answer, 404s included, because the console reads the notice
  // list from another origin. A preflight gets an empty 204.
  AllowAnyOrigin(res);
  if (req.method == "OPTIONS") {
    res.status = 204;
    return;
  }
  Fields f = ParseFields(req.body, QueryOf(req.target));
  if (sub == "home/article/lists.html") return noticeList(f, res);
  if (sub == "home/article/show.html") return articlePage(f, res);
  if (sub == "home/article") return helpPage(res);
  if (sub == "home/product") return productPage(res);
  if (sub == "work/index") return workPage(ctx, req, res);
  // Drops the nine characters of "download/", so /site/download/x.zip looks up x.zip.
  if (sub.rfind("download/", 0) == 0) return download(sub.substr(9), res);
  WriteJson(res, {{"errcode", "404"}, {"errmsg", "页面不存在"}}, 404);
}

}  // namespace cloudsim
