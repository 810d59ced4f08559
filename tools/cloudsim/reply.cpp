/*
 * Turns model Outcomes into the JSON reply envelope and writes JSON or HTML answers into an
 * httplib response. HtmlPage wraps a body in a full UTF-8 page with the shared style sheet, and
 * AllowAnyOrigin adds permissive CORS headers.
 */
#include "reply.h"

namespace cloudsim {

Json Envelope(const Outcome& outcome) {
  // On refusal the outcome's body is dropped, and only the code and the message go out.
  if (!outcome.ok()) return Json{{"errcode", outcome.code}, {"errmsg", outcome.error}};
  Json body = outcome.body;
  // errcode is the string "200", and it overwrites any errcode the body carried.
  body["errcode"] = "200";
  if (!body.contains("errmsg")) body["errmsg"] = "ok";
  return body;
}

void WriteJson(httplib::Response& res, const Json& body, int status) {
  res.status = status;
  // The replace error handler substitutes invalid UTF-8 instead of letting dump throw.
  res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace),
                  "application/json; charset=utf-8");
}

void WriteHtml(httplib::Response& res, const std::string& html, int status) {
  res.status = status;
  res.set_content(html, "text/html; charset=utf-8");
}

std::string HtmlPage(const std::string& title, const std::string& body_html) {
  // title and body_html go in unescaped, so callers must pass ready HTML; checkoutPage runs its
  // values through HtmlEscape first.
  return "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<title>" +
         title +
         "</title><style>"
         "body{font-family:-apple-system,'PingFang SC','Microsoft YaHei',sans-serif;"
         "margin:0;padding:24px;color:#333;background:#f6f8fa}"
         ".card{background:#fff;border:1px solid #e1e4e8;border-radius:6px;padding:20px;"
         "max-width:560px;margin:0 auto 16px}"
         "h1{font-size:20px;margin:0 0 16px}h2{font-size:16px}"
         "label{display:block;margin:10px 0 4px;font-size:14px}"
         "input,textarea{width:100%;box-sizing:border-box;padding:8px;border:1px solid #ccc;"
         "border-radius:4px}"
         "button{margin-top:16px;padding:8px 20px;border:0;border-radius:4px;background:#1e88e5;"
         "color:#fff;cursor:pointer}"
         ".error{color:#c62828;margin:8px 0}.ok{color:#2e7d32}"
         "table{border-collapse:collapse;width:100%}td,th{border-bottom:1px solid #eee;"
         "padding:6px;text-align:left;font-size:14px}"
         "</style></head><body>" +
         body_html + "</body></html>\n";
}

void AllowAnyOrigin(httplib::Response& res) {
  res.set_header("Access-Control-Allow-Origin", "*");
  res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
  res.set_header("Access-Control-Allow-Headers", "Content-Type, X-Requested-With");
}

}  // namespace cloudsim
