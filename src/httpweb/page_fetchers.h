// The page-data fetchers: one cloud API request each, with the ticket header
// set, decoded into a JSON object for a page handler or a JSON endpoint.
//
// Two failure classes:
//  - class A (apiSpecList, apiGetUserAuthInfo): a failed request logs a
//    warning and gives an empty object; an empty body gives an empty object;
//  - class B (the others): an empty body (every failed request gives one)
//    gives the authorisation-lost reply.
// In both classes a body that is not a JSON object gives an empty object.
//
// Thread-safety: may be called from any request thread; no lock is held
// across the cloud request.
#pragma once

#include <string>

#include "utils/values.h"

namespace httpweb {

// {"errcode": "app_exit", "errmsg": "授权已失效，请重新登录授权"}
utils::Json AuthLostReply();

// Decodes a reply body into a fresh object; anything but a JSON object gives {}.
utils::Json DecodeReplyObject(const std::string& body);

utils::Json apiSpecList();
// The first plan of the list whose specid, as text, equals `specid`; else {}.
utils::Json apiSpecInfo(const std::string& specid);
utils::Json apiGetUserAuthInfo();
utils::Json apiClientInfo(const std::string& clientid);
utils::Json apiServerInfo(const std::string& serverid);
utils::Json apiGetTunnelInfo(const std::string& sid, const std::string& id,
                             const std::string& typex);
utils::Json apiGetUserRenewConfig(const std::string& authid);
utils::Json apiGetUserUpgradeConfig(const std::string& authid);

}  // namespace httpweb
