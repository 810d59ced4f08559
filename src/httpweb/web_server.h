// The console's HTTP server.
#pragma once

#include <memory>
#include <string>

#include "utils/webs/serve_mux.h"

namespace httpweb {

// The console's mux: the route hook httpRouteHandleUrl as Route, the mux's
// handleUrl middleware added before anything is registered (so every route,
// the static tree included, passes the hook), then the route table.
std::unique_ptr<webs::ServeMux> NewConsoleMux();

// Serves the console on "0.0.0.0:<port>" after logging
// "[main] webui listen : <address>", with the access gate installed in the
// hook. Failing to listen, or serving ending, is fatal: the error goes to
// standard error, the log is flushed and the process ends with status 2.
void WebServer(const std::string& port);

}  // namespace httpweb
