// The local JSON endpoints that forward a page's form to the cloud API or the
// payment server and hand the decoded reply back.
//
// Every forwarding route is one row of a table (route, upstream, remote path,
// body layout); one forwarder serves them all:
//   1. set the JSON and cross-origin headers;
//   2. read the layout's fields from the request body only, each trimmed of
//      Unicode white space, and build the body (values percent-encoded);
//   3. POST it with the upstream's header set;
//   4. write the reply decoded into a fresh object (anything but a JSON
//      object gives {}); an empty reply gives the authorisation-lost reply
//      for the cloud API and {} for the payment server.
//
// Thread-safety: handlers keep no state; any number may run at once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "utils/webs/http_types.h"

namespace httpweb {

// The forwarder bound to a table row; an empty function for an unknown route.
webs::HandlerFunc CloudProxyHandler(std::string_view route);
// Every route of the table, in table order.
std::vector<std::string> CloudProxyRoutes();

// Endpoints that answer with a page-data fetcher's result.
void apiVpcSpecListHandle(const webs::Request& req, webs::Response& res);
void apiGetServerInfoHandle(const webs::Request& req, webs::Response& res);
void apiGetUserClientInfoHandle(const webs::Request& req, webs::Response& res);

// The top-up order: checks the user information, builds the order number and
// the six pairs, and posts them to the payment server.
void apiCreateOredeHandle(const webs::Request& req, webs::Response& res);

}  // namespace httpweb
