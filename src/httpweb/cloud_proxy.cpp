/*
 * Maps local routes to upstream calls through one static table, where each row names the upstream,
 * the remote path and the layout of the outbound body. CloudProxyHandler looks a route up and
 * binds forward to its row. forward takes each layout pair from the request body or from its fixed
 * value, encodes them with buildBody and posts through sendUpstream, which picks the base URL and
 * header set by upstream. The hand-written handlers below reuse bodyField, buildBody and
 * sendUpstream; the order handler first checks the user information.
 */
#include "httpweb/cloud_proxy.h"

#include <algorithm>
#include <map>

#include "httpweb/cloud_headers.h"
#include "httpweb/form_values.h"
#include "httpweb/json_reply.h"
#include "httpweb/order_number.h"
#include "httpweb/page_fetchers.h"
#include "httpweb/site_config.h"
#include "httpweb/user_info.h"
#include "libs/settings.h"
#include "utils/http_send_post.h"
#include "utils/values.h"

namespace httpweb {
namespace {

using utils::Json;

// sendUpstream uses this value to pick both the base URL key and the header set; any value other
// than kCloudApi is treated as the payment server.
enum class Upstream {
  kCloudApi,  // site_api_url, ticket headers, empty reply -> authorisation lost
  kPayment,   // site_pay_url, signed headers, empty reply -> {}
};

// One pair of the outbound body: the wire name and either the request field
// it takes its value from or a fixed value.
struct BodyPair {
  std::string name;
  // A pair with an empty field always takes `fixed`, even if the request carries a value under the
  // same wire name, e.g. pagesize stays "10".
  std::string field;  // empty: the pair is fixed
  std::string fixed;
};

// Same name on the wire and in the request; the parameter is copied into both members.
BodyPair field(std::string name) {
  return {name, name, ""};
}
// For wire names that differ from the form field, e.g. month_validity is read from yearid.
BodyPair renamed(std::string wire_name, std::string from_field) {
  return {std::move(wire_name), std::move(from_field), ""};
}
BodyPair fixed(std::string name, std::string value) {
  return {std::move(name), "", std::move(value)};
}

struct ProxyRow {
  std::string route;
  Upstream upstream;
  std::string remote_path;
  std::vector<BodyPair> layout;
};

// Built once on first call and never changed afterwards, so the row pointers captured by
// CloudProxyHandler stay valid for the program's life. Two routes share v1/vpc/addTunnel;
// /api/tunnel/domain differs only by its fixed type and extra host field.
const std::vector<ProxyRow>& proxyTable() {
  static const std::vector<ProxyRow> rows = {
      // Plans, instances, servers and editions.
      {"/api/vp/getClientList",
       Upstream::kCloudApi,
       "v1/vpc/getUserClientList",
       {field("page"), fixed("pagesize", "10")}},
      {"/api/server/list", Upstream::kCloudApi, "v1/vpc/getServerList", {}},
      {"/api/client/add",
       Upstream::kCloudApi,
       "v1/vpc/addClient",
       {field("serverid"), field("vkey"), field("auth_username"), field("auth_password"),
        field("compress"), field("crypt"), field("describe")}},
      {"/api/client/edit",
       Upstream::kCloudApi,
       "v1/vpc/editClient",
       {field("clientid"), field("vkey"), field("auth_username"), field("auth_password"),
        field("compress"), field("crypt"), field("describe")}},
      {"/api/client/del", Upstream::kCloudApi, "v1/vpc/delClient", {field("clientid")}},
      {"/api/client/stop",
       Upstream::kCloudApi,
       "v1/vpc/stopClient",
       {field("clientid"), field("status")}},
      {"/api/developer/getEditionList",
       Upstream::kCloudApi,
       "developer/client/GetEditionList",
       {fixed("appname", "PeltoVpc")}},
      // Tunnels.
      {"/api/tunnel",
       Upstream::kCloudApi,
       "v1/vpc/getUserTunnelList",
       {field("sid"), fixed("pagesize", "10"), field("page"), field("type")}},
      {"/api/tunnel/del", Upstream::kCloudApi, "v1/vpc/delTunnel", {field("id"), field("type")}},
      {"/api/tunnel/edit",
       Upstream::kCloudApi,
       "v1/vpc/editTunnel",
       {field("id"), field("sid"), field("type"), field("target"), field("lan_protocol"),
        field("remark")}},
      {"/api/tunnel/domain",
       Upstream::kCloudApi,
       "v1/vpc/addTunnel",
       {field("sid"), fixed("type", "domain"), field("target"), field("host"),
        field("lan_protocol"), field("remark")}},
      {"/api/tunnel/customDomain",
       Upstream::kCloudApi,
       "v1/vpc/addCustomDomain",
       {renamed("id", "sid"), field("target"), field("lan_protocol"), field("remark"),
        field("domain")}},
      {"/api/tunnel/add",
       Upstream::kCloudApi,
       "v1/vpc/addTunnel",
       {field("sid"), field("target"), field("type"), field("remark")}},
      {"/api/tunnel/stop",
       Upstream::kCloudApi,
       "v1/vpc/stopTunnel",
       {field("id"), field("sid"), field("type"), field("status")}},
      // Orders paid from the balance.
      {"/api/vp/createOrder",
       Upstream::kCloudApi,
       "v1/vpc/createOrderAddVpc",
       {field("specid"), renamed("month_validity", "yearid"), fixed("productid", "id-vpc")}},
      {"/api/vp/renew",
       Upstream::kCloudApi,
       "v1/vpc/createOrderRenew",
       {field("authid"), field("yearid")}},
      {"/api/vp/upgrade",
       Upstream::kCloudApi,
       "v1/vpc/createOrderUpgrade",
       {field("authid"), field("specid")}},
      {"/api/tunnel/quantity",
       Upstream::kCloudApi,
       "v1/vpc/createOrderTunnelQuantity",
       {field("authid"), field("sid"), field("domain_number"), field("tunnel_number")}},
      {"/api/client/buy",
       Upstream::kCloudApi,
       "v1/vpc/createOrderClientCount",
       {field("authid"), field("number")}},
      {"/api/vp/WalletPay", Upstream::kCloudApi, "v1/product/walletPay", {field("out_trade_no")}},
      // Top-up payment code and order status.
      {"/order/createQrCode",
       Upstream::kPayment,
       "standard/oredes/createQrCodeOfflinePay",
       {field("out_trade_no")}},
      {"/order/info",
       Upstream::kPayment,
       "standard/oredes/getOredeInfo",
       {field("out_trade_no"), field("query_trade")}},
  };
  return rows;
}

// Reads the body only, never the query string; a missing field gives "" and is still sent as an
// empty value.
std::string bodyField(const webs::Request& req, const std::string& name) {
  return utils::TrimSpace(PostFormValue(req, name));
}

// "name=value&..." with every value percent-encoded.
std::string buildBody(const std::vector<std::pair<std::string, std::string>>& pairs) {
  // Pairs keep their given order and names go out unencoded, e.g. {page, "2"}, {pagesize, "10"}
  // gives page=2&pagesize=10.
  std::string body;
  for (const auto& [name, value] : pairs) {
    if (!body.empty()) body += '&';
    body += name;
    body += '=';
    body += utils::FormEncode(value);
  }
  return body;
}

Json sendUpstream(Upstream upstream, const std::string& remote_path, const std::string& body) {
  SiteConfig& site = AppWebUIMain().AppSiteConfig;
  const bool cloud = upstream == Upstream::kCloudApi;
  std::string base = site.GetText(cloud ? "site_api_url" : "site_pay_url");
  utils::HttpResult result = utils::HttpSendPost(
      base + remote_path, body, cloud ? getMainApiHeaderData() : getPayHeaderData());
  // The choice rests on the body alone: an empty body, whatever the outcome of the request,
  // becomes the authorisation-lost reply for the cloud API or {} for the payment server.
  if (result.body.empty()) return cloud ? AuthLostReply() : Json::object();
  return DecodeReplyObject(result.body);
}

void forward(const ProxyRow& row, const webs::Request& req, webs::Response& res) {
  httpSetHeader(res);
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(row.layout.size());
  for (const BodyPair& pair : row.layout) {
    // One pass over the layout in order, so the outbound body follows the table row exactly.
    pairs.emplace_back(pair.name, pair.field.empty() ? pair.fixed : bodyField(req, pair.field));
  }
  resRequests(res, sendUpstream(row.upstream, row.remote_path, buildBody(pairs)));
}

}  // namespace

webs::HandlerFunc CloudProxyHandler(std::string_view route) {
  const auto& rows = proxyTable();
  auto it = std::find_if(rows.begin(), rows.end(),
                         [&](const ProxyRow& row) { return row.route == route; });
  // An unknown route yields a default-constructed handler.
  if (it == rows.end()) return {};
  const ProxyRow* row = &*it;
  // Captures only the row pointer, so the handler is cheap to copy and shares the static table.
  return [row](const webs::Request& req, webs::Response& res) { forward(*row, req, res); };
}

std::vector<std::string> CloudProxyRoutes() {
  std::vector<std::string> routes;
  for (const ProxyRow& row : proxyTable()) routes.push_back(row.route);
  return routes;
}

void apiVpcSpecListHandle(const webs::Request&, webs::Response& res) {
  httpSetHeader(res);
  resRequests(res, apiSpecList());
}

void apiGetServerInfoHandle(const webs::Request& req, webs::Response& res) {
  httpSetHeader(res);
  // serverid comes from the body only, trimmed.
  resRequests(res, apiServerInfo(bodyField(req, "serverid")));
}

void apiGetUserClientInfoHandle(const webs::Request& req, webs::Response& res) {
  httpSetHeader(res);
  resRequests(res, apiClientInfo(bodyField(req, "clientid")));
}

void apiCreateOredeHandle(const webs::Request& req, webs::Response& res) {
  httpSetHeader(res);
  Json user = apiGetUserInfo();
  auto text = [&](const char* key) {
    auto it = user.find(key);
    return it == user.end() ? std::string() : utils::GetInterfaceToString(*it);
  };
  // The user reply must carry errcode as the text "200"; otherwise it is passed back unchanged and
  // no order is made. A missing key reads as "".
  if (text("errcode") != "200") {
    resRequests(res, user);
    return;
  }
  const libs::Settings& settings = libs::AppSettings();
  // The order number is fresh on every call and the amount is taken trimmed from the body;
  // buyer_user joins id and name with a comma, e.g. "7,demo".
  std::string body = buildBody({
      {"out_trade_no", NewOrderNumber()},
      {"total_amount", bodyField(req, "total_amount")},
      {"request_from_url", settings.request_from_url},
      {"subject", "软件服务费"},
      {"buyer_user", text("userid") + "," + text("username")},
      {"notify_url", settings.pay_notify_url},
  });
  // Posts to a fixed remote path rather than a table row, with the signed payment headers.
  resRequests(res, sendUpstream(Upstream::kPayment, "standard/oredes/createOrede", body));
}

}  // namespace httpweb
