/*
 * Registers the console's routes on a mux, each through one helper that logs a pattern HandleFunc
 * rejects and carries on with the rest. A route is either a handler that runs in this process or a
 * forwarder built by CloudProxyHandler from the route's own pattern. The routes are registered in
 * the order of the calls below.
 */
#include "httpweb/route_table.h"

#include <string>

#include "httpweb/auth_handler.h"
#include "httpweb/cloud_proxy.h"
#include "httpweb/config_handler.h"
#include "httpweb/login_handler.h"
#include "httpweb/logout_handler.h"
#include "httpweb/overview_pages.h"
#include "httpweb/page_connectservice.h"
#include "httpweb/static_files.h"
#include "httpweb/user_info.h"
#include "utils/log.h"

namespace httpweb {

namespace {

// HandleFunc reports failure as a non-empty error text. The failed route is logged and left out,
// so one bad pattern does not stop the remaining registrations.
void route(webs::ServeMux& mux, const std::string& pattern, webs::HandlerFunc handler) {
  const std::string err = mux.HandleFunc(pattern, std::move(handler));
  if (!err.empty()) utils::LogError("[main] route %s: %s", pattern, err);
}

// A route answered by the cloud forwarder's table row of the same path.
void forwarded(webs::ServeMux& mux, const std::string& pattern) {
  route(mux, pattern, CloudProxyHandler(pattern));
}

}  // namespace

// The console's whole route table, in one place and in its order.
void RegisterRoutes(webs::ServeMux& mux) {
  // "/static/" covers the whole static tree and "/" catches every path no other route names. The
  // session gate treats both as open.
  route(mux, "/static/", StaticHandler());
  route(mux, "/", LoginHandler);
  route(mux, "/login", LoginHandler);
  route(mux, "/auth", AuthHandler);
  route(mux, "/home", IndexHandler);
  route(mux, "/help", helpViceHandler);
  route(mux, "/hardware", hardwareViweHandler);
  route(mux, "/user/home", UserHandler);
  route(mux, "/connectservice", connectserviceHandler);
  route(mux, "/work", getWorkWebuikHandler);
  route(mux, "/config", apiGetConfigHandle);
  route(mux, "/user", apiGetUserInfoHandle);
  route(mux, "/order/create", apiCreateOredeHandle);
  // Only the routes registered through forwarded() go to the cloud proxy. The routes around them,
  // such as "/order/create", run local handlers.
  forwarded(mux, "/order/createQrCode");
  forwarded(mux, "/order/info");
  route(mux, "/api/vp/getSpecList", apiVpcSpecListHandle);
  forwarded(mux, "/api/vp/createOrder");
  forwarded(mux, "/api/vp/WalletPay");
  forwarded(mux, "/api/vp/getClientList");
  forwarded(mux, "/api/vp/renew");
  forwarded(mux, "/api/vp/upgrade");
  forwarded(mux, "/api/server/list");
  route(mux, "/api/server/info", apiGetServerInfoHandle);
  forwarded(mux, "/api/client/add");
  forwarded(mux, "/api/client/edit");
  route(mux, "/api/client/info", apiGetUserClientInfoHandle);
  forwarded(mux, "/api/client/del");
  forwarded(mux, "/api/client/stop");
  forwarded(mux, "/api/client/buy");
  forwarded(mux, "/api/developer/getEditionList");
  forwarded(mux, "/api/tunnel");
  forwarded(mux, "/api/tunnel/del");
  forwarded(mux, "/api/tunnel/edit");
  forwarded(mux, "/api/tunnel/domain");
  forwarded(mux, "/api/tunnel/customDomain");
  forwarded(mux, "/api/tunnel/add");
  forwarded(mux, "/api/tunnel/stop");
  forwarded(mux, "/api/tunnel/quantity");
  // The gate's open list does not name this sign-out route, so it is classified as a JSON route
  // and needs a valid session like the others.
  route(mux, "/api/winMain/logoutLogin", apiAppLogoutLoginHandler);
}

}  // namespace httpweb
