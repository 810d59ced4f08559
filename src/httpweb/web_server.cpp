/*
 * Builds the console's request router and runs the HTTP server on every interface. The function
 * never returns: a failed listen and a finished serve both end the process.
 */
#include "httpweb/web_server.h"

#include <cstdio>
#include <cstdlib>

#include "httpweb/route_hook.h"
#include "httpweb/route_table.h"
#include "httpweb/session_gate.h"
#include "utils/log.h"
#include "utils/webs/http_server.h"

namespace httpweb {

namespace {

[[noreturn]] void exitOnServeError(const std::string& err) {
  std::fprintf(stderr, "%s\n", err.c_str());
  utils::LogFlush();
  // Flushes every C stream, because _Exit skips the usual flushing at exit.
  std::fflush(nullptr);
  // Other threads (the service's main task) may still be running; end
  // without running static destructors under them.
  std::_Exit(2);
}

}  // namespace

std::unique_ptr<webs::ServeMux> NewConsoleMux() {
  auto mux = std::make_unique<webs::ServeMux>();
  mux->Route = httpRouteHandleUrl;
  mux->Use(mux->handleUrlMiddleware());
  RegisterRoutes(*mux);
  return mux;
}

void WebServer(const std::string& port) {
  // The gate is installed before the server exists, so no request can reach the hook ungated.
  SetSessionGate(SessionGateCheck);
  std::unique_ptr<webs::ServeMux> mux = NewConsoleMux();
  const std::string addr = "0.0.0.0:" + port;
  utils::LogInfo("[main] webui listen : %s", addr);

  // The lambda captures mux by reference; it stays valid because this function never returns.
  webs::HttpServer server(
      [&mux](const webs::Request& req, webs::Response& res) { mux->ServeHTTP(req, res); });
  std::string err = server.Listen(addr);
  if (err.empty()) err = server.Serve();
  // Serve returning without an error still counts as a stop, so a fixed message is used and the
  // exit status is 2 either way.
  if (err.empty()) err = "http: Server closed";
  exitOnServeError(err);
}

}  // namespace httpweb
