// "/config": the console's and the tunnel core's versions, the newest
// published edition and the host's memory and disk figures, in one reply.
#pragma once

#include "utils/webs/http_types.h"

namespace httpweb {

void apiGetConfigHandle(const webs::Request& req, webs::Response& res);

}  // namespace httpweb
