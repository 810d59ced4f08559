// The hook every console request passes before its handler: it logs the
// request, lets an access gate refuse it, and renews the cloud API ticket
// when it has expired.
//
// Thread-safety: the hook runs concurrently on request threads. The site map
// is read and written through its lock, never held while the account server
// is asked. The gate is set during start-up, before serving, and read without
// a lock afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "utils/webs/http_types.h"

namespace httpweb {

// An access check: returns true when the request may go on; otherwise writes
// the refusal into `res` and returns false. `pattern` is the route pattern
// the mux matched for the request.
using SessionGate = bool (*)(const webs::Request& req, webs::Response& res,
                             std::string_view pattern);

// Installs the gate the hook consults (nullptr: none).
void SetSessionGate(SessionGate gate);

// The route hook:
//  1. logs "current Request Path" with the request URI as received, the
//     values of secret query fields written as "***";
//  2. asks the gate, when one is set; a refusal ends the request here;
//  3. a URI containing "static/" anywhere goes on without renewal;
//  4. when the current Unix second has reached "oauth_expires_time" (absent,
//     empty or not a number counts as 0), asks the account server for a new
//     ticket and, for a JSON reply, stores its api_ticket and expires_time
//     (missing members as "") in one hold; a reply that is not JSON is logged
//     and leaves the map as it was.
// Returns true unless the gate refused: the ticket never stops a request.
// Form values are parsed on demand by form_values.h, so there is nothing to
// parse up front.
bool httpRouteHandleUrl(const webs::Request& req, webs::Response& res);

// The request URI with the values of the query fields password,
// oauth_consumer_key, api_ticket, access_token and vkey replaced by "***".
std::string RedactRequestURI(const std::string& uri);

// "oauth_expires_time" as Unix seconds: base-10 with an optional sign; any
// other text (or a value out of range) gives 0.
int64_t ParseExpiry(const std::string& text);

}  // namespace httpweb
