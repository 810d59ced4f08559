// Middleware composition for the mux: a middleware takes a handler and returns
// the handler that wraps it.
#pragma once

#include <vector>

#include "utils/webs/http_types.h"

namespace webs {

// Wraps `handler` in `middlewares`, applying them from the last to the first,
// so the first middleware of the list ends up outermost and sees the request
// first; the handler itself runs last.
HandlerFunc applyMiddlewares(HandlerFunc handler, const std::vector<Middleware>& middlewares);

}  // namespace webs
