// The payment server: top-up orders, their QR code and their state for the
// console (signed header set), and the checkout page that the QR code opens,
// where a button stands in for paying with the wallet app.
#include "qr_png.h"
#include "reply.h"
#include "sim_server.h"

namespace cloudsim {
namespace {

// Missing headers read as empty strings; the result is empty when the signature and the model's
// clock accept them, otherwise it is the refusal text.
std::string checkSignature(Context& ctx, const httplib::Request& req) {
  SignedHeaders h{req.get_header_value("X-Appid"), req.get_header_value("X-Timestamp"),
                  req.get_header_value("X-Signnonce"), req.get_header_value("X-Accesskey-Id"),
                  req.get_header_value("X-Sign")};
  return ctx.signature->Check(h, ctx.model->Now());
}

void qrCode(Context& ctx, const Fields& f, httplib::Response& res) {
  // On success the body carries data.link, which becomes both the QR content and pay_url.
  Outcome outcome = ctx.model->TopUpPayLink(f);
  if (!outcome.ok()) return WriteJson(res, Envelope(outcome));
  std::string error;
  std::string link = outcome.body["data"]["link"].get<std::string>();
  std::string image = QrPngDataUrl(link, &error);
  // A failed QR encoding answers errcode "500" inside an HTTP 200 reply.
  if (image.empty()) return WriteJson(res, {{"errcode", "500"}, {"errmsg", "生成支付二维码失败"}});
  outcome.body["qr_base64"] = image;
  outcome.body["pay_url"] = link;
  WriteJson(res, Envelope(outcome));
}

void checkoutPage(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  // The trade number is read from the form body or the query string, so both the QR link and the
  // form's POST reach it; a missing one is passed on as empty.
  Fields f = ParseFields(req.body, QueryOf(req.target));
  std::string trade = f.count("trade") ? f["trade"] : "";
  Outcome outcome =
      req.method == "POST" ? ctx.model->CompleteTopUp(trade) : ctx.model->TopUpView(trade);
  // Any model refusal, whether viewing or completing, becomes an HTML page with status 404.
  if (!outcome.ok()) {
    return WriteHtml(res,
                     HtmlPage("收银台", "<div class=\"card\"><h1>收银台</h1><p class=\"error\">" +
                                            HtmlEscape(outcome.error) + "</p></div>"),
                     404);
  }
  const Json& d = outcome.body["data"];
  std::string html = "<div class=\"card\"><h1>收银台</h1><p>订单号：" +
                     HtmlEscape(d["self_trade_no"].get<std::string>()) + "</p><p>支付金额：￥" +
                     HtmlEscape(d["total_amount"].get<std::string>()) + " 元</p>";
  if (d["state"] == "success") {
    html += "<p class=\"ok\" id=\"paid\">支付成功，余额已到账。</p>";
  } else {
    // Unpaid orders get a form that posts the same trade back to checkout, which completes the
    // top-up and redraws this page as paid.
    html +=
        "<form method=\"post\" action=\"checkout\"><input type=\"hidden\" name=\"trade\" value=\"" +
        HtmlEscape(trade) + "\"><button type=\"submit\" id=\"pay\">确认支付</button></form>";
  }
  WriteHtml(res, HtmlPage("收银台", html + "</div>"));
}

}  // namespace

void HandlePay(Context& ctx, const std::string& sub, const httplib::Request& req,
               httplib::Response& res) {
  // Checkout is served before the signature check, since a browser opening the QR link sends no
  // signed headers.
  if (sub == "checkout") return checkoutPage(ctx, req, res);
  bool known = sub == "standard/oredes/createOrede" ||
               sub == "standard/oredes/createQrCodeOfflinePay" ||
               sub == "standard/oredes/getOredeInfo";
  // Unknown paths get HTTP 404 before the signature check, so they consume no nonce.
  if (!known) return WriteJson(res, {{"errcode", "404"}, {"errmsg", "接口不存在"}}, 404);
  std::string refusal = checkSignature(ctx, req);
  if (!refusal.empty()) return WriteJson(res, {{"errcode", "403"}, {"errmsg", refusal}});
  Fields f = ParseFields(req.body);
  // The size check runs only after the signature has been accepted.
  if (HasOversizedField(f))
    return WriteJson(res, {{"errcode", "413"}, {"errmsg", "提交的内容过长"}});
  if (sub == "standard/oredes/createOrede")
    return WriteJson(res, Envelope(ctx.model->CreateTopUp(f)));
  if (sub == "standard/oredes/createQrCodeOfflinePay") return qrCode(ctx, f, res);
  WriteJson(res, Envelope(ctx.model->TopUpInfo(f)));
}

}  // namespace cloudsim
