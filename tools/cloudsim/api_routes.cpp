// The cloud API server: every request sent with the ticket header set
// (x-mode, x-appid, x-api-ticket) is checked against the account server's
// tickets and then answered from the model for the ticket's user. The
// newest-edition request carries no header set and is answered to anyone.
#include <functional>
#include <map>

#include "reply.h"
#include "sim_server.h"

namespace cloudsim {
namespace {

using UserRoute = std::function<Outcome(Model&, int64_t userid, const Fields&)>;

// Maps each API sub-path to a handler that receives the model, the authenticated user id and the
// body fields. The spec list, server list, server info and edition list handlers ignore the user
// id. The five createOrder routes differ only in the order kind passed to CreateOrder.
const std::map<std::string, UserRoute>& userRoutes() {
  // A function-local static, so the table is built once on first use and then shared by every
  // request.
  static const std::map<std::string, UserRoute> kRoutes = {
      {"v1/vpc/getSpecList", [](Model& m, int64_t, const Fields&) { return m.SpecList(); }},
      {"v1/vpc/getServerList", [](Model& m, int64_t, const Fields&) { return m.ServerList(); }},
      {"v1/vpc/getServerInfo", [](Model& m, int64_t, const Fields& f) { return m.ServerInfo(f); }},
      {"v1/vpc/getUserAuthInfo",
       [](Model& m, int64_t u, const Fields&) { return m.UserAuthInfo(u); }},
      {"v1/vpc/getUserClientList",
       [](Model& m, int64_t u, const Fields& f) { return m.ClientList(u, f); }},
      {"v1/vpc/getClientInfo",
       [](Model& m, int64_t u, const Fields& f) { return m.ClientInfo(u, f); }},
      {"v1/vpc/addClient", [](Model& m, int64_t u, const Fields& f) { return m.AddClient(u, f); }},
      {"v1/vpc/editClient",
       [](Model& m, int64_t u, const Fields& f) { return m.EditClient(u, f); }},
      {"v1/vpc/delClient", [](Model& m, int64_t u, const Fields& f) { return m.DelClient(u, f); }},
      {"v1/vpc/stopClient",
       [](Model& m, int64_t u, const Fields& f) { return m.StopClient(u, f); }},
      {"v1/vpc/getUserTunnelList",
       [](Model& m, int64_t u, const Fields& f) { return m.TunnelList(u, f); }},
      {"v1/vpc/getTunnelInfo",
       [](Model& m, int64_t u, const Fields& f) { return m.TunnelInfo(u, f); }},
      {"v1/vpc/addTunnel", [](Model& m, int64_t u, const Fields& f) { return m.AddTunnel(u, f); }},
      {"v1/vpc/addCustomDomain",
       [](Model& m, int64_t u, const Fields& f) { return m.AddCustomDomain(u, f); }},
      {"v1/vpc/editTunnel",
       [](Model& m, int64_t u, const Fields& f) { return m.EditTunnel(u, f); }},
      {"v1/vpc/delTunnel", [](Model& m, int64_t u, const Fields& f) { return m.DelTunnel(u, f); }},
      {"v1/vpc/stopTunnel",
       [](Model& m, int64_t u, const Fields& f) { return m.StopTunnel(u, f); }},
      {"v1/vpc/getUserRenewConfig",
       [](Model& m, int64_t u, const Fields& f) { return m.RenewConfig(u, f); }},
      {"v1/vpc/getUserUpgradeConfig",
       [](Model& m, int64_t u, const Fields& f) { return m.UpgradeConfig(u, f); }},
      {"v1/vpc/createOrderAddVpc",
       [](Model& m, int64_t u, const Fields& f) { return m.CreateOrder(u, "add_vpc", f); }},
      {"v1/vpc/createOrderRenew",
       [](Model& m, int64_t u, const Fields& f) { return m.CreateOrder(u, "renew", f); }},
      {"v1/vpc/createOrderUpgrade",
       [](Model& m, int64_t u, const Fields& f) { return m.CreateOrder(u, "upgrade", f); }},
      {"v1/vpc/createOrderTunnelQuantity",
       [](Model& m, int64_t u, const Fields& f) { return m.CreateOrder(u, "tunnel_quantity", f); }},
      {"v1/vpc/createOrderClientCount",
       [](Model& m, int64_t u, const Fields& f) { return m.CreateOrder(u, "client_count", f); }},
      {"v1/product/walletPay",
       [](Model& m, int64_t u, const Fields& f) { return m.WalletPay(u, f); }},
      {"developer/client/GetEditionList",
       [](Model& m, int64_t, const Fields& f) { return m.EditionList(f); }},
      // The console joins its base address (ending in "/") and "/work/..."
      // directly, so this one arrives with a doubled slash.
      {"/work/project/getWebuiUri",
       [](Model& m, int64_t u, const Fields& f) { return m.WorkOrderUri(u, f); }},
      {"work/project/getWebuiUri",
       [](Model& m, int64_t u, const Fields& f) { return m.WorkOrderUri(u, f); }},
  };
  return kRoutes;
}

}  // namespace

void HandleApi(Context& ctx, const std::string& sub, const httplib::Request& req,
               httplib::Response& res) {
  // Only the body is parsed here; unlike the account server, any query string in the target is
  // ignored.
  Fields f = ParseFields(req.body);
  if (HasOversizedField(f))
    return WriteJson(res, {{"errcode", "413"}, {"errmsg", "提交的内容过长"}});
  // Answered before the route lookup and ticket check, so this path needs no ticket headers.
  if (sub == "developer/client/getEditionInfo")
    return WriteJson(res, Envelope(ctx.model->EditionInfo(f)));
  auto route = userRoutes().find(sub);
  // An unknown path gets 404 before the ticket is checked, so a request with a bad ticket on an
  // unknown path still sees 404 and not an authentication refusal.
  if (route == userRoutes().end())
    return WriteJson(res, {{"errcode", "404"}, {"errmsg", "接口不存在"}}, 404);
  // Missing headers reach Authenticate as empty strings, and the model decides whether they are
  // refused.
  Outcome auth =
      ctx.model->Authenticate(req.get_header_value("X-Mode"), req.get_header_value("X-Appid"),
                              req.get_header_value("X-Api-Ticket"));
  // An authentication refusal goes through the same Envelope as handler results, so callers read
  // both the same way.
  if (!auth.ok()) return WriteJson(res, Envelope(auth));
  // A successful Authenticate is expected to place the user id at data.userid as an integer; each
  // route handler then works for that user.
  int64_t userid = auth.body["data"]["userid"].get<int64_t>();
  WriteJson(res, Envelope(route->second(*ctx.model, userid, f)));
}

}  // namespace cloudsim
