// Route "/auth": takes over the session values of a sign-in and gives the
// browser its console session.
#pragma once

#include "utils/webs/http_types.h"

namespace httpweb {

// With appid, openid and oauth_consumer_key (trimmed, all non-empty): asks the
// account server for a ticket with exactly these values; only when it issues
// one are the record "oauth_vkey" saved, the values, the ticket and its expiry
// stored, a session cookie issued and the browser redirected (307) to "/home".
// A hand-over that a browser reports as coming from another site
// (Sec-Fetch-Site: cross-site) is refused.
// Without the three values: a browser that holds a valid session resumes the
// saved sign-in (307 to "/home"). Everything else: 403 "403 Forbidden", with
// nothing changed.
void AuthHandler(const webs::Request& req, webs::Response& res);

}  // namespace httpweb
